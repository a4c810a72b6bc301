/*
 * Plays notes on a SoundEngine and checks which drawers answer, which zones start voices, and
 * whether those voices are later held, released, faded or left alone. Presets come from keyZone()
 * and presetOf(), or in one test from a written SoundFont image, and are played by an engine
 * inside a Rig. The tests judge the result by reading voices, keys and buses directly, not by
 * rendered sound. A note's NoteVoices list holds slot numbers in the engine's voice array, so a
 * list can outlast the voice it names. The engine is given pointers to presets, so a preset must
 * stay in place while its notes are used.
 */
#include "banks/PresetModel.hpp"
#include "banks/Sf2Reader.hpp"
#include "support/AllocationCounter.hpp"
#include "support/Sf2Writer.hpp"
#include "VoiceFixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wenola {
namespace {

using test::loopedZone;
using test::makeBank;
using test::plainZone;
using test::stepOnce;

// Both the engine and the zones use this rate, so one sample lasts one millisecond.
constexpr double kRate = 1000.0;
// Number of samples in the Rig's bank. Zones made by keyZone() span all 64, so an end of 65
// already lies outside.
constexpr int kPoolLength = 64;

// The zone is looped, so its voice does not run out by itself and a change of stage comes from the
// engine's note handling. Key and velocity ranges include both ends, and exclusive class 0 means
// no class.
Zone keyZone(int keyLow, int keyHigh, int velocityLow = 0, int velocityHigh = 127, int exclusiveClass = 0)
{
    Zone zone = loopedZone(0, kPoolLength, kRate);
    zone.keyLow = keyLow;
    zone.keyHigh = keyHigh;
    zone.velocityLow = velocityLow;
    zone.velocityHigh = velocityHigh;
    zone.exclusiveClass = exclusiveClass;
    return zone;
}

// With its key index, as the bank reader builds every preset: notes search their key's zones.
Preset presetOf(std::vector<Zone> zones)
{
    // The index is built last, from the finished zone list. Adding, removing or reordering zones
    // afterwards would leave it out of date and could move the zones that voices point to.
    Preset preset;
    preset.name = "test";
    preset.zones = std::move(zones);
    EXPECT_TRUE(indexZonesByKey(preset));
    return preset;
}

// An engine with a small bank of constant samples, plus shortcuts to the state the tests read.
// Each test or case makes its own, so no voices, pedal state or class memory carry over.
struct Rig {
    std::unique_ptr<SoundEngine> engine = std::make_unique<SoundEngine>();
    std::unique_ptr<Bank> bank = makeBank(std::vector<int16_t>(kPoolLength, 1000));

    Rig()
    {
        // The rate is written straight into the engine, without prepare(); a test that needs
        // another rate overwrites it.
        engine->sampleRate = kRate;
        engine->settings[kSoundModel] = 0.0f; // the design's voice, whose levels these tests read
    }

    // All settings share one flat array, and drawerSetting() turns the drawer and its setting
    // number k into the index there.
    void setSetting(int drawer, int k, float value) { engine->settings[static_cast<size_t>(drawerSetting(drawer, k))] = value; }

    // The list holds slot numbers, not voices, and k is not checked against its count. The
    // reference follows the slot: it shows later changes of stage, but also another note once the
    // slot is reused.
    const Voice& voice(const NoteVoices& list, int k) const { return engine->voices[list.voice[k]]; }
    // Lists are filed under the key that was pressed, even when an octave shift makes the voice
    // sound another key.
    const NoteVoices& drawerVoices(int key, int drawer = 0) const { return engine->keys[key].drawerVoices[drawer]; }
    // Needs a list with at least one voice, so tests assert the count first where it is in
    // question.
    const Voice& firstVoice(int key, int drawer = 0) const { return voice(drawerVoices(key, drawer), 0); }

    // Counts voices of all drawers and the preview bus, including those that are still fading or
    // in release.
    int activeVoices() const
    {
        int n = 0;
        for (const Voice& v : engine->voices)
            n += v.active ? 1 : 0;
        return n;
    }
    // Indices in the preset of the zones the list plays.
    std::vector<int> zonesPlayed(const NoteVoices& list, const Preset& preset) const
    {
        // The index is a pointer difference, so the preset has to be the very object the engine
        // was given. A copy has its zones elsewhere in memory and the result would be meaningless.
        std::vector<int> indices;
        for (int k = 0; k < list.count; ++k)
            indices.push_back(static_cast<int>(voice(list, k).zone - preset.zones.data()));
        return indices;
    }
};

// ---------------------------------------------------------------------------------------------
// Which drawers answer a key

TEST(Notes, SplitAndOctaveShift)
{
    struct Case {
        const char* what;
        bool left, right;
        float shift;
        int key;
        int expectedKey; // -1: the drawer does not answer
    };
    // The halves meet at key 60, which belongs to the right one. The shift counts octaves of 12
    // keys and is applied after the split: 59 + 12 = 71, while 120 + 24 = 144 is held at 127 and
    // 10 - 24 = -14 at 0. Key 55 would reach 67 with its shift, yet the right half still refuses
    // it.
    const Case cases[] = {
        {"whole keyboard", false, false, 0, 59, 59},
        {"both halves on is the whole keyboard", true, true, 0, 30, 30},
        {"both halves on, upper key", true, true, 0, 100, 100},
        {"left half below c1", true, false, 0, 59, 59},
        {"left half leaves c1", true, false, 0, 60, -1},
        {"right half takes c1", false, true, 0, 60, 60},
        {"right half leaves b", false, true, 0, 59, -1},
        {"split looks at the key before the shift", false, true, 1, 55, -1},
        {"left half shifted up", true, false, 1, 59, 71},
        {"shift +2 on key 120 stops at 127", false, false, 2, 120, 127},
        {"shift -2 on key 10 stops at 0", false, false, -2, 10, 0},
        {"shift -1", false, false, -1, 64, 52},
    };
    const Preset preset = presetOf({keyZone(0, 127)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
        rig.setSetting(0, kLeftHalf, c.left ? 1.0f : 0.0f);
        rig.setSetting(0, kRightHalf, c.right ? 1.0f : 0.0f);
        rig.setSetting(0, kOctaveShift, c.shift);
        rig.engine->noteOn(c.key, kHolderMidi, 1.0);
        EXPECT_TRUE(rig.engine->keys[c.key].sounding); // even when nothing answered
        EXPECT_TRUE(rig.engine->keys[c.key].pressed);
        if (c.expectedKey < 0) {
            EXPECT_EQ(rig.drawerVoices(c.key).count, 0);
            EXPECT_EQ(rig.activeVoices(), 0);
        } else {
            // An assertion, because firstVoice() below reads entry 0 of the list.
            ASSERT_EQ(rig.drawerVoices(c.key).count, 1);
            // The list is looked up by the pressed key, while the voice carries the shifted one.
            EXPECT_EQ(rig.firstVoice(c.key).key, c.expectedKey);
        }
    }
}

// Switching a drawer off does not keep its notes from starting: drawer 2 is off and still gets a
// voice. Drawers 1 and 3 stay empty because they have no preset.
TEST(Notes, EveryDrawerWithAPresetAnswersMutedOnesToo)
{
    Rig rig;
    const Preset preset = presetOf({keyZone(0, 127)});
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
    rig.engine->setDrawerPreset(2, rig.bank.get(), &preset);
    rig.setSetting(2, kDrawerOn, 0.0f);
    rig.engine->noteOn(64, kHolderMidi, 0.5);
    EXPECT_EQ(rig.drawerVoices(64, 0).count, 1);
    EXPECT_EQ(rig.drawerVoices(64, 1).count, 0);
    ASSERT_EQ(rig.drawerVoices(64, 2).count, 1);
    EXPECT_EQ(rig.drawerVoices(64, 3).count, 0);
    EXPECT_EQ(rig.firstVoice(64, 2).bus, 2);
    // Keys outside 0 to 127 are ignored, so the count stays at the two voices of key 64.
    rig.engine->noteOn(128, kHolderMidi, 0.5);
    rig.engine->noteOn(-1, kHolderMidi, 0.5);
    EXPECT_EQ(rig.activeVoices(), 2);
}

// ---------------------------------------------------------------------------------------------
// Key ends: holders, pedal, silencing, new presets

TEST(Notes, TwoHoldersOnOneKey)
{
    Rig rig;
    const Preset preset = presetOf({keyZone(0, 127)});
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
    rig.engine->noteOn(60, kHolderMidi, 1.0);
    // A second holder joins the note that already sounds: no new voice starts, and its velocity of
    // 0.8 has no voice to act on. The note ends when the last holder lets go.
    rig.engine->noteOn(60, kHolderComputerKeyboard, 0.8);
    EXPECT_EQ(rig.activeVoices(), 1);
    const Voice& v = rig.firstVoice(60);
    rig.engine->noteOff(60, kHolderMidi);
    EXPECT_EQ(v.stage, kStageEnvelope);
    EXPECT_TRUE(rig.engine->keys[60].pressed);
    rig.engine->noteOff(60, kHolderMouse); // not a holder of this key: changes nothing
    EXPECT_EQ(v.stage, kStageEnvelope);
    rig.engine->noteOff(60, kHolderComputerKeyboard);
    EXPECT_EQ(v.stage, kStageRelease);
    EXPECT_FALSE(rig.engine->keys[60].sounding);
    EXPECT_FALSE(rig.engine->keys[60].pressed);
}

TEST(Notes, PedalHoldsReleasedKeysAndReleasesThemWhenUp)
{
    Rig rig;
    const Preset preset = presetOf({keyZone(0, 127)});
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
    rig.engine->sustainPedal(true);
    rig.engine->noteOn(60, kHolderMidi, 1.0);
    rig.engine->noteOn(62, kHolderMidi, 1.0);
    // The slot number is kept because the next press of key 60 replaces the key's list, and the
    // old voice could not be found through it.
    const int firstSlot = rig.drawerVoices(60).voice[0];
    rig.engine->noteOff(60, kHolderMidi);
    EXPECT_EQ(rig.engine->voices[firstSlot].stage, kStageEnvelope);
    EXPECT_TRUE(rig.engine->keys[60].sounding);

    // Pressed again while the pedal holds it: the old voice is released, a new one starts.
    rig.engine->noteOn(60, kHolderMidi, 1.0);
    EXPECT_EQ(rig.engine->voices[firstSlot].stage, kStageRelease);
    ASSERT_EQ(rig.drawerVoices(60).count, 1);
    // The old voice is still in its release and keeps its slot, so the new one has to take
    // another.
    EXPECT_NE(rig.drawerVoices(60).voice[0], firstSlot);
    const Voice& second = rig.firstVoice(60);
    EXPECT_EQ(second.stage, kStageEnvelope);

    rig.engine->noteOff(62, kHolderMidi);
    rig.engine->sustainPedal(false); // key 60 is still down, key 62 is not
    EXPECT_EQ(second.stage, kStageEnvelope);
    // The list can still be read after the release, since ending a key does not empty it.
    EXPECT_EQ(rig.firstVoice(62).stage, kStageRelease);
    EXPECT_FALSE(rig.engine->keys[62].sounding);
    rig.engine->noteOff(60, kHolderMidi);
    EXPECT_EQ(second.stage, kStageRelease);
}

TEST(Notes, AllSoundOffFadesEveryKeyAndKeepsThePedal)
{
    Rig rig;
    const Preset preset = presetOf({keyZone(0, 127)});
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
    rig.engine->startPreview(rig.bank.get(), &preset);
    rig.engine->sustainPedal(true);
    // Holders are bits that can be combined, so key 60 starts with two of them and both have to be
    // cleared. Key 70 below is let go and sounds through the pedal alone, which covers the other
    // way a key can be held.
    rig.engine->noteOn(60, kHolderMidi | kHolderMouse, 1.0);
    rig.engine->noteOn(70, kHolderMidi, 1.0);
    rig.engine->noteOff(70, kHolderMidi);
    rig.engine->allSoundOff();
    for (int key : {60, 70}) {
        EXPECT_EQ(rig.firstVoice(key).stage, kStageFastFade);
        EXPECT_FALSE(rig.engine->keys[key].sounding);
        EXPECT_FALSE(rig.engine->keys[key].pressed);
        EXPECT_EQ(rig.engine->keys[key].holders, 0);
    }
    EXPECT_TRUE(rig.engine->sustainDown);
    // The audition is not tied to a pressed key, so it plays on through allSoundOff().
    EXPECT_EQ(rig.voice(rig.engine->auditionVoices, 0).stage, kStageEnvelope);
    EXPECT_GE(rig.engine->auditionKey, 0);
}

TEST(Notes, NewDrawerPresetFadesOnlyThatDrawer)
{
    Rig rig;
    // The exclusive class gives both drawers a remembered class, so the test can see whose memory
    // is cleared.
    const Preset preset = presetOf({keyZone(0, 127, 0, 127, 3)});
    const Preset other = presetOf({keyZone(0, 127)});
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
    rig.engine->setDrawerPreset(1, rig.bank.get(), &preset);
    rig.engine->noteOn(60, kHolderMidi, 1.0);
    EXPECT_EQ(rig.engine->buses[0].exclusive.classCount, 1);
    rig.engine->setDrawerPreset(0, rig.bank.get(), &other);
    EXPECT_EQ(rig.voice(rig.engine->keys[60].drawerVoices[1], 0).stage, kStageEnvelope);
    // Drawer 0 loses its list for key 60, but the key stays sounding because it is still held and
    // drawer 1 still plays it.
    EXPECT_EQ(rig.drawerVoices(60, 0).count, 0);
    EXPECT_TRUE(rig.engine->keys[60].sounding);
    EXPECT_EQ(rig.engine->buses[0].exclusive.classCount, 0);
    EXPECT_EQ(rig.engine->buses[1].exclusive.classCount, 1);
    EXPECT_EQ(rig.engine->buses[0].preset, &other);
    // Drawer 0's list is empty by now and no longer leads to the faded voice, so the search goes
    // through all slots.
    int faded = 0;
    for (const Voice& v : rig.engine->voices)
        faded += v.active && v.stage == kStageFastFade ? 1 : 0;
    EXPECT_EQ(faded, 1);

    // Null pointers take the preset away, and the drawer then answers no keys.
    rig.engine->setDrawerPreset(1, nullptr, nullptr);
    rig.engine->noteOn(62, kHolderMidi, 1.0);
    EXPECT_EQ(rig.drawerVoices(62, 1).count, 0);
}

// ---------------------------------------------------------------------------------------------
// Zone choice

TEST(Notes, VelocityLayers)
{
    struct Layer {
        int low, high;
    };
    struct Case {
        const char* what;
        double velocity;
        std::vector<Layer> layers;
        std::vector<int> expectedZones;
        int expectedMidiVelocity;
    };
    // The velocity is scaled by 127, rounded and kept within 1 to 127: 0.5 gives 63.5 and plays as
    // 64. If no layer covers it, the nearest one plays: 90 is 50 away from layer 1..40 but 10 away
    // from 100..127. At velocity 50, layers ending at 40 and starting at 60 are both 10 away, so
    // both play.
    const Case cases[] = {
        {"0.001 plays as velocity 1", 0.001, {{1, 1}, {2, 127}}, {0}, 1},
        {"0 plays as velocity 1", 0.0, {{1, 1}, {2, 127}}, {0}, 1},
        {"1 plays as 127", 1.0, {{1, 126}, {127, 127}}, {1}, 127},
        {"above 1 stays 127", 3.0, {{1, 126}, {127, 127}}, {1}, 127},
        {"every covering layer plays", 0.5, {{1, 80}, {0, 127}, {70, 127}}, {0, 1}, 64},
        {"nearest layer above", 90.0 / 127, {{1, 40}, {100, 127}}, {1}, 90},
        {"nearest layer below", 50.0 / 127, {{1, 40}, {70, 127}}, {0}, 50},
        {"equally near layers both play", 50.0 / 127, {{1, 40}, {60, 127}}, {0, 1}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Zone> zones;
        for (const Layer& layer : c.layers)
            zones.push_back(keyZone(0, 127, layer.low, layer.high));
        zones.push_back(keyZone(61, 127)); // another key's zone never plays
        const Preset preset = presetOf(zones);
        Rig rig;
        rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
        // Called directly, so the list comes back as a value instead of through the key's state.
        const NoteVoices result = rig.engine->startNote(0, 60, c.velocity);
        EXPECT_EQ(rig.zonesPlayed(result, preset), c.expectedZones);
        // Velocity squared sets the peak without modulators.
        const double v = c.expectedMidiVelocity / 127.0;
        // For velocity 64 the peak is (64 / 127)^2, about 0.254. The guard keeps an empty list,
        // already reported above, from being read.
        if (result.count > 0) {
            EXPECT_DOUBLE_EQ(rig.voice(result, 0).peakLevel, v * v);
        }
    }
}

TEST(Notes, AtMostEightVoicesFromTheFirstZonesThatStart)
{
    struct Case {
        const char* what;
        int unplayable; // index of a zone whose sample lies past the pool; -1 none
        std::vector<int> expectedZones;
    };
    const Case cases[] = {
        {"ten zones: the first eight", -1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {"an unplayable zone is skipped", 2, {0, 1, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Zone> zones(10, keyZone(0, 127));
        // One sample past the pool makes the zone unplayable. It is passed over without using up
        // one of the eight places, so zone 8 moves in.
        if (c.unplayable >= 0)
            zones[static_cast<size_t>(c.unplayable)].end = kPoolLength + 1;
        const Preset preset = presetOf(zones);
        Rig rig;
        rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
        rig.engine->noteOn(60, kHolderMidi, 1.0);
        EXPECT_EQ(rig.zonesPlayed(rig.drawerVoices(60), preset), c.expectedZones);
        EXPECT_EQ(rig.activeVoices(), 8);
    }
}

// A preset at the reader's bounds: 16384 zones, 256 on each of keys 0..63. A note looks only
// at its key's 256 and starts the first 8 of them, in stored order.
TEST(Notes, ANoteOnAPresetAtTheBoundsLooksOnlyAtItsKeysZones)
{
    // 256 zones on each of 64 keys make the 16384 that the reader allows in one preset.
    const test::Bytes bytes = test::writeSf2(test::nestedZonesBank(1, int(sf2::maxZonesPerKey), 64, 64));
    Bank bank;
    std::string message;
    ASSERT_TRUE(parseSf2Image(bytes.data(), bytes.size(), bank, message)) << message;
    const Preset& preset = bank.presets[0];
    ASSERT_EQ(preset.zones.size(), sf2::maxZonesPerPreset);
    Rig rig;
    rig.engine->setDrawerPreset(0, &bank, &preset);
    // Keys 5 and 63 lie inside the covered range; 64 is the first key without zones and must give
    // an empty list.
    for (int key : {5, 63, 64}) {
        const uint16_t* indices = nullptr;
        EXPECT_EQ(preset.zonesForKey(key, indices), key < 64 ? sf2::maxZonesPerKey : 0u) << key;
        rig.engine->noteOn(key, kHolderMidi, 1.0);
        // Zones of one key are stored 64 apart, so key 5 plays 5, 69, 133 and so on up to 5 + 64 *
        // 7 = 453. For key 64 the loop adds nothing.
        std::vector<int> expected;
        for (int k = 0; key < 64 && k < kMaxVoicesPerNote; ++k)
            expected.push_back(key + 64 * k);
        EXPECT_EQ(rig.zonesPlayed(rig.drawerVoices(key), preset), expected) << key;
    }
}

// ---------------------------------------------------------------------------------------------
// Exclusive classes

TEST(Notes, ExclusiveClassCutsItsEarlierNotes)
{
    // Keys 0..7 use classes 1..8; keys 8 and 9 share class 9; key 10 uses class 1 again;
    // key 11 has no class.
    std::vector<Zone> zones;
    // The class is k + 1 because 0 would mean no class. These eight notes fill the bus's class
    // memory.
    for (int k = 0; k < 8; ++k)
        zones.push_back(keyZone(k, k, 0, 127, k + 1));
    zones.push_back(keyZone(8, 9, 0, 127, 9));
    zones.push_back(keyZone(10, 10, 0, 127, 1));
    zones.push_back(keyZone(11, 11));
    const Preset preset = presetOf(zones);
    Rig rig;
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);
    for (int key = 0; key < 8; ++key)
        rig.engine->noteOn(key, kHolderMidi, 1.0);
    EXPECT_EQ(rig.engine->buses[0].exclusive.classCount, 8);

    // A ninth class is not remembered: its notes do not cut each other.
    rig.engine->noteOn(8, kHolderMidi, 1.0);
    rig.engine->noteOn(9, kHolderMidi, 1.0);
    EXPECT_EQ(rig.firstVoice(8).stage, kStageEnvelope);
    EXPECT_EQ(rig.engine->buses[0].exclusive.classCount, 8);

    // A remembered class fades the earlier note at once.
    rig.engine->noteOn(10, kHolderMidi, 1.0);
    EXPECT_EQ(rig.firstVoice(0).stage, kStageFastFade);
    EXPECT_EQ(rig.firstVoice(10).stage, kStageEnvelope);
    // Key 1 has class 2, so cutting class 1 must leave it alone.
    EXPECT_EQ(rig.firstVoice(1).stage, kStageEnvelope);
    rig.engine->noteOn(11, kHolderMidi, 1.0);
    EXPECT_EQ(rig.firstVoice(10).stage, kStageEnvelope);
    // Key 10's note is the single one on record: the note it cut is dropped, and key 11 without a
    // class adds nothing.
    EXPECT_EQ(rig.engine->buses[0].exclusive.slots[0].recordCount, 1);

    // On the preview bus a new preset forgets the classes; the same one keeps them. The
    // audition itself plays key 6 (the middle of keys 0..11), class 7.
    rig.engine->startPreview(rig.bank.get(), &preset);
    // Key 3 brings in class 4 next to class 7 of the audition, which makes two remembered classes.
    rig.engine->startNote(kPreviewBus, 3, 1.0);
    EXPECT_EQ(rig.engine->buses[kPreviewBus].exclusive.classCount, 2);
    rig.engine->startPreview(rig.bank.get(), &preset);
    EXPECT_EQ(rig.engine->buses[kPreviewBus].exclusive.classCount, 2);
    const Preset other = presetOf({keyZone(0, 127)});
    rig.engine->startPreview(rig.bank.get(), &other);
    // The new preset's own audition has no class, so the count stays at zero after it has started.
    EXPECT_EQ(rig.engine->buses[kPreviewBus].exclusive.classCount, 0);
}

// ---------------------------------------------------------------------------------------------
// Stale voice lists

TEST(Notes, StaleEntriesNeverTouchAReusedSlot)
{
    // Short samples that end by themselves, freeing their slots for the next notes.
    Zone shortZone = plainZone(0, 4, kRate);
    // The class puts the short note's slot in the class memory too, a second place that can go
    // stale next to the key's list.
    shortZone.exclusiveClass = 7;
    Zone longZone = loopedZone(0, kPoolLength, kRate);
    // The ranges meet between 69 and 70, so keys 60 and 61 play the short zone and key 80 the long
    // one.
    longZone.keyLow = 70;
    shortZone.keyHigh = 69;
    const Preset preset = presetOf({shortZone, longZone});
    Rig rig;
    rig.engine->setDrawerPreset(0, rig.bank.get(), &preset);

    rig.engine->noteOn(60, kHolderMidi, 1.0);
    const int slot = rig.drawerVoices(60).voice[0];
    // Ten steps are more than the four samples of the short zone, so its voice has ended.
    for (int n = 0; n < 10; ++n)
        stepOnce(*rig.engine);
    ASSERT_FALSE(rig.engine->voices[slot].active);

    rig.engine->noteOn(80, kHolderMidi, 1.0); // takes the freed slot
    // The rest of the test means something only if the new note really took the old slot, hence
    // the assertion.
    ASSERT_EQ(rig.drawerVoices(80).voice[0], slot);
    const Voice& reused = rig.engine->voices[slot];
    // Key 60's list still names the slot, which now belongs to key 80, so this release must leave
    // the voice alone.
    rig.engine->noteOff(60, kHolderMidi);
    EXPECT_EQ(reused.stage, kStageEnvelope);
    rig.engine->noteOn(61, kHolderMidi, 1.0); // class 7 remembered the first note's slot
    EXPECT_EQ(reused.stage, kStageEnvelope);
    rig.engine->sustainPedal(false);
    EXPECT_EQ(reused.stage, kStageEnvelope);
    // The rightful owner can still release the voice, so the slot was not simply cut off from all
    // keys.
    rig.engine->noteOff(80, kHolderMidi);
    EXPECT_EQ(reused.stage, kStageRelease);
}

// ---------------------------------------------------------------------------------------------
// Audition

TEST(Notes, AuditionKeyAndReleaseTime)
{
    struct Range {
        int low, high;
    };
    struct Case {
        const char* what;
        std::vector<Range> ranges;
        int expectedKey;
        int expectedVoices;
    };
    // Key 60 is taken when a zone covers it, otherwise the middle of the whole span. Keys 40 to 84
    // give 62, which lies in the gap, so no voice starts; 72 to 85 give 78.5, which becomes 79.
    // Without zones the key is 64.
    const Case cases[] = {
        {"no zones", {}, 64, 0},
        {"a zone covers c1", {{72, 84}, {0, 127}}, 60, 1},
        {"c1 at a zone's edge", {{60, 70}}, 60, 1},
        {"middle of the span, in a gap", {{72, 84}, {40, 50}}, 62, 0},
        {"a half rounds up", {{72, 85}}, 79, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Zone> zones;
        for (const Range& r : c.ranges)
            zones.push_back(keyZone(r.low, r.high));
        const Preset preset = presetOf(zones);
        Rig rig;
        // A common output rate replaces the Rig's, and the clock starts away from zero so that the
        // release time must count from it.
        rig.engine->sampleRate = 48000.0;
        rig.engine->sampleClock = 1000;
        rig.engine->startPreview(rig.bank.get(), &preset);
        EXPECT_EQ(rig.engine->auditionKey, c.expectedKey);
        // 38400 samples are 0.8 seconds at 48000, added to the clock's 1000.
        EXPECT_EQ(rig.engine->auditionReleaseTime.load(), 1000u + 38400u);
        const NoteVoices& played = rig.engine->auditionVoices;
        EXPECT_EQ(played.count, c.expectedVoices);
        for (int k = 0; k < played.count; ++k) {
            EXPECT_EQ(rig.voice(played, k).bus, kPreviewBus);
            EXPECT_EQ(rig.voice(played, k).key, c.expectedKey);
            // 0.8 * 127 = 101.6 rounds to velocity 102, and the peak is its square.
            EXPECT_DOUBLE_EQ(rig.voice(played, k).peakLevel, (102.0 / 127) * (102.0 / 127)); // velocity 0.8
        }
    }
}

TEST(Notes, NewAuditionFadesThePreviousOne)
{
    Rig rig;
    const Preset preset = presetOf({keyZone(0, 127)});
    rig.engine->startPreview(rig.bank.get(), &preset);
    // Saved now, because the second preview overwrites auditionVoices.
    const int firstSlot = rig.engine->auditionVoices.voice[0];
    rig.engine->startPreview(rig.bank.get(), &preset);
    EXPECT_EQ(rig.engine->voices[firstSlot].stage, kStageFastFade);
    EXPECT_EQ(rig.voice(rig.engine->auditionVoices, 0).stage, kStageEnvelope);
    // The faded voice counts as active until its fade has run out.
    EXPECT_EQ(rig.activeVoices(), 2);
}

// ---------------------------------------------------------------------------------------------
// The audio thread's rules

TEST(Notes, NoteOperationsAndTheVoiceStepNeverAllocate)
{
    // Ten zones go past the limit of eight voices, and the shared class makes new notes cut
    // earlier ones. With the modulator and filter below, the count covers these paths as well.
    std::vector<Zone> zones(10, keyZone(0, 127, 0, 127, 2));
    zones[1].velocityToAttenuation = {{48, 960, 1, 0, 1}};
    zones[2].filterCutoffCents = 8000;
    const Preset preset = presetOf(zones);
    Rig rig;
    for (int d = 0; d < kDrawerCount; ++d)
        rig.engine->setDrawerPreset(d, rig.bank.get(), &preset);
    // Created after the zones, preset, Rig and drawer presets, whose vectors and smart pointers
    // allocate. What follows is the work that must not.
    test::CountAllocations counter;
    rig.engine->startPreview(rig.bank.get(), &preset);
    // With the pedal down, the releases in the loop leave keys sounding, so lifting it later has
    // notes to end.
    rig.engine->sustainPedal(true);
    for (int key = 0; key < kKeyCount; ++key) {
        rig.engine->noteOn(key, kHolderMidi, 0.7);
        stepOnce(*rig.engine);
        rig.engine->noteOff(key, kHolderMidi);
    }
    rig.engine->sustainPedal(false);
    rig.engine->allSoundOff();
    // Changing a preset is part of the rule too: it fades voices and clears class memory under the
    // counter.
    rig.engine->setDrawerPreset(1, rig.bank.get(), &preset);
    for (int n = 0; n < 100; ++n)
        stepOnce(*rig.engine);
    EXPECT_EQ(counter.allocations(), 0);
    // Frees are checked as well, since releasing memory also goes through the heap allocator and
    // can block.
    EXPECT_EQ(counter.frees(), 0);
}

} // namespace
} // namespace wenola
