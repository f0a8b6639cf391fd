// Xvfb, xdotool and the close box for the window tests.
#include "tests/support/xdisplay.h"

#include <X11/Xlib.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace testsupport {

using steady = std::chrono::steady_clock;

// The -displayfd 1 option makes Xvfb choose a free display and write its number and a line end to
// standard output once it takes connections. Reading up to that line end is therefore also the
// wait for readiness. If Xvfb ends first, the read meets the end of the pipe, number stays empty
// and the result is false.
bool xserver::start() {
    childsetup setup;
    setup.program = "Xvfb";
    setup.args = {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
    setup.outpipe = true;
    setup.errfile = "/dev/null";
    proc.start(setup);
    std::string number;
    char c;
    while (read(proc.output(), &c, 1) == 1 && c != '\n') number += c;
    if (number.empty()) return false;
    display = ":" + number;
    return true;
}

xserver::~xserver() {
    stop();
}

void xserver::stop() {
    // An explicit stop() is followed by another from the destructor, so signal and wait must
    // accept a child that has already ended.
    proc.signal(SIGTERM);
    proc.wait();
}

bool haveprogram(const char *program) {
    std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
    return system(cmd.c_str()) == 0;
}

std::string xdotool(const std::string &display, std::vector<std::string> args) {
    childsetup setup;
    setup.program = "xdotool";
    setup.args = std::move(args);
    setup.outpipe = true;
    setup.env = {{"DISPLAY", display}};
    child proc(setup);
    std::string out;
    char b[256];
    ssize_t n;
    while ((n = read(proc.output(), b, sizeof b)) > 0) out.append(b, n);
    // The output is read to its end before the wait; a child blocked on a full pipe would
    // otherwise never exit.
    proc.wait();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string findwindow(const std::string &display, const std::string &pattern) {
    auto deadline = steady::now() + WAITLIMIT;
    while (steady::now() < deadline) {
        std::string id = xdotool(display, {"search", "--name", pattern});
        // xdotool prints one id per line, so "123\n456" gives "123"; with a single id, find
        // returns npos and substr keeps it whole.
        if (!id.empty()) return id.substr(0, id.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

bool clickclosebox(const std::string &display, const std::string &window) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = (Window)strtoul(window.c_str(), nullptr, 10);
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. A nonzero
    // result means only that the request was encoded, not that the window exists; XCloseDisplay
    // then flushes it to the server.
    Status sent = XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
    XCloseDisplay(d);
    return sent != 0;
}

std::string windowproperty(const std::string &display, const std::string &window,
                           const char *name) {
    Display *d = XOpenDisplay(display.c_str());
    if (!d) return "";
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char *data = nullptr;
    std::string text;
    // The length 4096 counts 32-bit units, so up to 16384 bytes are read. A window without the
    // property still gives Success, but with format 0, which leaves text empty.
    if (XGetWindowProperty(d, (Window)strtoul(window.c_str(), nullptr, 10),
                           XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &type,
                           &format, &items, &after, &data) == Success &&
        data && format == 8)
        text.assign(reinterpret_cast<char *>(data), items);
    if (data) XFree(data);
    XCloseDisplay(d);
    return text;
}

} // namespace testsupport
