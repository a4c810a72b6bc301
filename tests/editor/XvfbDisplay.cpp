#include "XvfbDisplay.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace wenola::test {

namespace {

std::string findXvfb()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(folder) / "Xvfb";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// The Xft.dpi resource hosts and toolkits read, set on the root window as xrdb would.
bool setXftDpi(const std::string& displayName, int dpi)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        return false;
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(resources.c_str()), int(resources.size()));
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

} // namespace

XvfbDisplay::XvfbDisplay(int xftDpi)
{
    const std::string program = findXvfb();
    if (program.empty()) {
        reason = "Xvfb not found: the window tests need it (scripts/setup.sh installs xvfb)";
        return;
    }
    int numberPipe[2];
    if (::pipe(numberPipe) != 0) {
        reason = "no pipe for Xvfb";
        return;
    }
    const std::string fd = std::to_string(numberPipe[1]);
    server = ::fork();
    if (server == 0) {
        ::close(numberPipe[0]);
        // -noreset keeps the root window's resources when the last client leaves. The key repeat
        // starts after a minute: on a loaded machine a script's key can stay down for seconds
        // between two steps, and the server's repeats would type it again.
        const char* argv[] = {program.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24",
                              "-nolisten", "tcp", "-noreset", "-ardelay", "60000", nullptr};
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(numberPipe[1]);
    std::string number;
    char c = 0;
    while (::read(numberPipe[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(numberPipe[0]);
    if (server < 0 || number.empty()) {
        reason = "Xvfb did not start";
        return;
    }
    name = ":" + number;
    if (xftDpi > 0 && !setXftDpi(name, xftDpi)) {
        reason = "cannot set Xft.dpi on " + name;
        name.clear();
    }
}

XvfbDisplay::~XvfbDisplay()
{
    if (server > 0) {
        ::kill(server, SIGTERM);
        int status = 0;
        ::waitpid(server, &status, 0);
    }
}

} // namespace wenola::test
