// A float ring buffer with a write index, read with linear interpolation.
#pragma once

#include <cstddef>
#include <vector>

namespace wenola {

struct DelayLine {
    std::vector<float> buffer;
    int writeIndex = 0;

    // Set-up only (allocates): the line holds `length` samples, all zero.
    void resize(int length)
    {
        buffer.assign(static_cast<size_t>(length > 1 ? length : 1), 0.0f);
        writeIndex = 0;
    }
    void clear() noexcept
    {
        for (float& s : buffer)
            s = 0.0f;
        writeIndex = 0;
    }
    int length() const noexcept { return static_cast<int>(buffer.size()); }

    void write(float sample) noexcept
    {
        buffer[static_cast<size_t>(writeIndex)] = sample;
        if (++writeIndex >= length())
            writeIndex = 0;
    }

    // Reads at a delay of x samples (fractional allowed): a = writeIndex - 1 - x, wrapped, and
    // interpolated between the samples at floor(a) and the one after it. Read before a write,
    // x = D - 1 gives a delay of D samples; read after a write, x = D gives D.
    double read(double x) const noexcept;
};

} // namespace wenola
