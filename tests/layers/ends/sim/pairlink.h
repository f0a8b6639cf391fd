// A fake that includes the C64 stand-in's header, which the layer check refuses.
#pragma once
#include "peer/bytelink.h"
