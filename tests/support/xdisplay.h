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

} // namespace testsupport
