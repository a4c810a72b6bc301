/*
 * Wraps the dynamic loader's handle for one binary: open first closes what was open, and symbol
 * gives null while nothing is.
 */
#include "HostSystem.hpp"

#include <dlfcn.h>

namespace wenola::host {

const char* const SharedLibrary::bundleArchitecture = "x86_64-linux";
const char* const SharedLibrary::bundleBinaryEnding = ".so";

bool SharedLibrary::open(const std::string& utf8Path, std::string& error)
{
    close();
    // RTLD_NOW makes a binary with unresolved functions fail here, not at a later call.
    handle_ = dlopen(utf8Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "unknown reason";
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

void SharedLibrary::close()
{
    if (handle_ != nullptr)
        dlclose(handle_);
    handle_ = nullptr;
}

std::vector<std::string> commandLineWords(int argc, char** argv)
{
    // With argc 0, argv + 1 would lie past argv + argc.
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

} // namespace wenola::host
