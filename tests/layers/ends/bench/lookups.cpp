// A benchmark that takes a fixture from one test's folder, which the layer check refuses.
#include "tests/link/udp/harness.h"
