// The channel table.
#include "runtime/channeltable.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// Marks three channels with different modes, one of them holding an open file with text still
// buffered, then checks that closeallchannels frees the whole table. Reading the file through a
// second handle shows that the buffered text was written out.
TEST(channeltable, closeallclosesfilesandfreesall) {
    testsupport::tempdir d;
    std::string path = (d.path / "held").string();
    files[3] = fopen(path.c_str(), "w");
    ASSERT_NE(files[3], nullptr);
    fputs("kept", files[3]);
    channelmode[3] = CHANNEL_FILE;
    channelmode[5] = CHANNEL_BUFFER;
    channelmode[15] = CHANNEL_COMMAND;
    closeallchannels();
    for (int ch = 0; ch < CHANNELS; ch++) EXPECT_EQ(channelmode[ch], CHANNEL_FREE) << ch;
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char got[8] = {};
    EXPECT_EQ(fread(got, 1, sizeof got, f), 4u); // flushed by the close
    EXPECT_STREQ(got, "kept");
    fclose(f);
}
