// The request loop on its own: a fake link that plays a script of command bytes and a fake
// handler table that records what ran, with no framing linked in.
#include "link/link.h"
#include "request/commandbytes.h"
#include "request/loop.h"
#include "runtime/log.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string events; // what the handlers and the after-request step saw, in order
std::vector<int> script;
size_t scriptat;
int waits; // entries to the idle wait

struct scriptended {};

void record(const char *what, int crcmode) {
    events += std::string(what) + " " + std::to_string(crcmode) + "\n";
}
void openone(int crcmode) {
    record("open", crcmode);
}
void readone(int crcmode) {
    record("read", crcmode);
}
void writeone(int crcmode) {
    record("write", crcmode);
}
void closeone(int crcmode) {
    record("close", crcmode);
}
const requesthandlers fakerequests = {openone, readone, writeone, closeone};

void afterrequest() {
    events += "after\n";
}
const linksteps fakesteps = {.afterrequest = afterrequest};

struct requestloop : ::testing::Test {
    void SetUp() override {
        events.clear();
        script.clear();
        scriptat = 0;
        waits = 0;
        lf = tmpfile();
        ASSERT_TRUE(lf);
        setlinksteps(fakesteps);
    }
    void TearDown() override {
        fclose(lf);
        lf = nullptr;
    }
    std::string log() {
        fflush(lf);
        rewind(lf);
        std::string text;
        char b[256];
        size_t n;
        while ((n = fread(b, 1, sizeof b, lf)) > 0) text.append(b, n);
        return text;
    }
};

} // namespace

// The fake link: the next command byte of the script; the end of the script ends the loop.
int waitrequest(int &) {
    waits++;
    if (scriptat == script.size()) throw scriptended{};
    return script[scriptat++];
}

TEST_F(requestloop, commandbytesreachhandlerswithcrcmode) {
    struct dispatchcase {
        int command;
        const char *events;
    } cases[] = {
        {CMD_OPEN, "open 0\nafter\n"},
        {CMD_OPEN | CMD_CRC, "open 1\nafter\n"},
        {CMD_READ, "read 0\nafter\n"},
        {CMD_READ | CMD_CRC, "read 1\nafter\n"},
        {CMD_WRITE, "write 0\nafter\n"},
        {CMD_WRITE | CMD_CRC, "write 1\nafter\n"},
        {CMD_CLOSE, "close 0\nafter\n"},
        {CMD_CLOSE | CMD_CRC, "close 1\nafter\n"},
        // Unknown bytes are logged and still end with the after-request step.
        {0x11, "after\n"},
        {0xFF, "after\n"},
        // No request begun: nothing at all.
        {CMD_NONE, ""},
        {-1, ""},
    };
    for (const dispatchcase &c : cases) {
        events.clear();
        servecommand(fakerequests, c.command);
        EXPECT_EQ(events, c.events) << c.command;
    }
    EXPECT_EQ(log(), "Unknown command 11\nUnknown command FF\n");
}

TEST_F(requestloop, servespastemptywaitsuntilthelinkends) {
    script = {CMD_NONE, CMD_NONE, CMD_OPEN, -1, CMD_CLOSE | CMD_CRC, 0x42};
    EXPECT_THROW(FerlinLoop(fakerequests), scriptended);
    EXPECT_EQ(events, "open 0\nafter\nclose 1\nafter\nafter\n");
    // "ready." once per request begun or abandoned, not per empty wait.
    EXPECT_EQ(log(), "ready.\nready.\nready.\nready.\nUnknown command 42\nready.\n");
    EXPECT_EQ(waits, 7);
}
