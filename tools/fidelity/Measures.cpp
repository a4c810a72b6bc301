#include "Measures.hpp"

#include "Spectrum.hpp"

#include <algorithm>
#include <cmath>
#include <complex>

namespace wenola::fidelity {

namespace {

constexpr double kLowestCentroidHz = 20.0;
constexpr double kPitchSearchCents = 200.0; // how far the reference's period may lie from the plug-in's
constexpr double kShortestPeriodFrames = 2.0;
// The drift measure: the reference is searched within -+ this share of a frame around the last
// lag (100 cents of drift in a frame is 6 %), and two frames match where their normalised
// correlation reaches kMatchingStrength.
constexpr double kLagRangeShare = 0.0625;
constexpr double kMatchingStrength = 0.9;

double powerDb(double meanSquare)
{
    return meanSquare > 0.0 ? std::max(kSilenceDb, 10.0 * std::log10(meanSquare)) : kSilenceDb;
}

size_t transformSize(size_t count)
{
    size_t n = 1;
    while (n < count)
        n <<= 1;
    return n;
}

// YIN's difference function, normalised by energy: d(tau) = 1 - r(tau) / sqrt(E0 E(tau)), with
// r the correlation of the first window.size() - longest samples with those tau later and E0,
// E(tau) their energies, and its cumulative mean normalised form d'(tau), for tau = 0 .. longest.
// Normalised by energy, a tone that swells or fades within the frame has its dip exactly at its
// period (plain YIN reads a fade of 20 dB per frame 10 cents flat at 65 Hz), so two players whose
// envelopes differ are not taken to differ in pitch. The correlations come from one transform.
// The dip is found on d' and placed between samples on d.
struct Differences {
    std::vector<double> raw, normalised;
};
Differences differences(const std::vector<double>& x, size_t longest)
{
    const size_t size = x.size();
    const size_t span = size - longest;
    const size_t n = transformSize(size);
    std::vector<std::complex<double>> head(n), whole(n);
    for (size_t i = 0; i < size; ++i) {
        whole[i] = x[i];
        if (i < span)
            head[i] = x[i];
    }
    fourierTransform(head);
    fourierTransform(whole);
    for (size_t i = 0; i < n; ++i)
        whole[i] *= std::conj(head[i]);
    fourierTransform(whole, true);
    std::vector<double> squares(size + 1, 0.0);
    for (size_t i = 0; i < size; ++i)
        squares[i + 1] = squares[i] + x[i] * x[i];
    Differences result{std::vector<double>(longest + 1, 0.0), std::vector<double>(longest + 1, 1.0)};
    double running = 0.0;
    for (size_t tau = 1; tau <= longest; ++tau) {
        const double correlation = whole[tau].real() / double(n);
        const double energies = squares[span] * (squares[tau + span] - squares[tau]);
        const double difference = energies > 0.0 ? std::max(0.0, 1.0 - correlation / std::sqrt(energies)) : 1.0;
        running += difference;
        result.raw[tau] = difference;
        result.normalised[tau] = running > 0.0 ? difference * double(tau) / running : 1.0;
    }
    return result;
}

// The vertex of the parabola through (tau - 1, tau, tau + 1), kept within half a sample of tau.
double refined(const std::vector<double>& d, size_t tau)
{
    if (tau == 0 || tau + 1 >= d.size())
        return double(tau);
    const double a = d[tau - 1], b = d[tau], c = d[tau + 1];
    const double bend = a - 2.0 * b + c;
    return bend > 0.0 ? double(tau) + std::clamp(0.5 * (a - c) / bend, -0.5, 0.5) : double(tau);
}

// A dip: lower than both neighbours. The slope falling from tau = 0 that low-passed noise has
// is none, so it is never taken for a very short period.
bool isDip(const std::vector<double>& d, size_t tau)
{
    return tau > 0 && tau + 1 < d.size() && d[tau] < d[tau - 1] && d[tau] <= d[tau + 1];
}

size_t longestPeriod(size_t windowFrames, double sampleRateHz)
{
    return std::min(windowFrames / 2, size_t(sampleRateHz / kLowestPitchHz));
}

bool nearlySilent(const std::vector<double>& x)
{
    double energy = 0.0;
    for (double v : x)
        energy += v * v;
    return energy < 1e-24 * double(x.size());
}

std::vector<double> monoFrame(const float* left, const float* right, size_t count)
{
    std::vector<double> frame(count);
    for (size_t i = 0; i < count; ++i)
        frame[i] = 0.5 * (double(left[i]) + double(right[i]));
    return frame;
}

// Where the reference's samples best match a frame of the plug-in's: the lag (in samples, between
// samples by a parabola) within -+range of around that maximises the energy-normalised
// correlation of the frame at `at` with the reference from at + lag; its correlation in
// `strength` (1: the same waveform). The correlations come from one transform.
double matchingLag(const float* pluginLeft, const float* pluginRight, const float* referenceLeft,
                   const float* referenceRight, size_t count, size_t at, size_t length, long around, long range,
                   double& strength)
{
    strength = 0.0;
    // The search stays within the sound: a frame at the note's start looks at later lags only.
    const long first = std::max(0L, long(at) + around - range);
    const long last = std::min(long(count) - long(length), long(at) + around + range);
    if (last < first || at + length > count)
        return 0.0;
    const size_t span = length + size_t(last - first);
    const size_t n = transformSize(span + length);
    std::vector<std::complex<double>> frame(n), segment(n);
    std::vector<double> squares(span + 1, 0.0);
    double frameEnergy = 0.0;
    for (size_t i = 0; i < length; ++i) {
        const double x = 0.5 * (double(pluginLeft[at + i]) + double(pluginRight[at + i]));
        frame[i] = x;
        frameEnergy += x * x;
    }
    for (size_t i = 0; i < span; ++i) {
        const double y = 0.5 * (double(referenceLeft[size_t(first) + i]) + double(referenceRight[size_t(first) + i]));
        segment[i] = y;
        squares[i + 1] = squares[i] + y * y;
    }
    fourierTransform(frame);
    fourierTransform(segment);
    for (size_t i = 0; i < n; ++i)
        segment[i] *= std::conj(frame[i]);
    fourierTransform(segment, true);
    std::vector<double> normalised(size_t(last - first) + 1, 0.0);
    size_t best = 0;
    for (size_t k = 0; k < normalised.size(); ++k) {
        const double energies = frameEnergy * (squares[k + length] - squares[k]);
        normalised[k] = energies > 0.0 ? segment[k].real() / double(n) / std::sqrt(energies) : 0.0;
        if (normalised[k] > normalised[best])
            best = k;
    }
    strength = normalised[best];
    double offset = 0.0;
    if (best > 0 && best + 1 < normalised.size()) {
        const double a = normalised[best - 1], b = normalised[best], c = normalised[best + 1];
        const double bend = a - 2.0 * b + c;
        if (bend < 0.0)
            offset = std::clamp(0.5 * (a - c) / bend, -0.5, 0.5);
    }
    return double(first - long(at)) + double(best) + offset;
}

double meanSquare(const float* x, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += double(x[i]) * x[i];
    return count > 0 ? sum / double(count) : 0.0;
}

} // namespace

double levelDb(const float* left, const float* right, size_t count)
{
    return powerDb(0.5 * (meanSquare(left, count) + meanSquare(right, count)));
}

double pitchPeriod(const std::vector<double>& window, double sampleRateHz)
{
    if (window.size() < 8 || nearlySilent(window))
        return 0.0;
    const Differences found = differences(window, longestPeriod(window.size(), sampleRateHz));
    const std::vector<double>& d = found.normalised;
    for (size_t tau = size_t(kShortestPeriodFrames); tau + 1 < d.size(); ++tau) {
        if (d[tau] >= kPeriodicThreshold || d[tau] > d[tau - 1])
            continue;
        while (tau + 1 < d.size() && d[tau + 1] < d[tau])
            ++tau;
        if (isDip(d, tau))
            return refined(found.raw, tau);
    }
    return 0.0;
}

double pitchPeriodNear(const std::vector<double>& window, double hintPeriod, double rangeCents)
{
    if (window.size() < 8 || hintPeriod <= 0.0 || nearlySilent(window))
        return 0.0;
    const double spread = std::exp2(rangeCents / 1200.0);
    const size_t lowest = std::max(size_t(kShortestPeriodFrames), size_t(std::floor(hintPeriod / spread)));
    const size_t highest = std::min(window.size() / 2, size_t(std::ceil(hintPeriod * spread)));
    if (lowest >= highest)
        return 0.0;
    const Differences found = differences(window, highest + 1);
    const std::vector<double>& d = found.normalised;
    // The dip nearest the hint: a bell or a drum has several dips of like depth, and two renders
    // a few hundredths of a dB apart can deepen different ones.
    double best = 0.0, bestDistance = 0.0;
    for (size_t tau = lowest; tau <= highest; ++tau) {
        if (d[tau] >= 2.0 * kPeriodicThreshold || !isDip(d, tau))
            continue;
        const double period = refined(found.raw, tau);
        const double distance = std::fabs(std::log2(period / hintPeriod));
        if (best == 0.0 || distance < bestDistance) {
            best = period;
            bestDistance = distance;
        }
    }
    return best;
}

double spectralCentroidHz(const std::vector<double>& window, double sampleRateHz)
{
    const size_t n = transformSize(window.size());
    std::vector<std::complex<double>> spectrum(n);
    for (size_t i = 0; i < window.size(); ++i)
        spectrum[i] = window[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(window.size())));
    fourierTransform(spectrum);
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k <= n / 2; ++k) {
        const double hz = double(k) * sampleRateHz / double(n);
        if (hz < kLowestCentroidHz)
            continue;
        const double power = std::norm(spectrum[k]);
        weighted += hz * power;
        total += power;
    }
    return total > 1e-30 ? weighted / total : 0.0;
}

NoteComparison compareNote(const float* pluginLeft, const float* pluginRight, const float* referenceLeft,
                           const float* referenceRight, size_t count, double sampleRateHz, double offsetDb)
{
    NoteComparison note;
    const size_t frameLength = size_t(std::lround(kFrameSeconds * sampleRateHz));
    const size_t frameCount = frameLength > 0 ? count / frameLength : 0;
    struct Levels {
        double plugin, reference;
    };
    std::vector<Levels> levels(frameCount);
    double pluginPeak = kSilenceDb, referencePeak = kSilenceDb;
    for (size_t f = 0; f < frameCount; ++f) {
        const size_t at = f * frameLength;
        levels[f] = {levelDb(pluginLeft + at, pluginRight + at, frameLength) - offsetDb,
                     levelDb(referenceLeft + at, referenceRight + at, frameLength)};
        pluginPeak = std::max(pluginPeak, levels[f].plugin);
        referencePeak = std::max(referencePeak, levels[f].reference);
    }
    if (std::max(pluginPeak + offsetDb, referencePeak) < kSilentNoteDb) {
        note.silent = true;
        return note;
    }
    // How the reference's waveform drifts against the plug-in's: the lag that matches each frame,
    // followed from frame to frame. Where two frames in a row match closely, the lag's change
    // across a frame gives the pitch difference far more finely than two period estimates do (a
    // drum or a bell has several periods of like clarity, and the estimator's choice among them
    // moves with the last hundredths of a dB).
    std::vector<double> lags(frameCount, 0.0), strengths(frameCount, 0.0);
    const long lagRange = long(std::lround(kLagRangeShare * double(frameLength)));
    long around = 0;
    for (size_t f = 0; f < frameCount; ++f) {
        lags[f] = matchingLag(pluginLeft, pluginRight, referenceLeft, referenceRight, count, f * frameLength,
                              frameLength, around, lagRange, strengths[f]);
        if (strengths[f] >= kMatchingStrength)
            around = std::lround(lags[f]);
    }
    double pluginLeftSum = 1e-30, pluginRightSum = 1e-30, referenceLeftSum = 1e-30, referenceRightSum = 1e-30;
    double worstPitch = -1.0, worstLevel = -1.0, worstCentroid = -1.0;
    for (size_t f = 0; f < frameCount; ++f) {
        FrameComparison frame;
        frame.seconds = double(f * frameLength) / sampleRateHz;
        const bool pluginActive = levels[f].plugin >= pluginPeak - kActiveRangeDb;
        const bool referenceActive = levels[f].reference >= referencePeak - kActiveRangeDb;
        frame.active = pluginActive || referenceActive;
        frame.levelDifferenceDb = levels[f].plugin - levels[f].reference;
        if (frame.active) {
            const size_t at = f * frameLength;
            pluginLeftSum += meanSquare(pluginLeft + at, frameLength);
            pluginRightSum += meanSquare(pluginRight + at, frameLength);
            referenceLeftSum += meanSquare(referenceLeft + at, frameLength);
            referenceRightSum += meanSquare(referenceRight + at, frameLength);
            if (std::fabs(frame.levelDifferenceDb) > worstLevel) {
                worstLevel = std::fabs(frame.levelDifferenceDb);
                note.worstLevelFrame = int(f);
            }
        }
        if (pluginActive && referenceActive) {
            const size_t at = f * frameLength;
            const std::vector<double> plugin = monoFrame(pluginLeft + at, pluginRight + at, frameLength);
            const std::vector<double> reference = monoFrame(referenceLeft + at, referenceRight + at, frameLength);
            const double pluginPeriod = pitchPeriod(plugin, sampleRateHz);
            const double referencePeriod = pitchPeriodNear(reference, pluginPeriod, kPitchSearchCents);
            if (pluginPeriod > 0.0 && referencePeriod > 0.0) {
                frame.hasPitch = true;
                frame.pitchDifferenceCents = 1200.0 * std::log2(referencePeriod / pluginPeriod);
                if (f + 1 < frameCount && strengths[f] >= kMatchingStrength && strengths[f + 1] >= kMatchingStrength) {
                    // A periodic waveform matches equally well a whole period away, so the lag's
                    // change is taken within half a period; a difference the estimate puts at
                    // half a period or more across the frame is left to the estimate.
                    const double length = double(frameLength);
                    const double change = lags[f + 1] - lags[f];
                    const double slips = std::round(change / pluginPeriod);
                    const double halfPeriodCents = 1200.0 * std::log2((length + 0.5 * pluginPeriod) / length);
                    if (std::fabs(frame.pitchDifferenceCents) < halfPeriodCents)
                        frame.pitchDifferenceCents = 1200.0 * std::log2((length + change - slips * pluginPeriod) / length);
                }
                if (std::fabs(frame.pitchDifferenceCents) > worstPitch) {
                    worstPitch = std::fabs(frame.pitchDifferenceCents);
                    note.worstPitchFrame = int(f);
                }
            }
            const double pluginCentroid = spectralCentroidHz(plugin, sampleRateHz);
            const double referenceCentroid = spectralCentroidHz(reference, sampleRateHz);
            if (pluginCentroid > 0.0 && referenceCentroid > 0.0) {
                frame.hasCentroid = true;
                frame.centroidRatio = pluginCentroid / referenceCentroid;
                if (std::fabs(frame.centroidRatio - 1.0) > worstCentroid) {
                    worstCentroid = std::fabs(frame.centroidRatio - 1.0);
                    note.worstCentroidFrame = int(f);
                }
            }
        }
        note.frames.push_back(frame);
    }
    note.balanceDifferenceDb =
        10.0 * std::log10(pluginLeftSum / pluginRightSum) - 10.0 * std::log10(referenceLeftSum / referenceRightSum);
    note.pitchMisses = worstPitch > kPitchToleranceCents;
    note.levelMisses = worstLevel > kLevelToleranceDb;
    note.centroidMisses = worstCentroid > kCentroidTolerance;
    return note;
}

} // namespace wenola::fidelity
