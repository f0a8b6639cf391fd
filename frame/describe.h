// What the server serves, over which link and to which C64.
#pragma once

// Notes the served directory (the working directory, as the host names it) and the
// link's port or address (the link's profile says it) for the status window. After init.
void describeservice();
// The start-up line on standard error, and for the network link a warning when no C64
// address was given or one did not resolve.
void reportservice();
