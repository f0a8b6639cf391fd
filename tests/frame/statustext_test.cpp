// The status window's lines from the worker's notes: the bar and the ending a transfer
// shows, and its rate before and after its close.
#include "frame/statustext.h"
#include "runtime/activity.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const int64_t SECOND = 1000000000;

// A load of 40,000 bytes that began at 0, with moved bytes and where it stands.
activity load(int transfer, uint64_t moved) {
    activity a;
    a.kind = ACTIVITY_LOAD;
    a.transfer = transfer;
    a.load = 1;
    a.moved = moved;
    a.total = 40000;
    a.startedns = 1;
    a.endedns = transfer == TRANSFER_OPEN ? 0 : 1 + 2 * SECOND;
    return a;
}

TEST(statustext, barandendingsaywhatthetransferdid) {
    const struct {
        const char *what;
        activity a;
        int percent;
        std::string progress;
    } cases[] = {
        {"open", load(TRANSFER_OPEN, 4096), 10, "4,096 of 40,000 bytes, 10%, 2.0 KiB/s"},
        {"done", load(TRANSFER_DONE, 40000), 100, "40,000 of 40,000 bytes, 100%, 19.5 KiB/s, done"},
        {"closed early", load(TRANSFER_EARLY, 4096), 10,
         "4,096 of 40,000 bytes, 10%, 2.0 KiB/s, closed early"},
        {"failed", load(TRANSFER_FAILED, 4096), -1,
         "4,096 of 40,000 bytes, 10%, 2.0 KiB/s, failed"},
        {"none", load(TRANSFER_NONE, 0), -1, ""},
    };
    for (const auto &c : cases) {
        statustext t{};
        makestatustext(c.a, 1 + 2 * SECOND, t);
        EXPECT_EQ(t.percent, c.percent) << c.what;
        EXPECT_EQ(t.progress, c.progress) << c.what;
    }
    activity save = load(TRANSFER_FAILED, 0);
    save.load = 0;
    save.total = 0;
    statustext t{};
    makestatustext(save, 1 + 2 * SECOND, t);
    EXPECT_EQ(t.percent, -1) << "a failed save has no full bar";
    EXPECT_EQ(std::string(t.progress), "0 bytes, 0 B/s, failed");
}

// The rate shown at the moment of the close is the one shown after it, however long the
// window goes on showing it.
TEST(statustext, rateholdsatthecloseandafter) {
    statustext before{}, after{}, later{};
    makestatustext(load(TRANSFER_OPEN, 40000), 1 + 2 * SECOND, before);
    makestatustext(load(TRANSFER_DONE, 40000), 1 + 2 * SECOND, after);
    makestatustext(load(TRANSFER_DONE, 40000), 1 + 60 * SECOND, later);
    std::string rate = ", 19.5 KiB/s";
    EXPECT_NE(std::string(before.progress).find(rate), std::string::npos) << before.progress;
    EXPECT_NE(std::string(after.progress).find(rate), std::string::npos) << after.progress;
    EXPECT_EQ(std::string(later.progress), after.progress);
}

} // namespace
