// tamarind-peer: a C64's view of a tamarind drive from the command line (list, load, save,
// DOS commands, drive status), over the network, a serial line or the simulated parallel
// port.
#include "peer/datagram.h"
#include "peer/parallelport.h"
#include "peer/serialport.h"
#include "peer/tasks.h"
#include "peer/usblink.h"
#include "runtime/version.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The help text: its head, the cables --parallel takes, its tail.
const char *helphead =
    "Usage: tamarind-peer [OPTION...] COMMAND [ARGUMENT...]\n"
    "Acts as a C64 towards a tamarind server.\n"
    "\n"
    "Commands:\n"
    "  dir [PATTERN]           list the directory as the C64 lists it (e.g. dir g*=p)\n"
    "  load NAME [HOSTFILE]    load NAME into HOSTFILE (default: NAME; - for standard output)\n"
    "  save HOSTFILE NAME      save HOSTFILE as NAME (a PRG file unless NAME says ,s ,u)\n"
    "  cmd TEXT                send the DOS command TEXT and show the drive status\n"
    "  status                  show the drive status\n"
    "  plug                    with --parallel: set up the port file with the C64's idle\n"
    "                          lines (before the server starts), then end\n"
    "\n"
    "Options:\n"
    "  --host HOST             server of the network link (127.0.0.1)\n"
    "  -N, --network NUMBER    network number: the server listens on UDP port 64000+NUMBER (0);\n"
    "                          read as the server reads it, its low 8 bits (300 is 44)\n"
    "  --local ADDRESS         local address to send from; it must be the server's -i (127.0.0.1)\n"
    "  --timeout MS            wait for each reply this long (1000); over the network, three\n"
    "                          tries for the requests that may be repeated (opens for reading,\n"
    "                          closes); a lost write or read ends the transfer as incomplete\n"
    "  --serial DEVICE         use the serial link on DEVICE instead of the network\n"
    "  --usb SOCKET            use the simulated USB adapter whose socket is SOCKET\n"
    "  --parallel CABLE        use the simulated parallel port in the file that the\n"
    "                          variable TAMARIND_SIMPORT names, with the C64's end of CABLE:\n";
const char *helptail =
    "  --lptport IOPORT        the simulated port's base address (0x378)\n"
    "  --crc                   protect serial, USB and parallel requests with check bytes\n"
    "  -q, --quiet             no progress line on loads and saves\n"
    "  --help                  show this help\n"
    "  -V, --version           show the version\n"
    "\n"
    "Names and commands are typed as on a C64: letters become the C64's unshifted letters,\n"
    "whatever their case here; {$xx} stands for the byte xx.\n"
    "Loads and saves of more than a few KiB show a progress line while the standard error\n"
    "is a terminal.\n"
    "Exit status: 0 done, 1 the server failed or did not answer, 2 wrong usage.\n";

enum { HELP_INDENT = 26, HELP_WIDTH = 88 };

// The cables the stand-in knows, as the help lists them: in the options' second column,
// separated by commas, a line never wider than HELP_WIDTH.
std::string cablelist() {
    const std::string indent(HELP_INDENT, ' ');
    std::vector<std::string> names = peer::parallelpeer::cables();
    std::string text, line = indent;
    for (size_t i = 0; i < names.size(); i++) {
        std::string name = names[i] + (i + 1 < names.size() ? "," : "");
        if (line.size() > indent.size()) {
            if (line.size() + 1 + name.size() > HELP_WIDTH) {
                text += line + "\n";
                line = indent;
            } else {
                line += " ";
            }
        }
        line += name;
    }
    return text + line + "\n";
}

struct settings {
    std::string host = "127.0.0.1";
    std::string local = "127.0.0.1";
    int network = 0;
    int timeoutms = 1000;
    std::string serial;
    std::string parallel;
    int lptport = 0x378;
    std::string usb;
    bool crc = false;
    bool quiet = false;
};

int usage(const std::string &why) {
    std::cerr << "tamarind-peer: " << why << "\nTry 'tamarind-peer --help'.\n";
    return 2;
}

int fail(const std::string &why) {
    std::cerr << "tamarind-peer: " << why << "\n";
    return 1;
}

bool number(const std::string &text, long low, long high, int &out) {
    char *end = nullptr;
    long value = strtol(text.c_str(), &end, 0);
    if (text.empty() || *end || value < low || value > high) return false;
    out = (int)value;
    return true;
}

// A network number as the server reads its -N: like strtol with base 0, reading stops at
// the first character that does not fit, no digits give 0, and only the low 8 bits count.
int networknumber(const std::string &text) {
    return (int)(strtol(text.c_str(), nullptr, 0) & 0xFF);
}

int hexdigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a C64 user's keystrokes send for text typed here: letters of either case are the
// unshifted PETSCII letters (the ASCII capitals), {$xx} is the byte xx, the rest is as is.
std::string petscii(const std::string &typed) {
    std::string out;
    for (size_t i = 0; i < typed.size(); i++) {
        char c = typed[i];
        if (c == '{' && i + 4 < typed.size() && typed[i + 1] == '$' && typed[i + 4] == '}' &&
            hexdigit(typed[i + 2]) >= 0 && hexdigit(typed[i + 3]) >= 0) {
            out += (char)(hexdigit(typed[i + 2]) * 16 + hexdigit(typed[i + 3]));
            i += 4;
        } else if (c >= 'a' && c <= 'z') {
            out += (char)(c - 'a' + 'A');
        } else {
            out += c;
        }
    }
    return out;
}

// The file part of a C64 name, for the default host file of a load.
std::string filepart(const std::string &name) {
    size_t cut = name.find_last_of(":/");
    std::string file = cut == std::string::npos ? name : name.substr(cut + 1);
    return file.substr(0, file.find(','));
}

// Passes requests on and remembers whether the server ever failed to answer.
class watched : public peer::requester {
  public:
    explicit watched(std::unique_ptr<peer::requester> inner) : inner(std::move(inner)) {}
    peer::outcome open(uint8_t channel, const std::string &name, uint8_t &reply) override {
        return note(inner->open(channel, name, reply));
    }
    peer::outcome read(uint8_t channel, uint32_t count, peer::readresult &result) override {
        return note(inner->read(channel, count, result));
    }
    peer::outcome write(uint8_t channel, std::span<const uint8_t> data) override {
        return note(inner->write(channel, data));
    }
    peer::outcome close(uint8_t channel) override { return note(inner->close(channel)); }
    uint32_t maxread() const override { return inner->maxread(); }
    uint32_t maxwrite() const override { return inner->maxwrite(); }
    bool silent = false;

  private:
    std::unique_ptr<peer::requester> inner;
    peer::outcome note(peer::outcome o) {
        silent = silent || o == peer::outcome::noanswer;
        return o;
    }
};

std::string portfile() {
    const char *file = getenv(sim::SIMPORT_VARIABLE);
    if (!file || !*file)
        throw std::runtime_error(std::string(sim::SIMPORT_VARIABLE) + " names no port file");
    return file;
}

std::unique_ptr<peer::requester> connect(const settings &s) {
    if (!s.parallel.empty())
        return peer::parallelrequester(s.parallel, portfile(), (uint16_t)s.lptport, s.crc,
                                       s.timeoutms);
    if (!s.serial.empty()) return peer::serialrequester(s.serial, s.crc, s.timeoutms);
    if (!s.usb.empty()) return peer::usbrequester(s.usb, s.crc, s.timeoutms);
    return std::make_unique<peer::datagramrequester>(s.host, (uint8_t)s.network, s.local,
                                                     s.timeoutms, 3);
}

// Reads the drive status into text; "" or an error.
std::string drivestatus(peer::requester &r, std::string &text) {
    std::string error = peer::sendcommand(r, "");
    if (error.empty()) error = peer::readstatus(r, text);
    if (error.empty()) r.close(15);
    return error;
}

int failed(watched &r, const std::string &error) {
    std::string status;
    if (r.silent) return 1;
    if (!drivestatus(r, status).empty()) return fail(error);
    return fail(error + "; drive status " + status);
}

int dosstatus(const std::string &status) {
    std::cout << status << "\n";
    // Codes below 20 report success, those from 20 on an error, but for 73, the drive's
    // identification, which a reset (UI) answers with.
    int code = atoi(status.c_str());
    return code < 20 || code == 73 ? 0 : 1;
}

// The progress line of a load or a save on a terminal: bytes, share done and rate,
// rewritten in place at most ten times a second, and left standing at the end.
class progressline : public peer::progress {
  public:
    // Transfers of this size or less show nothing.
    static constexpr uint64_t FROM = 8192;

    // total 0: not known; estimated: total is an upper bound, not the exact size.
    progressline(std::string name, uint64_t total, bool estimated)
        : name(std::move(name)), total(total), estimated(estimated),
          start(std::chrono::steady_clock::now()), shown(start) {}

    void moved(uint64_t done) override {
        auto now = std::chrono::steady_clock::now();
        if (std::max(done, total) <= FROM || now - shown < std::chrono::milliseconds(100)) return;
        shown = now;
        uint64_t whole = total > done || !estimated ? total : 0;
        // An estimate is never taken for the end.
        show(done, whole, estimated ? 99 : 100, now);
    }

    // The last line: complete when the transfer succeeded, as far as it came otherwise.
    void finish(uint64_t done, bool complete) {
        if (std::max(done, total) <= FROM) return;
        if (complete) {
            show(done, done, 100, std::chrono::steady_clock::now());
        } else if (!drawn) {
            return;
        }
        std::fputs("\n", stderr);
    }

  private:
    void show(uint64_t done, uint64_t whole, unsigned cap,
              std::chrono::steady_clock::time_point now) {
        char part[80];
        std::string line = "\r" + name + ": " + std::to_string(done);
        if (whole > 0) {
            std::snprintf(part, sizeof part, " of %s%llu bytes, %u%%",
                          estimated && whole != done ? "about " : "", (unsigned long long)whole,
                          (unsigned)std::min<uint64_t>(cap, done * 100 / whole));
            line += part;
        } else {
            line += " bytes";
        }
        double seconds = std::chrono::duration<double>(now - start).count(), rate = 0;
        if (seconds > 0) rate = done / seconds;
        if (rate >= 1024 * 1024)
            std::snprintf(part, sizeof part, ", %.1f MiB/s", rate / (1024 * 1024));
        else if (rate >= 1024)
            std::snprintf(part, sizeof part, ", %.1f KiB/s", rate / 1024);
        else
            std::snprintf(part, sizeof part, ", %.0f B/s", rate);
        if (seconds > 0) line += part;
        // Clear what is left of a longer line before.
        std::fprintf(stderr, "%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn = true;
    }

    std::string name;
    uint64_t total;
    bool estimated;
    std::chrono::steady_clock::time_point start, shown;
    bool drawn = false;
};

// The size a load will have, from the drive's listing: the block count of the first file
// the listing shows for the name, in bytes (an upper bound); 0 when it shows none. The
// listing takes the name's path and pattern; its type goes behind "=".
struct listedfile {
    uint64_t blocks = 0;
    std::string name; // as the listing shows it, e.g. "GAME" PRG; empty when none is listed
};
listedfile firstlisted(peer::requester &r, const std::string &name) {
    size_t file = name.find_last_of(":/");
    std::string pattern = name;
    size_t comma = pattern.find(',', file == std::string::npos ? 0 : file + 1);
    if (comma != std::string::npos) {
        pattern = pattern.substr(0, pattern.find(',', comma + 1));
        pattern[comma] = '=';
    }
    peer::listing out;
    listedfile found;
    if (!peer::listdirectory(r, "$" + pattern, out).empty()) return found;
    // Between the header line and the line of blocks used: <blocks> "<name>" [*]<type>
    for (size_t i = 1; i + 1 < out.lines.size(); i++) {
        const std::string &line = out.lines[i];
        size_t open = line.find('"');
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) continue;
        size_t type = line.find_first_not_of(" *", close + 1);
        if (type != std::string::npos && line.compare(type, 3, "DIR") == 0) continue;
        found.blocks = std::strtoull(line.c_str(), nullptr, 10);
        found.name = line.substr(open, close + 1 - open);
        if (type != std::string::npos) found.name.append(" ").append(line, type, 3);
        return found;
    }
    return found;
}
uint64_t listedsize(peer::requester &r, const std::string &name) {
    return firstlisted(r, name).blocks * 256;
}

// The name the drive stored a save under, as its listing shows it: the name without the
// replace mark @ and the drive's prefix, looked up in its directory. The name as sent when
// the listing shows none.
std::string storedname(peer::requester &r, const std::string &name) {
    std::string lookup = name;
    if (!lookup.empty() && lookup[0] == '@') lookup = lookup.substr(1);
    size_t colon = lookup.find(':');
    if (colon != std::string::npos && lookup.find('/') > colon) lookup = lookup.substr(colon + 1);
    listedfile found = firstlisted(r, lookup);
    if (found.name.empty()) return peer::showpetscii({(const uint8_t *)name.data(), name.size()});
    return found.name;
}

bool isdirectory(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

int run(watched &r, const std::vector<std::string> &args, bool showprogress) {
    const std::string &command = args[0];
    size_t operands = args.size() - 1;
    if (command == "dir" && operands <= 1) {
        peer::listing out;
        std::string name = "$";
        if (operands) name += petscii(args[1]);
        std::string error = peer::listdirectory(r, name, out);
        if (!error.empty()) return failed(r, error);
        for (const std::string &line : out.lines) std::cout << line << "\n";
        return 0;
    }
    if (command == "load" && (operands == 1 || operands == 2)) {
        std::string hostfile = operands == 2 ? args[2] : filepart(args[1]);
        if (isdirectory(hostfile))
            return fail("cannot load into " + hostfile + ": it is a directory; name a file");
        std::vector<uint8_t> data;
        std::string name = petscii(args[1]);
        std::optional<progressline> line;
        if (showprogress) {
            uint64_t size = listedsize(r, name);
            line.emplace(args[1], size, true);
        }
        std::string error = peer::loadfile(r, name, data, 0, line ? &*line : nullptr);
        if (line) line->finish(data.size(), error.empty());
        if (!error.empty()) return failed(r, error);
        if (hostfile == "-") {
            std::cout.write((const char *)data.data(), (std::streamsize)data.size());
            return std::cout.flush() ? 0 : fail("cannot write the standard output");
        }
        std::ofstream out(hostfile, std::ios::binary);
        if (!out.write((const char *)data.data(), (std::streamsize)data.size()) || !out.flush())
            return fail("cannot write " + hostfile);
        std::cerr << "Loaded " << data.size() << " bytes into " << hostfile << "\n";
        return 0;
    }
    if (command == "save" && operands == 2) {
        if (isdirectory(args[1]))
            return fail("cannot save " + args[1] + ": it is a directory; name a file");
        std::ifstream in(args[1], std::ios::binary);
        if (!in) return fail("cannot read " + args[1]);
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        std::optional<progressline> line;
        if (showprogress) line.emplace(args[2], data.size(), false);
        std::string error = peer::savefile(r, petscii(args[2]), data, 0, line ? &*line : nullptr);
        if (line) line->finish(error.empty() ? data.size() : 0, error.empty());
        if (!error.empty()) return failed(r, error);
        std::cerr << "Saved " << data.size() << " bytes as " << storedname(r, petscii(args[2]))
                  << "\n";
        return 0;
    }
    if (command == "cmd" && operands == 1) {
        std::string error = peer::sendcommand(r, petscii(args[1]));
        std::string status;
        if (error.empty()) error = peer::readstatus(r, status);
        if (!error.empty()) return failed(r, error);
        r.close(15);
        return dosstatus(status);
    }
    if (command == "status" && operands == 0) {
        std::string status;
        std::string error = drivestatus(r, status);
        if (!error.empty()) return r.silent ? 1 : fail(error);
        std::cout << status << "\n";
        return 0;
    }
    return usage("wrong command or arguments: " + command);
}

} // namespace

int main(int argc, char **argv) {
    settings s;
    std::vector<std::string> args;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool value = i + 1 < argc;
        if (!args.empty()) {
            args.push_back(a);
        } else if (a == "--help" || a == "-?") {
            std::cout << helphead << cablelist() << helptail;
            return 0;
        } else if (a == "--version" || a == "-V") {
            std::cout << "tamarind-peer " TAMARIND_VERSION "\n";
            return 0;
        } else if (a == "--host" && value) {
            s.host = argv[++i];
        } else if (a == "--local" && value) {
            s.local = argv[++i];
        } else if ((a == "-N" || a == "--network") && value) {
            s.network = networknumber(argv[++i]);
        } else if (a == "--timeout" && value) {
            if (!number(argv[++i], 1, 600000, s.timeoutms)) return usage("time-out in ms wanted");
        } else if (a == "--serial" && value) {
            s.serial = argv[++i];
        } else if (a == "--parallel" && value) {
            s.parallel = argv[++i];
        } else if (a == "--lptport" && value) {
            if (!number(argv[++i], 0, 0xFFFF, s.lptport)) return usage("port address wanted");
        } else if (a == "--usb" && value) {
            s.usb = argv[++i];
        } else if (a == "--crc") {
            s.crc = true;
        } else if (a == "-q" || a == "--quiet") {
            s.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option or missing value: " + a);
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) return usage("no command given");
    try {
        if (args[0] == "plug" && args.size() == 1 && !s.parallel.empty()) {
            std::string error;
            if (!peer::parallelpeer::open(s.parallel, portfile(), (uint16_t)s.lptport, true, error))
                return fail(error);
            return 0;
        }
        watched r(connect(s));
        int status = run(r, args, !s.quiet && isatty(2));
        if (r.silent && status != 0) {
            std::string where = s.serial;
            if (!s.parallel.empty()) {
                where = "the " + s.parallel + " cable";
            } else if (!s.usb.empty()) {
                where = "the USB adapter at ";
                where += s.usb;
            } else if (s.serial.empty()) {
                where = s.host + " (UDP port " + std::to_string(peer::udpport(s.network)) + ")";
            }
            return fail("no answer from " + where);
        }
        return status;
    } catch (const std::exception &e) {
        return fail(e.what());
    }
}
