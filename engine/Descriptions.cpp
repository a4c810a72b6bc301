/*
 * Turns stored settings into the Polish texts of the editor's status line and into the points of a
 * drawer's colour curve. Values are read through SettingsView, which hides whether they live in an
 * atomic or a plain store. The texts with fractions are formatted with a decimal point and passed
 * through withDecimalComma last. setEchoSpeed also writes: it stores the interval it describes.
 * The curve goes through the same colourTargets and designColourChain as DrawerBus, so it follows
 * the filters' design rather than a separate approximation.
 */
#include "engine/Descriptions.hpp"

#include "common/Numbers.hpp"
#include "engine/Biquad.hpp"
#include "engine/DrawerColour.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace wenola {

namespace {

// Texts fit the editor's status line: 96 bytes for most, 128 for space and echo.
constexpr size_t kTextBytes = 96;
// The sizes count bytes, not letters: in UTF-8 "ł" takes two and the long dash three. snprintf
// cuts whatever does not fit, so a longer wording needs a new count.
constexpr size_t kLongTextBytes = 128;

// The curve is computed at this fixed rate whatever rate the engine runs at; its top point, 20
// kHz, stays below half of it.
constexpr double kResponseSampleRate = 44100.0;
constexpr double kResponseLowHz = 20.0;
constexpr double kResponseDecades = 3.0; // 20 Hz .. 20 kHz
constexpr double kResponseLimitDb = 18.0;

// An EQ value shows a sign only when it is at least 0.05 dB away from flat.
constexpr double kEqPlusAbove = 0.5020833333333333;
// Both thresholds lie 0.05 / 24 from the flat position 0.5, so they belong to a range factor of 24
// dB and have to move with kEqRangeDb.
constexpr double kEqMinusBelow = 0.4979166666666667;

constexpr double kEchoSilentBelow = 0.01;
constexpr double kEchoFeedbackPerAmount = 0.6;
constexpr double kEchoFeedbackBase = 0.15;
constexpr double kEchoFadedLevel = 0.05;
constexpr double kEchoShortestMs = 60.0;
constexpr double kEchoRangeLog = 2.8134107167600364; // ln(1000 / 60)

bool validDrawer(int drawer) { return drawer >= 0 && drawer < kDrawerCount; }

long roundedPercent(float value) { return std::lround(100.0 * value); }

// Every '.' between two digits becomes ','.
std::string withDecimalComma(const char* text)
{
    std::string out(text);
    // Starting at 1 and stopping before the last character gives each tested character two
    // neighbours, and i + 1 < size also holds up for an empty text. In "ok. 5.6 s" the first dot
    // stays, as a space follows it.
    for (size_t i = 1; i + 1 < out.size(); ++i) {
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        if (out[i] == '.' && digit(out[i - 1]) && digit(out[i + 1]))
            out[i] = ',';
    }
    return out;
}

double cutoffHzFor(float brightness)
{
    const double ratio = std::exp2(kBrightnessOctaves * brightness);
    return ratio < kBrightnessOpenRatio ? kBrightnessBaseHz * ratio : kOpenCutoffHz;
}

} // namespace

// The atomic store wins over the plain one, and with neither the setting's default is returned.
// Relaxed loads order nothing between settings, so two reads in a row may straddle a change made
// by another thread.
float SettingsView::get(int index) const
{
    if (atomicStore != nullptr)
        return atomicStore[index].load(std::memory_order_relaxed);
    if (plainStore != nullptr)
        return (*plainStore)[index];
    return settingInfo(index).defaultValue;
}

// Same precedence as get; with no store attached the value is dropped.
void SettingsView::set(int index, float value) const
{
    if (atomicStore != nullptr)
        atomicStore[index].store(value, std::memory_order_relaxed);
    else if (plainStore != nullptr)
        (*plainStore)[index] = value;
}

// Gives an empty string for a setting that has no text here. The two global settings are handled
// before the range check that admits drawer settings.
std::string describeSetting(const SettingsView& settings, int index)
{
    char text[kTextBytes];
    if (index == kOutputVolume) {
        const float v = settings.get(index);
        // Also keeps zero away from the logarithm below, which would give minus infinity.
        if (v < 0.005f)
            return "Głośność wyjścia: cisza";
        // The decibels are those of v squared: v = 0.5 gives a gain of 0.25, shown as -12,0 dB.
        const float db = 20.0f * std::log10(v * v);
        std::snprintf(text, sizeof text, "Głośność wyjścia: %.1f dB%s", db, v > 0.995f ? " (pełna)" : "");
        return withDecimalComma(text);
    }
    if (index == kSharedReverb) {
        const bool panelOff = !isOn(settings.get(kAuraOn));
        std::snprintf(text, sizeof text, "Wspólny pogłos: %ld%%%s", roundedPercent(settings.get(index)),
                      panelOff ? " (panel wyłączony przyciskiem wł.)" : "");
        return withDecimalComma(text);
    }
    if (index < 0 || index >= kDrawerCount * kSettingsPerDrawer)
        return {};
    // Drawer settings lie in consecutive blocks of 16: index 35 is k = 3 in the third drawer.
    // Drawers count from 0 in the code and from 1 in the texts.
    const int drawerNumber = index / kSettingsPerDrawer + 1;
    const int k = index % kSettingsPerDrawer;
    const float v = settings.get(index);
    if (k == kBrightness) {
        if (v > 0.995f)
            std::snprintf(text, sizeof text, "Szufladka %d — jasność: pełna (filtr otwarty)", drawerNumber);
        else
            std::snprintf(text, sizeof text, "Szufladka %d — jasność: %ld Hz", drawerNumber,
                          std::lround(cutoffHzFor(v)));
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
    const char* word = space < 0.05f ? "bez przestrzeni"
        : space < 0.4f               ? "trochę szerzej"
        : space < 0.75f              ? "szeroko i głęboko"
                                     : "bardzo szeroko i głęboko";
    // Linear from 1.2 s at 0 to 10 s at 1; 0.5 gives 5.6 s.
    const double hallSeconds = 8.8 * space + 1.2;
    char text[kLongTextBytes];
    std::snprintf(text, sizeof text, "Przestrzeń: %ld%% — sala ok. %.1f s, %s", roundedPercent(space),
                  hallSeconds, word);
    return withDecimalComma(text);
}

std::string describeEcho(const SettingsView& settings)
{
    const float amount = settings.get(kEchoAmount);
    char text[kLongTextBytes];
    if (amount < kEchoSilentBelow) {
        std::snprintf(text, sizeof text, "Echo: %ld%% — bez echa", roundedPercent(amount));
        return withDecimalComma(text);
    }
    // Repeats until the echo has fallen to 5 % with the echo's feedback gain.
    const double feedback = kEchoFeedbackPerAmount * amount + kEchoFeedbackBase;
    // Solves feedback^n = 0.05 for n. An amount of 0.5 gives a feedback of 0.45 and n = 3.75,
    // shown as 4. Amounts from 0 to 1 keep the feedback between 0.15 and 0.75, so its logarithm
    // stays negative and clear of zero.
    long repeats = std::lround(std::log(kEchoFadedLevel) / std::log(feedback));
    if (repeats < 1)
        repeats = 1;
    const int intervalMs = static_cast<int>(settings.get(kEchoIntervalMs));
    std::snprintf(text, sizeof text, "Echo: %ld%% — powtórzenia gasną po ok. %ld odbiciach, co %d ms",
                  roundedPercent(amount), repeats, intervalMs);
    return withDecimalComma(text);
}

std::string setEchoSpeed(const SettingsView& settings, double sliderPosition)
{
    // Exponential, so equal slider steps multiply the interval by equal factors: 0 gives 60 ms,
    // 0.5 gives 245 ms and 1 gives 1000 ms. The position is not clamped here.
    const long ms = std::lround(kEchoShortestMs * std::exp(kEchoRangeLog * sliderPosition));
    settings.set(kEchoIntervalMs, static_cast<float>(ms));
    const char* label = ms < 150 ? "szybkie, jak trzepot" : ms < 450 ? "średnie" : "wolne, jak w górach";
    return "Szybkość echa: " + std::to_string(ms) + " ms między odbiciami (" + label + ")";
}

std::string describeEqBand(const SettingsView& settings, int drawer, int band)
{
    if (!validDrawer(drawer) || band < 0 || band >= 4)
        return {};
    const double v = settings.get(drawerSetting(drawer, kEqBass + band));
    // The sign is chosen apart from the number, which is printed as an absolute value; this keeps
    // a tiny offset from showing as a signed 0,0.
    const char* sign = v > kEqPlusAbove ? "+" : v < kEqMinusBelow ? "−" : "";
    char text[kTextBytes];
    std::snprintf(text, sizeof text, "Szufladka %d — korektor — %s (%s): %s%.1f dB", drawer + 1,
                  kEqBands[band].name, kEqBands[band].label, sign, std::fabs(v - 0.5) * kEqRangeDb);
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
    const int octaves = std::abs(shift);
    // The plural "oktawy" fits shifts of 2 to 4 octaves.
    return text + "o " + std::to_string(octaves) + (octaves == 1 ? " oktawę " : " oktawy ")
        + (shift > 0 ? "w górę" : "w dół");
}

std::vector<double> colourResponse(const SettingsView& settings, int drawer, int pointCount)
{
    if (!validDrawer(drawer) || pointCount <= 0)
        return {};
    const auto s = [&](int k) { return settings.get(drawerSetting(drawer, k)); };

    // With the colour off the chain still holds the open low-pass and the 5 Hz high-pass.
    float values[kSettingsPerDrawer];
    // Copies the drawer's settings into a plain array, the form colourTargets takes, so the whole
    // curve comes from one set of readings.
    for (int k = 0; k < kSettingsPerDrawer; ++k)
        values[k] = s(k);
    const ColourTargets colour = colourTargets(values);
    Biquad chain[6];
    // Chain order as in DrawerBus: low-pass, four equaliser bands from chain[1] on, high-pass
    // last.
    designColourChain(&chain[0], &chain[1], &chain[5], colour.cutoffHz, colour.resonanceDb,
                      colour.eqGainDb, colour.highPassHz, kResponseSampleRate);

    std::vector<double> valuesDb(static_cast<size_t>(pointCount));
    for (int i = 0; i < pointCount; ++i) {
        // Points are evenly spaced in the logarithm of frequency: four points fall at 20, 200,
        // 2000 and 20000 Hz. A single point sits at 20 Hz, which avoids dividing by zero.
        const double fraction = pointCount > 1 ? static_cast<double>(i) / (pointCount - 1) : 0.0;
        const double frequencyHz = kResponseLowHz * std::pow(10.0, kResponseDecades * fraction);
        const double omega = 2.0 * kPi * frequencyHz / kResponseSampleRate;
        double db = 0.0;
        // Filters in series multiply their gains, so their decibels add. The factor is 10 because
        // the magnitude is already squared, and 1e-30 keeps a perfect null finite, at -300 dB.
        for (const Biquad& filter : chain)
            db += 10.0 * std::log10(filter.magnitudeSquared(omega) + 1e-30);
        // Clamped after the sum, so a boost in one filter can still offset a deep cut in another.
        valuesDb[i] = db >= kResponseLimitDb ? kResponseLimitDb : db <= -kResponseLimitDb ? -kResponseLimitDb : db;
    }
    return valuesDb;
}

} // namespace wenola
