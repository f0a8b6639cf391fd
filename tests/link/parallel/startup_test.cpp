// Start-up of the ten parallel programs when the port cannot be reached: the library-form
// programs without a usable port library, the direct-form programs without port
// permission, and our own libinpout32 when neither port permission nor a parallel port
// driver for the address is there. Each ends with status 1 and a message on standard error.
#include "tests/support/parallelharness.h"

#include "link/parallel/rawport.h"
#include "tests/support/texts.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;
using namespace paralleltest;
using testsupport::readfile;
using testsupport::writefile;

namespace {

struct run {
    int status;
    std::string err;
};

// Runs program in dir with args and environment changes; its exit status and its standard
// error.
run runprogram(const fs::path &program, const fs::path &dir, std::vector<std::string> args,
               std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    testsupport::childsetup setup;
    setup.program = program;
    setup.args = std::move(args);
    setup.dir = dir;
    setup.errfile = dir / "stderr";
    setup.outfile = dir / "stdout";
    env.push_back({"DISPLAY", std::nullopt});
    env.push_back({"WAYLAND_DISPLAY", std::nullopt});
    setup.env = env;
    setup.ownsession = true;
    testsupport::child c(setup);
    int status = c.wait();
    std::string err = testtexts::withoutrootnote(readfile(dir / "stderr"));
    fs::remove(dir / "stderr");
    fs::remove(dir / "stdout");
    return {status, err};
}

// 0 when this process may use the ports from base on (then the refusals cannot be seen),
// otherwise the system's reason (ENOSYS on a processor without port instructions).
int portpermission(unsigned long base) {
    int reason = rawportpermission(base, 3, true);
    if (reason == 0) rawportpermission(base, 3, false);
    return reason;
}

class libraryprogram : public ::testing::TestWithParam<cablecase> {};

// Without libinpout32.so anywhere on the search path: a copy of the program away from the
// build tree, whose RUNPATH then leads nowhere. An older log is left as it was.
TEST_P(libraryprogram, withoutthelibrary) {
    testsupport::tempdir dir("tamarind-startup");
    fs::create_directories(dir.path / "bin");
    fs::create_directories(dir.path / "work");
    fs::path copy = dir.path / "bin" / GetParam().program;
    fs::copy_file(programpath(GetParam().program), copy);
    for (bool oldlog : {false, true}) {
        SCOPED_TRACE(oldlog ? "with an older log" : "without a log");
        if (oldlog) writefile(dir.path / "work" / "tamarind.log", "older\n");
        run r = runprogram(copy, dir.path / "work", {}, {{"LD_LIBRARY_PATH", std::nullopt}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "LoadLibrary Failed.\n");
        if (oldlog)
            EXPECT_EQ(readfile(dir.path / "work" / "tamarind.log"), "older\n");
        else
            EXPECT_FALSE(fs::exists(dir.path / "work" / "tamarind.log"));
    }
}

// A libinpout32.so that lacks one of the two entry points, found first through
// LD_LIBRARY_PATH.
TEST_P(libraryprogram, withoutanentrypoint) {
    testsupport::tempdir dir("tamarind-startup");
    struct {
        const char *library;
        const char *message;
    } cases[] = {
        {TEST_ONLYOUT32, "GetProcAddress for Inp32 Failed.\n"},
        {TEST_ONLYINP32, "GetProcAddress for Oup32 Failed.\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.message);
        run r = runprogram(programpath(GetParam().program), dir.path, {},
                           {{"LD_LIBRARY_PATH", c.library}});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir.path / "tamarind.log"));
    }
}

INSTANTIATE_TEST_SUITE_P(cables, libraryprogram, ::testing::ValuesIn(cables),
                         [](const auto &info) { return cablename(info.param); });

class directprogram : public ::testing::TestWithParam<cablecase> {};

// The direct-form program asks for port permission before anything else and, refused,
// names the port range and the system's reason. On this machine's kernel there is no
// ioperm at all; for an ordinary user elsewhere it is the lack of permission.
TEST_P(directprogram, refusedwithoutportpermission) {
    if (!TEST_DIRECTPROGRAMS)
        GTEST_SKIP() << "this processor has no port instructions: the -direct programs are not "
                        "built for it";
    struct {
        std::vector<std::string> args;
        unsigned long base;
        const char *range;
    } cases[] = {
        {{}, 0x378, "0x378-0x37A"},
        {{"-p", "0x278"}, 0x278, "0x278-0x27A"},
    };
    testsupport::tempdir dir("tamarind-startup");
    for (auto &c : cases) {
        SCOPED_TRACE(c.range);
        int reason = portpermission(c.base);
        if (!reason) GTEST_SKIP() << "this process may use the port, so the refusal cannot be seen";
        run r =
            runprogram(programpath(std::string(GetParam().program) + "-direct"), dir.path, c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.range), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(strerror(reason)), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.path / "tamarind.log"));
    }
}

INSTANTIATE_TEST_SUITE_P(cables, directprogram, ::testing::ValuesIn(cables),
                         [](const auto &info) { return cablename(info.param); });

// Our libinpout32 without port permission picks the parallel port driver's device whose
// base address is the port's, in a tree standing in for /proc/sys/dev/parport and /dev.
// The stand-ins for the devices are plain files, which cannot be claimed: the refusal that
// follows names the device chosen.
TEST(ourinpout32, choosestheparportofthebaseaddress) {
    if (!portpermission(0x378) || !portpermission(0x3BC) || !portpermission(0x278))
        GTEST_SKIP() << "this process may use the ports, so the library would take the port "
                        "instructions; the test drives no hardware";
    testsupport::tempdir dir("tamarind-parport");
    fs::path proc = dir.path / "parport", dev = dir.path / "dev";
    fs::create_directories(proc / "default");
    fs::create_directories(dev);
    const char *bases[] = {"956\t1980\n", "888\t1912\n", "632\t1656\n"};
    for (int n = 0; n < 3; n++) {
        fs::path entry = proc / ("parport" + std::to_string(n));
        fs::create_directories(entry);
        writefile(entry / "base-addr", bases[n]);
        writefile(dev / ("parport" + std::to_string(n)), "");
    }
    writefile(proc / "default" / "spintime", "500\n");
    fs::create_directories(dir.path / "work");

    struct {
        const char *port;
        const char *register2; // the first access is a write of the control register
        std::string why;
        std::string hint; // in the line of what helps (for a device that cannot be claimed
                          // it depends on what the kernel allows)
    } cases[] = {
        {"0x378", "0x37A", dev.string() + "/parport1: cannot claim the port", "\nlibinpout32: "},
        {"0x3BC", "0x3BE", dev.string() + "/parport0: cannot claim the port", "\nlibinpout32: "},
        {"0x278", "0x27A", dev.string() + "/parport2: cannot claim the port", "\nlibinpout32: "},
        {"0x300", "0x302", "no parallel port with this address in " + proc.string(),
         "check -p against"},
    };
    // The program finds our library through its RUNPATH. Under AddressSanitizer and
    // ThreadSanitizer, whose dlopen makes itself the caller, only the search path leads there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    std::optional<std::string> searchpath = TEST_REALLIB;
#else
    std::optional<std::string> searchpath;
#endif
    for (auto &c : cases) {
        SCOPED_TRACE(c.port);
        run r = runprogram(programpath("tamarind-status-ack"), dir.path / "work", {"-p", c.port},
                           {{"LD_LIBRARY_PATH", searchpath},
                            {"TAMARIND_PARPORT_ROOT", proc.string()},
                            {"TAMARIND_PARPORT_DEV", dev.string()}});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("libinpout32: cannot reach the I/O port ") + c.register2 +
                             (rawportinstructions ? ": no port permission"
                                                  : ": no port instructions on this processor")),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\nlibinpout32: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
        // said at start-up, before the log exists
        EXPECT_FALSE(fs::exists(dir.path / "work" / "tamarind.log"));
    }
    // without the driver at all: load it
    run r = runprogram(programpath("tamarind-status-ack"), dir.path / "work", {},
                       {{"LD_LIBRARY_PATH", searchpath},
                        {"TAMARIND_PARPORT_ROOT", (dir.path / "none").string()},
                        {"TAMARIND_PARPORT_DEV", dev.string()}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(rawportinstructions ? "sudo modprobe parport_pc ppdev"
                                             : "sudo modprobe uss720 ppdev"),
              std::string::npos)
        << r.err;
}

// The paths to a real port, the port instructions and a claimed ppdev device (with the
// control-only wiring's warning), need a parallel port and its driver.
TEST(ourinpout32, reachesarealport) {
    GTEST_SKIP() << "needs a real parallel port with its driver (and root for the port "
                    "instructions); the test drives no hardware";
}

} // namespace
