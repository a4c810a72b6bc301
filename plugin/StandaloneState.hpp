// The standalone app's memory of its instance between runs: the three state texts the plug-in
// gives a host ("banki", "szuflady", "ustawienia"), kept in one file of the data folder,
// "stan.txt". The app restores it at start, looks for changes about once a second from its idle
// ticks and writes the file (atomically, beside and then renamed) when the texts changed, and
// once more at exit.
//
// The file: the line "wenola-sf2-stan 1", then per key the line "<key> <byte count>", the text's
// bytes and one LF. A file that does not read whole restores nothing.
#pragma once

#include "plugin/InstrumentCore.hpp"

#include <string>

namespace wenola {

constexpr const char* kStandaloneStateFile = "stan.txt";
constexpr const char* kBrokenStateSuffix = ".uszkodzony"; // the copy a broken file is kept as
constexpr int kStandaloneStateKeyCount = 3;

struct StandaloneStateTexts {
    std::string texts[kStandaloneStateKeyCount]; // in the order banki, szuflady, ustawienia
};

std::string formatStandaloneState(const StandaloneStateTexts& state);
// False with a reason (Polish, no final full stop) when the bytes are not a whole state file.
// present[k] tells whether the file holds text k; keys it holds but the app does not know are
// skipped.
bool parseStandaloneState(const std::string& bytes, StandaloneStateTexts& out, bool (&present)[kStandaloneStateKeyCount],
                          std::string* failure);

// The app's main thread (the instance's host thread) only.
class StandaloneState {
public:
    enum class Restored { Restored, FirstRun, Broken };

    StandaloneState(InstrumentCore& core, std::string path);

    // Restores the file's texts into the core, "banki" first. A missing file is a first run and
    // changes nothing; a broken one changes nothing, is kept beside as path + ".uszkodzony" and
    // gives its reason in failure.
    Restored restore(std::string* failure);

    // Writes the file when the core's texts differ from the last ones read or written. False when
    // a needed write failed (it is tried again at the next look).
    bool saveIfChanged();

    // Looks for changes when kSecondsBetweenLooks have passed since the last look (the first call
    // looks at once), so a knob being turned is written about once a second, whatever the
    // window's idle rate. nowSeconds: any steady clock. False when that look's write failed.
    bool idle(double nowSeconds);

    const std::string& path() const { return filePath; }

    static constexpr double kSecondsBetweenLooks = 1.0;

private:
    StandaloneStateTexts current() const;

    InstrumentCore& core;
    std::string filePath;
    std::string lastBytes; // the file as last read or written
    double lastLookSeconds = 0.0;
    bool looked = false;
};

} // namespace wenola
