// The serial link's time limits with a C64 that holds its output up (CTS off for good): the
// real link logic and the real alarm on a line of the test's own, since a pseudo-terminal
// never holds output back. Each limit ends with one "Timeout." and the held output dropped.
#include "link/link.h"
#include "link/serial/serial.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

// The held-up line: nothing leaves it until its output is discarded.
const linehandle LINE_NONE = -1;
static std::atomic<int> held{0};   // bytes written and not sent
static std::atomic<int> closed{0}; // lineclose was called

linehandle lineopen(const char *, int *) {
    return LINE_NONE;
}
const char *linefailure() {
    return nullptr;
}
int lineread(linehandle, uint8_t &, int limitms, hostwaithandle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(limitms));
    return 0;
}
int linewrite(linehandle, uint8_t, int limitms, hostwaithandle) {
    std::this_thread::sleep_for(std::chrono::milliseconds(limitms));
    return 0;
}
int lineplace(const char *, char *, unsigned) {
    return 0;
}
int lineidle(linehandle, int) {
    return 0;
}
linekind linekindof(linehandle) {
    return {};
}
linehandle lineawait(const char *, const linekind &, int) {
    return LINE_NONE;
}
int linepending(linehandle) {
    return held;
}
void linefinish(linehandle) {}
void linediscard(linehandle, int input) {
    if (!input) held = 0;
}
void lineclose(linehandle) {
    closed = 1;
}

namespace {

struct heldcase {
    const char *what;
    std::function<int()> step; // 1 when the step let the request go on
    int goeson;
    int timeouts;
};

void PrintTo(const heldcase &c, std::ostream *os) {
    *os << c.what;
}

class heldline : public ::testing::TestWithParam<heldcase> {};

TEST_P(heldline, endsoncewiththeoutputdropped) {
    const heldcase &c = GetParam();
    testsupport::tempdir dir{"tamarind-held"};
    std::string logpath = (dir.path / "log").string();
    lf = fopen(logpath.c_str(), "w");
    ASSERT_NE(lf, nullptr);
    setlinksteps(serialsteps);
    commhandle = 7;
    held = 100;
    closed = 0;
    tout = 0;

    std::atomic<int> done{0}, result{-1};
    std::thread worker([&] {
        result = c.step();
        done = 1;
    });
    auto deadline = std::chrono::steady_clock::now() + testsupport::WAITLIMIT;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) {
        worker.detach();
        FAIL() << "the step never ended";
    }
    worker.join();
    fclose(lf);
    lf = nullptr;
    EXPECT_EQ(result, c.goeson);
    EXPECT_EQ(held, 0);
    EXPECT_EQ(testsupport::occurrences(testsupport::readfile(logpath), "Timeout.\n"), c.timeouts);
    tout = 0;
}

INSTANTIATE_TEST_SUITE_P(
    steps, heldline,
    ::testing::Values(heldcase{"a byte that cannot be written",
                               [] {
                                   sendb(0x55);
                                   return tout == 0;
                               },
                               0, 1},
                      heldcase{"the drain after a request",
                               [] {
                                   linkafterrequest();
                                   return tout == 0;
                               },
                               0, 1},
                      heldcase{"the drain after the count bytes", linkaftercount, 0, 1},
                      heldcase{"the drain after the final status", linkafterstatus, 0, 1},
                      heldcase{"shutdown",
                               [] {
                                   linkshutdown();
                                   return (int)closed;
                               },
                               1, 0}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

} // namespace
