/*
 * Sets up the disk state the fuzz targets work on, once per process. It moves into a fresh folder
 * first, because the fixtures are then written under relative names, and builds the SF2 banks in
 * memory before writeBytes stores them. A failed file or folder step aborts the process.
 */
#include "fuzz/FuzzSupport.hpp"

#include "support/Sf2Writer.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace wenola::fuzz {

void writeBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail only when flushed; a size of 0 leaves
    // an empty file.
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
}

void prepareWorkFolder()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wenola-fuzz-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern then names the real folder.
    if (mkdtemp(pattern.data()) == nullptr || chdir(pattern.c_str()) != 0) {
        std::perror(pattern.c_str());
        std::abort();
    }
    setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);

    test::Sf2Bank one = test::simpleSf2Bank();
    const test::Bytes a = test::writeSf2(one);
    writeBytes("a.sf2", a.data(), a.size());

    test::Sf2Bank three = test::simpleSf2Bank();
    three.name = "Trzy";
    three.samples.push_back({"Drugi", std::vector<int16_t>(64, 900), 8, 40, 44100, 48, 0});
    test::Sf2Instrument second;
    second.zones.push_back({{test::sf2Range(sf2::keyRange, 0, 127), test::sf2Gen(sf2::sampleModes, 1)}, {}, 1});
    three.instruments.push_back(second);
    three.presets.push_back({"Druga", 0, 1, {{{}, 1}}});
    // Keys 35 to 81 reach both instruments, the other keys only instrument 1.
    three.presets.push_back({"Perkusja", 128, 0, {{{test::sf2Range(sf2::keyRange, 35, 81)}, 0}, {{}, 1}}});
    const test::Bytes b = test::writeSf2(three);
    writeBytes("b.sf2", b.data(), b.size());

    const char notBank[] = "RIFF\4\0\0\0WAVE";
    writeBytes("c.sf2", reinterpret_cast<const uint8_t*>(notBank), sizeof notBank - 1);
}

} // namespace wenola::fuzz
