// The table of the 71 sound settings: layout, defaults, ranges and the clamping of values that
// come from outside.
#include "common/Settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace wenola {
namespace {

struct Expected {
    float defaultValue;
    float minimum;
    float maximum;
};

// Per-drawer values k = 0..15, written out independently of the table under test.
constexpr Expected kDrawerExpected[kSettingsPerDrawer] = {
    {1.0f, 0.0f, 1.0f},  {0.0f, -1.0f, 1.0f}, {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f},  {0.0f, -2.0f, 2.0f}, {1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f},  {0.5f, 0.0f, 1.0f},  {0.5f, 0.0f, 1.0f}, {0.5f, 0.0f, 1.0f},
    {0.5f, 0.0f, 1.0f},  {0.0f, 0.0f, 1.0f},  {0.0f, 0.0f, 1.0f}, {0.4f, 0.0f, 1.0f},
};
// Global values 64..70.
constexpr Expected kGlobalExpected[7] = {
    {1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f},      {0.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f}, {375.0f, 60.0f, 1000.0f}, {0.85f, 0.0f, 1.0f},
    {1.0f, 0.0f, 1.0f}, // a new instance plays the whole SoundFont model
};

Expected expectedAt(int index)
{
    return index < 64 ? kDrawerExpected[index % 16] : kGlobalExpected[index - 64];
}

TEST(SettingsTable, EveryIndexHasItsDefaultAndRange)
{
    const SoundSettings defaults = defaultSettings();
    for (int i = 0; i < kSettingCount; ++i) {
        SCOPED_TRACE(i);
        const Expected want = expectedAt(i);
        const SettingInfo info = settingInfo(i);
        EXPECT_EQ(info.defaultValue, want.defaultValue);
        EXPECT_EQ(info.minimum, want.minimum);
        EXPECT_EQ(info.maximum, want.maximum);
        EXPECT_EQ(defaults[i], want.defaultValue);
        EXPECT_NE(info.meaning, nullptr);
    }
}

TEST(SettingsTable, LayoutOfDrawersAndGlobals)
{
    EXPECT_EQ(kSettingCount, 71);
    struct Case {
        int drawer, k, index;
    };
    const Case cases[] = {{0, kDrawerVolume, 0}, {1, kDrawerPan, 17}, {2, kOctaveShift, 37},
                          {3, kVibratoRate, 63}, {3, kDrawerVolume, 48}};
    for (const Case& c : cases)
        EXPECT_EQ(drawerSetting(c.drawer, c.k), c.index) << c.drawer << "/" << c.k;
    EXPECT_EQ(kAuraOn, 64);
    EXPECT_EQ(kSharedReverb, 65);
    EXPECT_EQ(kSpace, 66);
    EXPECT_EQ(kEchoAmount, 67);
    EXPECT_EQ(kEchoIntervalMs, 68);
    EXPECT_EQ(kOutputVolume, 69);
    EXPECT_EQ(kSoundModel, 70);
}

TEST(SettingsTable, SanitizeKeepsInRangeClampsOutsideAndReplacesNonFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int index;
        float in;
        float out;
    };
    const Case cases[] = {
        {0, 0.37f, 0.37f},                // in range: exactly as read
        {0, 1.5f, 1.0f},                  // above the maximum
        {0, -0.1f, 0.0f},                 // below the minimum
        {1, -1.0f, -1.0f},                // pan at its lower end
        {17, -3.0f, -1.0f},               // pan of drawer 1 clamped
        {5, 7.0f, 2.0f},                  // octave shift
        {53, -2.0f, -2.0f},               // octave shift of drawer 3 at its end
        {68, 30.0f, 60.0f},               // echo interval below 60 ms
        {68, 5000.0f, 1000.0f},           // and above 1000 ms
        {68, 500.0f, 500.0f},
        {69, nan, 0.85f},                 // not a number: the default
        {69, inf, 0.85f},
        {15, -inf, 0.4f},
        {68, nan, 375.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sanitizeSetting(c.index, c.in), c.out) << "index " << c.index << " value " << c.in;
}

TEST(SettingsTable, OnMeansAboveOneHalf)
{
    EXPECT_FALSE(isOn(0.0f));
    EXPECT_FALSE(isOn(0.5f));
    EXPECT_TRUE(isOn(0.51f));
    EXPECT_TRUE(isOn(1.0f));
}

} // namespace
} // namespace wenola
