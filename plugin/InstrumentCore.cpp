#include "plugin/InstrumentCore.hpp"

#include "common/Files.hpp"
#include "common/Numbers.hpp"
#include "plugin/StateText.hpp"
#include "platform/FloatingPointMode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace wenola {

InstrumentCore::InstrumentCore(double hostSampleRateHz)
{
    for (auto& word : heldKeyMask)
        word.store(0);
    for (int i = 0; i < kSettingCount; ++i)
        settings[i].store(settingInfo(i).defaultValue);
    engine = std::make_unique<SoundEngine>();
    engine->prepare(hostSampleRateHz > 0.0 ? hostSampleRateHz : kFallbackSampleRateHz);
    requestedRoomTime = engine->roomTime();
    library.restoreFromListFile();
}

InstrumentCore::~InstrumentCore()
{
    engine.reset();
    library.bankList.clear();
    library.allBanks.clear();
    library.removedEntries.clear();
    freeRetiredRooms();
    delete pendingRoom.exchange(nullptr); // never adopted by the engine: ours to free
}

void InstrumentCore::activate(double sampleRateHz)
{
    // The whole activation holds the lock so that a room refresh from the editor never builds
    // a room while the engine is being prepared.
    std::lock_guard<std::mutex> lock(pluginMutex);
    // A room still pending was asked for before preparing resets the engine's room: the check
    // below asks again for the one the space setting wants now.
    freeRetiredRooms();
    delete pendingRoom.exchange(nullptr);
    for (int i = 0; i < kSettingCount; ++i)
        engine->settings[i] = settings[i].load();
    engine->controllers.reset(); // an activated instance plays from the controllers' defaults
    engine->prepare(sampleRateHz);
    requestedRoomTime = engine->roomTime(); // preparing has just rebuilt the shortest room
    rebuildRoomIfMoved();
    for (int d = 0; d < kDrawerCount; ++d) {
        const DrawerSlot& slot = drawers[d];
        if (slot.entry != nullptr)
            engine->setDrawerPreset(d, slot.entry->bank, &slot.entry->bank->presets[slot.presetIndex]);
    }
}

float InstrumentCore::getParameterValue(uint32_t) const noexcept
{
    return 100.0f * settings[kOutputVolume].load();
}

void InstrumentCore::setParameterValue(uint32_t, float value) noexcept
{
    // A host or a saved project may hand any number: clamped like every other way in.
    storeSetting(kOutputVolume, value * 0.01f);
}

// A single-producer ring: producers are serialised by pluginMutex. One slot always stays free
// so that head == tail means empty and head + 1 == tail means full. The slot is written before
// the head is published, and the consumer copies it out before it publishes the tail.
bool InstrumentCore::postCommand(const EngineCommand& command)
{
    freeRetiredRooms();
    const int32_t head = commandHead.load();
    const int32_t next = (head + 1) % kCommandSlots;
    if (next == commandTail.load())
        return false;
    commandQueue[head] = command;
    commandHead.store(next);
    return true;
}

void InstrumentCore::postRoom(std::unique_ptr<RoomResponse> room, double roomSeconds)
{
    freeRetiredRooms();
    auto handOver = std::make_unique<RoomHandOver>();
    handOver->room = std::move(room);
    handOver->roomSeconds = roomSeconds;
    // A room the audio thread has not taken by now can never be used: freed here, at once.
    const std::unique_ptr<RoomHandOver> superseded(pendingRoom.exchange(handOver.release()));
}

void InstrumentCore::freeRetiredRooms()
{
    for (int32_t tail = retiredTail.load(); tail != retiredHead.load(); tail = (tail + 1) % kRetiredRoomSlots) {
        delete retiredRooms[tail].exchange(nullptr);
        retiredTail.store((tail + 1) % kRetiredRoomSlots);
    }
}

void InstrumentCore::postNote(int key, bool on, float velocity, int holders)
{
    EngineCommand command;
    command.kind = on ? CmdNoteOn : CmdNoteOff;
    command.index = key;
    command.holders = holders;
    command.velocity = velocity;
    std::lock_guard<std::mutex> lock(pluginMutex);
    postCommand(command);
}

void InstrumentCore::postMidi(uint8_t status, uint8_t data1, uint8_t data2)
{
    EngineCommand command;
    command.kind = CmdMidi;
    command.index = int32_t(status) | int32_t(data1) << 8 | int32_t(data2) << 16;
    std::lock_guard<std::mutex> lock(pluginMutex);
    postCommand(command);
}

void InstrumentCore::clearDrawer(int drawer)
{
    if (drawer < 0 || drawer >= kDrawerCount)
        return;
    EngineCommand command;
    command.kind = CmdSetDrawer;
    command.index = drawer;
    std::lock_guard<std::mutex> lock(pluginMutex);
    drawers[drawer] = DrawerSlot{};
    postCommand(command);
}

bool InstrumentCore::assignEntry(int drawer, BankEntry* entry, int presetIndex, std::string* failure)
{
    if (drawer < 0 || drawer >= kDrawerCount || entry == nullptr || entry->bank == nullptr
        || presetIndex < 0 || presetIndex >= int(entry->bank->presets.size()))
        return false;
    std::lock_guard<std::mutex> lock(pluginMutex);
    if (!library.loadBankSamples(*entry, failure, presetIndex))
        return false;
    drawers[drawer] = DrawerSlot{entry, presetIndex};
    EngineCommand command;
    command.kind = CmdSetDrawer;
    command.index = drawer;
    command.bank = entry->bank;
    command.preset = &entry->bank->presets[presetIndex];
    // A full queue leaves the engine on the old preset until the next activation re-applies
    // the drawer table; the drawer itself is assigned.
    postCommand(command);
    return true;
}

BankEntry* InstrumentCore::entryAt(int position) const
{
    if (position < 0 || position >= int(library.bankList.size()))
        return nullptr;
    return library.bankList[size_t(position)].get();
}

bool InstrumentCore::assignDrawer(int drawer, int position, int presetIndex, std::string* failure)
{
    BankEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(pluginMutex);
        entry = entryAt(position);
    }
    // Entries are never freed while the instance lives, so the pointer stays good unlocked.
    return assignEntry(drawer, entry, presetIndex, failure);
}

bool InstrumentCore::postAudition(int position, int presetIndex)
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    BankEntry* entry = entryAt(position);
    if (entry == nullptr || entry->bank == nullptr || presetIndex < 0
        || presetIndex >= int(entry->bank->presets.size()))
        return false;
    if (!library.loadBankSamples(*entry, nullptr, presetIndex))
        return false;
    EngineCommand command;
    command.kind = CmdAudition;
    command.bank = entry->bank;
    command.preset = &entry->bank->presets[presetIndex];
    return postCommand(command);
}

int InstrumentCore::bankCount() const
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    return int(library.bankList.size());
}

BankRow InstrumentCore::bankRow(int position) const
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    BankRow row;
    if (const BankEntry* entry = entryAt(position)) {
        row.displayName = entry->displayName;
        row.fileName = entry->fileName;
        row.presetCount = entry->bank != nullptr ? int(entry->bank->presets.size()) : 0;
    }
    return row;
}

std::string InstrumentCore::presetName(int position, int presetIndex) const
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    const BankEntry* entry = entryAt(position);
    if (entry == nullptr || entry->bank == nullptr || presetIndex < 0
        || presetIndex >= int(entry->bank->presets.size()))
        return {};
    return entry->bank->presets[size_t(presetIndex)].name;
}

DrawerContents InstrumentCore::drawerContents(int drawer) const
{
    DrawerContents contents;
    if (drawer < 0 || drawer >= kDrawerCount)
        return contents;
    std::lock_guard<std::mutex> lock(pluginMutex);
    const DrawerSlot& slot = drawers[drawer];
    if (slot.entry == nullptr || slot.entry->bank == nullptr || slot.presetIndex < 0
        || slot.presetIndex >= int(slot.entry->bank->presets.size()))
        return contents;
    const Preset& preset = slot.entry->bank->presets[size_t(slot.presetIndex)];
    for (size_t p = 0; p < library.bankList.size(); ++p)
        if (library.bankList[p].get() == slot.entry)
            contents.bankPosition = int(p);
    contents.presetIndex = slot.presetIndex;
    contents.bankFileName = slot.entry->fileName;
    contents.presetName = preset.name;
    contents.bankNumber = preset.bankNumber;
    contents.programNumber = preset.programNumber;
    return contents;
}

PresetLocation InstrumentCore::findPreset(const std::string& fileName, int bankNumber, int programNumber) const
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    PresetLocation found;
    for (size_t p = 0; p < library.bankList.size(); ++p) {
        const BankEntry& entry = *library.bankList[p];
        if (entry.fileName != fileName)
            continue;
        found.bankPosition = int(p);
        const std::vector<Preset>& presets = entry.bank->presets;
        for (size_t i = 0; i < presets.size(); ++i)
            if (presets[i].bankNumber == bankNumber && presets[i].programNumber == programNumber) {
                found.presetIndex = int(i);
                break;
            }
        break; // only the first entry of that file name counts
    }
    return found;
}

int InstrumentCore::addBank(const std::string& path, std::string* failure)
{
    const BankEntry* added = library.addBank(path, true, failure);
    if (added == nullptr)
        return -1;
    std::lock_guard<std::mutex> lock(pluginMutex);
    for (size_t p = 0; p < library.bankList.size(); ++p)
        if (library.bankList[p].get() == added)
            return int(p);
    return -1; // taken off the list again by another thread in the meantime
}

bool InstrumentCore::removeBank(int position, std::string* displayName, std::string* failure)
{
    if (position < 0)
        return false;
    const BankEntry* removed = library.removeBank(position + 1, failure);
    if (removed == nullptr)
        return false;
    if (displayName != nullptr)
        *displayName = removed->displayName; // entries are never freed while the instance lives
    return true;
}

float InstrumentCore::settingValue(int index) const noexcept
{
    if (index < 0 || index >= kSettingCount)
        return 0.0f;
    return settings[index].load();
}

void InstrumentCore::storeSetting(int index, float value) noexcept
{
    if (index < 0 || index >= kSettingCount)
        return;
    settings[index].exchange(sanitizeSetting(index, value));
}

void InstrumentCore::takePeaks(float& left, float& right) noexcept
{
    left = peakLeft.exchange(0.0f);
    right = peakRight.exchange(0.0f);
}

bool InstrumentCore::keyHeld(int key) const noexcept
{
    if (key < 0 || key >= kKeyCount)
        return false;
    return (heldKeyMask[key / 32].load(std::memory_order_relaxed) >> (key % 32)) & 1u;
}

bool InstrumentCore::isPlaying() const noexcept
{
    return playing.load(std::memory_order_relaxed) != 0;
}

bool InstrumentCore::sendCommand(const EngineCommand& command)
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    return postCommand(command);
}

void InstrumentCore::refreshRoom()
{
    // The lock keeps requestedRoomTime and the order of posted rooms consistent when the editor
    // and a state restore refresh at the same time.
    std::lock_guard<std::mutex> lock(pluginMutex);
    freeRetiredRooms();
    rebuildRoomIfMoved();
}

void InstrumentCore::rebuildRoomIfMoved()
{
    const double targetSeconds = roomSecondsForSpace(settings[kSpace].load());
    if (!(std::abs(targetSeconds - requestedRoomTime) > kRoomRebuildSeconds))
        return;
    requestedRoomTime = targetSeconds;
    postRoom(engine->buildRoom(targetSeconds), targetSeconds);
}

void InstrumentCore::applyCommand(const EngineCommand& command) noexcept
{
    SoundEngine& e = *engine;
    switch (command.kind) {
    case CmdSetDrawer:
        if (command.index >= 0 && command.index < kDrawerCount)
            e.setDrawerPreset(command.index, command.bank, command.preset);
        break;
    case CmdAudition:
        e.startPreview(command.bank, command.preset);
        break;
    case CmdNoteOn:
        if (command.index >= 0 && command.index < kKeyCount)
            e.noteOn(command.index, command.holders, command.velocity);
        break;
    case CmdNoteOff:
        if (command.index >= 0 && command.index < kKeyCount)
            e.noteOff(command.index, command.holders);
        break;
    case CmdMidi: {
        const uint8_t bytes[3] = {uint8_t(command.index), uint8_t(command.index >> 8), uint8_t(command.index >> 16)};
        MidiInput event{0, 3, {bytes[0], bytes[1], bytes[2], 0}, nullptr};
        handleMidi(event);
        break;
    }
    default:
        break;
    }
}

void InstrumentCore::takePendingRoom() noexcept
{
    const int32_t head = retiredHead.load();
    const int32_t next = (head + 1) % kRetiredRoomSlots;
    if (next == retiredTail.load())
        return; // no place to hand the old room back: the new one waits for a later block
    RoomHandOver* handOver = pendingRoom.exchange(nullptr);
    if (handOver == nullptr)
        return;
    RoomResponse* replaced = engine->swapRoom(handOver->room.release(), handOver->roomSeconds);
    handOver->room.reset(replaced); // was empty: nothing is freed here
    retiredRooms[head].store(handOver);
    retiredHead.store(next);
}

void InstrumentCore::handleMidi(const MidiInput& event) noexcept
{
    if (event.size < 2)
        return;
    const uint8_t* bytes = event.size <= 4 ? event.data : event.dataExt;
    if (bytes == nullptr)
        return;
    const int status = bytes[0] & 0xF0; // every channel acts alike
    const int d1 = bytes[1];
    const int d2 = event.size >= 3 ? bytes[2] : 0;
    // A data byte has its top bit clear: a key or value above 127 is ignored, never wrapped.
    if (d1 > 0x7F || d2 > 0x7F)
        return;
    SoundEngine& e = *engine;
    if (status == 0x90 && d2 > 0) {
        e.noteOn(d1, kHolderMidi, d2 / double(kMidiVelocityMax));
    } else if (status == 0x80 || status == 0x90) {
        e.noteOff(d1, kHolderMidi);
    } else if (status == 0xB0) {
        if (d1 == kCcSustain)
            e.sustainPedal(d2 > 63);
        else if (d1 == kCcAllSoundOff)
            e.allSoundOff();
        else if (d1 == kCcAllNotesOff)
            e.allNotesOff();
        else if (d1 == kCcResetAll)
            e.resetControllers();
        else
            e.controlChange(d1, d2);
    } else if (status == 0xE0) {
        e.pitchWheel(d1 | d2 << 7);
    } else if (status == 0xD0) {
        e.channelPressure(d1);
    }
}

void InstrumentCore::run(float* left, float* right, uint32_t frames, const MidiInput* events,
                         uint32_t eventCount) noexcept
{
    // Filter and dynamics tails never reach the slow subnormal range while the block runs; the
    // host's own mode is back when it returns.
    const platform::ScopedFlushDenormals flushDenormals;
    SoundEngine& e = *engine;
    for (int i = 0; i < kSettingCount; ++i)
        e.settings[i] = settings[i].load(std::memory_order_relaxed);

    // Commands posted while draining are applied too: the head is read on every round.
    for (;;) {
        const int32_t tail = commandTail.load();
        if (tail == commandHead.load())
            break;
        const EngineCommand command = commandQueue[tail];
        commandTail.store((tail + 1) % kCommandSlots);
        applyCommand(command);
    }
    takePendingRoom();

    float blockPeakLeft = 0.0f, blockPeakRight = 0.0f;
    if (frames > 0) {
        if (events == nullptr)
            eventCount = 0;
        uint32_t pos = 0, i = 0;
        while (i < eventCount) {
            const uint32_t next = std::min(events[i].frame, frames);
            if (pos < next) {
                e.render(left + pos, right + pos, int(next - pos));
                pos = next;
            }
            if (events[i].frame > pos)
                break; // beyond the block: ignored
            // Out-of-order events (frame before pos) are handled at once, at pos.
            for (; i < eventCount && events[i].frame <= pos; ++i)
                handleMidi(events[i]);
        }
        if (pos < frames)
            e.render(left + pos, right + pos, int(frames - pos));
        for (uint32_t s = 0; s < frames; ++s) {
            blockPeakLeft = std::max(blockPeakLeft, std::fabs(left[s]));
            blockPeakRight = std::max(blockPeakRight, std::fabs(right[s]));
        }
    }
    peakLeft.store(std::max(peakLeft.load(), blockPeakLeft));
    peakRight.store(std::max(peakRight.load(), blockPeakRight));

    uint32_t words[kHeldKeyWords] = {};
    bool anySounding = false;
    for (int k = 0; k < kKeyCount; ++k) {
        if (e.keys[k].pressed)
            words[k / 32] |= uint32_t(1) << (k % 32);
        anySounding = anySounding || e.keys[k].sounding;
    }
    for (int w = 0; w < kHeldKeyWords; ++w)
        heldKeyMask[w].store(words[w], std::memory_order_relaxed);
    playing.store(anySounding || e.auditionPlaying() ? 1 : 0);
    pitchWheelReadout.store(e.controllers.pitchWheel, std::memory_order_relaxed);
    modulationReadout.store(e.controllers.cc[kCcModulation], std::memory_order_relaxed);
    bendRangeReadout.store(e.controllers.bendRangeCents, std::memory_order_relaxed);
}

std::string InstrumentCore::getState(const char* key) const
{
    std::lock_guard<std::mutex> lock(pluginMutex);
    std::string text;
    if (key == nullptr)
        return text;
    if (std::strcmp(key, kStateBanks) == 0) {
        for (const auto& entry : library.bankList)
            text += entry->path + '\n';
    } else if (std::strcmp(key, kStateDrawers) == 0) {
        for (const DrawerSlot& slot : drawers) {
            if (slot.entry != nullptr) {
                const Preset& preset = slot.entry->bank->presets[slot.presetIndex];
                text += formatDrawerLine(slot.entry->path, preset.bankNumber, preset.programNumber);
            }
            text += '\n';
        }
    } else if (std::strcmp(key, kStateSettings) == 0) {
        float values[kSettingCount];
        for (int i = 0; i < kSettingCount; ++i)
            values[i] = settings[i].load();
        text = formatSettingsText(values);
    }
    return text;
}

void InstrumentCore::setState(const char* key, const char* value)
{
    if (key == nullptr)
        return;
    const char* bytes = value != nullptr ? value : "";
    const size_t size = strnlen(bytes, kMostStateBytes + 1);
    if (size > kMostStateBytes)
        return;
    const std::string_view text(bytes, size);
    if (std::strcmp(key, kStateBanks) == 0) {
        bool listSaved = true;
        forEachLine(text, [&](std::string_view line) {
            std::string failure;
            if (!line.empty() && library.addBank(std::string(line), true, &failure) != nullptr
                && failure == kBankListNotSaved)
                listSaved = false;
        });
        // A project restored without the editor: the host's output is where the user looks.
        if (!listSaved)
            std::fprintf(stderr, "Wenola SF2: %s (%s)\n", kBankListNotSaved, dataFolder().c_str());
    } else if (std::strcmp(key, kStateDrawers) == 0) {
        restoreDrawers(text);
    } else if (std::strcmp(key, kStateSettings) == 0) {
        restoreSettings(text);
        // A restored project plays from the controllers' defaults, as a freshly loaded one.
        postMidi(0xB0, kCcResetAll, 0);
    }
}

void InstrumentCore::restoreDrawers(std::string_view text)
{
    std::string_view lines[kDrawerCount];
    int count = 0;
    forEachLine(text, [&](std::string_view line) {
        if (count < kDrawerCount)
            lines[count++] = line;
    });
    for (int d = 0; d < kDrawerCount; ++d) {
        DrawerLine parsed;
        BankEntry* entry = parseDrawerLine(std::string(lines[d]), parsed) ? library.addBank(parsed.path, true, nullptr)
                                                                           : nullptr;
        int presetIndex = -1;
        if (entry != nullptr) {
            const auto& presets = entry->bank->presets;
            for (int p = 0; p < int(presets.size()) && presetIndex < 0; ++p)
                if (presets[p].bankNumber == parsed.bankNumber
                    && presets[p].programNumber == parsed.programNumber)
                    presetIndex = p;
        }
        if (presetIndex < 0)
            clearDrawer(d);
        else
            assignEntry(d, entry, presetIndex, nullptr); // a failed sample load leaves the drawer as it was
    }
}

// Values from a host project are clamped to their ranges (a non-finite value takes the
// default), so the engine never sees a room of absurd length or an echo longer than its line.
void InstrumentCore::restoreSettings(std::string_view text)
{
    float values[kSettingCount];
    const int count = parseSettingsText(std::string(text), values);
    for (int j = 0; j < count; ++j)
        settings[j].store(sanitizeSetting(j, values[j]));
    if (count <= kSoundModel)
        storeSetting(kSoundModel, kSoundModelOfOlderStates);
    refreshRoom();
}

} // namespace wenola
