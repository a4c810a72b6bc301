/*
 * Turns a drawer's settings into filter targets, designs the six filters from them and adds up
 * their gains in dB at each frequency, because filters in series multiply. No audio runs through
 * the chain; only its magnitude is evaluated.
 */
#include "engine/DrawerColour.hpp"

#include "common/Numbers.hpp"

namespace wenola {

namespace {
constexpr double kResponseSampleRate = 44100.0;
constexpr double kResponseLowHz = 20.0;
constexpr double kResponseDecades = 3.0; // 20 Hz .. 20 kHz
constexpr double kResponseLimitDb = 18.0;
} // namespace

std::vector<double> colourResponse(const float* drawerSettings, int pointCount)
{
    if (pointCount <= 0)
        return {};
    // With the colour off the chain still holds the open low-pass and the 5 Hz high-pass.
    const ColourTargets colour = colourTargets(drawerSettings);
    Biquad chain[6];
    designColourChain(&chain[0], &chain[1], &chain[5], colour.cutoffHz, colour.resonanceDb,
                      colour.eqGainDb, colour.highPassHz, kResponseSampleRate);

    std::vector<double> valuesDb(static_cast<size_t>(pointCount));
    for (int i = 0; i < pointCount; ++i) {
        const double fraction = pointCount > 1 ? static_cast<double>(i) / (pointCount - 1) : 0.0;
        // Equal steps of the exponent: the first point is 20 Hz, the last 20 * 10^3 = 20000 Hz,
        // still below the 22050 Hz Nyquist limit.
        const double frequencyHz = kResponseLowHz * std::pow(10.0, kResponseDecades * fraction);
        const double omega = 2.0 * kPi * frequencyHz / kResponseSampleRate;
        double db = 0.0;
        // The 1e-30 keeps log10 finite where a filter's response is zero: -300 dB instead of minus
        // infinity.
        for (const Biquad& filter : chain)
            db += 10.0 * std::log10(filter.magnitudeSquared(omega) + 1e-30);
        valuesDb[i] = db >= kResponseLimitDb ? kResponseLimitDb : db <= -kResponseLimitDb ? -kResponseLimitDb : db;
    }
    return valuesDb;
}

} // namespace wenola
