// A bank file as the instrument walks it: the structure-only scan, the sample pool read (or a
// compressed bank's samples decoded), the preset model built from it, and a few notes rendered
// on every preset found, where a bank that parses but sends voices to absurd loops, keys or
// sample offsets would show.
#include "banks/CompressedSamples.hpp"
#include "banks/Sf2Reader.hpp"
#include "engine/SoundEngine.hpp"
#include "fuzz/FuzzSupport.hpp"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

wenola::SoundEngine& engine()
{
    static wenola::SoundEngine* engine = [] {
        auto* created = new wenola::SoundEngine();
        created->prepare(48000.0);
        return created;
    }();
    return *engine;
}

// Every voice and key back to rest, so no voice outlives the bank it reads.
void silence(wenola::SoundEngine& e)
{
    for (int d = 0; d < wenola::kDrawerCount; ++d)
        e.setDrawerPreset(d, nullptr, nullptr);
    e.allSoundOff();
    e.sustainPedal(false);
    for (wenola::Voice& voice : e.voices)
        voice.active = false;
    for (wenola::KeyState& key : e.keys)
        key = wenola::KeyState{};
    e.voiceHighWater = 0;
    e.auditionKey = -1;
    e.auditionVoices = wenola::NoteVoices{};
    e.buses[wenola::kPreviewBus].bank = nullptr;
    e.buses[wenola::kPreviewBus].preset = nullptr;
}

void render(wenola::SoundEngine& e, int frames)
{
    float left[64], right[64];
    while (frames > 0) {
        const int count = frames < 64 ? frames : 64;
        e.render(left, right, count);
        for (int i = 0; i < count; ++i)
            if (!std::isfinite(left[i]) || !std::isfinite(right[i]))
                std::abort(); // a bank drove the output to a value that is not a number
        frames -= count;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    wenola::fuzz::prepareWorkFolder();
    engine();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = "input.sf2";
    wenola::fuzz::writeBytes(path, data, size);

    wenola::Bank listed;
    std::string message;
    if (!wenola::readSf2File(path, listed, message, false))
        return 0;
    auto full = std::make_unique<wenola::Bank>();
    if (!wenola::readSf2File(path, *full, message, true))
        return 0;
    // A compressed bank's samples, decoded as the presets that play them are first used.
    if (full->isCompressed() && !wenola::loadCompressedSamples(path, *full, nullptr, message))
        return 0;

    wenola::SoundEngine& e = engine();
    // At most 8 presets and a handful of notes each keep one input to milliseconds.
    const size_t presets = full->presets.size() < 8 ? full->presets.size() : 8;
    for (size_t p = 0; p < presets; ++p) {
        e.setDrawerPreset(int(p % wenola::kDrawerCount), full.get(), &full->presets[p]);
        for (int key : {0, 36, 60, 61, 96, 127})
            e.noteOn(key, wenola::kHolderMidi, key == 61 ? 0.01 : 1.0);
        render(e, 64);
        e.sustainPedal(true);
        e.noteOff(60, wenola::kHolderMidi);
        render(e, 32);
        e.allSoundOff();
        render(e, 32);
    }
    if (presets > 0) {
        e.startPreview(full.get(), &full->presets[presets - 1]);
        render(e, 64);
    }
    silence(e);
    return 0;
}
