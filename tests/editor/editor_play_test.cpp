// The editor's browser, drawers, sound panels, keyboards and information page end to end with
// real banks: our host opens the test bundle's editor on a private Xvfb server, plays real X
// input (XTest), processes audio between the steps and reports what came out, pictures and
// the state. The test bundle answers the bank dialog from WENOLA_PROBE_BANK_FILE; everything
// after the dialog is the user's path. Skipped with a reason when Xvfb, the bundle or the
// Debian banks are missing.
#include "WindowPicture.hpp"
#include "XvfbDisplay.hpp"
#include "common/Files.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

// Mesa's GL libraries leave a few allocations behind at exit and are unloaded before the leak
// check could name them: in sanitizer builds leak checking is off for this test and the host it
// starts; the address and undefined-behaviour checks stay on.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace wenola::test {
namespace {

const std::string kSmallBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
const std::string kLargeBank = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr float kHeard = 0.01f; // a peak above this is sound, not rounding

struct Audio {
    float peak = 0, rms = 0, slope = 0;
};

struct Played {
    int exitCode = -1;
    std::string output;
    std::vector<Audio> audio;   // every "audio" step in order
    std::vector<std::string> drawers; // the state's four "szuflady" lines
};

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}


// Pixels that differ between two pictures inside a canvas rectangle.
int changedPixels(const Picture& a, const Picture& b, float x0, float y0, float x1, float y1)
{
    int changed = 0;
    for (float y = y0; y < y1; y += 1.0f)
        for (float x = x0; x < x1; x += 1.0f) {
            const Rgb p = a.atUnits(x, y), q = b.atUnits(x, y);
            changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 30 ? 1 : 0;
        }
    return changed;
}

class EditorPlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!exists(WENOLA_PROBE_BUNDLE))
            GTEST_SKIP() << "no test bundle at " << WENOLA_PROBE_BUNDLE;
        if (!exists(kSmallBank) || !exists(kLargeBank))
            GTEST_SKIP() << "Debian's General MIDI banks are not installed";
        if (!display.ok())
            GTEST_SKIP() << display.failure();
        ::mkdir((folder + "Wenola SF2").c_str(), 0755);
    }

    std::string dataFile(const char* name) const { return folder + "Wenola SF2/" + name; }

    Played play(const std::string& script, const std::string& dialogAnswer = "")
    {
        const std::string scriptPath = folder + "script.txt";
        std::ofstream(scriptPath) << script;
        std::string command = "LSAN_OPTIONS=detect_leaks=0 DISPLAY=" + display.displayName() + " XDG_DATA_HOME='" + folder + "' ";
        if (!dialogAnswer.empty())
            command += "WENOLA_PROBE_BANK_FILE='" + dialogAnswer + "' ";
        command += std::string("'") + WENOLA_VST3HOST_TOOL + "' editor-play '" + WENOLA_PROBE_BUNDLE + "' '" + scriptPath
            + "' 2>&1";
        Played run;
        run.exitCode = runCaptured(command, run.output);
        std::istringstream lines(run.output);
        int drawerLines = -1;
        for (std::string line; std::getline(lines, line);) {
            Audio a;
            if (std::sscanf(line.c_str(), "audio %*d peak %f rms %f slope %f", &a.peak, &a.rms, &a.slope) == 3)
                run.audio.push_back(a);
            if (drawerLines >= 0 && drawerLines < 4) {
                // The framework writes the text with its line breaks escaped.
                for (size_t at = 0, next; drawerLines < 4; at = next + 2, ++drawerLines) {
                    next = line.find("\\n", at);
                    if (next == std::string::npos)
                        break;
                    run.drawers.push_back(line.substr(at, next - at));
                }
            }
            if (line == "szuflady")
                drawerLines = 0;
        }
        return run;
    }

    Picture shot(const std::string& name) { return loadPpm(folder + name + ".ppm"); }

    XvfbDisplay display;
    std::string folder = makeTempFolder();
};

// Canvas positions the scripts use.
const char* const kLoadButton = "790u 28u";
const char* const kFirstPreset = "650u 221u";
const char* const kSecondPreset = "650u 240u";
const char* const kMySetsRow = "450u 221u";
const char* const kNameField = "700u 460u";
const char* const kMiddleC = "528u 850u"; // white key 60, low on the key
std::string drawerCard(int d) { return std::to_string(190 + 235 * d) + "u 650u"; }

TEST_F(EditorPlayTest, BankFromTheDialogAuditionDragAndASavedSetInAFreshInstance)
{
    std::ofstream(dataFile("banki.txt")) << kLargeBank << "\n";
    std::string script = "ticks 3\naudio 4800\n";
    script += std::string("click ") + kLoadButton + "\nticks 2\n";             // TimGM6mb from the dialog: row 2
    script += std::string("click ") + kFirstPreset + "\naudio 24000\n";        // audition
    script += "audio 96000\n";                                                 // let it end
    for (int d = 0; d < 4; ++d)
        script += std::string("drag ") + (d % 2 ? kSecondPreset : kFirstPreset) + " " + drawerCard(d) + " 6\n";
    script += "audio 96000\n";
    script += std::string("move ") + kMiddleC + "\npress\naudio 9600\nrelease\n"; // a note from the drawers
    script += std::string("click ") + kNameField + "\nticks 4\n"; // the field takes the keyboard focus
    for (const char* key : {"m", "o", "j", "Return"})
        script += std::string("key ") + key + " down\nkey " + key + " up\n";
    script += "ticks 2\n";
    const Played first = play(script, kSmallBank);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    ASSERT_EQ(first.audio.size(), 5u) << first.output;
    EXPECT_LT(first.audio[0].peak, 1e-6f) << "silence before anything is played";
    EXPECT_GT(first.audio[1].peak, kHeard) << "the clicked preset is heard";
    EXPECT_GT(first.audio[4].peak, kHeard) << "a key plays the filled drawers";
    EXPECT_EQ(readWholeFile(dataFile("banki.txt")), kLargeBank + "\n" + kSmallBank + "\n");
    ASSERT_EQ(first.drawers.size(), 4u) << first.output;
    EXPECT_EQ(first.drawers[1], kSmallBank + "|0|1") << "drawer 2 took the dragged second preset";
    EXPECT_EQ(first.drawers[0], kSmallBank + "|0|0");
    const std::string sets = readWholeFile(dataFile("moje-barwy.txt"));
    EXPECT_EQ(sets.rfind("moj\t", 0), 0u) << sets;

    // A fresh instance: "Moje barwy", then a double-click on the set restores the four drawers.
    const Played second =
        play(std::string("ticks 3\nclick ") + kMySetsRow + "\ndoubleclick " + kFirstPreset + "\nticks 2\n");
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_EQ(second.drawers, first.drawers) << second.output;
}

TEST_F(EditorPlayTest, KeyboardsPanelsAndTheInformationPage)
{
    std::ofstream(dataFile("banki.txt")) << kSmallBank << "\n";
    std::string script = "ticks 3\n";
    script += std::string("drag ") + kFirstPreset + " " + drawerCard(0) + " 6\naudio 96000\n"; // piano in drawer 1
    // The on-screen key: heard, and shown pressed in the next picture.
    script += std::string("move ") + kMiddleC + "\npress\naudio 4800\nticks 2\nshot " + folder + "held.ppm\n";
    script += "release\naudio 96000\nticks 2\nshot " + folder + "free.ppm\n";
    // "z s x" on the computer keyboard.
    script += "key z down\nkey s down\nkey x down\naudio 4800\nticks 2\nshot " + folder + "zsx.ppm\n";
    script += "key z up\nkey s up\nkey x up\naudio 96000\n";
    // Brightness: a held note, bright, then the knob dragged down (the drawer's treble falls).
    // The note is held by the computer keyboard while the mouse turns the knob; the same note
    // first without the knob shows how far the note's own decay takes its treble.
    script += "key c down\naudio 4800\naudio 9600\naudio 9600\naudio 9600\nkey c up\naudio 96000\n";
    script += "key c down\naudio 4800\naudio 9600\n";
    script += "shot " + folder + "before-knob.ppm\n";
    script += "drag 198u 180u 198u 400u 10\naudio 9600\naudio 9600\nshot " + folder + "after-knob.ppm\nkey c up\n";
    script += "audio 96000\n";
    // The Aura: off, a short note and its tail; on with the widest room, the same note.
    script += "click 930u 190u\n"; // the Aura off (it starts on)
    script += std::string("move ") + kMiddleC + "\npress\naudio 2400\nrelease\naudio 48000\naudio 24000\n";
    script += "audio 96000\nclick 930u 190u\ndrag 1000u 330u 1000u 150u 8\n"; // on, space up to the widest room
    script += std::string("move ") + kMiddleC + "\npress\naudio 2400\nrelease\naudio 48000\naudio 24000\n";
    // The information page, twice, some ticks apart.
    script += "click 1138u 28u\nticks 30\nshot " + folder + "info1.ppm\nticks 10\nshot " + folder + "info2.ppm\n";
    const Played run = play(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.audio.size(), 22u) << run.output;

    EXPECT_GT(run.audio[1].peak, kHeard) << "the clicked key is heard";
    const Picture held = shot("held"), free = shot("free"), zsx = shot("zsx");
    ASSERT_GT(held.width, 0);
    // White key 60 low down: pressed (203, 221, 250) against free (236, 241, 250).
    EXPECT_LT(held.atUnits(528, 860)[0], 220) << "shown pressed";
    EXPECT_GT(free.atUnits(528, 860)[0], 225) << "shown free again";
    EXPECT_GT(run.audio[3].peak, kHeard) << "z s x are heard";
    // Keys 48 (white), 49 (black) and 50 (white) pressed; 52 not.
    EXPECT_LT(zsx.atUnits(86 + 7 * 30.5f + 15, 860)[0], 220) << "48";
    EXPECT_LT(zsx.atUnits(86 + 8 * 30.5f + 15, 860)[0], 220) << "50";
    EXPECT_GT(zsx.atUnits(86 + 9 * 30.5f + 15, 860)[0], 225) << "52 not pressed";

    // Brightness dragged down to 0: the drawer's low-pass closes and the treble (the first
    // difference) falls far more than the note's own decay takes it over the same time.
    const float decay = run.audio[8].slope / run.audio[6].slope;
    const float dulled = run.audio[13].slope / run.audio[11].slope;
    EXPECT_LT(dulled, 0.75f * decay) << "the spectrum moves down: " << decay << " " << dulled;
    EXPECT_GT(changedPixels(shot("before-knob"), shot("after-knob"), 16, 750, 700, 776), 50)
        << "the status line shows the knob's description";

    // The tail a second after the note: dry with the Aura off, the room's with it on.
    const float dryTail = run.audio[17].peak, roomTail = run.audio[21].peak;
    EXPECT_GT(roomTail, 4 * dryTail + 1e-4f) << "the room rings on: " << dryTail << " vs " << roomTail;

    // The information page: title, text and fan are drawn, and the fan turns.
    const Picture info1 = shot("info1"), info2 = shot("info2");
    ASSERT_GT(info1.width, 0);
    EXPECT_GT(changedPixels(info1, shot("free"), 80, 100, 600, 180), 2000) << "the title";
    EXPECT_GT(changedPixels(info1, info2, 865, 385, 1105, 625), 200) << "the fan turned";
    EXPECT_EQ(changedPixels(info1, info2, 80, 220, 700, 420), 0) << "the text stands still";
}

} // namespace
} // namespace wenola::test
