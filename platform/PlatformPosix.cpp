#include "platform/Platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace wenola::platform {

std::FILE* openFile(const std::string& utf8Path, const char* mode, bool /*narrowFallback*/)
{
    // POSIX paths are bytes; UTF-8 goes through unchanged.
    return std::fopen(utf8Path.c_str(), mode);
}

bool makeFolder(const std::string& utf8Path)
{
    if (::mkdir(utf8Path.c_str(), 0755) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::stat(utf8Path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool replaceFile(const std::string& utf8Source, const std::string& utf8Target)
{
    return std::rename(utf8Source.c_str(), utf8Target.c_str()) == 0;
}

std::string userDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        std::string base = xdg;
        if (base.back() != '/')
            base += '/';
        return base + "Wenola SF2/";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        std::string base = home;
        if (base.back() != '/')
            base += '/';
        return base + ".local/share/Wenola SF2/";
    }
    return "./Wenola SF2/";
}

double displayDpi(uintptr_t /*nativeWindow*/)
{
    // Filled in with the X resource Xft.dpi by the editor's platform code.
    return 0.0;
}

void focusWindow(uintptr_t /*nativeWindow*/) {}

bool openWebPage(const std::string& address)
{
    // The address is one argument of xdg-open; no shell ever sees it.
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0)
        return false;
    // Reap the short-lived launcher so it leaves no zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace wenola::platform
