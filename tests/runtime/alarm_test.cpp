// The one-shot alarm, its bursts and the idle back-off, in this process.
#include "link/idle.h"
#include "link/link.h"
#include "runtime/alarm.h"
#include "runtime/log.h"
#include "runtime/settings.h"
#include "tests/support/support.h"

#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using steady = std::chrono::steady_clock;

// Points the log at a fresh file; returns its text when asked.
struct templog {
    testsupport::tempdir dir{"tamarind-alarm"};
    std::string path = (dir.path / "log").string();
    templog() { lf = fopen(path.c_str(), "w"); }
    std::string text() {
        fflush(lf);
        return testsupport::readfile(path);
    }
    ~templog() {
        fclose(lf);
        lf = nullptr;
    }
};

bool waitfortout() {
    auto deadline = steady::now() + testsupport::WAITLIMIT;
    while (!tout) {
        if (steady::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Each sequence of settings ends with one pending alarm of `due` seconds: it is the one
// expiry that runs, and no earlier one does.
struct alarmcase {
    const char *what;
    std::vector<unsigned> settings;
    unsigned due;
};

void PrintTo(const alarmcase &c, std::ostream *os) {
    *os << c.what;
}

// What a byte link does around each of a few thousand bytes, then an alarm that stays.
std::vector<unsigned> bytelink() {
    std::vector<unsigned> settings;
    for (int i = 0; i < 5000; i++) settings.insert(settings.end(), {1, 0});
    settings.push_back(2);
    return settings;
}

class oneshotalarm : public ::testing::TestWithParam<alarmcase> {};

TEST_P(oneshotalarm, onlythelastsettingexpires) {
    const alarmcase &c = GetParam();
    templog log;
    tout = 0;
    auto start = steady::now();
    for (unsigned s : c.settings) setalarm(s);
    ASSERT_TRUE(waitfortout()) << "no time-out at all";
    // An alarm never expires early; a replaced or cancelled one would have come sooner.
    EXPECT_GE(steady::now() - start, std::chrono::seconds(c.due));
    EXPECT_EQ(log.text(), "Timeout.\n");
    tout = 0;
}

INSTANTIATE_TEST_SUITE_P(
    settings, oneshotalarm,
    ::testing::Values(alarmcase{"single", {1}, 1}, alarmcase{"replaced", {1, 2}, 2},
                      alarmcase{"cancelled then armed", {1, 0, 2}, 2},
                      alarmcase{"shortened", {3, 1}, 1},
                      alarmcase{"armed and cancelled for every byte", bytelink(), 2},
                      alarmcase{"cancel of nothing", {0, 0, 1}, 1}),
    [](const auto &info) {
        std::string n = info.param.what;
        for (char &ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// A burst keeps one alarm over a run of transfers: it runs once the transfers stop, never
// sooner than a second after the last one began, and a burst that ends runs never.
TEST(alarmburst, runsasecondafterthelasttransfer) {
    templog log;
    tout = 0;
    alarmburst(1);
    steady::time_point last;
    for (int i = 0; i < 150; i++) {
        last = steady::now();
        alarmstep();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(waitfortout()) << "no time-out at all";
    EXPECT_GE(steady::now() - last, std::chrono::seconds(1));
    EXPECT_EQ(log.text(), "Timeout.\n");
    tout = 0;
}

TEST(alarmburst, endedbyanyothersetting) {
    templog log;
    tout = 0;
    alarmburst(1);
    for (int i = 0; i < 5000; i++) alarmstep();
    setalarm(0);
    auto start = steady::now();
    setalarm(2);
    ASSERT_TRUE(waitfortout()) << "no time-out at all";
    EXPECT_GE(steady::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(log.text(), "Timeout.\n");
    tout = 0;
}

TEST(oneshotalarm, calleddirectlylogsandraisestout) {
    templog log;
    tout = 0;
    timeout(14);
    EXPECT_EQ(tout, 1);
    EXPECT_EQ(log.text(), "Timeout.\n");
    tout = 0;
}

TEST(idlebackoff, doublesupto16384andhogmodeneversleeps) {
    vtime = 1;
    int delay = 1;
    std::vector<int> seen;
    for (int i = 0; i < 17; i++) {
        idlebackoff(delay);
        seen.push_back(delay);
    }
    std::vector<int> expected;
    for (int d = 2; d <= 16384; d *= 2) expected.push_back(d);
    while (expected.size() < seen.size()) expected.push_back(16384);
    EXPECT_EQ(seen, expected);

    vtime = 0;
    delay = 1;
    for (int i = 0; i < 5; i++) idlebackoff(delay);
    EXPECT_EQ(delay, 1);
    vtime = 1;
}

} // namespace
