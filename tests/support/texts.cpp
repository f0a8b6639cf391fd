// What the programs say, written out once for every test.
#include "tests/support/texts.h"

namespace testtexts {

// Holds the expected help, usage and error texts as constant arrays, plus two helpers that work on
// strings at run time. Each help text is a shared head, the option lines of one program kind and a
// shared tail, joined by the compiler as adjacent string literals. An edit to a shared piece
// therefore changes every text built from it.
#define HEAD "Usage: tamarind [OPTION...]\nVELMAR 0.9x Ferlin fileserver\n\n"
#define TAIL                                                                                       \
    "  -P, --allprg\t     Almost everything to PRG\n"                                              \
    "  -l FILE\t\t     Logfile (tamarind.log)\n"                                                   \
    "  -r, --read-only\t     Refuse every change (off)\n"                                          \
    "  -c, --confine\t     Serve the working directory alone (off)\n"                              \
    "  -u, --user NAME\t     Serve as NAME when started as root (SUDO_UID)\n"                      \
    "  -I, --ignore-case\t     Match names in either case (off)\n"                                 \
    "      --swap LIST\t     Serve the disk images of LIST in turn\n"                              \
    "  -?, --help\t     Give this help list\n"                                                     \
    "      --usage\t     Give a short usage message\n"                                             \
    "  -V, --version\t     Print program version\n\n\n"                                            \
    "Report bugs to <" TAMARIND_BUGREPORT ">.\n"
// A macro as well as the array HINT, because only literals can be joined to the texts before it.
#define TRY "Try `tamarind --help' or `tamarind --usage' for more information.\n"

// The extern declaration in the header gives these const arrays external linkage; without it they
// would be local to this file.
const char HELP_PORT[] = HEAD "  -h, --hog\t     CPU hog (off)\n"
                              "  -p, --lptport\t     Printer port address (0x378)\n" TAIL;
const char HELP_SERIAL[] = HEAD "  -d SERIALPORT\t     Serial port device (COM1)\n" TAIL;
const char HELP_NETWORK[] = HEAD "  -h, --hog\t     CPU hog (off)\n"
                                 "  -i, --ipaddress\t      IP address of C64 on network\n"
                                 "  -N, --network\t      Network number (0)\n"
                                 "  -p, --lptport\t     Printer port address (0x378)\n" TAIL;
const char USAGE_PORT[] = "Usage: tamarind [-hpP?V] [-l FILE] [-p IOPORT] [--allprg] [--hog] "
                          "[--help] [--usage] [--version]\n";
// The only usage text with a line break inside it, followed by a tab and four spaces.
const char USAGE_SERIAL[] = "Usage: tamarind [-dhpP?V] [-d SERIALPORT] [-l FILE] [--allprg] "
                            "[--hog] [--help]\n\t    [--usage] [--version]\n";
const char USAGE_NETWORK[] = "Usage: tamarind [-hpP?V] [-l FILE] [-i IP] [--allprg] [--hog] "
                             "[--help] [--usage] [--version]\n";
const char HINT[] = TRY;
const char UNKNOWN[] = "Usage: tamarind [OPTION...]\n" TRY;
const char MISSING[] = "Tamarind: option requires an argument!\n" TRY;

// A shortened path is again 48 bytes, 14 + 3 + 31. One of 60 bytes keeps bytes 0 to 13 and 29 to
// 59, so the dots replace 15 bytes.
std::string windowserving(const std::string &path) {
    if (path.size() <= 48) return "Serving " + path;
    return "Serving " + path.substr(0, 14) + "..." + path.substr(path.size() - 31);
}

// Cuts out the first occurrence only, its line end included. The - 1 leaves out the array's
// terminating zero; counting it would swallow the next character, or make substr throw when the
// note ends the text.
std::string withoutrootnote(const std::string &errors) {
    size_t at = errors.find(ROOTNOTE);
    if (at == std::string::npos) return errors;
    return errors.substr(0, at) + errors.substr(at + sizeof ROOTNOTE - 1);
}

} // namespace testtexts
