// An X server of the test's own (Xvfb) and the tools that act on its windows as a user
// would, for the tests of the status window.
#pragma once
#include "tests/support/support.h"

#include <string>
#include <vector>

namespace testsupport {

// Xvfb on a display number it picks itself and tells on its standard output; ended with
// the object.
class xserver {
  public:
    xserver() = default;
    ~xserver();
    xserver(const xserver &) = delete;
    xserver &operator=(const xserver &) = delete;
    // false when it did not start.
    bool start();
    // Ends it now, as when a user's X session ends (also done at the end of the object).
    void stop();
    std::string display; // ":N" once started

  private:
    child proc;
};

// True when program is found in PATH.
bool haveprogram(const char *program);

// Runs xdotool on the display; its standard output without the final line ends.
std::string xdotool(const std::string &display, std::vector<std::string> args);

// The id of the first window whose name matches the pattern (xdotool's), waiting for it
// a bounded while; "" when none came.
std::string findwindow(const std::string &display, const std::string &pattern);

// What a window manager does when its close box is clicked: asks the window's client to
// close it (WM_DELETE_WINDOW). false when the request could not be sent.
bool clickclosebox(const std::string &display, const std::string &window);

// The text of the window's property name (8-bit, such as UTF8_STRING); "" when it has
// none or the display cannot be reached.
std::string windowproperty(const std::string &display, const std::string &window, const char *name);

} // namespace testsupport
