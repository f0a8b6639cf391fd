// A link that takes the test pair link's header: the layer check must refuse it.
#include "sim/pairlink.h"
