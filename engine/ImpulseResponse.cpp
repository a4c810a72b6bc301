#include "engine/ImpulseResponse.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace wenola {

namespace {

constexpr double kTwoPow32 = 4294967296.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Colour: the running low-pass coefficient is 0.55 x the colour decay until that falls to 0.04.
constexpr double kColourCoefficient = 0.55;
constexpr double kColourFloor = 0.04;

constexpr double kTargetRms = 0.0012589254117941662; // -58 dB
constexpr double kQuietPower = 1.5625e-8;
constexpr double kQuietScale = 10.07140329435333;
constexpr double kReferenceRateHz = 44100.0;

// One noise value in [-1, 1) from two successive 32-bit outputs.
double noise(std::mt19937& generator)
{
    const double first = static_cast<double>(generator());
    const double second = static_cast<double>(generator());
    double u = (second * kTwoPow32 + first) / kTwoPow64;
    if (u >= 1.0)
        u = std::nextafter(1.0, 0.0);
    return 2.0 * u - 1.0;
}

void fillChannel(std::vector<float>& channel, const ImpulseShape& shape, size_t length,
                 double sampleRateHz, std::mt19937& generator)
{
    // Filled by appending: zeroing first would cost as much as the noise itself.
    channel.clear();
    channel.reserve(length);
    const double lengthSamples = static_cast<double>(length);
    const double colourSwitch = kColourFloor / kColourCoefficient;
    double running = 0.0;
    bool colourAtFloor = false;
    for (size_t j = 0; j < length; ++j) {
        const double t = static_cast<double>(j) / sampleRateHz;
        const double value = noise(generator);
        double coefficient = kColourFloor;
        if (!colourAtFloor) {
            const double colour = std::exp(-shape.colourDecayPerSecond * t);
            if (colour > colourSwitch)
                coefficient = kColourCoefficient * colour;
            else
                colourAtFloor = true; // the colour decay only falls from here on
        }
        running += (value - running) * coefficient;
        if (t < shape.silentStartSeconds) {
            channel.push_back(0.0f);
            continue;
        }
        // End fade (1 - j / length)^exponent times the amplitude decay, as one exponential:
        // much cheaper than pow and exp, and equal to their product within double rounding.
        double exponent = -shape.amplitudeDecayPerSecond * t;
        if (j > 0)
            exponent += shape.endFadeExponent * std::log(1.0 - static_cast<double>(j) / lengthSamples);
        channel.push_back(static_cast<float>(std::exp(exponent) * running));
    }
}

} // namespace

ImpulseResponse makeImpulseResponse(const ImpulseShape& shape, size_t length, uint32_t seed,
                                    double sampleRateHz)
{
    ImpulseResponse response;
    std::mt19937 generator(seed);
    fillChannel(response.left, shape, length, sampleRateHz, generator);
    fillChannel(response.right, shape, length, sampleRateHz, generator);

    const size_t n = std::min(response.left.size(), response.right.size());
    double sumOfSquares = 0.0;
    for (float s : response.left)
        sumOfSquares += static_cast<double>(s) * s;
    for (float s : response.right)
        sumOfSquares += static_cast<double>(s) * s;
    const double power = n == 0 ? 0.0 : sumOfSquares / 2.0 / static_cast<double>(n);
    const double scale = (n == 0 || power < kQuietPower) ? kQuietScale : kTargetRms / std::sqrt(power);
    response.scale = static_cast<float>(scale * (kReferenceRateHz / sampleRateHz));
    return response;
}

ImpulseResponse makeSharedReverbResponse(double sampleRateHz)
{
    const auto length = static_cast<size_t>(kSharedReverbSeconds * sampleRateHz);
    return makeImpulseResponse(kSharedReverbShape, length, kSharedReverbSeed, sampleRateHz);
}

ImpulseResponse makeRoomImpulseResponse(double seconds, double sampleRateHz)
{
    const double samples = seconds * sampleRateHz;
    if (!std::isfinite(samples) || !(samples > 0.0))
        return makeImpulseResponse(kRoomShape, 0, kRoomSeedBase, sampleRateHz);
    const auto seed = kRoomSeedBase + static_cast<uint32_t>(static_cast<int64_t>(seconds * 100.0));
    return makeImpulseResponse(kRoomShape, static_cast<size_t>(samples), seed, sampleRateHz);
}

void loadImpulseResponse(Convolver& convolver, const ImpulseResponse& response)
{
    convolver.load(response.left.data(), response.left.size(), response.right.data(),
                   response.right.size(), response.scale);
}

} // namespace wenola
