// Storage of the start-up settings.
#include "runtime/settings.h"
#include "runtime/version.h"

// Holds the settings with their start values; arguments, having no initialiser, starts all zero.
options arguments;
int relaxfiletypes = 0;
uint16_t IOPORT = 0x378;
int vtime = 1;
int readonlydrive = 0;
int ignorecase = 0;
const char *argp_program_version = "tamarind " TAMARIND_VERSION;
