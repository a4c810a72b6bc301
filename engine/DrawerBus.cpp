#include "engine/DrawerBus.hpp"

#include "common/Numbers.hpp"
#include "common/Settings.hpp"
#include "engine/DrawerColour.hpp"

#include <algorithm>
#include <cmath>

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
    for (Biquad* f : {&lowPass, &eq[0], &eq[1], &eq[2], &eq[3], &highPass})
        f->clearHistory();
    resetPending = true;
    idleCounter = 1 << 30;
    sleepAfterSamples = static_cast<int>(kSleepSeconds * sampleRate);
}

void DrawerBus::controlUpdate(const float* s, bool reset) noexcept
{
    // The design below would come out the same and the colour values would not move (the volume,
    // pan and vibrato targets come from the same settings too).
    if (!reset && !resetPending && std::equal(s, s + kSettingsPerDrawer, designedSettings)
        && cutoffHz.atRest() && resonanceDb.atRest() && eqGainDb[0].atRest() && eqGainDb[1].atRest()
        && eqGainDb[2].atRest() && eqGainDb[3].atRest())
        return;
    std::copy(s, s + kSettingsPerDrawer, designedSettings);
    volume.target = isOn(s[kDrawerOn]) ? s[kDrawerVolume] : 0.0;
    pan.target = s[kDrawerPan];

    const ColourTargets colour = colourTargets(s);
    cutoffHz.target = colour.cutoffHz;
    resonanceDb.target = colour.resonanceDb;
    for (int i = 0; i < 4; ++i)
        eqGainDb[i].target = colour.eqGainDb[i];
    // Setting 14 (vibrato depth) is stored and saved but does not reach the sound: the stage
    // runs with zero depth and only delays the drawer by its 4 ms centre.
    vibratoDepthSeconds.target = 0.0;
    vibratoRateHz.target = kVibratoBaseHz + kVibratoRangeHz * s[kVibratoRate];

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

void DrawerBus::step(double voiceLeft, double voiceRight, int voiceCount, bool previewBus,
                     double& mixLeft, double& mixRight) noexcept
{
    if (voiceCount == 0) {
        if (idleCounter < sleepAfterSamples)
            ++idleCounter;
    } else {
        idleCounter = 0;
    }
    if (asleep()) {
        if (!previewBus && !(volume.atRest() && pan.atRest())) {
            volume.step();
            pan.step();
        }
        return;
    }

    float left1, right1, left2, right2;
    stage1.step(voiceLeft, voiceRight, left1, right1);
    stage2.step(left1 * kBetweenStages, right1 * kBetweenStages, left2, right2);
    double left = left2, right = right2;
    if (previewBus) {
        mixLeft += left;
        mixRight += right;
        return;
    }

    const double gain = volume.step();
    left *= gain;
    right *= gain;
    for (Biquad* f : {&lowPass, &eq[0], &eq[1], &eq[2], &eq[3], &highPass}) {
        left = f->processLeft(left);
        right = f->processRight(right);
    }

    const double depth = vibratoDepthSeconds.step();
    const double rate = vibratoRateHz.step();
    // With no depth (the stage as it stands) the swing is exactly 0: no sine to take.
    const double delaySamples = depth == 0.0 ? vibratoCentreSamples
                                             : std::sin(vibratoPhase) * depth * sampleRate + vibratoCentreSamples;
    vibratoPhase += kTwoPi * rate / sampleRate;
    if (vibratoPhase > kTwoPi)
        vibratoPhase -= kTwoPi;
    vibratoLeft.write(static_cast<float>(left));
    vibratoRight.write(static_cast<float>(right));
    const double vL = vibratoLeft.read(delaySamples);
    const double vR = vibratoRight.read(delaySamples);

    const double p = pan.step();
    if (p != panLawAt) {
        // The pan stands still most of the time: its cosine and sine are kept for the next sample.
        const double theta = p <= 0.0 ? (p + 1.0) * kPi / 2.0 : p * kPi / 2.0;
        panLawAt = p;
        panCos = std::cos(theta);
        panSin = std::sin(theta);
    }
    if (p <= 0.0) {
        mixLeft += vL + vR * panCos;
        mixRight += vR * panSin;
    } else {
        mixLeft += vL * panCos;
        mixRight += vR + vL * panSin;
    }
}

} // namespace wenola
