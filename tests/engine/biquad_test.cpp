// Second-order sections: magnitudes against the closed forms of each design, the measured
// response of a filtered sine, and the designs outside the usable frequency range.
#include "engine/Biquad.hpp"
#include "common/Numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace wenola {
namespace {

constexpr double kDbTolerance = 1e-9;        // closed forms against the design, in dB
constexpr double kMeasuredTolerance = 1e-4;  // measured sine amplitude, relative

// Takes 10 log10 because the filter reports the squared magnitude. The frequency is passed as
// radians per sample: 1000 Hz at 48 kHz is about 0.131. A probe where the response is zero would
// give minus infinity, so the table avoids such points.
double magnitudeDb(const Biquad& f, double frequencyHz, double sampleRate)
{
    return 10.0 * std::log10(f.magnitudeSquared(2.0 * kPi * frequencyHz / sampleRate));
}

struct MagnitudeCase {
    int type;
    double frequencyHz, quality, gainDb, sampleRate;
    double probeHz, expectedDb;
};

TEST(Biquad, MagnitudeMatchesTheDesignFormulas)
{
    const double fs = 48000.0, nyquist = 24000.0;
    const MagnitudeCase cases[] = {
        // Low-pass and high-pass: unity in the pass band, Q = 10^(quality/20) at the corner.
        {kLowPass, 1000.0, 0.0, 0.0, fs, 0.0, 0.0},
        {kLowPass, 1000.0, 0.0, 0.0, fs, 1000.0, 0.0},
        {kLowPass, 60.0, 6.0, 0.0, fs, 60.0, 6.0},
        {kLowPass, 20000.0, 0.7071, 0.0, 44100.0, 20000.0, 0.7071},
        {kHighPass, 80.0, 0.7071, 0.0, fs, 80.0, 0.7071},
        {kHighPass, 80.0, 0.7071, 0.0, fs, nyquist, 0.0},
        // Shelves with slope 1: full gain on their side, half of it (in dB) at the corner.
        {kLowShelf, 100.0, 0.0, 12.0, fs, 0.0, 12.0},
        {kLowShelf, 100.0, 0.0, 12.0, fs, 100.0, 6.0},
        {kLowShelf, 100.0, 0.0, 12.0, fs, nyquist, 0.0},
        {kHighShelf, 12000.0, 0.0, -12.0, fs, nyquist, -12.0},
        {kHighShelf, 12000.0, 0.0, -12.0, fs, 12000.0, -6.0},
        {kHighShelf, 12000.0, 0.0, -12.0, fs, 0.0, 0.0},
        // Peaking: the gain at the centre, unity at both ends.
        {kPeaking, 1000.0, 0.8, 12.0, fs, 1000.0, 12.0},
        {kPeaking, 4000.0, 0.8, -9.0, fs, 4000.0, -9.0},
        {kPeaking, 4000.0, 0.8, -9.0, fs, 0.0, 0.0},
        {kPeaking, 4000.0, 0.8, -9.0, fs, nyquist, 0.0},
    };
    for (const MagnitudeCase& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.frequencyHz)
                     + " Hz, probe " + std::to_string(c.probeHz) + " Hz");
        Biquad f;
        designBiquad(f, c.type, c.frequencyHz, c.quality, c.gainDb, c.sampleRate);
        // The section records its type.
        EXPECT_EQ(f.type, c.type);
        EXPECT_NEAR(magnitudeDb(f, c.probeHz, c.sampleRate), c.expectedDb, kDbTolerance);
    }
}

TEST(Biquad, FilteredSineHasTheReportedMagnitude)
{
    const double fs = 48000.0;
    struct Case {
        int type;
        double frequencyHz, quality, gainDb, probeHz;
    };
    const Case cases[] = {
        {kLowPass, 2000.0, 10.0, 0.0, 2000.0},
        {kHighPass, 80.0, 0.7071, 0.0, 60.0},
        {kLowShelf, 100.0, 0.0, -12.0, 150.0},
        {kPeaking, 1000.0, 0.8, 12.0, 1200.0},
        {kHighShelf, 12000.0, 0.0, 6.0, 9600.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        Biquad f;
        designBiquad(f, c.type, c.frequencyHz, c.quality, c.gainDb, fs);
        // Let the transient die away for 2 s, then correlate one second (whole periods).
        const int settle = 96000, measure = 48000;
        double sumSin = 0.0, sumCos = 0.0;
        for (int t = 0; t < settle + measure; ++t) {
            const double phase = 2.0 * kPi * c.probeHz * t / fs;
            // Both channels share the coefficients but keep separate histories, so one filter can
            // carry a sine and a cosine, a quarter period apart, at the same time.
            const double left = f.processLeft(std::sin(phase));
            const double right = f.processRight(std::cos(phase));
            if (t >= settle) {
                // With gain G and phase shift p, the settled outputs are G sin(phase + p) and G
                // cos(phase + p). This sum then adds G cos p per sample and the next one G sin p,
                // with no ripple to average out.
                sumSin += left * std::sin(phase) + right * std::cos(phase);
                sumCos += left * std::cos(phase) - right * std::sin(phase);
            }
        }
        // hypot removes the unknown phase shift: the sums are measure * G cos p and measure * G
        // sin p, so dividing by measure leaves G.
        const double measured = std::hypot(sumSin, sumCos) / measure;
        const double reported = std::sqrt(f.magnitudeSquared(2.0 * kPi * c.probeHz / fs));
        EXPECT_NEAR(measured / reported, 1.0, kMeasuredTolerance);
    }
}

TEST(Biquad, DesignsOutsideTheBandBecomeGainsOrSilence)
{
    const double sixDb = std::pow(10.0, 6.0 / 20.0);
    struct Case {
        int type;
        double frequencyHz, quality, sampleRate, expectedGain;
    };
    // A corner at or above half the rate, or at or below zero, leaves the whole band on one side
    // of it. A low-pass at 20 kHz passes everything at 32 kHz, where the band ends at 16 kHz, and
    // a low shelf at 30 kHz lifts the whole band. Peaking becomes unity out there, but a quality
    // of zero or less spreads its gain over the whole band.
    const Case cases[] = {
        {kLowPass, 20000.0, 0.7071, 32000.0, 1.0}, // the open brightness filter at 32 kHz
        {kLowPass, 24000.0, 0.7071, 48000.0, 1.0},
        {kLowPass, 0.0, 0.7071, 48000.0, 0.0},
        {kLowPass, -10.0, 0.7071, 48000.0, 0.0},
        {kHighPass, 24000.0, 0.7071, 48000.0, 0.0},
        {kHighPass, 0.0, 0.7071, 48000.0, 1.0},
        {kLowShelf, 30000.0, 0.0, 48000.0, sixDb},
        {kLowShelf, 0.0, 0.0, 48000.0, 1.0},
        {kHighShelf, 30000.0, 0.0, 48000.0, 1.0},
        {kHighShelf, 0.0, 0.0, 48000.0, sixDb},
        {kPeaking, 24000.0, 0.8, 48000.0, 1.0},
        {kPeaking, 0.0, 0.8, 48000.0, 1.0},
        {kPeaking, 1000.0, 0.0, 48000.0, sixDb},
        {kPeaking, 1000.0, -1.0, 48000.0, sixDb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " at " + std::to_string(c.frequencyHz) + " Hz");
        Biquad f;
        f.b1 = f.b2 = f.a1 = f.a2 = 0.25; // leftovers of an earlier design must go
        designBiquad(f, c.type, c.frequencyHz, c.quality, 6.0, c.sampleRate);
        // With the other four coefficients exactly zero, the output is b0 times the input. b0
        // alone gets a rounding allowance, since 6 dB comes from a power.
        EXPECT_DOUBLE_EQ(f.b0, c.expectedGain);
        EXPECT_EQ(f.b1, 0.0);
        EXPECT_EQ(f.b2, 0.0);
        EXPECT_EQ(f.a1, 0.0);
        EXPECT_EQ(f.a2, 0.0);
    }
}

TEST(Biquad, UnknownTypeAndHistoryAreLeftAlone)
{
    Biquad f;
    designBiquad(f, kPeaking, 1000.0, 0.8, 6.0, 48000.0);
    // Gives both channels a non-zero history, so a design that cleared it would be noticed below.
    f.processLeft(0.5);
    f.processRight(-0.25);
    const Biquad before = f;
    // Type 7 matches none of the designs, so the call must return with the peaking section still
    // in place.
    designBiquad(f, 7, 500.0, 1.0, -3.0, 48000.0);
    EXPECT_EQ(f.type, kPeaking);
    EXPECT_EQ(f.b0, before.b0);
    EXPECT_EQ(f.a2, before.a2);
    // A valid redesign changes the coefficients but must keep the past samples. Clearing them
    // would make a running filter jump whenever its settings move.
    designBiquad(f, kLowPass, 500.0, 1.0, 0.0, 48000.0);
    EXPECT_EQ(f.left.x1, before.left.x1);
    EXPECT_EQ(f.left.y1, before.left.y1);
    EXPECT_EQ(f.right.x1, before.right.x1);
    EXPECT_EQ(f.right.y1, before.right.y1);
}

} // namespace
} // namespace wenola
