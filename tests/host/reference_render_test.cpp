// Whole renders of the project's pieces through today's engine and through the same engine running
// the simple algorithms it was built on — the per-sample voice loop in place of the period
// renderer, and the uniformly partitioned convolver with double transforms in place of both
// convolutions — stay within float rounding of each other: every difference at least 90 dB below
// the render's RMS. The pieces play through the instance core as a host hands them over, in
// blocks of 512 with every message at its frame.
#include "MidiFile.hpp"
#include "MidiPieces.hpp"
#include "MidiRender.hpp"
#include "engine/ImpulseResponse.hpp"
#include "engine/ReferenceConvolver.hpp"
#include "engine/VoiceFixture.hpp"
#include "plugin/InstrumentCore.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace wenola {
namespace {

constexpr double kRateHz = 48000.0;
constexpr int kBlockFrames = 512;
constexpr double kMatchDb = -90.0;
const std::string kBankFolder = "/usr/share/sounds/sf2/";
const std::string kBank = "TimGM6mb.sf2";

// A variable of the project's Makefile with the variables it names expanded: the demo's drawers
// and settings have their one home there, in `make run`.
std::string makefileVariable(const std::string& name)
{
    std::ifstream file(std::string(WENOLA_TESTS_DIR) + "/../Makefile");
    std::string line;
    while (std::getline(file, line)) {
        for (const char* assign : {" := ", " ?= ", " = "}) {
            if (line.rfind(name + assign, 0) != 0)
                continue;
            std::string value = line.substr(name.size() + std::string(assign).size());
            for (size_t at; (at = value.find("$(")) != std::string::npos;) {
                const size_t end = value.find(')', at);
                value.replace(at, end - at + 1, makefileVariable(value.substr(at + 2, end - at - 2)));
            }
            return value;
        }
    }
    return "";
}

struct Piece {
    const char* name;
    const char* midi;                // one of the host's generated pieces
    double seconds;                  // rendered from the start
    std::vector<int> programs;       // of bank 0 of the bank, drawers 0, 1, ...
    std::string settings;            // all 70 values; empty: the defaults
    std::vector<std::pair<int, float>> changes; // then these
};

struct Render {
    std::vector<float> left, right;
};

Render render(const Piece& piece, bool reference)
{
    // The stand-ins outlive the instance that steps them.
    test::ReferenceConvolver reverb, room;
    auto core = std::make_unique<InstrumentCore>(kRateHz);
    std::string failure;
    const int bank = core->addBank(kBankFolder + kBank, &failure);
    EXPECT_GE(bank, 0) << failure;
    for (size_t d = 0; d < piece.programs.size(); ++d) {
        const PresetLocation at = core->findPreset(kBank, 0, piece.programs[d]);
        EXPECT_TRUE(core->assignDrawer(static_cast<int>(d), at.bankPosition, at.presetIndex, &failure)) << failure;
    }
    std::istringstream values(piece.settings);
    float value = 0.0f;
    for (int i = 0; i < kSettingCount && values >> value; ++i)
        core->storeSetting(i, value);
    for (const auto& [index, changed] : piece.changes)
        core->storeSetting(index, changed);
    core->activate(kRateHz);
    core->run(nullptr, nullptr, 0, nullptr, 0); // takes the room the activation built

    SoundEngine& engine = *core->engine;
    if (reference) {
        engine.voiceStandIn = test::referenceVoiceStretch;
        const ImpulseResponse shared = makeSharedReverbResponse(kRateHz);
        reverb.load(shared.left.data(), shared.left.size(), shared.right.data(), shared.right.size(), shared.scale);
        engine.aura.reverb.standIn = &reverb;
        const ImpulseResponse space = makeRoomImpulseResponse(engine.roomTime(), kRateHz);
        room.load(space.left.data(), space.left.size(), space.right.data(), space.right.size(), space.scale);
        engine.aura.room.load()->standIn = &room;
    }

    host::MidiSong song;
    std::string error;
    EXPECT_TRUE(host::readMidiFile(host::makeMidiPiece(piece.midi), song, error)) << error;
    const std::vector<host::TimedMidi> messages = host::timedMessages(song, kRateHz);
    const int64_t frames = static_cast<int64_t>(piece.seconds * kRateHz);
    Render out;
    out.left.resize(static_cast<size_t>(frames));
    out.right.resize(static_cast<size_t>(frames));
    std::vector<MidiInput> events;
    size_t next = 0;
    for (int64_t start = 0; start < frames; start += kBlockFrames) {
        const int64_t length = std::min<int64_t>(kBlockFrames, frames - start);
        events.clear();
        for (; next < messages.size() && messages[next].frame < start + length; ++next) {
            const host::TimedMidi& m = messages[next];
            events.push_back({static_cast<uint32_t>(m.frame - start), 3, {m.status, m.data1, m.data2, 0}, nullptr});
        }
        core->run(out.left.data() + start, out.right.data() + start, static_cast<uint32_t>(length),
                  events.data(), static_cast<uint32_t>(events.size()));
    }
    return out;
}

TEST(ReferenceRender, PiecesMatchTheSimpleAlgorithms)
{
    if (access((kBankFolder + kBank).c_str(), R_OK) != 0)
        GTEST_SKIP() << "no General MIDI bank at " << kBankFolder << kBank << " (Debian package timgm6mb-soundfont)";
    test::useTemporaryDataFolder();
    const Piece pieces[] = {
        // The demo as `make run` plays it: piano and strings, the Aura on with a 4.3 s room, in
        // the design's model as its 70 numbers restore it. The reference is the design's voice.
        {"demo", "demo", 5.0, {0, 48}, makefileVariable("DEMO_SETTINGS"), {{kSoundModel, 0.0f}}},
        // The longest room, the shared reverb and the echo at the top, the limiter working.
        {"dense, 10 s room, Aura full", "dense", 2.5, {0}, "",
         {{kAuraOn, 1.0f}, {kSpace, 1.0f}, {kSharedReverb, 1.0f}, {kEchoAmount, 1.0f}, {kSoundModel, 0.0f}}},
        // Four drawers asking for more voices than the pool holds, so voices are taken over.
        {"poly, four drawers", "poly", 3.0, {0, 48, 52, 89}, "", {{kSoundModel, 0.0f}}},
    };
    for (const Piece& piece : pieces) {
        SCOPED_TRACE(piece.name);
        const Render today = render(piece, false);
        const Render simple = render(piece, true);
        double worst = 0.0, power = 0.0;
        for (size_t i = 0; i < today.left.size(); ++i) {
            worst = std::max({worst, std::fabs(double(today.left[i]) - simple.left[i]),
                              std::fabs(double(today.right[i]) - simple.right[i])});
            power += double(simple.left[i]) * simple.left[i] + double(simple.right[i]) * simple.right[i];
        }
        const double rms = std::sqrt(power / (2.0 * static_cast<double>(today.left.size())));
        ASSERT_GT(rms, 1e-3) << "the piece must sound";
        const double differenceDb = 20.0 * std::log10(worst / rms + 1e-300);
        std::cout << piece.name << ": largest difference " << differenceDb << " dB against the RMS\n";
        EXPECT_LT(differenceDb, kMatchDb);
    }
}

} // namespace
} // namespace wenola
