#include "engine/DelayLine.hpp"

#include <cmath>

namespace wenola {

double DelayLine::read(double x) const noexcept
{
    const int size = length();
    if (size <= 0)
        return 0.0;
    const double lengthSamples = static_cast<double>(size);
    double a = static_cast<double>(writeIndex) - 1.0 - x;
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

} // namespace wenola
