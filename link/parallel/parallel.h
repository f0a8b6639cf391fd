// What the parallel links share beside the link contract: their profile.
#pragma once
#include "link/link.h"

extern const linkprofile parallelprofile;
