// Settings fixed at start-up and the version text.
#pragma once
#include <cstdint>

// The options record: filled by testarg through the options' rows (the common ones and
// those of the link's profile), defaults and use by init. Texts given on the
// command line are heap copies owned by the record for the life of the process.
struct options {
    int allprg;
    char *logfile;
    uint16_t lptport;
    char *serialport;
    uint32_t c64address; // IPv4, network byte order
    uint8_t networknumber;
    int hogmode;
    int readonly;   // --read-only: every change is refused
    int confine;    // --confine: the working directory is the whole drive
    char *user;     // --user: whom a program started as root serves as (a heap copy)
    int ignorecase; // --ignore-case: C64 names match host names in either case
    char *swaplist; // --swap: the disk swap list to start with (a heap copy)
};

extern options arguments;

// Written once by init before the worker thread exists, read-only afterwards.
extern int relaxfiletypes; // --allprg: almost every host file is a PRG file
extern uint16_t IOPORT;    // parallel port base address
extern int vtime;          // 0: the parallel idle wait polls without sleeping (--hog)
extern int readonlydrive;  // --read-only: every change is refused with 26 WRITE PROTECT ON
extern int ignorecase;     // --ignore-case: lookups take shifted and unshifted letters alike

// The version text of this build, logged first.
extern const char *argp_program_version;
