#include "engine/DrawerBus.hpp"

#include "common/Numbers.hpp"
#include "common/Settings.hpp"
#include "engine/DrawerColour.hpp"
#include "engine/SoundFontUnits.hpp"

#include <algorithm>
#include <cmath>
#include <emmintrin.h> // SSE2, present on every x86-64 processor

namespace wenola {

namespace {

constexpr double kTwoPi = 2.0 * kPi;

constexpr double kBetweenStages = 0.63;

constexpr double kLevelRatePerSecond = 50.0;                 // volume and pan smoothing
constexpr double kColourRatePerSecond = 33.333333333333336;  // colour and vibrato smoothing
constexpr double kVibratoLineSeconds = 0.05;
constexpr int kVibratoLinePadding = 4;
constexpr double kVibratoCentreSeconds = 0.004;
constexpr double kSleepSeconds = 3.0;

constexpr double kVibratoBaseHz = 2.0;
constexpr double kVibratoRangeHz = 6.0;
constexpr double kResetPhaseOriginHz = 440.0;
constexpr double kResetPhasePerHz = 0.0009211149660325274;

} // namespace

double vibratoCentreDelaySamples(double sampleRate) noexcept
{
    return kVibratoCentreSeconds * sampleRate;
}

int DrawerBus::latencyFrames(double sampleRate) noexcept
{
    return 2 * lookAheadSamplesFor(sampleRate) + static_cast<int>(vibratoCentreDelaySamples(sampleRate));
}

void DrawerBus::prepare(double sampleRateIn)
{
    sampleRate = sampleRateIn;
    stage1.setUp(kBusStage1Dynamics, sampleRate);
    stage2.setUp(kBusStage2Dynamics, sampleRate);
    const double level = SmoothedValue::coefficientFor(kLevelRatePerSecond, sampleRate);
    volume.coefficient = pan.coefficient = level;
    const double colour = SmoothedValue::coefficientFor(kColourRatePerSecond, sampleRate);
    for (SmoothedValue* v : {&cutoffHz, &resonanceDb, &eqGainDb[0], &eqGainDb[1], &eqGainDb[2],
                             &eqGainDb[3], &vibratoDepthSeconds, &vibratoRateHz})
        v->coefficient = colour;
    const int lineLength = static_cast<int>(kVibratoLineSeconds * sampleRate) + kVibratoLinePadding;
    vibratoLeft.resize(lineLength);
    vibratoRight.resize(lineLength);
    vibratoPhase = 0.0;
    vibratoCentreSamples = vibratoCentreDelaySamples(sampleRate);
    exclusive.classCount = 0;
    clearSignal();
    resetPending = true;
    idleCounter = 1 << 30;
    sleepAfterSamples = static_cast<int>(kSleepSeconds * sampleRate);
}

void DrawerBus::clearSignal() noexcept
{
    stage1.clear();
    stage2.clear();
    for (Biquad* f : {&lowPass, &eq[0], &eq[1], &eq[2], &eq[3], &highPass})
        f->clearHistory();
    vibratoLeft.clear();
    vibratoRight.clear();
}

void DrawerBus::controlUpdate(const float* s, bool reset, double vibratoCents) noexcept
{
    // The design below would come out the same and the colour values would not move (the volume,
    // pan and vibrato targets come from the same settings and depth too).
    if (!reset && !resetPending && std::equal(s, s + kSettingsPerDrawer, designedSettings)
        && vibratoCents == designedVibratoCents
        && cutoffHz.atRest() && resonanceDb.atRest() && eqGainDb[0].atRest() && eqGainDb[1].atRest()
        && eqGainDb[2].atRest() && eqGainDb[3].atRest())
        return;
    std::copy(s, s + kSettingsPerDrawer, designedSettings);
    designedVibratoCents = vibratoCents;
    volume.target = isOn(s[kDrawerOn]) ? s[kDrawerVolume] : 0.0;
    pan.target = s[kDrawerPan];

    const ColourTargets colour = colourTargets(s);
    cutoffHz.target = colour.cutoffHz;
    resonanceDb.target = colour.resonanceDb;
    for (int i = 0; i < 4; ++i)
        eqGainDb[i].target = colour.eqGainDb[i];
    // Setting 14 (vibrato depth) is stored and saved but does not reach the sound; the
    // controllers' depth does. A delay swinging by +-D seconds at f Hz bends the pitch by up to a
    // ratio of 1 + 2 pi f D, so D comes from the wanted swing; the centre delay bounds it, so the
    // read never passes the write. With no depth the stage only delays the drawer by its centre.
    vibratoRateHz.target = kVibratoBaseHz + kVibratoRangeHz * s[kVibratoRate];
    vibratoDepthSeconds.target = std::min(kVibratoCentreSeconds, (std::exp2(vibratoCents / kCentsPerOctave) - 1.0)
                                                                     / (kTwoPi * vibratoRateHz.target));

    if (reset || resetPending) {
        for (SmoothedValue* v : {&volume, &pan, &cutoffHz, &resonanceDb, &eqGainDb[0], &eqGainDb[1],
                                 &eqGainDb[2], &eqGainDb[3], &vibratoDepthSeconds, &vibratoRateHz})
            v->snap();
        resetPending = false;
        vibratoPhase = std::fmod((kResetPhaseOriginHz - vibratoRateHz.current) * kResetPhasePerHz, kTwoPi);
    }

    const double gainsDb[4] = {eqGainDb[0].current, eqGainDb[1].current, eqGainDb[2].current,
                               eqGainDb[3].current};
    designColourChain(&lowPass, eq, &highPass, cutoffHz.current, resonanceDb.current, gainsDb,
                      colour.highPassHz, sampleRate);

    // The filters above use the values reached at the previous update; the colour values now
    // take the steps of the coming control period.
    if (!reset) {
        for (SmoothedValue* v : {&cutoffHz, &resonanceDb, &eqGainDb[0], &eqGainDb[1], &eqGainDb[2],
                                 &eqGainDb[3]})
            for (int i = 0; i < kControlPeriod; ++i)
                v->step();
    }
}

void DrawerBus::process(const double* voiceLeft, const double* voiceRight, const int* voiceCounts,
                        int count, bool previewBus, double* mixLeft, double* mixRight) noexcept
{
    if (asleep() && (previewBus || (volume.atRest() && pan.atRest()))) {
        // Asleep with nothing left to glide: unless a voice plays, the stretch leaves it as it is.
        int voices = 0;
        for (int j = 0; j < count; ++j)
            voices |= voiceCounts[j];
        if (voices == 0)
            return;
    }
    int j = 0;
    while (j < count) {
        // The samples from j on through which the bus stays awake (at most one control period),
        // then, if the bus falls or stays asleep, the sample that finds it asleep.
        int end = j;
        bool sleeping = false;
        while (end < count && end - j < kControlPeriod) {
            if (voiceCounts[end] == 0) {
                if (idleCounter < sleepAfterSamples)
                    ++idleCounter;
            } else {
                idleCounter = 0;
            }
            if (asleep()) {
                sleeping = true;
                break;
            }
            ++end;
        }
        if (end > j)
            processAwake(voiceLeft + j, voiceRight + j, end - j, previewBus, mixLeft + j, mixRight + j);
        if (sleeping) {
            // Asleep: only the volume and pan glide on.
            if (!previewBus && !(volume.atRest() && pan.atRest())) {
                volume.step();
                pan.step();
            }
            ++end;
        }
        j = end;
    }
}

namespace {

constexpr int kColourFilters = 6;

// Filters of the colour chain in series over a stretch, left and right side by side. Each
// filter's input history is the previous filter's output history (the chain only ever runs
// whole), so the signals' last two values carry the whole state. The arithmetic is that of
// Biquad::process, in the same order.
template <int kFilters>
void runFilterChain(Biquad* const* chain, double* left, double* right, int count) noexcept
{
    __m128d b0[kFilters], b1[kFilters], b2[kFilters], a1[kFilters], a2[kFilters];
    __m128d last[kFilters + 1], beforeLast[kFilters + 1];
    last[0] = _mm_set_pd(chain[0]->right.x1, chain[0]->left.x1);
    beforeLast[0] = _mm_set_pd(chain[0]->right.x2, chain[0]->left.x2);
    for (int f = 0; f < kFilters; ++f) {
        const Biquad& q = *chain[f];
        b0[f] = _mm_set1_pd(q.b0);
        b1[f] = _mm_set1_pd(q.b1);
        b2[f] = _mm_set1_pd(q.b2);
        a1[f] = _mm_set1_pd(q.a1);
        a2[f] = _mm_set1_pd(q.a2);
        last[f + 1] = _mm_set_pd(q.right.y1, q.left.y1);
        beforeLast[f + 1] = _mm_set_pd(q.right.y2, q.left.y2);
    }
    for (int j = 0; j < count; ++j) {
        __m128d x = _mm_set_pd(right[j], left[j]);
        for (int f = 0; f < kFilters; ++f) {
            __m128d y = _mm_add_pd(_mm_mul_pd(b0[f], x), _mm_mul_pd(b1[f], last[f]));
            y = _mm_add_pd(y, _mm_mul_pd(b2[f], beforeLast[f]));
            y = _mm_sub_pd(y, _mm_mul_pd(a1[f], last[f + 1]));
            y = _mm_sub_pd(y, _mm_mul_pd(a2[f], beforeLast[f + 1]));
            beforeLast[f] = last[f];
            last[f] = x;
            x = y;
        }
        beforeLast[kFilters] = last[kFilters];
        last[kFilters] = x;
        _mm_storel_pd(&left[j], x);
        _mm_storeh_pd(&right[j], x);
    }
    for (int f = 0; f < kFilters; ++f) {
        Biquad& q = *chain[f];
        _mm_storel_pd(&q.left.x1, last[f]);
        _mm_storeh_pd(&q.right.x1, last[f]);
        _mm_storel_pd(&q.left.x2, beforeLast[f]);
        _mm_storeh_pd(&q.right.x2, beforeLast[f]);
        _mm_storel_pd(&q.left.y1, last[f + 1]);
        _mm_storeh_pd(&q.right.y1, last[f + 1]);
        _mm_storel_pd(&q.left.y2, beforeLast[f + 1]);
        _mm_storeh_pd(&q.right.y2, beforeLast[f + 1]);
    }
}

// The colour chain over a stretch. With skip set, filters whose design passes the signal
// through are left out; each of them is then given the history of the signal where it stands
// (input and output alike), so it runs on seamlessly once its design moves again.
void runColourChain(Biquad* const (&chain)[kColourFilters], bool skip, double* left, double* right,
                    int count) noexcept
{
    Biquad* running[kColourFilters];
    int runningCount = 0;
    for (Biquad* filter : chain)
        if (!skip || !filter->passesThrough())
            running[runningCount++] = filter;
    switch (runningCount) {
    case 0: break;
    case 1: runFilterChain<1>(running, left, right, count); break;
    case 2: runFilterChain<2>(running, left, right, count); break;
    case 3: runFilterChain<3>(running, left, right, count); break;
    case 4: runFilterChain<4>(running, left, right, count); break;
    case 5: runFilterChain<5>(running, left, right, count); break;
    default: runFilterChain<kColourFilters>(running, left, right, count); break;
    }
    if (runningCount == kColourFilters)
        return;
    // The signal's last two values where the chain starts: the input history of the first filter
    // that ran, or with none running the stretch itself (the output is the input).
    BiquadHistory signalLeft, signalRight;
    if (runningCount > 0) {
        signalLeft = {running[0]->left.x1, running[0]->left.x2, 0.0, 0.0};
        signalRight = {running[0]->right.x1, running[0]->right.x2, 0.0, 0.0};
    } else {
        signalLeft = {left[count - 1], count > 1 ? left[count - 2] : chain[0]->left.x1, 0.0, 0.0};
        signalRight = {right[count - 1], count > 1 ? right[count - 2] : chain[0]->right.x1, 0.0, 0.0};
    }
    for (Biquad* filter : chain) {
        if (skip && filter->passesThrough()) {
            filter->left = {signalLeft.x1, signalLeft.x2, signalLeft.x1, signalLeft.x2};
            filter->right = {signalRight.x1, signalRight.x2, signalRight.x1, signalRight.x2};
        } else {
            signalLeft = {filter->left.y1, filter->left.y2, 0.0, 0.0};
            signalRight = {filter->right.y1, filter->right.y2, 0.0, 0.0};
        }
    }
}

} // namespace

void DrawerBus::processAwake(const double* voiceLeft, const double* voiceRight, int count, bool previewBus,
                             double* mixLeft, double* mixRight) noexcept
{
    float left1[kControlPeriod], right1[kControlPeriod], left2[kControlPeriod], right2[kControlPeriod];
    double between[2][kControlPeriod];
    stage1.process(voiceLeft, voiceRight, count, left1, right1);
    for (int j = 0; j < count; ++j) {
        between[0][j] = left1[j] * kBetweenStages;
        between[1][j] = right1[j] * kBetweenStages;
    }
    stage2.process(between[0], between[1], count, left2, right2);
    if (previewBus) {
        for (int j = 0; j < count; ++j) {
            mixLeft[j] += left2[j];
            mixRight[j] += right2[j];
        }
        return;
    }

    double left[kControlPeriod], right[kControlPeriod];
    // A value at rest steps to itself: its steps can be left out.
    const bool volumeMoves = !volume.atRest();
    for (int j = 0; j < count; ++j) {
        const double gain = volumeMoves ? volume.step() : volume.current;
        left[j] = left2[j] * gain;
        right[j] = right2[j] * gain;
    }
    Biquad* const chain[kColourFilters] = {&lowPass, &eq[0], &eq[1], &eq[2], &eq[3], &highPass};
    runColourChain(chain, skipPassThrough, left, right, count);

    // A stage of no depth that stays so only delays the drawer by its centre; its phase runs on.
    const bool vibratoMoves = !skipPassThrough || !vibratoDepthSeconds.atRest() || !vibratoRateHz.atRest()
        || vibratoDepthSeconds.current != 0.0;
    const bool panMoves = !pan.atRest();
    for (int j = 0; j < count; ++j) {
        double delaySamples = vibratoCentreSamples;
        if (vibratoMoves) {
            const double depth = vibratoDepthSeconds.step();
            const double rate = vibratoRateHz.step();
            // With no depth the swing is exactly 0: no sine to take.
            if (depth != 0.0)
                delaySamples = std::sin(vibratoPhase) * depth * sampleRate + vibratoCentreSamples;
            vibratoPhase += kTwoPi * rate / sampleRate;
        } else {
            vibratoPhase += kTwoPi * vibratoRateHz.current / sampleRate;
        }
        if (vibratoPhase > kTwoPi)
            vibratoPhase -= kTwoPi;
        vibratoLeft.write(static_cast<float>(left[j]));
        vibratoRight.write(static_cast<float>(right[j]));
        const double vL = vibratoLeft.read(delaySamples);
        const double vR = vibratoRight.read(delaySamples);

        const double p = panMoves ? pan.step() : pan.current;
        if (p != panLawAt) {
            // The pan stands still most of the time: its cosine and sine are kept for the next sample.
            const double theta = p <= 0.0 ? (p + 1.0) * kPi / 2.0 : p * kPi / 2.0;
            panLawAt = p;
            panCos = std::cos(theta);
            panSin = std::sin(theta);
        }
        if (p <= 0.0) {
            mixLeft[j] += vL + vR * panCos;
            mixRight[j] += vR * panSin;
        } else {
            mixLeft[j] += vL * panCos;
            mixRight[j] += vR + vL * panSin;
        }
    }
}

} // namespace wenola
