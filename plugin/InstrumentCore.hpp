// Everything one instance of the instrument owns and does, without the plug-in framework: the
// bank library, the drawer table, the master settings, the sound engine, the command queue to
// the audio thread, audio block processing and the state texts. The framework's plug-in class
// owns one InstrumentCore and forwards its callbacks to it; the editor reaches it through the
// plug-in and talks to it only through the editor's view below.
//
// Threads: the host thread constructs, activates, restores and destroys; the audio thread only
// calls run; the editor thread asks and acts through the editor's view. One private lock,
// pluginMutex, guards the library, the drawer table, the producer side of the queue and
// getState; every public call that needs it takes it itself, and the audio thread never does.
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
#include <string_view>

namespace wenola {

// One entry of the drawer table: the library entry in the drawer and the preset's index in its
// bank's preset list, or {null, -1} when the drawer is empty.
struct DrawerSlot {
    BankEntry* entry = nullptr;
    int32_t presetIndex = -1;
};

// A room built off the audio thread and the length it was built for, on its way to the audio
// thread; it comes back the same way, carrying the room it replaced, to be freed off the audio
// thread.
struct RoomHandOver {
    std::unique_ptr<RoomResponse> room;
    double roomSeconds = 0.0;
};

// One row of the bank list as the editor shows it.
struct BankRow {
    std::string displayName;
    std::string fileName;
    int presetCount = 0;
};

// What a drawer holds: empty when presetIndex < 0. bankPosition is -1 when the bank has since
// been taken off the list (the drawer keeps playing it).
struct DrawerContents {
    int bankPosition = -1;
    int presetIndex = -1;
    std::string bankFileName;
    std::string presetName;
    int32_t bankNumber = -1;
    int32_t programNumber = -1;
    bool holdsPreset() const { return presetIndex >= 0; }
};

struct PresetLocation {
    int bankPosition = -1;
    int presetIndex = -1;
};

constexpr double kRoomRebuildSeconds = 0.2;       // smaller moves of the room time keep the room
constexpr float kEditorVelocity = 0.8f;           // velocity of notes from the editor's keyboards
constexpr int kHeldKeyWords = kKeyCount / 32;
constexpr int kRetiredRoomSlots = 4; // the hand-back ring holds at most kRetiredRoomSlots - 1

// The longest state text taken: far above any real project's four drawers and bank list, and
// short of the gigabytes a damaged or hostile project could hand in.
constexpr size_t kMostStateBytes = size_t(16) << 20;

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

    // --- The editor's view of the instance ---
    // Any thread but audio (the editor thread in practice). Each call takes pluginMutex itself
    // for its own duration only and answers with copies, so no lock is ever held while the
    // editor draws. Bank positions count from 0 in the bank list; a position or index out of
    // range answers an empty value and changes nothing.
    int bankCount() const;
    BankRow bankRow(int position) const;
    std::string presetName(int position, int presetIndex) const;
    DrawerContents drawerContents(int drawer) const;
    // The first bank whose file name equals fileName byte for byte, and in it the first preset
    // with these numbers; {-1, -1} when no bank has that file name.
    PresetLocation findPreset(const std::string& fileName, int bankNumber, int programNumber) const;
    // Adds the bank file at path (structure only) and rewrites "banki.txt". Returns its position
    // (an already listed path answers its entry), or -1 with the reader's reason in failure.
    int addBank(const std::string& path, std::string* failure);
    // Takes the bank at position off the list (drawers holding its presets keep them) and
    // rewrites "banki.txt". Returns false when there is no such bank; displayName gets its name,
    // and failure kBankListNotSaved when the list file could not be rewritten.
    bool removeBank(int position, std::string* displayName, std::string* failure = nullptr);
    // Loads the bank's samples and fills the drawer; on failure the drawer stays as it was and
    // the reason goes to failure.
    bool assignDrawer(int drawer, int position, int presetIndex, std::string* failure);
    void clearDrawer(int drawer);
    // Loads the bank's samples and plays the preset's audition note; false when it could not.
    bool postAudition(int position, int presetIndex);
    void postNote(int key, bool on, float velocity, int holders);
    // A MIDI channel message (three bytes, the second 0 for two-byte messages) that the audio
    // thread handles at the start of its next block exactly as one from the host.
    void postMidi(uint8_t status, uint8_t data1, uint8_t data2);
    // The pitch wheel (0..16383, centre 8192) and the modulation wheel (0..127) after the last
    // block, whatever moved them.
    int pitchWheelValue() const noexcept { return pitchWheelReadout.load(std::memory_order_relaxed); }
    int modulationValue() const noexcept { return modulationReadout.load(std::memory_order_relaxed); }
    int bendRangeCents() const noexcept { return bendRangeReadout.load(std::memory_order_relaxed); }
    // Settings: any thread. storeSetting clamps to the setting's range (a non-finite value
    // takes the default) and stores with one atomic exchange.
    float settingValue(int index) const noexcept;
    void storeSetting(int index, float value) noexcept;
    // The largest output magnitudes since the last call, reset to 0 (one exchange each).
    void takePeaks(float& left, float& right) noexcept;
    bool keyHeld(int key) const noexcept; // pressed by any holder after the last block
    bool isPlaying() const noexcept;      // a key or the audition sounded in the last block
    // Rebuilds the room when the space setting moved the wanted room time by more than
    // kRoomRebuildSeconds, and frees the rooms the audio thread handed back.
    void refreshRoom();

    // Host thread (and tests): posts one command under pluginMutex; false when the queue is
    // full and the command was dropped.
    bool sendCommand(const EngineCommand& command);

    // Audio thread. One block: settings snapshot, queued commands, MIDI at its frames, readouts,
    // all computed with subnormal numbers flushed to zero.
    void run(float* left, float* right, uint32_t frames, const MidiInput* events,
             uint32_t eventCount) noexcept;

    // Host thread. Unknown keys give the empty text and change nothing; so does a text longer
    // than kMostStateBytes. A text is read in one pass without copying its lines.
    std::string getState(const char* key) const;
    void setState(const char* key, const char* value);

    // --- the audio path's data, in order (the audio thread and tests read them) ---
    std::atomic<float> settings[kSettingCount];
    std::atomic<uint32_t> heldKeyMask[kHeldKeyWords]; // key k: bit k % 32 of word k / 32
    std::atomic<int32_t> playing{0};                  // 1 while a key or the audition sounds
    std::atomic<float> peakLeft{0.0f};  // largest output magnitude since the editor took it
    std::atomic<float> peakRight{0.0f};
    std::atomic<int32_t> pitchWheelReadout{kPitchWheelCentre};
    std::atomic<int32_t> modulationReadout{0};
    std::atomic<int32_t> bendRangeReadout{kDefaultBendRangeCents};
    std::unique_ptr<SoundEngine> engine;
    double requestedRoomTime = -1.0; // seconds; used by refreshRoom and activate only
    // The newest room waiting for the audio thread, which takes it at the start of a block. Only
    // the newest room can ever be used: a room posted over one not yet taken takes that one back
    // and its poster frees it, so however often a host restores states without processing, one
    // room at most waits here.
    std::atomic<RoomHandOver*> pendingRoom{nullptr};
    // Hand-overs the audio thread is done with, each carrying the room it took out of service,
    // for a thread that may free them: a ring the audio thread fills (retiredHead) and every
    // post, room refresh, activation and the destructor empty under pluginMutex (retiredTail).
    // Between two emptyings the audio thread takes two rooms at most (the one pending at the
    // first and one posted after it), so the ring does not fill; were it full, the audio thread
    // would leave the pending room where it is until it empties.
    std::atomic<RoomHandOver*> retiredRooms[kRetiredRoomSlots] = {};
    std::atomic<int32_t> retiredHead{0};
    std::atomic<int32_t> retiredTail{0};
    EngineCommand commandQueue[kCommandSlots];
    std::atomic<int32_t> commandHead{0}; // next slot to fill; producers under pluginMutex
    std::atomic<int32_t> commandTail{0}; // next slot to read; the audio thread only

private:
    friend struct InstrumentCoreInternals; // tests that look inside the library and drawer table

    mutable std::mutex pluginMutex;
    BankLibrary library{pluginMutex}; // bankList, allBanks, removedEntries
    DrawerSlot drawers[kDrawerCount];

    // Appends one command after freeing the retired rooms; the caller holds pluginMutex. A full
    // queue drops the command and returns false.
    bool postCommand(const EngineCommand& command);
    // Puts the room into pendingRoom after freeing the retired rooms, and frees the room it
    // replaces there, which the audio thread never took. The caller holds pluginMutex.
    void postRoom(std::unique_ptr<RoomResponse> room, double roomSeconds);
    void freeRetiredRooms(); // the caller holds pluginMutex, or the audio thread is stopped
    // The drawer filling every caller shares; the caller does not hold pluginMutex.
    bool assignEntry(int drawer, BankEntry* entry, int presetIndex, std::string* failure);
    BankEntry* entryAt(int position) const; // the caller holds pluginMutex
    // Builds and posts a room when the space setting moved the room time by more than
    // kRoomRebuildSeconds from the last one asked for. The caller holds pluginMutex.
    void rebuildRoomIfMoved();
    void applyCommand(const EngineCommand& command) noexcept;
    // Audio thread: installs the pending room, if any, and hands the one it replaces back.
    void takePendingRoom() noexcept;
    void handleMidi(const MidiInput& event) noexcept;
    void restoreDrawers(std::string_view text);
    void restoreSettings(std::string_view text);
};

} // namespace wenola
