// Second-order filter sections: the record the engine runs and the design function that both
// the engine and the editor's response curve use.
#pragma once

namespace wenola {

enum BiquadType : int {
    kLowPass = 0,
    kHighPass = 1,
    kLowShelf = 2,
    kHighShelf = 3,
    kPeaking = 4,
};

struct BiquadHistory {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

struct Biquad {
    int type = kLowPass;
    // Normalised coefficients (a0 = 1); the default is pass-through.
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    BiquadHistory left, right;

    double processLeft(double x) noexcept { return process(left, x); }
    double processRight(double x) noexcept { return process(right, x); }
    double process(BiquadHistory& h, double x) noexcept
    {
        const double y = b0 * x + b1 * h.x1 + b2 * h.x2 - a1 * h.y1 - a2 * h.y2;
        h.x2 = h.x1;
        h.x1 = x;
        h.y2 = h.y1;
        h.y1 = y;
        return y;
    }
    void clearHistory() noexcept { left = {}; right = {}; }
    void setPassThrough() noexcept { b0 = 1.0; b1 = b2 = a1 = a2 = 0.0; }
    // The design leaves the input as it is: numerator and denominator are the same polynomial
    // (an equaliser band at 0 dB, an open filter), so the output equals the input as long as
    // the input and output histories are equal, as they stay in a chain that skips the filter.
    bool passesThrough() const noexcept { return b0 == 1.0 && b1 == a1 && b2 == a2; }

    // Squared magnitude of the response at angular frequency omega (radians per sample).
    double magnitudeSquared(double omega) const noexcept;
};

// Fills type and coefficients, leaves the history alone. For low-pass and high-pass the quality
// is a level in dB (Q = 10^(quality/20)); for peaking it is Q itself; shelves ignore it (slope 1).
// Any other type leaves the coefficients unchanged. Any thread.
void designBiquad(Biquad& filter, int type, double frequencyHz, double quality, double gainDb,
                  double sampleRate) noexcept;

} // namespace wenola
