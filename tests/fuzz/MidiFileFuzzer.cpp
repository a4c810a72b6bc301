// Our host's MIDI file reader: any bytes, read within them; a file it accepts has a length and
// messages a render can afford.
#include "MidiFile.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    wenola::host::MidiSong song;
    std::string error;
    if (!wenola::host::readMidiFile(bytes, song, error)) {
        if (error.empty())
            std::abort(); // a refusal always says why
        return 0;
    }
    if (!std::isfinite(song.lengthMicroseconds) || song.lengthMicroseconds < 0.0
        || song.lengthMicroseconds > wenola::host::kMidiFileMostSeconds * 1e6) {
        std::fprintf(stderr, "accepted a file of %g s\n", song.lengthMicroseconds * 1e-6);
        std::abort();
    }
    double previous = 0.0;
    for (const wenola::host::MidiMessage& message : song.messages) {
        if (!(message.microseconds >= previous) || message.microseconds > song.lengthMicroseconds
            || message.status < 0x80 || message.status > 0xEF)
            std::abort();
        previous = message.microseconds;
    }
    return 0;
}
