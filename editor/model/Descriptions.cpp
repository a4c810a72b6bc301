/*
 * Turns the current values of the settings into the Polish sentences of the status line, and
 * gathers a drawer's settings for the engine's response calculation. The setting texts read
 * through a SettingsView, so the same code serves the plug-in's atomic store, a plain block and
 * the bare defaults. A raw value goes through an engine law such as outputGainForVolume or
 * echoFeedbackForAmount, is printed into a fixed buffer and leaves through withDecimalComma. Apart
 * from SettingsView::set itself, only setEchoSpeed stores anything.
 */
#include "editor/model/Descriptions.hpp"

#include "engine/Aura.hpp"
#include "engine/Controllers.hpp"
#include "engine/DrawerColour.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wenola {

namespace {

// Texts fit the editor's status line: 96 bytes for most, 128 for space and echo.
constexpr size_t kTextBytes = 96;
constexpr size_t kLongTextBytes = 128;

// An EQ value shows a sign only when it is more than 0.05 dB away from flat.
constexpr double kEqSignedFromDb = 0.05;

// The level at which describeEcho counts the echo as gone: with a feedback of 0.5, ln 0.05 / ln
// 0.5 = 4.32, so the text says 4 repeats.
constexpr double kEchoFadedLevel = 0.05;

constexpr double kCentsPerSemitone = 100.0;

bool validDrawer(int drawer) { return drawer >= 0 && drawer < kDrawerCount; }

// Halves round away from zero, so 0.125 gives 13.
long roundedPercent(float value) { return std::lround(100.0 * value); }

// Every '.' between two digits becomes ','.
std::string withDecimalComma(const char* text)
{
    std::string out(text);
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        // Both neighbours must be digits, so the full stops of "ok." and "wł." stay while "1.5"
        // becomes "1,5". The loop leaves out the first and last characters, which lack a
        // neighbour, and does not run for an empty text.
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (out[i] == '.' && digit(out[i - 1]) && digit(out[i + 1]))
            out[i] = ',';
    }
    return out;
}

} // namespace

float SettingsView::get(int index) const
{
    // Relaxed order is enough because a text needs no ordering between settings; two settings read
    // for one text may still come from different moments.
    if (atomicStore != nullptr)
        return atomicStore[index].load(std::memory_order_relaxed);
    if (plainStore != nullptr)
        return (*plainStore)[index];
    return settingInfo(index).defaultValue;
}

void SettingsView::set(int index, float value) const
{
    // Checks the stores in the same order as get, so a stored value is read back from the same
    // place. Nothing here clamps the value: the caller keeps it within the setting's range.
    if (atomicStore != nullptr)
        atomicStore[index].store(value, std::memory_order_relaxed);
    else if (plainStore != nullptr)
        (*plainStore)[index] = value;
}

std::string describeSetting(const SettingsView& settings, int index)
{
    char text[kTextBytes];
    if (index == kOutputVolume) {
        const float v = settings.get(index);
        // Near-zero volumes are put into words before the logarithm, since a gain of zero would
        // make log10 minus infinity.
        if (v < 0.005f)
            return "Głośność wyjścia: cisza";
        // In single precision, as the text has always been computed; the float of the exact
        // double product is the float product.
        const float db = 20.0f * std::log10(static_cast<float>(outputGainForVolume(v)));
        std::snprintf(text, sizeof text, "Głośność wyjścia: %.1f dB%s", db, v > 0.995f ? " (pełna)" : "");
        return withDecimalComma(text);
    }
    if (index == kSharedReverb) {
        const bool panelOff = !isOn(settings.get(kAuraOn));
        std::snprintf(text, sizeof text, "Wspólny pogłos: %ld%%%s", roundedPercent(settings.get(index)),
                      panelOff ? " (panel wyłączony przyciskiem wł.)" : "");
        return withDecimalComma(text);
    }
    // Past the shared settings handled above, only the drawers' blocks are left, laid end to end
    // from index 0.
    if (index < 0 || index >= kDrawerCount * kSettingsPerDrawer)
        return {};
    // With 16 settings to a drawer, index 23 gives 23 / 16 = 1, shown to the user as drawer 2, and
    // 23 % 16 = 7, its brightness.
    const int drawerNumber = index / kSettingsPerDrawer + 1;
    const int k = index % kSettingsPerDrawer;
    const float v = settings.get(index);
    if (k == kBrightness) {
        if (v > 0.995f)
            std::snprintf(text, sizeof text, "Szufladka %d — jasność: pełna (filtr otwarty)", drawerNumber);
        else
            std::snprintf(text, sizeof text, "Szufladka %d — jasność: %ld Hz", drawerNumber,
                          std::lround(brightnessCutoffHz(v)));
        return withDecimalComma(text);
    }
    if (k == kResonance) {
        std::snprintf(text, sizeof text, "Szufladka %d — rezonans: %ld%%", drawerNumber, roundedPercent(v));
        return withDecimalComma(text);
    }
    return {};
}

std::string describeSpace(const SettingsView& settings)
{
    const float space = settings.get(kSpace);
    // A value on a boundary takes the wider wording, as the comparisons are strict.
    const char* word = space < 0.05f ? "bez przestrzeni"
        : space < 0.4f               ? "trochę szerzej"
        : space < 0.75f              ? "szeroko i głęboko"
                                     : "bardzo szeroko i głęboko";
    const double hallSeconds = roomSecondsForSpace(space);
    char text[kLongTextBytes];
    std::snprintf(text, sizeof text, "Przestrzeń: %ld%% — sala ok. %.1f s, %s", roundedPercent(space),
                  hallSeconds, word);
    return withDecimalComma(text);
}

std::string describeEcho(const SettingsView& settings)
{
    const float amount = settings.get(kEchoAmount);
    char text[kLongTextBytes];
    // The repeat count divides by ln(feedback), which needs a feedback above 0 and below 1; zero
    // or less is answered first as no echo.
    const double feedback = echoFeedbackForAmount(amount);
    if (feedback <= 0.0) {
        std::snprintf(text, sizeof text, "Echo: %ld%% — bez echa", roundedPercent(amount));
        return withDecimalComma(text);
    }
    // Repeats until the echo has fallen to 5 % with the echo's feedback gain.
    long repeats = std::lround(std::log(kEchoFadedLevel) / std::log(feedback));
    // A very weak feedback rounds to no repeats: at 0.001 the quotient is 0.43. The text then
    // names one, since some echo remains.
    if (repeats < 1)
        repeats = 1;
    const int intervalMs = static_cast<int>(settings.get(kEchoIntervalMs));
    std::snprintf(text, sizeof text, "Echo: %ld%% — powtórzenia gasną po ok. %ld odbiciach, co %d ms",
                  roundedPercent(amount), repeats, intervalMs);
    return withDecimalComma(text);
}

std::string setEchoSpeed(const SettingsView& settings, double sliderPosition)
{
    // The slider spans the setting's range on a logarithmic scale.
    const SettingInfo range = settingInfo(kEchoIntervalMs);
    const double shortestMs = range.minimum;
    const double rangeLog = std::log(double(range.maximum) / shortestMs);
    // Equal slider steps multiply the interval by equal factors. With a range of 60 to 1000 ms,
    // position 0.5 gives the geometric mean, 244.9, stored as 245. The position is not clamped
    // here.
    const long ms = std::lround(shortestMs * std::exp(rangeLog * sliderPosition));
    settings.set(kEchoIntervalMs, static_cast<float>(ms));
    const char* label = ms < 150 ? "szybkie, jak trzepot" : ms < 450 ? "średnie" : "wolne, jak w górach";
    return "Szybkość echa: " + std::to_string(ms) + " ms między odbiciami (" + label + ")";
}

std::string describeEqBand(const SettingsView& settings, int drawer, int band)
{
    if (!validDrawer(drawer) || band < 0 || band >= 4)
        return {};
    // The four bands are consecutive settings from kEqBass, so the band number serves as an
    // offset.
    const double gainDb = eqGainDbFor(settings.get(drawerSetting(drawer, kEqBass + band)));
    // The sign is chosen apart from the magnitude, so -0.03 dB reads "0,0" with no stray minus,
    // and a real cut gets the typographic minus instead of a hyphen.
    const char* sign = gainDb > kEqSignedFromDb ? "+" : gainDb < -kEqSignedFromDb ? "−" : "";
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "Szufladka %d — korektor — %s (%s): %s%.1f dB", drawer + 1,
                  kEqBands[band].name, kEqBands[band].label, sign, std::fabs(gainDb));
    return withDecimalComma(text);
}

std::string describeOctave(const SettingsView& settings, int drawer)
{
    if (!validDrawer(drawer))
        return {};
    const int shift = static_cast<int>(settings.get(drawerSetting(drawer, kOctaveShift)));
    std::string text = "Szufladka " + std::to_string(drawer + 1) + ": ";
    if (shift == 0)
        return text + "bez transpozycji";
    // The plural "oktawy" suits 2 to 4 octaves, which covers the two that octaveStep allows either
    // way.
    const int octaves = std::abs(shift);
    return text + "o " + std::to_string(octaves) + (octaves == 1 ? " oktawę " : " oktawy ")
        + (shift > 0 ? "w górę" : "w dół");
}

std::vector<double> colourResponse(const SettingsView& settings, int drawer, int pointCount)
{
    if (!validDrawer(drawer))
        return {};
    // The engine's overload takes one drawer's values as a plain array in drawer-local order, so
    // they are copied out of whichever store the view has.
    float values[kSettingsPerDrawer];
    for (int k = 0; k < kSettingsPerDrawer; ++k)
        values[k] = settings.get(drawerSetting(drawer, k));
    return colourResponse(values, pointCount);
}

std::string describePitchWheel(int value, int bendRangeCents)
{
    // A temporary controller state holding only the wheel and its range lets the engine's own bend
    // law do the conversion. At the centre the text shows the range instead: 200 cents reads ±2,0.
    ControllerState wheel;
    wheel.pitchWheel = value;
    wheel.bendRangeCents = bendRangeCents;
    const double semitones = pitchBendCents(wheel) / kCentsPerSemitone;
    char text[kTextBytes];
    if (value == kPitchWheelCentre)
        std::snprintf(text, sizeof text, "Koło wysokości: środek (zakres ±%.1f półtonu)",
                      bendRangeCents / kCentsPerSemitone);
    else
        std::snprintf(text, sizeof text, "Koło wysokości: %+.1f półtonu", semitones);
    return withDecimalComma(text);
}

std::string describeModulation(int value)
{
    ControllerState wheel;
    // The cast keeps 0..127 intact. A negative value would wrap, but the branch for zero and below
    // never uses the result.
    wheel.cc[kCcModulation] = static_cast<uint8_t>(value);
    char text[kTextBytes];
    if (value <= 0)
        std::snprintf(text, sizeof text, "Modulacja: 0 — bez wibrata");
    else
        std::snprintf(text, sizeof text, "Modulacja: %d — wibrato ±%.1f centa", value, vibratoDepthCents(wheel));
    return withDecimalComma(text);
}

std::string describeSoundModel(const SettingsView& settings)
{
    return isOn(settings.get(kSoundModel)) ? "Wierne SF2: barwy grają jak w banku"
                                           : "Model projektu: barwy jak w starszych projektach";
}

std::string soundModelHint(const SettingsView& settings)
{
    return describeSoundModel(settings) + " (kliknij, żeby zmienić)";
}

} // namespace wenola
