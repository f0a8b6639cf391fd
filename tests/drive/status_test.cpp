// The drive status message: codes, texts, lengths and the errno translation.
#include "drive/status.h"
#include "runtime/channeltable.h"
#include <cerrno>
#include <cstring>
#include "tests/drive/testtree.h"
#include "tests/support/texts.h"
#include <gtest/gtest.h>

// Checks the exact bytes that seterror and errtochannel15 leave in the status channel's buffer.
// Each test sets a message and reads it back through status(), which takes as many bytes as
// buffbytes[CHANNEL_STATUS] says, so a wrong length shows up as a wrong text. The buffer is global
// and the next message replaces the last, so a message has to be compared before another one is
// set.
static std::string status() {
    return drivestatus();
}

TEST(seterror, messagesandlengths) {
    struct {
        unsigned code;
        // Goes into the first number field, padded to three digits but not cut: 1 gives 001, 16
        // gives 016, 1234 stays 1234. Code 23 is different: there 1 selects CRC ERROR instead of
        // READ ERROR and the field stays 000.
        int value;
        const char *text;
    } cases[] = {
        {0, 0, "00, OK,000,000,000,000\r"},
        {73, 0, "73, TAMARIN " TAMARIND_VERSION " FERLIN,000,000,000,000\r"},
        {2, 1, "02, PARTITION SELECTED,001,000,000,000\r"},
        {23, 1, "23, CRC ERROR,000,000,000,000\r"},
        {23, 0, "23, READ ERROR,000,000,000,000\r"},
        {80, 16, "80, UNKNOWN ERROR,016,000,000,000\r"},
        {1, 0, "01, FILES SCRATCHED,000,000,000,000\r"},
        {26, 0, "26, WRITE PROTECT ON,000,000,000,000\r"},
        {27, 0, "27, ACCESS DENIED,000,000,000,000\r"},
        {30, 0, "30, SYNTAX ERROR,000,000,000,000\r"},
        {31, 0, "31, UNKNOWN COMMAND,000,000,000,000\r"},
        {33, 0, "33, SYNTAX ERROR,000,000,000,000\r"},
        {34, 0, "34, SYNTAX ERROR,000,000,000,000\r"},
        {39, 0, "39, PATH NOT FOUND,000,000,000,000\r"},
        {62, 0, "62, FILE NOT FOUND,000,000,000,000\r"},
        {63, 0, "63, FILE EXISTS,000,000,000,000\r"},
        {72, 0, "72, PARTITION FULL,000,000,000,000\r"},
        {74, 0, "74, UNKNOWN ERROR,000,000,000,000\r"},
        {5, 0, "05, UNKNOWN ERROR,000,000,000,000\r"},
        {80, 1234, "80, UNKNOWN ERROR,1234,000,000,000\r"},
    };
    for (auto &c : cases) {
        // A read position left in the middle of the old message; the check for 0 below proves that
        // seterror rewinds it.
        buffp[CHANNEL_STATUS] = 7;
        seterror(c.code, c.value);
        EXPECT_EQ(status(), c.text) << c.code << "/" << c.value;
        EXPECT_EQ(buffp[CHANNEL_STATUS], 0);
    }
    seterror(0, 0);
    EXPECT_EQ(buffbytes[CHANNEL_STATUS], 23);
    seterror(73, 0);
    // Depends on the version text: the fixed parts take 36 bytes, so 40 holds only for a version
    // of four characters.
    EXPECT_EQ(buffbytes[CHANNEL_STATUS], 40);
    seterror(2, 1);
    EXPECT_EQ(buffbytes[CHANNEL_STATUS], 39);
}

TEST(errtochannel15, errnomapping) {
    struct {
        int err;
        const char *text;
    } cases[] = {
        {EPERM, "27, ACCESS DENIED,000"},    {EACCES, "27, ACCESS DENIED,000"},
        {ENOENT, "62, FILE NOT FOUND,000"},  {ENOTDIR, "62, FILE NOT FOUND,000"},
        {EISDIR, "62, FILE NOT FOUND,000"},  {EIO, "23, READ ERROR,000"},
        {EEXIST, "63, FILE EXISTS,000"},     {ENOSPC, "72, PARTITION FULL,000"},
        {EROFS, "26, WRITE PROTECT ON,000"}, {ENOTEMPTY, "01, FILES SCRATCHED,000"},
        {0, "80, UNKNOWN ERROR,000"},
    };
    for (auto &c : cases) {
        // Set directly before the call, since any library call in between could change errno.
        errno = c.err;
        errtochannel15(-1);
        EXPECT_EQ(status(), std::string(c.text) + ",000,000,000\r") << c.err;
    }
    // Any other errno travels as the value of code 80, in the host's own numbering.
    char want[64];
    snprintf(want, sizeof want, "80, UNKNOWN ERROR,%03d,000,000,000\r", EBUSY);
    errno = EBUSY;
    errtochannel15(1);
    EXPECT_EQ(status(), want);
    snprintf(want, sizeof want, "80, UNKNOWN ERROR,%03d,000,000,000\r", ENAMETOOLONG);
    errno = ENAMETOOLONG;
    errtochannel15(1);
    EXPECT_EQ(status(), want);
    // Success ignores a stale errno.
    errno = ENOENT;
    errtochannel15(0);
    EXPECT_EQ(status(), "00, OK,000,000,000,000\r");
}
