/*
 * Carries the result of each note pair from the comparison to a text line and from there to the
 * report. A note's worst frames are flattened into a record, which is written as one tab-separated
 * line and later parsed back, so the writer and the parser must agree on the order and number of
 * fields. The report then groups the records by bank and program in one pass, keeping pointers to
 * the worst ones, and prints from those groups. Those pointers refer to the caller's vector, which
 * must stay unchanged until printing ends.
 */
#include "Report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <sstream>

namespace wenola::fidelity {

namespace {

// First field of a record line; parseRecord rejects lines that start with anything else, which
// lets the reader skip foreign text.
constexpr char kRecordTag[] = "note";

// The plus flag writes the sign of positive values too, so the direction of a difference is
// visible: 3.0 with 0 decimals gives "+3", -3.456 with 2 gives "-3.46".
std::string number(double value, int decimals)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.*f", decimals, value);
    return text;
}

// A tab or line break in a name would shift the fields of a record line, and a '|' would open an
// extra column in the Markdown table. Each becomes one space, so the length stays the same.
std::string cleanName(std::string name)
{
    for (char& c : name)
        if (c == '\t' || c == '\n' || c == '\r' || c == '|')
            c = ' ';
    return name;
}

// Totals of one preset while printReport runs. The pointers are borrowed from its records vector
// and stay null until a compared note has that measure, so they are tested before use. Here
// missing counts pairs that miss a tolerance, not absent ones.
struct PresetSummary {
    int bank = 0, program = 0;
    std::string name;
    int compared = 0, silent = 0, missing = 0;
    const NoteRecord* worstPitch = nullptr;
    const NoteRecord* worstLevel = nullptr;
    const NoteRecord* worstCentroid = nullptr;
    double worstBalanceDb = 0.0;
    // The largest figure over its tolerance: how far the preset is from agreeing.
    double severity() const
    {
        // Dividing by the tolerance makes cents, decibels and ratios comparable: a pitch at twice
        // its tolerance gives 2.0 and outranks a level at 1.5 times its own. Balance takes no
        // part.
        double s = 0.0;
        if (worstPitch)
            s = std::max(s, std::fabs(worstPitch->pitchCents) / kPitchToleranceCents);
        if (worstLevel)
            s = std::max(s, std::fabs(worstLevel->levelDb) / kLevelToleranceDb);
        if (worstCentroid)
            s = std::max(s, std::fabs(worstCentroid->centroidRatio - 1.0) / kCentroidTolerance);
        return s;
    }
};

// The time is passed separately because a record holds one for each measure, and the caller picks
// the one that belongs to the figure printed.
std::string where(const NoteRecord& r, double seconds)
{
    char text[48];
    std::snprintf(text, sizeof text, "key %d vel %d at %.2f s", r.key, r.velocity, seconds);
    return text;
}

std::string pitchText(const PresetSummary& p)
{
    // A dash means that no compared note of the preset had a pitch to compare, which differs from
    // a difference of zero.
    return p.worstPitch ? number(p.worstPitch->pitchCents, 1) : "-";
}
std::string levelText(const PresetSummary& p)
{
    return p.worstLevel ? number(p.worstLevel->levelDb, 2) : "-";
}
std::string centroidText(const PresetSummary& p)
{
    // The ratio is shown as a deviation in percent: 1.25 gives "+25" and 0.5 gives "-50".
    return p.worstCentroid ? number(100.0 * (p.worstCentroid->centroidRatio - 1.0), 0) : "-";
}

} // namespace

NoteRecord noteRecord(int bank, int program, const std::string& name, int key, int velocity,
                      const NoteComparison& note)
{
    NoteRecord r;
    r.bank = bank;
    r.program = program;
    r.name = cleanName(name);
    r.key = key;
    r.velocity = velocity;
    r.silent = note.silent;
    // A silent pair keeps the record's defaults: no measure present and no miss flag set.
    if (note.silent)
        return r;
    // A negative index means that no frame offered this measure. The flag then stays false, so the
    // default figure is not taken for a perfect match.
    if (note.worstPitchFrame >= 0) {
        const FrameComparison& f = note.frames[size_t(note.worstPitchFrame)];
        r.hasPitch = true;
        r.pitchCents = f.pitchDifferenceCents;
        r.pitchSeconds = f.seconds;
    }
    if (note.worstLevelFrame >= 0) {
        const FrameComparison& f = note.frames[size_t(note.worstLevelFrame)];
        r.hasLevel = true;
        r.levelDb = f.levelDifferenceDb;
        r.levelSeconds = f.seconds;
    }
    if (note.worstCentroidFrame >= 0) {
        const FrameComparison& f = note.frames[size_t(note.worstCentroidFrame)];
        r.hasCentroid = true;
        r.centroidRatio = f.centroidRatio;
        r.centroidSeconds = f.seconds;
    }
    r.balanceDb = note.balanceDifferenceDb;
    r.pitchMisses = note.pitchMisses;
    r.levelMisses = note.levelMisses;
    r.centroidMisses = note.centroidMisses;
    return r;
}

// Writes 18 fields; any change here must be mirrored in parseRecord. Figures keep six significant
// digits, so 1234.5678 is read back as 1234.57. The miss flags are therefore stored rather than
// worked out again from rounded figures.
std::string formatRecord(const NoteRecord& r)
{
    std::ostringstream out;
    out.precision(6);
    out << kRecordTag << '\t' << r.bank << '\t' << r.program << '\t' << r.name << '\t' << r.key << '\t'
        << r.velocity << '\t' << (r.silent ? "silent" : "compared") << '\t' << r.hasPitch << '\t' << r.pitchCents
        << '\t' << r.pitchSeconds << '\t' << r.hasLevel << '\t' << r.levelDb << '\t' << r.levelSeconds << '\t'
        << r.hasCentroid << '\t' << r.centroidRatio << '\t' << r.centroidSeconds << '\t' << r.balanceDb << '\t'
        << r.pitchMisses << r.levelMisses << r.centroidMisses;
    return out.str();
}

bool parseRecord(const std::string& line, NoteRecord& r)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        fields.push_back(field);
    // An empty name between two tabs still counts as a field. The length check protects the three
    // single-character reads of the flags below.
    if (fields.size() != 18 || fields[0] != kRecordTag || fields[17].size() != 3)
        return false;
    // stoi and stod throw on text that is not a number or is out of range. By then r may be partly
    // filled, so a caller must drop it when the result is false.
    try {
        r.bank = std::stoi(fields[1]);
        r.program = std::stoi(fields[2]);
        r.name = fields[3];
        r.key = std::stoi(fields[4]);
        r.velocity = std::stoi(fields[5]);
        r.silent = fields[6] == "silent";
        r.hasPitch = fields[7] == "1";
        r.pitchCents = std::stod(fields[8]);
        r.pitchSeconds = std::stod(fields[9]);
        r.hasLevel = fields[10] == "1";
        r.levelDb = std::stod(fields[11]);
        r.levelSeconds = std::stod(fields[12]);
        r.hasCentroid = fields[13] == "1";
        r.centroidRatio = std::stod(fields[14]);
        r.centroidSeconds = std::stod(fields[15]);
        r.balanceDb = std::stod(fields[16]);
    } catch (const std::exception&) {
        return false;
    }
    r.pitchMisses = fields[17][0] == '1';
    r.levelMisses = fields[17][1] == '1';
    r.centroidMisses = fields[17][2] == '1';
    return true;
}

int printReport(std::ostream& out, const std::string& title, const std::vector<NoteRecord>& records,
                const UsesByPreset& uses)
{
    const auto usesOf = [&](const PresetSummary& p) {
        const auto found = uses.find({p.bank, p.program});
        // A preset that the uses do not list shows "?", which keeps it apart from "-" and so out
        // of the second summary line.
        return found == uses.end() ? std::string("?") : found->second;
    };
    // The ordered key gives the table its order by bank, then program. Map entries also keep their
    // addresses, which the missed list relies on.
    std::map<std::pair<int, int>, PresetSummary> presets;
    int compared = 0, silent = 0, missing = 0, pitchMisses = 0, levelMisses = 0, centroidMisses = 0;
    for (const NoteRecord& r : records) {
        PresetSummary& p = presets[{r.bank, r.program}];
        p.bank = r.bank;
        p.program = r.program;
        p.name = r.name;
        // Silent pairs are counted apart and count neither as agreeing nor as missing.
        if (r.silent) {
            ++p.silent;
            ++silent;
            continue;
        }
        ++p.compared;
        ++compared;
        if (r.misses()) {
            ++p.missing;
            ++missing;
        }
        // One pair can miss several measures: missing both pitch and level adds 1 to missing but 1
        // to each of the two totals, so these may sum to more than missing.
        pitchMisses += r.pitchMisses;
        levelMisses += r.levelMisses;
        centroidMisses += r.centroidMisses;
        // Magnitudes are compared but the signed record is kept, so -30 cents beats +20 and still
        // prints as negative. On a tie the earlier record stays.
        if (r.hasPitch && (!p.worstPitch || std::fabs(r.pitchCents) > std::fabs(p.worstPitch->pitchCents)))
            p.worstPitch = &r;
        if (r.hasLevel && (!p.worstLevel || std::fabs(r.levelDb) > std::fabs(p.worstLevel->levelDb)))
            p.worstLevel = &r;
        if (r.hasCentroid &&
            (!p.worstCentroid || std::fabs(r.centroidRatio - 1.0) > std::fabs(p.worstCentroid->centroidRatio - 1.0)))
            p.worstCentroid = &r;
        if (std::fabs(r.balanceDb) > std::fabs(p.worstBalanceDb))
            p.worstBalanceDb = r.balanceDb;
    }

    out << "## " << title << "\n\n";
    const bool withUses = !uses.empty();
    out << "| preset | name | pairs | miss | pitch (cents) | level (dB) | centroid (%) | balance (dB) |"
        << (withUses ? " uses beyond the model |" : "") << "\n";
    out << "|---|---|---|---|---|---|---|---|" << (withUses ? "---|" : "") << "\n";
    int plainPresets = 0, plainAgreeing = 0, plainPairs = 0, plainMissing = 0;
    std::vector<const PresetSummary*> missed;
    for (const auto& [id, p] : presets) {
        char label[16];
        std::snprintf(label, sizeof label, "%03d:%03d", p.bank, p.program);
        out << "| " << label << " | " << p.name << " | " << p.compared << " | " << p.missing << " | " << pitchText(p)
            << " | " << levelText(p) << " | " << centroidText(p) << " | " << number(p.worstBalanceDb, 2) << " |";
        if (withUses)
            out << " " << usesOf(p) << " |";
        out << "\n";
        if (p.missing > 0)
            missed.push_back(&p);
        // Plain presets are those whose uses text is exactly "-"; their totals feed only the
        // second summary line.
        if (withUses && usesOf(p) == "-") {
            ++plainPresets;
            plainAgreeing += p.missing == 0;
            plainPairs += p.compared;
            plainMissing += p.missing;
        }
    }
    // Sorting pointers leaves the table's own order in the map untouched.
    std::sort(missed.begin(), missed.end(),
              [](const PresetSummary* a, const PresetSummary* b) { return a->severity() > b->severity(); });

    out << "\n" << title << ": " << presets.size() << " presets, " << compared << " note pairs compared (" << silent
        << " silent in both); " << (compared - missing) << " agree, " << missing << " miss (level " << levelMisses
        << ", pitch " << pitchMisses << ", centroid " << centroidMisses << "); " << missed.size() << " of "
        << presets.size() << " presets miss\n";
    if (withUses)
        out << title << ", presets that use only what the preset model keeps: " << plainAgreeing << " of "
            << plainPresets << " agree; " << (plainPairs - plainMissing) << " of " << plainPairs
            << " note pairs agree\n";
    if (!missed.empty()) {
        out << "\nPresets that miss, worst first (the worst figure of each measure that misses):\n\n";
        for (const PresetSummary* p : missed) {
            char label[16];
            std::snprintf(label, sizeof label, "%03d:%03d", p->bank, p->program);
            out << "- " << label << " " << p->name << " (" << p->missing << " of " << p->compared << " pairs";
            if (withUses)
                out << "; uses " << usesOf(*p);
            out << "):";
            const char* separator = " ";
            // The worst level can still lie within its tolerance when the preset misses by another
            // measure; it is then left out. The separator changes only once something has been
            // printed.
            if (p->worstLevel && std::fabs(p->worstLevel->levelDb) > kLevelToleranceDb) {
                out << separator << "level " << number(p->worstLevel->levelDb, 2) << " dB, "
                    << where(*p->worstLevel, p->worstLevel->levelSeconds);
                separator = "; ";
            }
            if (p->worstPitch && std::fabs(p->worstPitch->pitchCents) > kPitchToleranceCents) {
                out << separator << "pitch " << number(p->worstPitch->pitchCents, 1) << " cents, "
                    << where(*p->worstPitch, p->worstPitch->pitchSeconds);
                separator = "; ";
            }
            if (p->worstCentroid && std::fabs(p->worstCentroid->centroidRatio - 1.0) > kCentroidTolerance)
                out << separator << "centroid " << number(100.0 * (p->worstCentroid->centroidRatio - 1.0), 0)
                    << " %, " << where(*p->worstCentroid, p->worstCentroid->centroidSeconds);
            out << "\n";
        }
    }
    // Counts presets, not pairs; the report command turns any value above zero into its own exit
    // status.
    return int(missed.size());
}

} // namespace wenola::fidelity
