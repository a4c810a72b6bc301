// Hostile files and projects end to end through our VST3 host: each case prepares its files,
// restores a state into a fresh instance while the data folder holds its list file, and plays a
// MIDI storm in blocks of 1, 333 and 512 frames. Every case must leave an instance that answers
// its state and renders finite, bounded output. Then sixteen instances play in one process,
// each on its own thread with its own banks, while their states are restored.
#include "LoadedBundle.hpp"
#include "StateRequest.hpp"
#include "support/Sf2Writer.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace wenola::test {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kMaxFrames = 512;

struct Texts {
    std::string banks, drawers, settings;
};

// Restores the texts (each only when given) through the framework's state chunk.
void restore(host::PluginInstance& instance, const Texts& texts)
{
    const auto chunk = instance.state();
    ASSERT_TRUE(chunk);
    std::map<std::string, std::string> values;
    if (!texts.banks.empty())
        values["banki"] = texts.banks;
    if (!texts.drawers.empty())
        values["szuflady"] = texts.drawers;
    if (!texts.settings.empty())
        values["ustawienia"] = texts.settings;
    std::vector<uint8_t> changed;
    std::string error;
    ASSERT_TRUE(host::replaceChunkValues(*chunk, values, {}, changed, error)) << error;
    instance.setState(changed);
}

// A storm of notes, pedal and held keys in blocks of 1, 333 and 512 frames; the largest
// magnitude seen, or NaN when a sample was not finite.
float playStorm(host::PluginInstance& instance, int rounds)
{
    float peak = 0.0f;
    host::ProcessBlock block;
    uint32_t seed = 7;
    for (int round = 0; round < rounds; ++round)
        for (const int32_t frames : {1, 333, 512}) {
            block.clear();
            for (int e = 0; e < 24; ++e) {
                seed = seed * 1664525u + 1013904223u;
                const int16_t key = int16_t(24 + (seed >> 9) % 80);
                const int32_t frame = int32_t((seed >> 20) % uint32_t(frames));
                if ((seed >> 3) & 1)
                    block.noteOn(frame, int16_t((seed >> 5) % 16), key, 1 + int((seed >> 12) % 127));
                else
                    block.noteOff(frame, 0, key);
            }
            if (instance.process(block, frames) != V3_OK)
                return NAN;
            for (int32_t c = 0; c < instance.outputChannels(); ++c)
                for (int32_t i = 0; i < frames; ++i) {
                    const float x = instance.output(c)[i];
                    if (!std::isfinite(x))
                        return NAN;
                    peak = std::max(peak, std::fabs(x));
                }
        }
    return peak;
}

std::unique_ptr<host::PluginInstance> playingInstance(LoadedBundle& loaded)
{
    auto instance = loaded.newInstance();
    if (instance && (instance->setupProcessing(kRate, kMaxFrames) != V3_OK || instance->setActive(true) != V3_OK
                     || instance->setProcessing(true) != V3_OK))
        instance.reset();
    return instance;
}

std::string numbers(int count, const std::string& value)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += value + " ";
    return text;
}

TEST(HostileHost, DamagedBanksAndProjectsLeaveAPlayingInstance)
{
    LoadedBundle loaded{WENOLA_PLUGIN_BUNDLE};
    WENOLA_REQUIRE_BUNDLE(loaded);
    const std::string dataFolder = useTemporaryDataFolder();
    std::filesystem::create_directories(dataFolder);
    const std::string folder = makeTempFolder();
    const Bytes good = writeSf2(bankWithPrograms(3));
    const std::string goodPath = folder + "good.sf2";
    writeFileBytes(goodPath, good);
    const auto bankFile = [&](const std::string& name, const Bytes& bytes) {
        writeFileBytes(folder + name, bytes);
        return folder + name;
    };
    const auto cut = [&](size_t size) { return Bytes(good.begin(), good.begin() + std::ptrdiff_t(std::min(size, good.size()))); };
    Bytes flipped = good;
    for (size_t at = 11; at < flipped.size(); at += 37)
        flipped[at] ^= 0xA5;
    Sf2Bank compressed = bankWithPrograms(2);
    compressed.terminalSampleType = 0x10;

    struct Case {
        const char* name;
        std::function<std::string()> prepare; // files on disk; returns the bank path the state names
        std::string listFile;                 // "banki.txt" before the instance starts
        std::string settings;
    };
    std::string manyMissing;
    for (int i = 0; i < 500; ++i)
        manyMissing += folder + "missing-" + std::to_string(i) + ".sf2\n";
    const Case cases[] = {
        {"cut after the RIFF header", [&] { return bankFile("cut12.sf2", cut(12)); }, "", ""},
        {"cut inside the INFO list", [&] { return bankFile("cut40.sf2", cut(40)); }, "", ""},
        {"cut before the hydra", [&] { return bankFile("cut-half.sf2", cut(good.size() / 2)); }, "", ""},
        {"cut one byte short", [&] { return bankFile("cut-1.sf2", cut(good.size() - 1)); }, "", ""},
        {"flipped bytes", [&] { return bankFile("flipped.sf2", flipped); }, "", ""},
        {"empty file", [&] { return bankFile("empty.sf2", {}); }, "", ""},
        {"a folder named like a bank",
         [&] {
             std::filesystem::create_directories(folder + "folder.sf2");
             return folder + "folder.sf2";
         },
         "", ""},
        {"an SF3 bank", [&] { return bankFile("compressed.sf3", writeSf2(compressed)); }, "", ""},
        {"500 missing banks", [&] { return folder + "missing-0.sf2"; }, "", ""},
        {"settings not numbers", [&] { return goodPath; }, "", numbers(70, "nan")},
        {"settings infinite", [&] { return goodPath; }, "", numbers(70, "inf")},
        {"settings huge", [&] { return goodPath; }, "", numbers(70, "1e300")},
        {"settings negative", [&] { return goodPath; }, "", numbers(70, "-1e30")},
        {"junk in banki.txt", [&] { return goodPath; },
         std::string("\0\xFF\x01junk\r\n\n\n", 11) + std::string(70000, 'x') + "\n" + goodPath + "\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFileBytes(dataFolder + "banki.txt", Bytes(c.listFile.begin(), c.listFile.end()));
        const std::string path = c.prepare();
        auto instance = playingInstance(loaded);
        ASSERT_TRUE(instance);
        Texts texts;
        texts.banks = std::string(c.name) == std::string("500 missing banks") ? manyMissing : path + "\n";
        texts.drawers = path + "|0|0\n" + path + "|0|7\n" + folder + "nowhere.sf2|0|0\n" + goodPath + "|0|1\n";
        texts.settings = c.settings;
        restore(*instance, texts);
        const float peak = playStorm(*instance, 4);
        EXPECT_TRUE(std::isfinite(peak));
        EXPECT_LE(peak, 4.0f);
        EXPECT_TRUE(instance->state());
    }

    // A bank replaced on disk by a truncated copy between the listing and the loading.
    auto instance = playingInstance(loaded);
    ASSERT_TRUE(instance);
    const std::string swapped = bankFile("swapped.sf2", good);
    restore(*instance, {swapped + "\n", "", ""});
    writeFileBytes(swapped, cut(good.size() * 2 / 3));
    restore(*instance, {"", swapped + "|0|0\n" + swapped + "|0|1\n", ""});
    const float peak = playStorm(*instance, 4);
    EXPECT_TRUE(std::isfinite(peak));
}

// Sixteen instances in one process, each playing on its own thread with its own bank while a
// host thread restores states into them.
TEST(HostileHost, SixteenInstancesPlayOnTheirOwnThreads)
{
    LoadedBundle loaded{WENOLA_PLUGIN_BUNDLE};
    WENOLA_REQUIRE_BUNDLE(loaded);
    constexpr int kInstances = 16;
    const std::string folder = makeTempFolder();
    std::vector<std::unique_ptr<host::PluginInstance>> instances;
    std::vector<std::vector<uint8_t>> states;
    for (int i = 0; i < kInstances; ++i) {
        const std::string path = folder + "bank" + std::to_string(i) + ".sf2";
        writeFileBytes(path, writeSf2(bankWithPrograms(1 + i % 4)));
        instances.push_back(playingInstance(loaded));
        ASSERT_TRUE(instances.back());
        const auto chunk = instances.back()->state();
        ASSERT_TRUE(chunk);
        std::vector<uint8_t> state;
        std::string error;
        ASSERT_TRUE(host::replaceChunkValues(
            *chunk, {{"banki", path + "\n"}, {"szuflady", path + "|0|0\n\n" + path + "|0|0\n"}}, {}, state, error))
            << error;
        states.push_back(state);
    }
    std::vector<float> peaks(kInstances, 0.0f);
    std::atomic<int> playing{kInstances};
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i)
        threads.emplace_back([&, i] {
            peaks[size_t(i)] = playStorm(*instances[size_t(i)], 6);
            --playing;
        });
    // As a host restores a project while its tracks play: the state goes to the component from
    // this thread while the instance's own thread processes.
    for (int round = 0; playing.load() > 0 && round < 200; ++round)
        for (int i = 0; i < kInstances; ++i)
            instances[size_t(i)]->setState(states[size_t(i)]);
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < kInstances; ++i)
        EXPECT_TRUE(std::isfinite(peaks[size_t(i)])) << i;
}

} // namespace
} // namespace wenola::test
