// The editor's browser, drawers, sound panels, keyboards and information page end to end with
// real banks: our host opens the test bundle's editor on a private Xvfb server, plays real X
// input (XTest), processes audio between the steps and reports what came out, pictures and
// the state. The test bundle answers the bank dialog from WENOLA_PROBE_BANK_FILE; everything
// after the dialog is the user's path. Skipped with a reason when Xvfb, the bundle or the
// Debian banks are missing.
#include "WindowPicture.hpp"
#include "XvfbDisplay.hpp"
#include "common/Files.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
    int crossings = 0; // upward zero crossings of the left channel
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

    // environment: more "NAME='value' " settings for the host.
    Played play(const std::string& script, const std::string& dialogAnswer = "", const std::string& environment = "")
    {
        const std::string scriptPath = folder + "script.txt";
        std::ofstream(scriptPath) << script;
        std::string command = "LSAN_OPTIONS=detect_leaks=0 DISPLAY=" + display.displayName() + " XDG_DATA_HOME='" + folder
                              + "' " + environment;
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
            if (std::sscanf(line.c_str(), "audio %*d peak %f rms %f slope %f crossings %d", &a.peak, &a.rms, &a.slope,
                            &a.crossings)
                >= 3)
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

bool near(const Rgb& pixel, const Rgb& wanted, int tolerance = 24)
{
    return std::abs(pixel[0] - wanted[0]) + std::abs(pixel[1] - wanted[1]) + std::abs(pixel[2] - wanted[2]) <= tolerance;
}

// The edits the editor reported to the host, in order: "begin", "end", or "perform" for
// parameter 3 (the volume).
std::vector<std::string> volumeEdits(const std::string& output)
{
    std::vector<std::string> edits;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        char kind[16] = {};
        unsigned id = 0;
        if (std::sscanf(line.c_str(), "edit %15s %u", kind, &id) == 2 && id == 3)
            edits.push_back(kind);
    }
    return edits;
}

// Daily use with the mouse and keys: the sound list of FluidR3 (189 presets) follows its thumb
// to the last preset and the list keys move the selection; a 40-letter set name keeps its caret
// in the field; the volume knob's drag and a run of wheel notches reach the host as gestures,
// and the host's automation of the volume turns the knob.
TEST_F(EditorPlayTest, LongListsTheNameFieldAndVolumeGestures)
{
    std::ofstream(dataFile("banki.txt")) << kLargeBank << "\n";
    const Rgb thumb{185, 211, 245}, selected{44, 74, 120};
    std::string script = "ticks 3\nshot " + folder + "top.ppm\n";
    script += "drag 801u 222u 801u 470u 8\nticks 2\nshot " + folder + "thumb.ppm\n";
    script += "move 700u 300u\nkey Home down\nkey Home up\nkey Down down\nkey Down up\nticks 2\nshot " + folder
              + "down.ppm\n";
    script += "key End down\nkey End up\nticks 2\nshot " + folder + "end.ppm\n";
    script += std::string("click ") + kNameField + "\n";
    for (int i = 0; i < 40; ++i)
        script += "key w down\nkey w up\n";
    for (int i = 0; i < 10; ++i)
        script += "ticks 3\nshot " + folder + "name" + std::to_string(i) + ".ppm\n";
    script += "key Escape down\nkey Escape up\n";
    script += "drag 1090u 664u 1090u 600u 6\n";                                // a drag gesture
    script += "move 1090u 664u\npress 4\nrelease 4\npress 4\nrelease 4\npress 4\nrelease 4\nticks 12\n"; // wheel
    script += "shot " + folder + "volume-before.ppm\nautomate 3 0.05\nticks 3\nshot " + folder + "volume-after.ppm\n";
    const Played run = play(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const Picture top = shot("top"), dragged = shot("thumb");
    ASSERT_GT(top.width, 0);
    EXPECT_TRUE(near(top.atUnits(801.5f, 220), thumb)) << "the thumb starts at the top";
    EXPECT_TRUE(near(dragged.atUnits(801.5f, 416), thumb)) << "dragged to the bottom of the track";
    EXPECT_FALSE(near(dragged.atUnits(801.5f, 220), thumb));
    EXPECT_TRUE(near(shot("down").atUnits(795, 212 + 19 + 9.5f), selected)) << "Down selects the second preset";
    EXPECT_TRUE(near(shot("end").atUnits(795, 212 + 19 * 10 + 9.5f), selected))
        << "End selects the last preset, shown in the list's last full row";

    // The caret: full height at the field's right end (lower-case letters stay below its top).
    int caretShown = 0;
    for (int i = 0; i < 10; ++i) {
        const Picture name = shot("name" + std::to_string(i));
        for (float x : {764.5f, 765.5f, 766.5f}) {
            const Rgb p = name.atUnits(x, 456.5f);
            caretShown += p[0] > 100 && p[1] > 100 && p[2] > 100 ? 1 : 0;
        }
    }
    EXPECT_GT(caretShown, 0) << "the caret blinks inside the field";

    const std::vector<std::string> edits = volumeEdits(run.output);
    ASSERT_GE(edits.size(), 4u) << run.output;
    EXPECT_EQ(edits.front(), "begin");
    size_t drag = 1;
    while (drag < edits.size() && edits[drag] == "perform")
        ++drag;
    ASSERT_LT(drag, edits.size()) << run.output;
    EXPECT_GT(drag, 1u) << "the drag changed the volume";
    EXPECT_EQ(edits[drag], "end");
    const std::vector<std::string> wheel(edits.begin() + long(drag) + 1, edits.end());
    EXPECT_EQ(wheel, (std::vector<std::string>{"begin", "perform", "perform", "perform", "end"})) << run.output;

    EXPECT_GT(changedPixels(shot("volume-before"), shot("volume-after"), 1058, 632, 1122, 696), 20)
        << "the host's automation turns the knob";
}

// Where a desktop portal runs, "WCZYTAJ SF2" asks it for the file: a stand-in portal on a
// private session bus records the request, which names the editor's window as its parent, is
// titled, is filtered to SoundFont banks in either case and opens in the home folder the first
// time; it picks TimGM6mb a moment later, which the editor loads and whose folder becomes the
// next start folder.
TEST_F(EditorPlayTest, TheDesktopPortalIsAskedForTheBank)
{
    if (!exists("/usr/bin/dbus-daemon") || std::system("/usr/bin/python3 -c 'import dbus, gi' 2>/dev/null") != 0)
        GTEST_SKIP() << "no dbus-daemon or no python3-dbus and python3-gi";
    std::string bus;
    ASSERT_EQ(runCaptured("dbus-daemon --session --fork --print-address=1 --print-pid=1", bus), 0) << bus;
    std::istringstream busLines(bus);
    std::string address, busPid, portalPid;
    busLines >> address >> busPid;
    const std::string record = folder + "portal.txt", ready = folder + "portal-ready";
    runCaptured("DBUS_SESSION_BUS_ADDRESS='" + address + "' /usr/bin/python3 '" WENOLA_FAKE_PORTAL "' '" + record + "' '"
                    + kSmallBank + "' '" + ready + "' >/dev/null 2>&1 & echo $!",
                portalPid);
    for (int wait = 0; wait < 100 && !exists(ready); ++wait)
        ::usleep(50000);
    const std::string home = folder + "home/";
    ::mkdir(home.c_str(), 0755);
    const Played run = play("ticks 3\nclick " + std::string(kLoadButton) + "\nticks 5\nwait 1000\nticks 5\n", "",
                            "DBUS_SESSION_BUS_ADDRESS='" + address + "' HOME='" + home + "' ");
    std::string ignored;
    portalPid.erase(portalPid.find_last_not_of(" \n") + 1);
    runCaptured("kill " + portalPid + " " + busPid, ignored);
    ASSERT_TRUE(exists(ready)) << "the stand-in portal did not start";
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string request = readWholeFile(record);
    EXPECT_EQ(std::count(request.begin(), request.end(), '\n'), 1) << request;
    EXPECT_NE(request.find("\"parent\": \"x11:"), std::string::npos) << request;
    EXPECT_NE(request.find("\"title\": \"Wczytaj bank SF2\""), std::string::npos) << request;
    EXPECT_NE(request.find("\"filters\": [[\"Banki SoundFont (*.sf2, *.sf3)\", [[0, \"*.[sS][fF]?\"]]]]"), std::string::npos)
        << request;
    EXPECT_NE(request.find("\"current_folder\": \"" + home + "\""), std::string::npos) << request;
    EXPECT_EQ(readWholeFile(dataFile("banki.txt")), kSmallBank + "\n") << run.output;
    EXPECT_EQ(readWholeFile(dataFile("ostatni-folder.txt")), "/usr/share/sounds/sf2/\n");
}

// The host's windows come and go while the tests look at them: a window gone between two looks
// is an error the tests ignore (the default handler would end the test process).
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// The fallback dialog's top-level window on the server, when it is mapped; else 0.
Window mappedFallbackDialog(Display* x, XWindowAttributes& attributes)
{
    Window root = DefaultRootWindow(x), parent = 0, *children = nullptr, found = 0;
    unsigned count = 0;
    if (XQueryTree(x, root, &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned c = 0; c < count && found == 0; ++c) {
        char* name = nullptr;
        if (XFetchName(x, children[c], &name) != 0 && name != nullptr) {
            if (std::string(name) == "Wczytaj bank SF2" && XGetWindowAttributes(x, children[c], &attributes) != 0
                && attributes.map_state == IsViewable)
                found = children[c];
            XFree(name);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// The host's environment without a portal: no session bus at all.
std::string withoutAPortal(const std::string& folder)
{
    return "DBUS_SESSION_BUS_ADDRESS='unix:path=" + folder + "no-bus' HOME='" + folder + "' ";
}

// Where no portal answers, the framework's own dialog opens instead, titled, over the middle of
// the editor rather than at the screen's corner. The test watches the server's top-level windows
// while the host waits: every time the dialog is seen mapped it stands over the middle, so it
// never shows elsewhere first and jumps.
TEST_F(EditorPlayTest, WithoutAPortalTheFallbackDialogOpensOverTheEditor)
{
    Display* const x = XOpenDisplay(display.displayName().c_str());
    ASSERT_NE(x, nullptr);
    XSetErrorHandler(ignoreXErrors);
    Played run;
    std::thread host([&] {
        run = play("ticks 3\nclick " + std::string(kLoadButton) + "\nticks 4\nwait 4000\nticks 2\n", "",
                   withoutAPortal(folder));
    });
    std::vector<XWindowAttributes> mapped; // the dialog's geometry at each look while mapped
    for (int poll = 0; poll < 160 && mapped.size() < 10; ++poll) {
        ::usleep(20000);
        XWindowAttributes dialog {};
        if (mappedFallbackDialog(x, dialog) != 0)
            mapped.push_back(dialog);
    }
    host.join();
    XCloseDisplay(x);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_FALSE(mapped.empty()) << "no window titled \"Wczytaj bank SF2\" was mapped";
    // The host's window, and the editor in it, stand at the screen's top left, 900 x 660.
    for (const XWindowAttributes& dialog : mapped) {
        EXPECT_NEAR(dialog.x + dialog.width / 2.0, 450.0, 2.0) << dialog.x << " " << dialog.width;
        EXPECT_NEAR(dialog.y + dialog.height / 2.0, 330.0, 2.0) << dialog.y << " " << dialog.height;
    }
}

// The fallback dialog is modal: while it is open, a key and a click on the editor do nothing
// there (no note, no information page) and hand the dialog the keyboard focus; the dialog is
// marked for window managers as the editor's modal dialog. Escape into the dialog closes it,
// and the same key and click work again.
TEST_F(EditorPlayTest, WhileTheFallbackDialogIsOpenTheEditorTakesNoInput)
{
    std::ofstream(dataFile("banki.txt")) << kSmallBank << "\n";
    const char* const informationButton = "1138u 28u"; // above the dialog
    std::string script = "ticks 3\n";
    // Piano in drawer 1; the audio runs until the audition's reverb (its zones' own send) is over.
    script += std::string("drag ") + kFirstPreset + " " + drawerCard(0) + " 6\naudio 192000\n";
    script += std::string("click ") + kLoadButton + "\nticks 4\nwait 300\n"; // the pointer stays on the editor
    script += "key z down\naudio 4800\nkey z up\naudio 96000\nshot " + folder + "open.ppm\n";
    script += std::string("click ") + informationButton + "\nticks 30\nshot " + folder + "modal.ppm\n";
    script += "key Escape down\nkey Escape up\nticks 4\nwait 300\n";
    script += "key z down\naudio 4800\nkey z up\naudio 96000\n";
    script += std::string("click ") + informationButton + "\nticks 30\nshot " + folder + "free.ppm\n";
    Display* const x = XOpenDisplay(display.displayName().c_str());
    ASSERT_NE(x, nullptr);
    XSetErrorHandler(ignoreXErrors);
    Played run;
    std::atomic<bool> hostDone {false};
    std::thread host([&] {
        run = play(script, "", withoutAPortal(folder));
        hostDone = true;
    });
    Window dialog = 0;
    XWindowAttributes attributes {};
    for (int poll = 0; poll < 600 && dialog == 0 && !hostDone; ++poll) {
        ::usleep(20000);
        dialog = mappedFallbackDialog(x, attributes);
    }
    Window transientFor = 0;
    std::vector<std::string> states, types;
    const auto atomNames = [&](const char* property) {
        std::vector<std::string> names;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, dialog, XInternAtom(x, property, False), 0, 64, False, XA_ATOM, &type, &format,
                               &count, &after, &data)
                == Success
            && data != nullptr) {
            for (unsigned long i = 0; i < count && format == 32; ++i)
                if (char* name = XGetAtomName(x, reinterpret_cast<Atom*>(data)[i])) {
                    names.push_back(name);
                    XFree(name);
                }
            XFree(data);
        }
        return names;
    };
    if (dialog != 0) {
        XGetTransientForHint(x, dialog, &transientFor);
        states = atomNames("_NET_WM_STATE");
        types = atomNames("_NET_WM_WINDOW_TYPE");
    }
    bool dialogFocused = false; // seen holding the keyboard focus while the host runs
    while (dialog != 0 && !dialogFocused && !hostDone) {
        ::usleep(20000);
        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus(x, &focus, &revertTo);
        dialogFocused = focus == dialog;
    }
    host.join();
    XCloseDisplay(x);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_NE(dialog, 0u) << "the dialog was not seen";
    EXPECT_NE(transientFor, 0u) << "the dialog belongs to the editor's window";
    EXPECT_EQ(states, std::vector<std::string> {"_NET_WM_STATE_MODAL"});
    EXPECT_EQ(types, std::vector<std::string> {"_NET_WM_WINDOW_TYPE_DIALOG"});

    ASSERT_EQ(run.audio.size(), 5u) << run.output;
    EXPECT_LT(run.audio[1].peak, 1e-6f) << "a key on the editor is not played while the dialog is open";
    EXPECT_GT(run.audio[3].peak, kHeard) << "the same key plays once the dialog is closed";
    EXPECT_TRUE(dialogFocused) << "the key handed the dialog the focus";
    const Picture open = shot("open"), modal = shot("modal"), free = shot("free");
    ASSERT_GT(modal.width, 0);
    // The information page's title stands above the dialog.
    EXPECT_EQ(changedPixels(open, modal, 80, 100, 600, 180), 0) << "a click on the editor opens nothing";
    EXPECT_GT(changedPixels(modal, free, 80, 100, 600, 180), 2000) << "the information page opens afterwards";
}

TEST_F(EditorPlayTest, KeyboardsPanelsAndTheInformationPage)
{
    std::ofstream(dataFile("banki.txt")) << kSmallBank << "\n";
    std::string script = "ticks 3\n";
    script += std::string("drag ") + kFirstPreset + " " + drawerCard(0) + " 6\naudio 96000\n"; // piano in drawer 1
    // The on-screen key: heard, and shown pressed in the next picture.
    // The keys are pictured as the instance holds them after the audio ran; the waits let the
    // editor's frame pacing, spent on the input's own frames, take another frame.
    script += std::string("move ") + kMiddleC + "\npress\naudio 4800\nwait 60\nticks 4\nshot " + folder + "held.ppm\n";
    script += "release\naudio 96000\nwait 60\nticks 4\nshot " + folder + "free.ppm\n";
    // "z s x" on the computer keyboard.
    script += "key z down\nkey s down\nkey x down\naudio 4800\nwait 60\nticks 4\nshot " + folder + "zsx.ppm\n";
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

// The pitch wheel dragged with the mouse while the computer keyboard holds a note of a looped
// sine: the marker goes up, the note sounds two semitones higher, and letting go springs both
// back. The modulation wheel, dragged up and let go, keeps its place.
TEST_F(EditorPlayTest, WheelsBendAndModulateWhatPlays)
{
    const std::string sineBank = folder + "sine.sf2";
    writeFileBytes(sineBank, writeSf2(sineWaveBank()));
    std::ofstream(dataFile("banki.txt")) << sineBank << "\n";
    const char* const pitchMarkerAtRest = "36u 827u";
    std::string script = "ticks 3\nclick 930u 190u\n"; // the Aura off: only the note itself is heard
    script += std::string("drag ") + kFirstPreset + " " + drawerCard(0) + " 6\naudio 96000\n";
    script += "key q down\naudio 24000\naudio 24000\n"; // key 60 unbent: audio 1, 2
    script += std::string("move ") + pitchMarkerAtRest + "\npress\nmove 36u 815u\nmove 36u 700u\n";
    // The markers follow the instance's values, which a tick finds after the audio ran; the
    // waits let the editor's frame pacing, spent on the drag's own frames, take another frame.
    script += "audio 4800\naudio 24000\nwait 60\nticks 4\nshot " + folder + "bent.ppm\n"; // audio 3, 4
    script += "release\naudio 4800\naudio 24000\nwait 60\nticks 4\nshot " + folder + "back.ppm\n"; // audio 5, 6
    script += "drag 66u 853u 66u 827u 4\naudio 512\nwait 60\nticks 4\nshot " + folder + "modulated.ppm\nkey q up\n";
    const Played run = play(script);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.audio.size(), 8u) << run.output;
    ASSERT_GT(run.audio[2].crossings, 100) << run.output;
    const double semitone = std::exp2(1.0 / 12.0);
    const double bent = double(run.audio[4].crossings) / run.audio[2].crossings;
    const double back = double(run.audio[6].crossings) / run.audio[2].crossings;
    EXPECT_NEAR(bent, semitone * semitone, 0.015) << "two semitones up while the wheel is at the top";
    EXPECT_NEAR(back, 1.0, 0.015) << "the wheel springs back";

    // The markers (217, 226, 242) on the dark wheels.
    const Picture bentShot = shot("bent"), backShot = shot("back"), modulated = shot("modulated");
    ASSERT_GT(bentShot.width, 0);
    const auto light = [](const Picture& p, float x, float y) { return p.atUnits(x, y)[0] > 180; };
    EXPECT_TRUE(light(bentShot, 36, 801) && !light(bentShot, 36, 827)) << "the pitch marker at the top";
    EXPECT_TRUE(light(backShot, 36, 827) && !light(backShot, 36, 801)) << "the pitch marker back in the middle";
    EXPECT_TRUE(light(modulated, 66, 827) && !light(modulated, 66, 853)) << "the modulation marker halfway up";
}

} // namespace
} // namespace wenola::test
