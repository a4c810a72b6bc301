// The SoundFont banks Debian ships, read in both modes. Skipped when a bank is not installed.
#include "banks/CompressedSamples.hpp"
#include "banks/Sf2Reader.hpp"
#include "engine/SoundEngine.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace wenola {
namespace {

// Both banks end with the same preset numbers, bank 128 program 48, so the test checks those
// directly and a row holds only what differs between the banks.
struct RealBank {
    const char* path;
    size_t presetCount;
    const char* firstPresetName; // (bank 0, program 0)
    const char* lastPresetName;
};

const RealBank realBanks[] = {
    {"/usr/share/sounds/sf2/TimGM6mb.sf2", 136, "Piano 1", "Orchestra"},
    {"/usr/share/sounds/sf2/FluidR3_GM.sf2", 189, "Yamaha Grand Piano", "Orchestra Kit"},
};

// The "smpl" size of a bank, found by walking its top-level chunks on disk.
int64_t smplBytes(const std::string& path);

TEST(Sf2RealBanks, LoadInBothModes)
{
    int found = 0;
    for (const RealBank& real : realBanks) {
        if (!std::filesystem::exists(real.path)) {
            std::printf("skipped: %s is not installed\n", real.path);
            continue;
        }
        ++found;
        Bank structure;
        std::string message;
        ASSERT_TRUE(readSf2File(real.path, structure, message, false)) << real.path << ": " << message;
        EXPECT_EQ(structure.sampleCount, 0);
        EXPECT_EQ(structure.samples, nullptr);
        // Fatal on a mismatch, because front() and back() below need at least one preset.
        ASSERT_EQ(structure.presets.size(), real.presetCount) << real.path;
        EXPECT_EQ(structure.presets.front().name, real.firstPresetName);
        EXPECT_EQ(structure.presets.back().name, real.lastPresetName);
        EXPECT_EQ(structure.presets.back().bankNumber, 128);
        EXPECT_EQ(structure.presets.back().programNumber, 48);

        Bank full;
        ASSERT_TRUE(readSf2File(real.path, full, message, true)) << real.path << ": " << message;
        EXPECT_EQ(full.presets.size(), real.presetCount);
        // Samples are 16-bit, so bytes / 2 gives the count. The size comes from a separate walk of
        // the file, which keeps the check independent of the reader. A failed walk returns -1, and
        // -1 / 2 is 0, which cannot match a bank with samples.
        EXPECT_EQ(full.sampleCount, smplBytes(real.path) / 2) << real.path;
        for (const Preset& preset : full.presets)
            for (const Zone& zone : preset.zones)
                EXPECT_LE(zone.end, full.sampleCount) << real.path << " " << preset.name;
    }
    if (found == 0)
        GTEST_SKIP() << "no Debian SF2 bank installed (packages timgm6mb-soundfont, fluid-soundfont-gm)";
}

// The presets FluidSynth lists for a bank (its shell's "inst 1"): "bank-program name" each,
// e.g. "000-000 Grand Piano". Empty when fluidsynth cannot be run.
std::vector<std::string> fluidSynthPresets(const std::string& path)
{
    const std::string commands = test::makeTempFolder() + "inst.txt";
    // The temporary stream closes at the end of this statement, so the commands are written before
    // fluidsynth starts. "quit" makes it exit, which ends the read loop below.
    std::ofstream(commands) << "inst 1\nquit\n";
    const std::string command = "fluidsynth -n -q -a file -o audio.file.name=/dev/null -f '" + commands + "' '" +
                                path + "' </dev/null 2>/dev/null";
    std::vector<std::string> presets;
    // popen only starts a shell, so a missing fluidsynth does not fail here: it prints no lines
    // and the result stays empty.
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return presets;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // "000-000 " is 8 characters, so a longer line has at least one character of name, and the
        // length test also makes text[3] valid to read. Lines of another shape are dropped.
        if (text.size() > 8 && std::isdigit(static_cast<unsigned char>(text[0])) && text[3] == '-')
            presets.push_back(text);
    }
    pclose(pipe);
    return presets;
}

std::string presetLine(const Preset& preset)
{
    char numbers[16];
    std::snprintf(numbers, sizeof numbers, "%03d-%03d ", preset.bankNumber, preset.programNumber);
    return numbers + preset.name;
}

// Debian's SF3 bank (compressed samples; it also leaves out the pad byte after its odd-sized
// sdta list) lists the presets FluidSynth lists, and its piano plays once its samples are decoded.
TEST(Sf2RealBanks, CompressedBankListsAsFluidSynthAndPlays)
{
    const char* path = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not installed (Debian package musescore-general-soundfont-small)";
    Bank bank;
    std::string message;
    ASSERT_TRUE(readSf2File(path, bank, message, false)) << message;
    ASSERT_TRUE(bank.isCompressed());
    EXPECT_EQ(bank.presets.size(), 311u);
    const std::vector<std::string> fluid = fluidSynthPresets(path);
    if (fluid.empty()) {
        std::printf("skipped the comparison with FluidSynth: fluidsynth could not be run\n");
    } else {
        std::vector<std::string> ours;
        for (const Preset& preset : bank.presets)
            ours.push_back(presetLine(preset));
        EXPECT_EQ(ours, fluid);
    }

    const Preset& piano = bank.presets[0];
    // The bank was read without its samples, so the piano's must be decoded before the engine can
    // play them.
    ASSERT_TRUE(loadCompressedSamples(path, bank, &piano, message)) << message;
    SoundEngine engine;
    engine.prepare(48000.0);
    // The engine is given the addresses of bank and piano; bank is declared before engine and so
    // is destroyed after it.
    engine.setDrawerPreset(0, &bank, &piano);
    engine.noteOn(60, kHolderMidi, 1.0);
    std::vector<float> left(9600), right(9600);
    engine.render(left.data(), right.data(), 9600);
    double energy = 0.0;
    for (float x : left)
        energy += double(x) * x;
    // Root mean square of the left channel over 0.2 s (9600 frames at 48000 Hz); it passes when
    // the sum of squares exceeds 9600 * 1e-6 = 0.0096.
    EXPECT_GT(std::sqrt(energy / 9600.0), 1e-3) << "the piano is silent";
}

int64_t smplBytes(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return -1;
    int64_t result = -1;
    uint8_t header[12];
    int64_t at = 12;
    // Twelve bytes cover the id, the size and, in a LIST chunk, the list type. Past the end of the
    // file the seek still succeeds but the read comes up short, which ends the loop with -1.
    while (result < 0 && fseeko(file, at, SEEK_SET) == 0 && std::fread(header, 1, 12, file) == 12) {
        const uint32_t size = header[4] | header[5] << 8 | header[6] << 16 | uint32_t(header[7]) << 24;
        if (std::string(reinterpret_cast<char*>(header + 8), 4) == "sdta") {
            // The file position is now at the list's first subchunk, so "smpl" is found only when
            // it comes first. Its top byte is widened to 64 bits to keep sizes from 2 GiB up
            // positive, since the loop takes a negative result as not found yet.
            uint8_t sub[8];
            if (std::fread(sub, 1, 8, file) == 8 && std::string(reinterpret_cast<char*>(sub), 4) == "smpl")
                result = sub[4] | sub[5] << 8 | sub[6] << 16 | int64_t(sub[7]) << 24;
        }
        // Chunks are padded to an even length: size 5 at offset 12 moves on to 12 + 8 + 5 + 1 =
        // 26.
        at += 8 + size + (size & 1);
    }
    std::fclose(file);
    return result;
}

} // namespace
} // namespace wenola
