#include "engine/ImpulseResponse.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <tuple>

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

// Responses kept made when no engine holds them: the reverb and the first room of a rate, and
// a room or two of the settings (a 10 s room at 48 kHz is about 8 MB).
constexpr size_t kKeptResponses = 4;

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

// The process's made responses. An entry is shared while anyone holds its response; one still
// being made holds the future its maker fulfils.
class ResponseCache {
public:
    using Response = std::shared_ptr<const ConvolverResponse>;
    using Maker = ImpulseResponse (*)(double seconds, double sampleRateHz);

    Response get(Maker maker, double seconds, double sampleRateHz)
    {
        if (std::isnan(seconds) || std::isnan(sampleRateHz))
            return make(maker, seconds, sampleRateHz); // no key orders by it: made, not shared
        const Key key{maker, seconds, sampleRateHz};
        std::unique_lock<std::mutex> lock(mutex_);
        Entry& entry = entries_[key];
        if (Response made = entry.made.lock()) {
            keep(made);
            return made;
        }
        if (entry.pending.valid()) {
            std::shared_future<Response> pending = entry.pending;
            lock.unlock();
            return pending.get(); // what the maker made, or the exception it met
        }
        std::promise<Response> promise;
        entry.pending = promise.get_future().share();
        lock.unlock();

        Response made;
        try {
            made = make(maker, seconds, sampleRateHz);
        } catch (...) {
            promise.set_exception(std::current_exception());
            lock.lock();
            entries_[key].pending = {};
            throw;
        }
        promise.set_value(made);
        lock.lock();
        Entry& filled = entries_[key]; // the map may have changed while the lock was free
        filled.made = made;
        filled.pending = {};
        keep(made);
        forgetReleased();
        return made;
    }

    uint64_t madeCount() const noexcept { return made_.load(std::memory_order_relaxed); }

private:
    using Key = std::tuple<Maker, double, double>;
    struct Entry {
        std::weak_ptr<const ConvolverResponse> made;
        std::shared_future<Response> pending;
    };

    Response make(Maker maker, double seconds, double sampleRateHz)
    {
        const ImpulseResponse response = maker(seconds, sampleRateHz);
        made_.fetch_add(1, std::memory_order_relaxed);
        return ConvolverResponse::make(response.left.data(), response.left.size(), response.right.data(),
                                       response.right.size(), response.scale);
    }

    // The newest asked for at the front; the oldest beyond kKeptResponses let go. Under the lock.
    void keep(const Response& response)
    {
        const auto at = std::find(kept_.begin(), kept_.end(), response);
        if (at != kept_.end())
            kept_.erase(at);
        kept_.push_front(response);
        if (kept_.size() > kKeptResponses)
            kept_.pop_back();
    }

    // Entries whose responses nobody holds any more and none is making. Under the lock.
    void forgetReleased()
    {
        for (auto it = entries_.begin(); it != entries_.end();)
            it = it->second.made.expired() && !it->second.pending.valid() ? entries_.erase(it) : std::next(it);
    }

    std::mutex mutex_;
    std::map<Key, Entry> entries_;
    std::deque<Response> kept_;
    std::atomic<uint64_t> made_{0};
};

ResponseCache& responseCache()
{
    static ResponseCache cache;
    return cache;
}

ImpulseResponse reverbForRate(double /*seconds*/, double sampleRateHz)
{
    return makeSharedReverbResponse(sampleRateHz);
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

namespace wenola {

std::shared_ptr<const ConvolverResponse> sharedReverbResponse(double sampleRateHz)
{
    return responseCache().get(reverbForRate, kSharedReverbSeconds, sampleRateHz);
}

std::shared_ptr<const ConvolverResponse> sharedRoomResponse(double seconds, double sampleRateHz)
{
    return responseCache().get(makeRoomImpulseResponse, seconds, sampleRateHz);
}

uint64_t sharedResponsesMade() noexcept
{
    return responseCache().madeCount();
}

} // namespace wenola
