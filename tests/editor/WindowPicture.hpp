// A picture of the editor's window as our host saves it (binary PPM), read back for pixel checks
// in window pixels or in canvas units, and the run of the host that takes it.
#pragma once

#include <array>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace wenola::test {

using Rgb = std::array<int, 3>;

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    Rgb at(int x, int y) const
    {
        const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
    // The pixel at a canvas position (1200 units across the window's width).
    Rgb atUnits(float x, float y) const
    {
        const float scale = float(width) / 1200.0f;
        return at(int(std::lround(x * scale)), int(std::lround(y * scale)));
    }
};

// The picture, or one of width 0 when the file is not a binary PPM.
inline Picture loadPpm(const std::string& path)
{
    Picture picture;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maximum = 0;
    in >> magic >> picture.width >> picture.height >> maximum;
    in.get();
    picture.rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
    in.read(reinterpret_cast<char*>(picture.rgb.data()), std::streamsize(picture.rgb.size()));
    if (magic != "P6" || !in)
        picture.width = picture.height = 0;
    return picture;
}

// Runs a shell command (the host with its script) and collects what it printed; the exit code,
// or -1 when it did not exit normally or could not start.
inline int runCaptured(const std::string& command, std::string& output)
{
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace wenola::test
