// The programs in a virtual machine, against the kernel's real drivers for QEMU's emulated
// devices, with the C64 stand-in on this side of each device (tests/vm/rig.h).
//
// Each case boots a guest of its own and runs the case script of the same name in it
// (tests/vm/guest/cases/NAME.sh). A case that needs a device of the C64's end attaches
// the stand-in to the device's socket once the guest says the server is ready.
#include "tests/vm/rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

namespace {

using vmrig::guest;
using vmrig::machine;

enum { CASE_SECONDS = 120 };

bool has(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A guest for one case; a failed case shows the console.
class vmcase : public ::testing::Test {
  protected:
    void TearDown() override {
        if (HasFailure()) std::cerr << "guest console:\n" << vm.console();
    }
    // Boots the case; false (with the test skipped) when the guest cannot run here.
    bool boot(const std::string &name, const machine &m = {}) {
        std::string why = vm.boot(name, m);
        if (!why.empty()) {
            skipped = why;
            return false;
        }
        std::cout << "guest up in " << vm.boottime() << " s (" << vm.accel() << ")\n";
        return true;
    }
    guest vm;
    std::string skipped;
};

#define BOOT_OR_SKIP(...)                                                                          \
    if (!boot(__VA_ARGS__)) GTEST_SKIP() << skipped

// The control-only cable's idle wait reads the control register (base + 2); QEMU's trace
// gives the register's offset.
const char *const POLLED = "0x02";

// The reads of the port register at offset (as "0x02") in QEMU's parallel-port trace.
int portreads(const std::string &trace, const std::string &address) {
    int count = 0;
    size_t at = 0;
    while ((at = trace.find("parallel_ioport_read", at)) != std::string::npos) {
        size_t end = trace.find('\n', at);
        if (trace.substr(at, end - at).find("addr " + address) != std::string::npos) count++;
        at = end;
    }
    return count;
}

TEST_F(vmcase, DirectParallelProgramAsRootGetsItsPortsAndEndsOnTerm) {
    machine m;
    m.trace = "parallel_ioport_*";
    BOOT_OR_SKIP("parallel-direct", m);
    ASSERT_TRUE(vm.expect("started", 60));
    // Idle, it polls the port: the reads pile up in the trace.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (portreads(vm.trace(), POLLED) < 20 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vm.say("stop");
    EXPECT_EQ(vm.expect("exit", 60), "0");
    EXPECT_EQ(vm.finish(60), 0);
    std::vector<std::string> log = vm.tagged("log");
    EXPECT_TRUE(has(log, "ready."));
    EXPECT_TRUE(has(log, "Terminated."));
    std::string trace = vm.trace();
    EXPECT_GE(portreads(trace, POLLED), 20) << trace.substr(0, 2000);
}

} // namespace
