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
    // A step would leave the value as it is (it reached its target, or the last rounding step).
    bool atRest() const noexcept { return current + (target - current) * coefficient == current; }
    // Within `distance` of the target: a value gliding towards 0 takes half a minute to rest.
    bool within(double distance) const noexcept { return std::fabs(target - current) <= distance; }
};

} // namespace wenola
