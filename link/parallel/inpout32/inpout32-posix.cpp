// libinpout32 on Linux: each port is reached on its first use, in the first of two ways
// that works, and stays reached until the process ends.
//  1. Port permission (root, or the capability CAP_SYS_RAWIO): ioperm, then the port
//     instructions (rawport.h; a processor without them, such as ARM, never gets here).
//  2. The parallel port driver (ppdev): the /dev/parportN whose base address, in
//     /proc/sys/dev/parport/parportN/base-addr, is that of the port's register block,
//     claimed once. The driver answers a read of the control register from its copy of
//     the last write, not from the pins, so a cable that reads its inputs back from the
//     control register cannot be served this way; the first such read says so.
// When neither works, the first call says why on standard error and ends the process with
// status 1: a server polling a port it cannot reach would wait for ever.
//
// TAMARIND_PARPORT_ROOT and TAMARIND_PARPORT_DEV, when set, stand for /proc/sys/dev/parport
// and /dev (for tests).
#include "link/parallel/inpout32/inpout32.h"
#include "link/parallel/rawport.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

enum { REG_DATA = 0, REG_STATUS = 1, REG_CONTROL = 2, REGISTERS = 3, CLAIMS = 8 };
enum route : uint8_t { ROUTE_NONE, ROUTE_INSTRUCTIONS, ROUTE_DRIVER };

struct claim {
    int base;
    int fd;
    std::string device;
    bool controlwarned;
};

struct portstate {
    std::mutex lock;
    route routes[65536] = {};
    int8_t claimof[65536] = {}; // index into claims + 1 for ROUTE_DRIVER ports
    claim claims[CLAIMS];
    int nclaims = 0;
};

portstate &state() {
    static portstate *s = new portstate; // never destroyed: calls may come until the end
    return *s;
}

const char *setting(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return value && *value ? value : fallback;
}

// The parport whose register block holds port: its number, or -1. why says what was
// found otherwise.
int findparport(int port, int &base, std::string &why) {
    const char *root = setting("TAMARIND_PARPORT_ROOT", "/proc/sys/dev/parport");
    DIR *dir = opendir(root);
    if (!dir) {
        why = std::string(root) + ": " + strerror(errno) + " (no parallel port driver loaded)";
        return -1;
    }
    int found = -1;
    while (dirent *e = readdir(dir)) {
        int n;
        char tail;
        if (sscanf(e->d_name, "parport%d%c", &n, &tail) != 1 || n < 0) continue;
        std::string file = std::string(root) + "/" + e->d_name + "/base-addr";
        FILE *f = fopen(file.c_str(), "r");
        if (!f) continue;
        int b;
        int got = fscanf(f, "%d", &b);
        fclose(f);
        if (got == 1 && port >= b && port < b + REGISTERS) {
            found = n;
            base = b;
            break;
        }
    }
    closedir(dir);
    if (found < 0) {
        why = "no parallel port with this address in " + std::string(root);
        errno = ENXIO;
    }
    return found;
}

// Opens and claims the driver's device for the port; the index of the claim, or -1.
int claimdriver(int port, std::string &why) {
    errno = 0;
    portstate &s = state();
    for (int i = 0; i < s.nclaims; i++)
        if (port >= s.claims[i].base && port < s.claims[i].base + REGISTERS) return i;
    int base = 0;
    int n = findparport(port, base, why);
    if (n < 0) return -1;
    std::string device =
        std::string(setting("TAMARIND_PARPORT_DEV", "/dev")) + "/parport" + std::to_string(n);
    int fd = open(device.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        why = device + ": " + strerror(errno) + " (the user needs to be in the group lp)";
        return -1;
    }
    if (ioctl(fd, PPCLAIM) != 0) {
        why = device + ": cannot claim the port: " + strerror(errno);
        close(fd);
        return -1;
    }
    if (s.nclaims == CLAIMS) {
        why = device + ": too many ports in use";
        close(fd);
        return -1;
    }
    s.claims[s.nclaims] = claim{base, fd, device, false};
    return s.nclaims++;
}

// What helps, from the system's answer to the port permission and from the driver's side.
// Without port instructions only the driver can help.
std::string hint(int permissionerror, int drivererror) {
    std::string orpermission = rawportinstructions ? ", or run as root or with CAP_SYS_RAWIO" : "";
    if (drivererror == ENOENT)
        return rawportinstructions
                   ? "load the parallel port driver (sudo modprobe parport_pc ppdev)" + orpermission
                   : std::string("this processor has no port instructions: connect a parallel port "
                                 "that the kernel's parport driver serves (such as a USB adapter "
                                 "of the uss720 driver) and load it (sudo modprobe uss720 ppdev)");
    if (drivererror == ENXIO)
        return "the driver knows no parallel port at this address: check -p against "
               "/proc/sys/dev/parport/parport*/base-addr";
    if (drivererror == EACCES)
        return "join the group lp (sudo usermod -aG lp $USER, then log in again)" + orpermission;
    if (!rawportinstructions)
        return "this processor has no port instructions: only the parallel port driver can "
               "reach the port";
    if (permissionerror == ENOSYS)
        return "this kernel allows no port access (ENOSYS): only the parallel port driver can "
               "reach the port";
    return "run as root or give the program CAP_SYS_RAWIO (EPERM: no port permission)";
}

// Finds how port is reached, on its first use, without touching its registers: 1 once
// reached, 0 with the reason (two lines) in why.
int tryreach(int port, std::string &why) {
    portstate &s = state();
    if (s.routes[port] != ROUTE_NONE) return 1;
    int permissionerror = rawportpermission((unsigned long)port, 1, true);
    if (permissionerror == 0) {
        s.routes[port] = ROUTE_INSTRUCTIONS;
        return 1;
    }
    std::string permission = strerror(permissionerror), driver;
    errno = 0;
    int c = claimdriver(port, driver);
    if (c < 0) {
        int drivererror = errno;
        char line[160];
        snprintf(line, sizeof line, "libinpout32: cannot reach the I/O port 0x%X: ", port);
        why = line +
              (rawportinstructions ? "no port permission (" + permission +
                                         "; it needs root or the capability CAP_SYS_RAWIO)"
                                   : std::string("no port instructions on this processor")) +
              ", and no parallel port driver for it (" + driver + ")\n";
        why += "libinpout32: " + hint(permissionerror, drivererror) + "\n";
        return 0;
    }
    s.routes[port] = ROUTE_DRIVER;
    s.claimof[port] = (int8_t)(c + 1);
    return 1;
}

// Decides how port is reached, on its first use; ends the process when it cannot be.
route reach(int port) {
    std::string why;
    if (!tryreach(port, why)) {
        fputs(why.c_str(), stderr);
        exit(1);
    }
    return state().routes[port];
}

uint8_t driverin(int port) {
    portstate &s = state();
    claim &c = s.claims[s.claimof[port] - 1];
    unsigned char value = 0xFF;
    switch (port - c.base) {
    case REG_DATA: ioctl(c.fd, PPRDATA, &value); break;
    case REG_STATUS: ioctl(c.fd, PPRSTATUS, &value); break;
    case REG_CONTROL:
        if (!c.controlwarned) {
            c.controlwarned = true;
            fprintf(stderr,
                    "libinpout32: %s answers a read of the control register 0x%X from its copy "
                    "of the last write, not from the lines: a cable that reads its inputs "
                    "there (control-only) needs %s\n",
                    c.device.c_str(), port,
                    rawportinstructions ? "port permission (root or CAP_SYS_RAWIO)"
                                        : "port instructions, which this processor lacks");
        }
        ioctl(c.fd, PPRCONTROL, &value);
        break;
    }
    return value;
}

void driverout(int port, uint8_t value) {
    portstate &s = state();
    claim &c = s.claims[s.claimof[port] - 1];
    unsigned char v = value;
    switch (port - c.base) {
    case REG_DATA: ioctl(c.fd, PPWDATA, &v); break;
    case REG_CONTROL: ioctl(c.fd, PPWCONTROL, &v); break;
    default: break; // the status register has no outputs
    }
}

} // namespace

extern "C" {

int PORTLIBRARY_CALL Probe32(short base, char *why, int size) {
    std::lock_guard<std::mutex> hold(state().lock);
    // In the order the links first use them: control, status, data.
    for (int reg : {REG_CONTROL, REG_STATUS, REG_DATA}) {
        std::string reason;
        if (!tryreach((uint16_t)base + reg, reason)) {
            snprintf(why, (size_t)size, "%s", reason.c_str());
            return 0;
        }
    }
    return 1;
}

short PORTLIBRARY_CALL Inp32(short port) {
    uint16_t p = (uint16_t)port;
    std::lock_guard<std::mutex> hold(state().lock);
    return reach(p) == ROUTE_INSTRUCTIONS ? rawportin(p) : driverin(p);
}

void PORTLIBRARY_CALL Out32(short port, short value) {
    uint16_t p = (uint16_t)port;
    std::lock_guard<std::mutex> hold(state().lock);
    if (reach(p) == ROUTE_INSTRUCTIONS)
        rawportout((uint8_t)value, p);
    else
        driverout(p, (uint8_t)value);
}
}
