// A drive header that reaches up into the channels: the layer check must refuse it.
#pragma once
#include "channels/requests.h"
