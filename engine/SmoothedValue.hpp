// A value that glides toward its target: current += (target - current) * coefficient.
#pragma once

#include <cmath>

namespace wenola {

struct SmoothedValue {
    double current = 0.0;
    double target = 0.0;
    double coefficient = 1.0;

    // Coefficient for a rate of ratePerSecond at sampleRate: 1 - e^(-rate / fs).
    static double coefficientFor(double ratePerSecond, double sampleRate)
    {
        return 1.0 - std::exp(-ratePerSecond / sampleRate);
    }

    double step() noexcept
    {
        current += (target - current) * coefficient;
        return current;
    }
    void snap() noexcept { current = target; }
};

} // namespace wenola
