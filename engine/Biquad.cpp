/*
 * Turns a filter type, frequency, quality and gain into the coefficients that Biquad::process runs
 * on, and evaluates the response those coefficients give. Each design divides by its own a0, so
 * the running filter needs no division. Frequencies at or beyond the ends of the band never reach
 * the trigonometric formulas; they become a plain gain or pass-through. The sample histories are
 * not touched, so a running filter can be redesigned between samples.
 */
#include "engine/Biquad.hpp"

#include "common/Numbers.hpp"

#include <cmath>

namespace wenola {

namespace {

void setCoefficients(Biquad& f, double b0, double b1, double b2, double a1, double a2) noexcept
{
    f.b0 = b0;
    f.b1 = b1;
    f.b2 = b2;
    f.a1 = a1;
    f.a2 = a2;
}

void setGain(Biquad& f, double gain) noexcept { setCoefficients(f, gain, 0.0, 0.0, 0.0, 0.0); }

} // namespace

double Biquad::magnitudeSquared(double omega) const noexcept
{
    // H(e^jw) = (b0 + b1 e^-jw + b2 e^-2jw) / (1 + a1 e^-jw + a2 e^-2jw)
    const double c1 = std::cos(omega), s1 = std::sin(omega);
    const double c2 = std::cos(2.0 * omega), s2 = std::sin(2.0 * omega);
    const double numRe = b0 + b1 * c1 + b2 * c2;
    const double numIm = -(b1 * s1 + b2 * s2);
    const double denRe = 1.0 + a1 * c1 + a2 * c2;
    const double denIm = -(a1 * s1 + a2 * s2);
    // Left squared to spare a root: a caller wanting dB takes 10 log10 of it.
    return (numRe * numRe + numIm * numIm) / (denRe * denRe + denIm * denIm);
}

void designBiquad(Biquad& f, int type, double frequencyHz, double quality, double gainDb,
                  double sampleRate) noexcept
{
    // Returns before type is stored, so an unknown type leaves the whole record as it was.
    if (type < kLowPass || type > kPeaking)
        return;
    f.type = type;
    // Frequency as a fraction of Nyquist: 12000 Hz at 48000 Hz gives n = 0.5 and omega = pi / 2.
    const double n = 2.0 * frequencyHz / sampleRate;
    const double omega = kPi * n;
    // A is the square root of the linear gain: 20 dB gives A = 3.16 and plainGain = 10. The shelf
    // and peak formulas reach A squared, which is plainGain.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double plainGain = std::pow(10.0, gainDb / 20.0);

    switch (type) {
    case kLowPass:
    case kHighPass: {
        const bool low = type == kLowPass;
        if (n >= 1.0) {
            setGain(f, low ? 1.0 : 0.0);
            return;
        }
        // At 0 Hz the formulas would give a1 = -2 and a2 = 1, a double pole on the unit circle
        // that never decays.
        if (n <= 0.0) {
            setGain(f, low ? 0.0 : 1.0);
            return;
        }
        // This is sin(omega) / 2Q. The gain at the cutoff is Q itself, so quality is the level
        // there: 0 dB gives 1, 6 dB about 2.
        const double alpha = std::sin(omega) / 2.0 * std::pow(10.0, -quality / 20.0);
        const double c = std::cos(omega);
        const double norm = 1.0 + alpha;
        const double a1 = -2.0 * c / norm;
        const double a2 = (1.0 - alpha) / norm;
        if (low)
            setCoefficients(f, (1.0 - c) / 2.0 / norm, (1.0 - c) / norm, (1.0 - c) / 2.0 / norm, a1, a2);
        else
            setCoefficients(f, (1.0 + c) / 2.0 / norm, -(1.0 + c) / norm, (1.0 + c) / 2.0 / norm, a1, a2);
        return;
    }
    case kLowShelf:
    case kHighShelf: {
        const bool low = type == kLowShelf;
        // Above Nyquist a low shelf is all shelf and a high shelf all pass band; below 0 Hz
        // the other way round.
        if (n >= 1.0) {
            setGain(f, low ? plainGain : 1.0);
            return;
        }
        if (n <= 0.0) {
            setGain(f, low ? 1.0 : plainGain);
            return;
        }
        const double c = std::cos(omega);
        // At 0 dB A is 1 and numerator and denominator come out equal, which passesThrough()
        // detects by exact comparison.
        const double beta = std::sqrt(A) * std::sin(omega) * std::sqrt(2.0); // shelf slope 1
        if (low) {
            const double a0 = (A + 1.0) + (A - 1.0) * c + beta;
            setCoefficients(f, A * ((A + 1.0) - (A - 1.0) * c + beta) / a0,
                            2.0 * A * ((A - 1.0) - (A + 1.0) * c) / a0,
                            A * ((A + 1.0) - (A - 1.0) * c - beta) / a0,
                            -2.0 * ((A - 1.0) + (A + 1.0) * c) / a0,
                            ((A + 1.0) + (A - 1.0) * c - beta) / a0);
        } else {
            // The low shelf with the sign of c, b1 and a1 turned, which swaps the two ends of the
            // band.
            const double a0 = (A + 1.0) - (A - 1.0) * c + beta;
            setCoefficients(f, A * ((A + 1.0) + (A - 1.0) * c + beta) / a0,
                            -2.0 * A * ((A - 1.0) + (A + 1.0) * c) / a0,
                            A * ((A + 1.0) + (A - 1.0) * c - beta) / a0,
                            2.0 * ((A - 1.0) - (A + 1.0) * c) / a0,
                            ((A + 1.0) - (A - 1.0) * c - beta) / a0);
        }
        return;
    }
    case kPeaking: {
        // Written as a negated range so that a NaN frequency also ends in pass-through.
        if (!(n > 0.0 && n < 1.0)) {
            f.setPassThrough();
            return;
        }
        // Q of 0 would divide by zero below; a band that wide is a gain over everything.
        if (quality <= 0.0) {
            setGain(f, plainGain);
            return;
        }
        const double alpha = std::sin(omega) / (2.0 * quality); // quality is Q itself here
        const double norm = 1.0 + alpha / A;
        // Also serves as b1: boost and cut differ only in the outer coefficients, by alpha * A
        // against alpha / A.
        const double a1 = -2.0 * std::cos(omega) / norm;
        setCoefficients(f, (1.0 + alpha * A) / norm, a1, (1.0 - alpha * A) / norm, a1,
                        (1.0 - alpha / A) / norm);
        return;
    }
    default:
        return;
    }
}

} // namespace wenola
