// Rounds of a server stopped at a random point of its work. The seed is in the trace of
// every failure, so that a failing run can be repeated.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

namespace testsupport {

class randomstops {
  public:
    // Pauses last less than upto each.
    explicit randomstops(std::chrono::microseconds upto)
        : seed(std::random_device{}()), random(seed), upto(upto) {}

    // Runs each(round) for round 0 to rounds - 1, each under a trace of the seed and its
    // round; a fatal failure ends the rounds, as it ends a test.
    template <class Each> void run(int rounds, Each each) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        for (int round = 0; round < rounds; round++) {
            SCOPED_TRACE("round " + std::to_string(round));
            each(round);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }

    // Sleeps for a random time below the bound.
    void pause() {
        std::this_thread::sleep_for(std::chrono::microseconds(random() % upto.count()));
    }

    // Starts work on a thread of its own, calls stop after a pause, and waits for the
    // work to end; what stop returned.
    template <class Work, class Stop> int during(Work work, Stop stop) {
        std::thread worker(work);
        pause();
        int stopped = stop();
        worker.join();
        return stopped;
    }

  private:
    unsigned seed;
    std::mt19937 random;
    std::chrono::microseconds upto;
};

} // namespace testsupport
