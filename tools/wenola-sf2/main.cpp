// wenola-sf2: lists or dumps the presets of an SF2 bank as the instrument reads them.
#include "banks/Sf2Reader.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Goes to standard output when asked for and to standard error on wrong usage. The columns named
// here must match the tab-separated line that main prints for list.
const char* const usage =
    "Użycie:\n"
    "  wenola-sf2 list BANK   nazwa banku, potem jedna barwa w wierszu:\n"
    "                         BANK<TAB>PROGRAM<TAB>STREFY<TAB>NAZWA\n"
    "  wenola-sf2 dump BANK   każda barwa z każdym polem każdej strefy\n"
    "  wenola-sf2 --help      ten opis\n";

// Cuts after the last slash or backslash, so "banks/piano.sf2" becomes "piano.sf2". A path with
// neither comes back whole.
std::string fileName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes each modulator as five numbers joined by colons, with a space between modulators. An
// empty list still prints its label with empty brackets, so every zone line has the same fields.
void printModulators(const char* label, const std::vector<wenola::ZoneModulator>& modulators)
{
    std::printf(" %s=[", label);
    for (size_t i = 0; i < modulators.size(); ++i) {
        const wenola::ZoneModulator& m = modulators[i];
        std::printf("%s%d:%d:%d:%d:%d", i == 0 ? "" : " ", m.destination, m.amount, m.direction, m.polarity,
                    m.curveType);
    }
    std::printf("]");
}

// Builds one line out of several printf calls; only the last one ends it. Doubles use %.17g,
// enough digits to read the same value back, so even the smallest difference between two dumps
// shows.
void dumpZone(const wenola::Zone& z)
{
    std::printf("  zone sample=%d keys=%d-%d velocities=%d-%d start=%lld end=%lld loop=%lld-%lld rate=%.17g root=%d"
                " mode=%d exclusive=%d tuning=%.17g",
                z.sampleIndex, z.keyLow, z.keyHigh, z.velocityLow, z.velocityHigh, static_cast<long long>(z.start),
                static_cast<long long>(z.end), static_cast<long long>(z.loopStart),
                static_cast<long long>(z.loopEnd), z.sampleRateHz, z.rootKey, z.sampleMode, z.exclusiveClass,
                z.tuningCents);
    // The six envelope numbers are joined by slashes in the order delay, attack, hold, decay,
    // sustain, release.
    std::printf(" envelope=%.17g/%.17g/%.17g/%.17g/%.17g/%.17g attenuation=%.17g pan=%.17g scale=%.17g"
                " cutoff=%.17g resonance=%.17g",
                z.delayTimecents, z.attackTimecents, z.holdTimecents, z.decayTimecents, z.sustainCentibels,
                z.releaseTimecents, z.attenuationCentibels, z.pan, z.scaleTuningCents, z.filterCutoffCents,
                z.filterResonanceCentibels);
    printModulators("velocityToAttenuation", z.velocityToAttenuation);
    printModulators("velocityToCutoff", z.velocityToCutoff);
    std::printf("\n");
}

} // namespace

// Exits 0 when done, 1 when the bank cannot be read and 2 on wrong usage.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    // argc is compared first, so argv[1] is read only when it exists.
    const bool list = argc == 3 && std::strcmp(argv[1], "list") == 0;
    const bool dump = argc == 3 && std::strcmp(argv[1], "dump") == 0;
    if (!list && !dump) {
        std::fputs(usage, stderr);
        return 2;
    }

    const std::string path = argv[2];
    wenola::Bank bank;
    std::string message;
    // Nothing is printed to standard output before the bank has been read, so a failure leaves
    // that stream empty.
    if (!wenola::readSf2File(path, bank, message, false)) {
        std::fprintf(stderr, "✖ %s: %s.\n", fileName(path).c_str(), message.c_str());
        return 1;
    }

    std::printf("%s\n", bank.name.c_str());
    for (const wenola::Preset& preset : bank.presets) {
        // A preset in bank 0, program 5 with three zones gives 0, 5, 3 and its name, separated by
        // tabs. The continue skips the zone details, which belong to dump.
        if (list) {
            std::printf("%d\t%d\t%zu\t%s\n", preset.bankNumber, preset.programNumber, preset.zones.size(),
                        preset.name.c_str());
            continue;
        }
        std::printf("preset bank=%d program=%d zones=%zu name=%s\n", preset.bankNumber, preset.programNumber,
                    preset.zones.size(), preset.name.c_str());
        for (const wenola::Zone& zone : preset.zones)
            dumpZone(zone);
    }
    return 0;
}
