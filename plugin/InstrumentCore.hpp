// Everything one instance of the instrument owns and does, without the plug-in framework: the
// bank library, the drawer table, the master settings, the sound engine, the command queue to
// the audio thread, audio block processing and the state texts. The framework's plug-in class
// owns one InstrumentCore and forwards its callbacks to it; the editor reaches it through the
// plug-in.
//
// Threads: the host thread constructs, activates, restores and destroys; the audio thread only
// calls run; the editor thread calls the posting operations and reads the readouts. One lock,
// pluginMutex, guards the library, the drawer table, the producer side of the queue and
// getState; the audio thread never takes it.
#pragma once

#include "banks/BankLibrary.hpp"
#include "common/Settings.hpp"
#include "engine/SoundEngine.hpp"
#include "plugin/EngineCommand.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace wenola {

// One entry of the drawer table: the library entry in the drawer and the preset's index in its
// bank's preset list, or {null, -1} when the drawer is empty.
struct DrawerSlot {
    BankEntry* entry = nullptr;
    int32_t presetIndex = -1;
};

constexpr double kFallbackSampleRateHz = 48000.0; // when the host reports none at construction
constexpr double kRoomRebuildSeconds = 0.2;       // smaller moves of the room time keep the room
constexpr float kEditorVelocity = 0.8f;           // velocity of notes from the editor's keyboards
constexpr int kHeldKeyWords = kKeyCount / 32;

// State keys.
constexpr const char* kStateBanks = "banki";
constexpr const char* kStateDrawers = "szuflady";
constexpr const char* kStateSettings = "ustawienia";

class InstrumentCore {
public:
    // Host thread. Settings at their defaults, the engine prepared for hostSampleRateHz (48000
    // when that is not positive), the banks of the list file added (preset lists only).
    explicit InstrumentCore(double hostSampleRateHz);
    // Host thread, with the audio thread stopped.
    ~InstrumentCore();
    InstrumentCore(const InstrumentCore&) = delete;
    InstrumentCore& operator=(const InstrumentCore&) = delete;

    // Host thread, audio stopped: settings into the engine, prepare, room check, drawers handed
    // to the engine directly.
    void activate(double sampleRateHz);

    // Any thread: the host parameter is the output volume times 100.
    float getParameterValue(uint32_t index) const noexcept;
    void setParameterValue(uint32_t index, float value) noexcept;

    // Appends one command; the caller holds pluginMutex. A full queue drops the command and
    // returns false, so a poster that handed over an object (a room) can take it back.
    bool postCommand(const EngineCommand& command);

    // Editor thread (the host thread through setState and activate). Each takes pluginMutex.
    void postNote(int key, bool on, float velocity, int holders);
    void clearDrawer(int drawer);
    // Loads the entry's samples and fills the drawer. On failure the drawer is left as it was,
    // false is returned and, when failure is given, the reason is written into it.
    bool assignDrawer(int drawer, BankEntry* entry, int presetIndex, std::string* failure = nullptr);
    void postAudition(BankEntry* entry, int presetIndex);
    // Rebuilds the room when the space setting moved the wanted room time by more than
    // kRoomRebuildSeconds, and frees a room the audio thread handed back. Any thread but audio.
    void refreshRoom();

    // Audio thread. One block: settings snapshot, queued commands, MIDI at its frames, readouts.
    void run(float* left, float* right, uint32_t frames, const MidiInput* events,
             uint32_t eventCount) noexcept;

    // Host thread. Unknown keys give the empty text and change nothing.
    std::string getState(const char* key) const;
    void setState(const char* key, const char* value);

    // --- the instance's data, in order ---
    mutable std::mutex pluginMutex;
    BankLibrary library{pluginMutex}; // bankList, allBanks, removedEntries
    DrawerSlot drawers[kDrawerCount];
    std::atomic<float> settings[kSettingCount];
    std::atomic<uint32_t> heldKeyMask[kHeldKeyWords]; // key k: bit k % 32 of word k / 32
    std::atomic<int32_t> playing{0};                  // 1 while a key or the audition sounds
    std::atomic<float> peakLeft{0.0f};  // largest output magnitude since the editor took it
    std::atomic<float> peakRight{0.0f};
    std::unique_ptr<SoundEngine> engine;
    double requestedRoomTime = -1.0; // seconds; used by refreshRoom and activate only
    // One-slot hand-back box: the room the audio thread took out of service, to be freed off
    // the audio thread.
    std::atomic<RoomResponse*> retiredRoom{nullptr};
    EngineCommand commandQueue[kCommandSlots];
    std::atomic<int32_t> commandHead{0}; // next slot to fill; producers under pluginMutex
    std::atomic<int32_t> commandTail{0}; // next slot to read; the audio thread only

private:
    // Builds and posts a room when the space setting moved the room time by more than
    // kRoomRebuildSeconds from the last one asked for; a room the full queue refused is freed
    // here. The caller holds pluginMutex.
    void rebuildRoomIfMoved();
    void applyCommand(const EngineCommand& command) noexcept;
    void handleMidi(const MidiInput& event) noexcept;
    void restoreDrawers(const std::string& text);
    void restoreSettings(const std::string& text);
};

} // namespace wenola
