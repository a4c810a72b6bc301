// A float ring buffer with a write index, read with linear interpolation.
#pragma once

#include <algorithm>
#include <cmath>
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

    // count samples in order, as count calls of write.
    void write(const float* samples, int count) noexcept
    {
        const int size = length();
        while (count > 0) {
            const int run = count < size - writeIndex ? count : size - writeIndex;
            std::copy(samples, samples + run, buffer.begin() + writeIndex);
            samples += run;
            count -= run;
            writeIndex += run;
            if (writeIndex >= size)
                writeIndex = 0;
        }
    }

    // Reads at a delay of x samples (fractional allowed): a = writeIndex - 1 - x, wrapped, and
    // interpolated between the samples at floor(a) and the one after it. Read before a write,
    // x = D - 1 gives a delay of D samples; read after a write, x = D gives D.
    // Inline: the drawer bus reads two lines every sample.
    double read(double x) const noexcept { return readFrom(writeIndex, x); }

    // read as it was when the write index stood at `index` (0..length - 1): a block written
    // ahead is read sample by sample as if each read had followed its own write.
    double readFrom(int index, double x) const noexcept
    {
        const int size = length();
        if (size <= 0)
            return 0.0;
        const double lengthSamples = static_cast<double>(size);
        double a = static_cast<double>(index) - 1.0 - x;
        if (a < 0.0) {
            a += lengthSamples;
            if (a < 0.0) {
                a = std::fmod(a, lengthSamples);
                if (a < 0.0)
                    a += lengthSamples;
            }
        } else if (a >= lengthSamples) {
            // Callers stay within the line; a delay outside it must still never index outside it.
            a = std::fmod(a, lengthSamples);
        }
        if (!(a >= 0.0 && a < lengthSamples))
            a = 0.0; // not a number, or rounded onto the length
        const int i = static_cast<int>(a);
        const int next = i + 1 < size ? i + 1 : 0;
        const double frac = a - static_cast<double>(i);
        return static_cast<double>(buffer[static_cast<size_t>(i)]) * (1.0 - frac)
            + static_cast<double>(buffer[static_cast<size_t>(next)]) * frac;
    }
};

} // namespace wenola
