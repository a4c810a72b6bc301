// The fidelity results of a bank: one record line per note pair as `compare` writes them, read
// back and summed up per preset and per bank. Any thread.
#pragma once

#include "Measures.hpp"

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace wenola::fidelity {

// One note pair's result, as written on one tab-separated line.
struct NoteRecord {
    int bank = 0, program = 0;
    std::string name;
    int key = 0, velocity = 0;
    bool silent = false;
    bool hasPitch = false, hasLevel = false, hasCentroid = false;
    double pitchCents = 0.0, pitchSeconds = 0.0; // the worst frame's figure and time
    double levelDb = 0.0, levelSeconds = 0.0;
    double centroidRatio = 1.0, centroidSeconds = 0.0;
    double balanceDb = 0.0;
    bool pitchMisses = false, levelMisses = false, centroidMisses = false;
    bool misses() const { return pitchMisses || levelMisses || centroidMisses; }
};

NoteRecord noteRecord(int bank, int program, const std::string& name, int key, int velocity,
                      const NoteComparison& note);
std::string formatRecord(const NoteRecord& record);
// False when the line is not a record.
bool parseRecord(const std::string& line, NoteRecord& record);

// What a preset uses beyond the instrument's preset model ("-" for nothing), by (bank, program).
using UsesByPreset = std::map<std::pair<int, int>, std::string>;

// The per-preset table (Markdown), the bank's summary line and the presets that miss with the
// figures that miss, worst first; with uses, a column of them and a second summary line for the
// presets that use nothing beyond the model. Returns the number of presets that miss.
int printReport(std::ostream& out, const std::string& title, const std::vector<NoteRecord>& records,
                const UsesByPreset& uses = {});

} // namespace wenola::fidelity
