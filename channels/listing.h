// The directory listings an open of "$" builds into a channel's buffer.
#pragma once
#include <cstdint>

// Builds the listing named by name (its first byte is "$") for channel 0..14, logs the
// "Open" line and sets the drive status. Returns the open's reply byte.
uint8_t openlisting(int channel, char *name);
