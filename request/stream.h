// The byte-stream framing of the four requests, which every link but the network link uses.
#pragma once
#include "request/handlers.h"

extern const requesthandlers streamrequests;
