// Keys to voices: which drawers answer a key, which zones sound, exclusive classes, the
// sustain pedal, silencing, new drawer presets and the audition note.
#include "engine/SoundEngine.hpp"

#include "banks/Bank.hpp"
#include "common/Numbers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace wenola {

namespace {

// Turns key presses into voices and ends those voices again. A press runs through each drawer's
// split and octave settings into startNote, which picks zones and returns a list of the voices it
// started; the key keeps one list per drawer so that a key release, pedal lift or preset change
// can find them later. A key that is sounding but not pressed is one the sustain pedal holds. The
// audition note also goes through startNote, on the preview bus, but belongs to no key and is
// ended by the sample clock or by the next audition.
constexpr int kSplitKey = 60;            // c1: the first key of the right half
constexpr int kEmptyPresetAuditionKey = 64;
constexpr int kAuditionKey = 60;
constexpr double kAuditionVelocity = 0.8;
constexpr double kAuditionSeconds = 0.8;

// A slot can be reused after its voice ends, so the slot number alone proves nothing; the serial
// recorded at the start must match too.
bool isLive(const SoundEngine& engine, const NoteVoices& list, int k) noexcept
{
    const Voice& v = engine.voices[list.voice[k]];
    return v.active && v.serial == list.serial[k];
}

// Releases every voice of the list that still belongs to it; stale entries are skipped.
void releaseList(SoundEngine& engine, const NoteVoices& list, bool fast) noexcept
{
    for (int k = 0; k < list.count; ++k)
        if (isLive(engine, list, k))
            engine.releaseVoice(list.voice[k], fast);
}

void releaseKey(SoundEngine& engine, KeyState& key, bool fast) noexcept
{
    for (const NoteVoices& list : key.drawerVoices)
        releaseList(engine, list, fast);
}

// Equal switches, both on or both off, mean the whole keyboard. With only the left half on, key 59
// answers and key 60 does not. noteOn passes the played key, before the octave shift.
bool drawerAnswers(const SoundSettings& settings, int drawer, int key) noexcept
{
    const bool left = isOn(settings[drawerSetting(drawer, kLeftHalf)]);
    const bool right = isOn(settings[drawerSetting(drawer, kRightHalf)]);
    return left == right || (right && key >= kSplitKey) || (left && key < kSplitKey);
}

// Clamped to the keyboard instead of dropped: key 120 one octave up would be 132 and plays as 127.
int shiftedKey(const SoundSettings& settings, int drawer, int key) noexcept
{
    const int octaves = static_cast<int>(settings[drawerSetting(drawer, kOctaveShift)]);
    return std::clamp(key + 12 * octaves, 0, kKeyCount - 1);
}

// Key 60 if some zone covers it, otherwise the middle of the preset's whole key span. Zones 72 to
// 84 and 85 to 97 give 84.5, which rounds to 85.
int auditionKeyFor(const Preset* preset) noexcept
{
    if (preset == nullptr || preset->zones.empty())
        return kEmptyPresetAuditionKey;
    int lo = preset->zones.front().keyLow;
    int hi = preset->zones.front().keyHigh;
    for (const Zone& zone : preset->zones) {
        if (zone.keyLow <= kAuditionKey && kAuditionKey <= zone.keyHigh)
            return kAuditionKey;
        lo = std::min(lo, zone.keyLow);
        hi = std::max(hi, zone.keyHigh);
    }
    return static_cast<int>(std::lround((static_cast<double>(lo) + hi) / 2.0));
}

// Positive only outside the zone's range. Inside it the result is zero or negative, so startNote
// uses the distance only when no zone takes the velocity.
int velocityDistance(const Zone& zone, int velocity) noexcept
{
    return velocity < zone.velocityLow ? zone.velocityLow - velocity : velocity - zone.velocityHigh;
}

void rememberExclusive(ExclusiveClassMemory& memory, int classNumber, const NoteVoices& result) noexcept
{
    ExclusiveClassMemory::Slot* slot = nullptr;
    for (int s = 0; s < memory.classCount; ++s)
        if (memory.slots[s].classNumber == classNumber)
            slot = &memory.slots[s];
    if (slot == nullptr) {
        if (memory.classCount >= kMaxExclusiveClasses)
            return; // all class slots taken: this class is not remembered
        slot = &memory.slots[memory.classCount++];
        slot->classNumber = classNumber;
        slot->recordCount = 0;
    }
    if (slot->recordCount < kExclusiveRecords) {
        slot->records[slot->recordCount++] = result;
        return;
    }
    // Records stand oldest first; the oldest one drops out to make room at the end.
    for (int r = 1; r < kExclusiveRecords; ++r)
        slot->records[r - 1] = slot->records[r];
    slot->records[kExclusiveRecords - 1] = result;
}

} // namespace

void SoundEngine::noteOn(int key, int holders, double velocity) noexcept
{
    if (key < 0 || key >= kKeyCount)
        return;
    KeyState& state = keys[key];
    // Recorded even when the press starts nothing, so that the key stays down until each of its
    // holders has let go.
    state.holders |= holders;
    if (state.sounding) {
        if (state.pressed)
            return; // a second holder of a held key starts nothing
        releaseKey(*this, state, false); // held only by the pedal: end the old notes first
        state.sounding = false;
    }
    for (int d = 0; d < kDrawerCount; ++d) {
        // Emptied for drawers that stay silent too, so the key does not carry their list from an
        // earlier press.
        state.drawerVoices[d].count = 0;
        if (buses[d].preset == nullptr || !drawerAnswers(settings, d, key))
            continue;
        // A muted drawer still starts its voices; its bus gain silences them.
        state.drawerVoices[d] = startNote(d, shiftedKey(settings, d, key), velocity);
    }
    state.sounding = true;
    state.pressed = true;
}

void SoundEngine::noteOff(int key, int holders) noexcept
{
    if (key < 0 || key >= kKeyCount)
        return;
    KeyState& state = keys[key];
    // With mouse (1) and MIDI (4) both holding, holders is 5; a MIDI release leaves 1 and the key
    // stays down. A key with no holder recorded goes straight on to the release.
    if (state.holders != 0) {
        state.holders &= ~holders;
        if (state.holders != 0)
            return;
    }
    state.pressed = false;
    // With the pedal down the key stays sounding but unpressed, the state sustainPedal looks for
    // when the pedal lifts.
    if (state.sounding && !sustainDown) {
        releaseKey(*this, state, false);
        state.sounding = false;
    }
}

void SoundEngine::sustainPedal(bool down) noexcept
{
    sustainDown = down;
    if (down)
        return;
    for (KeyState& state : keys) {
        if (state.sounding && !state.pressed) {
            releaseKey(*this, state, false);
            state.sounding = false;
        }
    }
}

void SoundEngine::allSoundOff() noexcept
{
    // Goes first so the key states are reset as well; the loop over the slots touches voices only.
    allNotesOff();
    // What the keys no longer list: releases ringing on after their keys let go.
    for (int n = 0; n < voiceHighWater; ++n)
        if (voices[n].active && voices[n].bus != kPreviewBus)
            releaseVoice(n, true);
}

void SoundEngine::allNotesOff() noexcept
{
    for (KeyState& state : keys) {
        if (!state.sounding)
            continue;
        // Cleared along with pressed, so the late noteOff of a key still physically down finds
        // nothing to release and its next noteOn starts afresh.
        state.holders = 0;
        state.pressed = false;
        releaseKey(*this, state, true);
        state.sounding = false;
    }
}

void SoundEngine::setDrawerPreset(int drawer, const Bank* bank, const Preset* preset) noexcept
{
    if (drawer < 0 || drawer >= kDrawerCount)
        return;
    // Only lists of sounding keys are cut; voices already released by their keys ring on. A key
    // held through the change plays the new preset only when struck again.
    for (KeyState& state : keys) {
        if (!state.sounding)
            continue;
        releaseList(*this, state.drawerVoices[drawer], true);
        state.drawerVoices[drawer].count = 0; // the key stays sounding: other drawers may play it
    }
    // The remembered classes belong to the old preset's zones; the same number in the new preset
    // must not act on them.
    ExclusiveClassMemory& memory = buses[drawer].exclusive;
    for (ExclusiveClassMemory::Slot& slot : memory.slots)
        slot.recordCount = 0;
    memory.classCount = 0;
    buses[drawer].bank = bank;
    buses[drawer].preset = preset;
}

void SoundEngine::startPreview(const Bank* bank, const Preset* preset) noexcept
{
    if (auditionKey >= 0) {
        releaseList(*this, auditionVoices, true);
        auditionKey = -1;
    }
    DrawerBus& bus = buses[kPreviewBus];
    if (preset != bus.preset)
        bus.exclusive.classCount = 0;
    // Must be set before startNote, which reads the bank and preset from the bus.
    bus.bank = bank;
    bus.preset = preset;

    const int key = auditionKeyFor(preset);
    auditionVoices = startNote(kPreviewBus, key, kAuditionVelocity);
    // Set even if no voice started: render then clears it at the release time, and until then
    // idle() stays false.
    auditionKey = key;
    // Published after the voices are in place: the render loop releases them at this time.
    auditionReleaseTime.store(sampleClock + static_cast<uint64_t>(kAuditionSeconds * sampleRate),
                              std::memory_order_release);
}

// Returns an empty list if the bus has no bank or preset, or if no zone covers the key.
NoteVoices SoundEngine::startNote(int bus, int key, double velocity) noexcept
{
    NoteVoices result;
    const DrawerBus& target = buses[bus];
    if (target.bank == nullptr || target.preset == nullptr)
        return result;
    // The lower limit of 1 keeps a very soft note, even one at velocity 0, sounding.
    const int midiVelocity = std::clamp(static_cast<int>(std::lround(velocity * kMidiVelocityMax)), 1, kMidiVelocityMax);

    // Zones for the key; those that take the velocity, or else the nearest velocity layers.
    // Two passes over the key's zones (the preset's key index keeps them few) so nothing has to
    // be stored.
    const std::vector<Zone>& zones = target.preset->zones;
    const uint16_t* indices = nullptr;
    const size_t listed = target.preset->zonesForKey(key, indices);
    // Without an index list, k counts through the zones directly, so both passes still test the
    // key range themselves.
    auto zoneAt = [&](size_t k) -> const Zone& { return zones[indices != nullptr ? indices[k] : k]; };
    bool anyKey = false;
    bool anyVelocity = false;
    int nearest = 0;
    for (size_t k = 0; k < listed; ++k) {
        const Zone& zone = zoneAt(k);
        if (zone.keyLow > key || key > zone.keyHigh)
            continue;
        const int distance = velocityDistance(zone, midiVelocity);
        if (!anyKey || distance < nearest)
            nearest = distance;
        anyKey = true;
        anyVelocity = anyVelocity || (zone.velocityLow <= midiVelocity && midiVelocity <= zone.velocityHigh);
    }
    if (!anyKey)
        return result;
    // If any zone takes the velocity, only such zones play. Otherwise the closest layers do, ties
    // included: with layers 1 to 40 and 80 to 100, velocity 50 is 10 and 30 away and plays the
    // first, while 60 is 20 from each and plays both.
    auto isCandidate = [&](const Zone& zone) {
        if (zone.keyLow > key || key > zone.keyHigh)
            return false;
        if (anyVelocity)
            return zone.velocityLow <= midiVelocity && midiVelocity <= zone.velocityHigh;
        return velocityDistance(zone, midiVelocity) == nearest;
    };

    size_t first = 0; // the first candidate: some zone of the key is one
    while (first < listed && !isCandidate(zoneAt(first)))
        ++first;
    // The first candidate's class stands for the whole note; classes of the other candidates are
    // not looked at.
    const int exclusiveClass = first < listed ? zoneAt(first).exclusiveClass : 0;
    ExclusiveClassMemory& memory = buses[bus].exclusive;
    // Earlier notes of the class on this bus are cut before the new voices start, so zones
    // sounding together in one note do not cut each other.
    if (exclusiveClass != 0) {
        for (int s = 0; s < memory.classCount; ++s) {
            ExclusiveClassMemory::Slot& slot = memory.slots[s];
            if (slot.classNumber != exclusiveClass)
                continue;
            for (int r = 0; r < slot.recordCount; ++r)
                releaseList(*this, slot.records[r], true);
            slot.recordCount = 0;
        }
    }

    for (size_t k = first; k < listed && result.count < kMaxVoicesPerNote; ++k) {
        const Zone& zone = zoneAt(k);
        if (!isCandidate(zone))
            continue;
        const int voice = startVoice(bus, zone, key, midiVelocity);
        // A zone that gets no voice takes no place in the list, and the remaining zones are still
        // tried.
        if (voice < 0)
            continue;
        result.voice[result.count] = voice;
        result.serial[result.count] = voices[voice].serial;
        ++result.count;
    }

    if (exclusiveClass != 0)
        rememberExclusive(memory, exclusiveClass, result);
    return result;
}

} // namespace wenola
