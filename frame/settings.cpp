// Storage of the start-up settings and the log stream.
#include "frame/settings.h"

options arguments;
int relaxfiletypes = 0;
uint16_t IOPORT = 0x378;
int vtime = 1;
FILE *lf = nullptr;
const char *argp_program_version = "tamarind 0.22";
