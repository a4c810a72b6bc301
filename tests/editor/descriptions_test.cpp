/*
 * Checks the Polish texts shown for setting values and the decibel curve computed from a drawer's
 * colour settings. The usual path is a fresh block of defaults, a few values changed by index, a
 * SettingsView over that block, then a call into the description functions. Fixed strings pin the
 * wording, rounding and limits, while a second table derives the expected numbers from the
 * engine's functions. A view made from nothing covers the case without a plug-in, and one over
 * atomics shows what the echo speed setter writes back. The blocks are local, so no test depends
 * on another.
 */
#include "editor/model/Descriptions.hpp"

#include "engine/Aura.hpp"
#include "engine/DrawerColour.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace wenola {
namespace {

struct Setting {
    int index;
    float value;
};

// One row of the text table. The describe functions take different arguments, so a row holds them
// all in one shape, a callable that needs only the view: describeSpace and describeEcho fit as
// they are, the others are wrapped by the helpers below.
struct TextCase {
    const char* what;
    std::vector<Setting> settings; // changed from the defaults
    std::function<std::string(const SettingsView&)> describe;
    std::string expected;
};

std::function<std::string(const SettingsView&)> setting(int index)
{
    // The index is captured by value because the returned function is called after this helper has
    // ended.
    return [index](const SettingsView& view) { return describeSetting(view, index); };
}
std::function<std::string(const SettingsView&)> eqBand(int drawer, int band)
{
    return [drawer, band](const SettingsView& view) { return describeEqBand(view, drawer, band); };
}
std::function<std::string(const SettingsView&)> octave(int drawer)
{
    return [drawer](const SettingsView& view) { return describeOctave(view, drawer); };
}

TEST(Descriptions, TextsForSettingValues)
{
    // The values sit on rounding edges and thresholds. Reverb 0.125 is exactly 12.5 %, so 13 %
    // tells rounding away from zero from rounding to even, which gives 12. EQ gain is (value −
    // 0.5) × 24 dB: 0.25 gives −6,0, and 0.501 gives 0.024, which shows as 0,0 and so carries no
    // sign. Brightness 0.5 gives 60 × 2^4.2, about 1103 Hz. The EQ texts use the long minus sign
    // "−", the volume texts a plain hyphen, and the comparison tells them apart.
    const std::vector<TextCase> cases = {
        {"default output volume", {}, setting(kOutputVolume), "Głośność wyjścia: -2,8 dB"},
        {"full output volume", {{kOutputVolume, 1.0f}}, setting(kOutputVolume), "Głośność wyjścia: 0,0 dB (pełna)"},
        {"half output volume", {{kOutputVolume, 0.5f}}, setting(kOutputVolume), "Głośność wyjścia: -12,0 dB"},
        {"silent output", {{kOutputVolume, 0.004f}}, setting(kOutputVolume), "Głośność wyjścia: cisza"},
        {"reverb rounds half away from zero", {{kSharedReverb, 0.125f}}, setting(kSharedReverb),
         "Wspólny pogłos: 13%"},
        {"reverb with the panel off", {{kSharedReverb, 1.0f}, {kAuraOn, 0.0f}}, setting(kSharedReverb),
         "Wspólny pogłos: 100% (panel wyłączony przyciskiem wł.)"},
        {"darkest brightness", {{drawerSetting(0, kBrightness), 0.0f}}, setting(drawerSetting(0, kBrightness)),
         "Szufladka 1 — jasność: 60 Hz"},
        {"middle brightness", {{drawerSetting(2, kBrightness), 0.5f}}, setting(drawerSetting(2, kBrightness)),
         "Szufladka 3 — jasność: 1103 Hz"},
        {"brightness just below full", {{drawerSetting(0, kBrightness), 0.99f}},
         setting(drawerSetting(0, kBrightness)), "Szufladka 1 — jasność: 19121 Hz"},
        {"full brightness", {}, setting(drawerSetting(1, kBrightness)), "Szufladka 2 — jasność: pełna (filtr otwarty)"},
        {"resonance", {{drawerSetting(3, kResonance), 0.375f}}, setting(drawerSetting(3, kResonance)),
         "Szufladka 4 — rezonans: 38%"},
        {"a setting without a text", {}, setting(drawerSetting(0, kDrawerPan)), ""},
        {"no space", {}, describeSpace, "Przestrzeń: 0% — sala ok. 1,2 s, bez przestrzeni"},
        {"some space", {{kSpace, 0.2f}}, describeSpace, "Przestrzeń: 20% — sala ok. 3,0 s, trochę szerzej"},
        {"half space", {{kSpace, 0.5f}}, describeSpace, "Przestrzeń: 50% — sala ok. 5,6 s, szeroko i głęboko"},
        {"most space", {{kSpace, 0.9f}}, describeSpace,
         "Przestrzeń: 90% — sala ok. 9,1 s, bardzo szeroko i głęboko"},
        {"no echo", {}, describeEcho, "Echo: 0% — bez echa"},
        {"full echo", {{kEchoAmount, 1.0f}}, describeEcho,
         "Echo: 100% — powtórzenia gasną po ok. 10 odbiciach, co 375 ms"},
        {"half echo, interval truncated", {{kEchoAmount, 0.5f}, {kEchoIntervalMs, 250.9f}}, describeEcho,
         "Echo: 50% — powtórzenia gasną po ok. 4 odbiciach, co 250 ms"},
        {"faint echo repeats at least once", {{kEchoAmount, 0.011f}}, describeEcho,
         "Echo: 1% — powtórzenia gasną po ok. 2 odbiciach, co 375 ms"},
        {"EQ too close to flat for a sign", {{drawerSetting(0, kEqBass), 0.501f}}, eqBand(0, 0),
         "Szufladka 1 — korektor — bas (100 Hz): 0,0 dB"},
        {"EQ cut", {{drawerSetting(1, kEqMiddle), 0.25f}}, eqBand(1, 1),
         "Szufladka 2 — korektor — środek (1 kHz): −6,0 dB"},
        {"EQ boost", {{drawerSetting(2, kEqHigh), 1.0f}}, eqBand(2, 2),
         "Szufladka 3 — korektor — góra (4 kHz): +12,0 dB"},
        {"EQ top band", {{drawerSetting(3, kEqShine), 0.6f}}, eqBand(3, 3),
         "Szufladka 4 — korektor — blask (12 kHz): +2,4 dB"},
        {"EQ band out of range", {}, eqBand(0, 4), ""},
        {"octave down", {{drawerSetting(1, kOctaveShift), -1.0f}}, octave(1), "Szufladka 2: o 1 oktawę w dół"},
        {"two octaves up", {{drawerSetting(0, kOctaveShift), 2.0f}}, octave(0), "Szufladka 1: o 2 oktawy w górę"},
        {"no shift", {}, octave(3), "Szufladka 4: bez transpozycji"},
        {"shift truncated toward zero", {{drawerSetting(2, kOctaveShift), -0.9f}}, octave(2),
         "Szufladka 3: bez transpozycji"},
    };
    for (const TextCase& c : cases) {
        // Starting from the defaults in every round keeps one row's changes out of the next; a row
        // with no settings therefore describes the defaults.
        SoundSettings block = defaultSettings();
        for (const Setting& s : c.settings)
            block[s.index] = s.value;
        EXPECT_EQ(c.describe(SettingsView(&block)), c.expected) << c.what;
    }
}

TEST(Descriptions, WithoutPluginTheDefaultsStandIn)
{
    const SettingsView none;
    EXPECT_EQ(describeSetting(none, kOutputVolume), "Głośność wyjścia: -2,8 dB");
    EXPECT_EQ(describeSpace(none), "Przestrzeń: 0% — sala ok. 1,2 s, bez przestrzeni");
    EXPECT_EQ(describeEcho(none), "Echo: 0% — bez echa");
    // Position 0 is the fast end of the slider, 60 ms. With no store behind the view the setter
    // must still return its text.
    EXPECT_EQ(setEchoSpeed(none, 0.0), "Szybkość echa: 60 ms między odbiciami (szybkie, jak trzepot)");
}

TEST(Descriptions, EchoSpeedStoresWholeMillisecondsAndLabelsThem)
{
    struct Case {
        double milliseconds; // the slider is placed where the logarithmic scale gives this
        const char* label;
    };
    // The pairs 149/150 and 449/450 stand on both sides of the two label limits; 60 and 1000 are
    // the ends of the slider.
    const Case cases[] = {
        {60, "szybkie, jak trzepot"}, {149, "szybkie, jak trzepot"}, {150, "średnie"},
        {449, "średnie"},             {450, "wolne, jak w górach"},  {1000, "wolne, jak w górach"},
    };
    for (const Case& c : cases) {
        std::atomic<float> store[kSettingCount];
        // Before C++20 a default-constructed atomic holds no defined value, so the store is filled
        // before anything reads it.
        for (auto& value : store)
            value.store(0.0f);
        // Inverse of the slider's scale, milliseconds = 60 × (1000 / 60)^position. So 60 gives 0,
        // 1000 gives 1 and 150 gives about 0.326. The trip through logarithms can land a hair
        // beside the whole number, yet the text and the stored value must both come out whole.
        const double position = std::log(c.milliseconds / 60.0) / std::log(1000.0 / 60.0);
        const std::string text = setEchoSpeed(SettingsView(store), position);
        const std::string ms = std::to_string(static_cast<int>(c.milliseconds));
        EXPECT_EQ(text, "Szybkość echa: " + ms + " ms między odbiciami (" + c.label + ")");
        EXPECT_EQ(store[kEchoIntervalMs].load(), static_cast<float>(c.milliseconds)) << ms;
    }
}

// The number each text shows is the engine's own law for the setting, over a table of values, so
// a law changed in the engine changes its text with it.
TEST(Descriptions, NumbersShownAreTheEngineLaws)
{
    // Gives the number as the Polish texts write it, rounded to one decimal with a comma: 5.56
    // becomes "5,6".
    const auto oneDecimal = [](double x) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.1f", x);
        std::string text(digits);
        std::replace(text.begin(), text.end(), '.', ',');
        return text;
    };
    const auto echoRepeats = [](double feedback) {
        // Solves feedback^n = 0.05 for n and rounds it, with at least one repeat. Feedback 0.5
        // gives 2.996 / 0.693 = 4.32, so 4. The feedback must lie strictly between 0 and 1, as a
        // value of 1 would divide by zero.
        return std::max(1L, std::lround(std::log(0.05) / std::log(feedback))); // until 5 % is left
    };
    struct Law {
        const char* what;
        int index;
        std::function<std::string(const SettingsView&)> describe;
        // Only a fragment, searched for inside the whole text, so the wording around the number
        // can change without touching this table.
        std::function<std::string(float)> shown; // the part of the text the law gives
    };
    const Law laws[] = {
        {"room time", kSpace, describeSpace,
         [&](float v) { return "sala ok. " + oneDecimal(roomSecondsForSpace(v)) + " s"; }},
        {"echo feedback", kEchoAmount, describeEcho,
         [&](float v) {
             const double feedback = echoFeedbackForAmount(v);
             // Zero feedback has no repeat count, and its text says there is no echo instead.
             return feedback > 0.0 ? "po ok. " + std::to_string(echoRepeats(feedback)) + " odbiciach" : "bez echa";
         }},
        {"brightness cut-off", drawerSetting(1, kBrightness), setting(drawerSetting(1, kBrightness)),
         [](float v) { return v > 0.995f ? "pełna" : ": " + std::to_string(std::lround(brightnessCutoffHz(v))) + " Hz"; }},
        {"EQ gain", drawerSetting(2, kEqMiddle), eqBand(2, 1),
         [&](float v) { return oneDecimal(std::fabs(eqGainDbFor(v))) + " dB"; }},
        {"output gain", kOutputVolume, setting(kOutputVolume),
         [&](float v) {
             // Below 0.005 the text is a word; this also keeps a gain of zero away from the
             // logarithm.
             return v < 0.005f ? "cisza" : oneDecimal(20.0f * std::log10(float(outputGainForVolume(v)))) + " dB";
         }},
    };
    // 0.004 and 0.013 lie on both sides of the silence limit 0.005, 0.99 and 0.997 on both sides
    // of the open-filter limit 0.995, and 0.5013 is an EQ gain that rounds to 0,0.
    const float values[] = {0.0f, 0.004f, 0.013f, 0.2f, 0.37f, 0.5f, 0.5013f, 0.64f, 0.9f, 0.99f, 0.997f, 1.0f};
    for (const Law& law : laws) {
        for (float v : values) {
            SoundSettings block = defaultSettings();
            block[law.index] = v;
            const std::string text = law.describe(SettingsView(&block));
            EXPECT_NE(text.find(law.shown(v)), std::string::npos)
                << law.what << " at " << v << ": \"" << text << "\" lacks \"" << law.shown(v) << '"';
        }
    }
}

// Frequencies of the response points: 20 Hz .. 20 kHz, logarithmic.
double pointHz(int i, int count) { return 20.0 * std::pow(1000.0, static_cast<double>(i) / (count - 1)); }

TEST(ColourResponse, FlatWithColourOffWhateverTheColourSettings)
{
    const double kFlatToleranceDb = 0.5; // the open 20 kHz low-pass lifts 10 kHz slightly
    SoundSettings block = defaultSettings();
    // The switch is off while the other colour settings go to their extremes, so a setting that
    // leaked past the switch would bend the curve.
    block[drawerSetting(1, kColourOn)] = 0.0f;
    block[drawerSetting(1, kBrightness)] = 0.0f;
    block[drawerSetting(1, kResonance)] = 1.0f;
    // Alternates full boost and full cut over the four bands; this relies on their settings having
    // consecutive indices from kEqBass.
    for (int b = 0; b < 4; ++b)
        block[drawerSetting(1, kEqBass + b)] = b % 2 == 0 ? 1.0f : 0.0f;
    block[drawerSetting(1, kBassCut)] = 1.0f;
    const int count = 64;
    const std::vector<double> db = colourResponse(SettingsView(&block), 1, count);
    // A fatal check, because the loop below indexes the result up to count.
    ASSERT_EQ(db.size(), static_cast<size_t>(count));
    // Stops at 10 kHz, where the open low-pass begins to show: with 64 points the last one
    // compared is number 56, about 9283 Hz.
    for (int i = 0; i < count && pointHz(i, count) <= 10000.0; ++i)
        EXPECT_NEAR(db[i], 0.0, kFlatToleranceDb) << pointHz(i, count) << " Hz";
}

TEST(ColourResponse, FollowsTheFilterSettings)
{
    const double kToleranceDb = 0.05;
    // Four points: 20, 200, 2000 and 20000 Hz.
    const auto at2kHz = [](SoundSettings block) { return colourResponse(SettingsView(&block), 0, 4)[2]; };

    // A resonant low-pass peaks at its cut-off by exactly its quality level.
    SoundSettings resonant = defaultSettings();
    // Inverse of cut-off = 60 × 2^(8.4 × brightness): log2(33.3) / 8.4 is about 0.602, which puts
    // the cut-off on the third point, 2000 Hz.
    resonant[drawerSetting(0, kBrightness)] = static_cast<float>(std::log2(2000.0 / 60.0) / 8.4);
    resonant[drawerSetting(0, kResonance)] = 0.5f;
    // The quality level in decibels is 0.7071 + 14 × resonance, here 7.7071.
    EXPECT_NEAR(at2kHz(resonant), 0.7071 + 14.0 * 0.5, kToleranceDb);

    // A full bass boost lifts 20 Hz by the shelf's 12 dB above the flat response.
    SoundSettings bass = defaultSettings();
    bass[drawerSetting(0, kEqBass)] = 1.0f;
    // Subtracting the default curve leaves the shelf's own gain, free of whatever the other
    // filters add at 20 Hz.
    const double flatAt20Hz = colourResponse(SettingsView(), 0, 4)[0];
    EXPECT_NEAR(colourResponse(SettingsView(&bass), 0, 4)[0] - flatAt20Hz, 12.0, 0.1);

    // The bass cut takes 20 Hz well down; without it 20 Hz passes.
    SoundSettings cut = defaultSettings();
    cut[drawerSetting(0, kBassCut)] = 1.0f;
    EXPECT_LT(colourResponse(SettingsView(&cut), 0, 4)[0], -12.0);
    // At its own cut-off the open low-pass shows the level for resonance 0, 0.7071 dB. The bass
    // boost is still on but does not reach this high.
    EXPECT_NEAR(colourResponse(SettingsView(&bass), 0, 4)[3], 0.7071, 0.1); // open low-pass at 20 kHz
}

TEST(ColourResponse, ClippedToEighteenDecibels)
{
    SoundSettings block = defaultSettings();
    // Brightness of about 0.088 sets the cut-off to 100 Hz, where the bass band also works. The
    // full resonance peak alone is 14.7 dB, below the limit, so the bass boost is needed to push
    // the curve past 18. Far above the cut-off the low-pass falls below −18.
    block[drawerSetting(2, kBrightness)] = static_cast<float>(std::log2(100.0 / 60.0) / 8.4);
    block[drawerSetting(2, kResonance)] = 1.0f;
    block[drawerSetting(2, kEqBass)] = 1.0f;
    const std::vector<double> db = colourResponse(SettingsView(&block), 2, 200);
    // Both starting values lie outside the clipped range, so the first point replaces them.
    double highest = -100.0, lowest = 100.0;
    for (double v : db) {
        highest = std::max(highest, v);
        lowest = std::min(lowest, v);
    }
    // Exact comparison is right here, since a clipped point is the limit itself and not a computed
    // value near it.
    EXPECT_EQ(highest, 18.0);
    EXPECT_EQ(lowest, -18.0);
    // Drawers count from 0 to 3, so drawer 4 does not exist and gives an empty curve.
    EXPECT_TRUE(colourResponse(SettingsView(&block), 4, 10).empty());
}

} // namespace
} // namespace wenola
