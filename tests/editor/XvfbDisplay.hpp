// A private X server for one test: Xvfb on a display number it picks itself (-displayfd), so
// tests running in parallel never share or clash over a display. Stopped when destroyed.
#pragma once

#include <string>
#include <sys/types.h>

namespace wenola::test {

class XvfbDisplay {
public:
    // Starts the server with one 24-bit screen large enough for the editor at 1.5 times its
    // size. When xftDpi > 0 the server's resources say "Xft.dpi: xftDpi", as a desktop set to
    // that many dots per inch does. ok() is false with a reason when it could not start.
    explicit XvfbDisplay(int xftDpi = 0);
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return !name.empty(); }
    const std::string& displayName() const { return name; } // ":N"
    const std::string& failure() const { return reason; }

private:
    pid_t server = -1;
    std::string name;
    std::string reason;
};

// Skips the test when there is no Xvfb to run (CI installs it through scripts/setup.sh).
#define WENOLA_REQUIRE_XVFB(display)                                                                                   \
    do {                                                                                                               \
        if (!(display).ok())                                                                                           \
            GTEST_SKIP() << (display).failure();                                                                       \
    } while (false)

} // namespace wenola::test
