// The host's system-specific pieces: opening a plug-in's binary (dlopen on Linux, LoadLibraryW on
// Windows) and the command line as UTF-8 words.
#pragma once

#include <string>
#include <vector>

namespace wenola::host {

class SharedLibrary {
public:
    // Opens the binary at a UTF-8 path; on failure returns false and writes the system's reason.
    bool open(const std::string& utf8Path, std::string& error);
    // The exported symbol, or null (also when nothing is open).
    void* symbol(const char* name) const;
    void close();

    SharedLibrary() = default;
    ~SharedLibrary() { close(); }
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The system's handle (what ModuleEntry receives on Linux).
    void* nativeHandle() const { return handle_; }

    // The folder of a bundle that holds the binary for this system ("x86_64-linux", "x86_64-win")
    // and the binary's name ending (".so", ".vst3").
    static const char* const bundleArchitecture;
    static const char* const bundleBinaryEnding;

private:
    void* handle_ = nullptr;
};

// The program's arguments without the program name, as UTF-8. On Windows they are taken from the
// wide command line (the narrow argv loses letters outside the ANSI code page), and standard
// output and error are switched to binary so lines end in LF as on Linux.
std::vector<std::string> commandLineWords(int argc, char** argv);

} // namespace wenola::host
