// The standalone app as a user runs it: the built binary started on a private Xvfb server with
// SDL2's dummy audio driver (no sound card, no JACK server) and its own data folder. What it
// shows is read from the screen: the window, the on-screen keyboard's pressed key and the output
// meter, which only lights when sound comes out of the instrument. Notes arrive through the ALSA
// sequencer (aplaymidi into the app's port; skipped where the machine has no /dev/snd/seq) and
// from the computer keyboard (XTest), and the state is followed across a restart.
#include "WindowPicture.hpp"
#include "XvfbDisplay.hpp"
#include "common/Files.hpp"
#include "plugin/StandaloneState.hpp"
#include "support/Sf2Writer.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// After the test framework, whose templates use names that Xlib defines as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// Mesa's GL libraries leave a few allocations behind at exit: in sanitizer builds leak checking is
// off for this test and the app it starts; the address and undefined-behaviour checks stay on.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace wenola::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 60s; // a loaded machine with a software GL takes its time
constexpr auto kSoundTimeout = 10s;
constexpr int kWindowWidth = 900;   // the editor's size at 96 DPI
constexpr int kWindowHeight = 660;
constexpr const char* kFailurePicture = WENOLA_BUILD_DIR "/standalone-app-test-failure.ppm";

// Canvas positions and colours of the editor (1200 units across the window).
constexpr float kMeterLamp[2] = {1080, 620};   // the left meter's quietest lamp (-32 dB)
constexpr float kMiddleC[2] = {528, 860};      // white key 60, low on the key
constexpr float kAuraSwitch[2] = {930, 190};   // the Aura's on/off switch
constexpr float kAuraLamp[2] = {940, 160};     // its lamp, green while the Aura is on
constexpr float kHeaderBar[2] = {170, 10};      // the header bar, dark grey
constexpr float kAuraPanel[2] = {900, 140};    // the Aura panel's blue
bool meterLit(const Picture& p) { return p.atUnits(kMeterLamp[0], kMeterLamp[1])[1] > 150; }
bool middleCPressed(const Picture& p) { return p.atUnits(kMiddleC[0], kMiddleC[1])[0] < 220; }
bool auraOn(const Picture& p) { return p.atUnits(kAuraLamp[0], kAuraLamp[1])[1] > 200; }

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool waitFor(std::chrono::milliseconds timeout, const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

// One run of the app: started at construction, asked to quit (SIGTERM, as a desktop session
// does) by stop() or the destructor.
class App {
public:
    App(const std::string& displayName, const std::string& dataHome, const std::string& logPath) : log(logPath)
    {
        pid = ::fork();
        if (pid == 0) {
            const int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::setenv("DISPLAY", displayName.c_str(), 1);
            ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            ::setenv("SDL_AUDIODRIVER", "dummy", 1);
            ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
            ::execl(WENOLA_STANDALONE_APP, WENOLA_STANDALONE_APP, static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~App() { stop(); }

    // The exit code, or -1 when it did not end by itself within the timeout (it is killed then)
    // or ended by a signal.
    int stop()
    {
        if (running()) {
            ::kill(pid, SIGTERM);
            if (!waitFor(30s, [&] { return !running(); })) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                ended = true;
                status = -1;
            }
        }
        return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // False once the app has ended (its status is then kept for stop).
    bool running()
    {
        if (pid <= 0 || ended)
            return false;
        ended = ::waitpid(pid, &status, WNOHANG) == pid;
        return !ended;
    }

    std::string output() const { return readWholeFile(log); }

private:
    pid_t pid = -1;
    bool ended = false;
    int status = -1;
    std::string log;
};

// The test's own connection to the display: finds the app's window, pictures it, and plays
// pointer and key input into it through XTest.
class Screen {
public:
    explicit Screen(const std::string& displayName) : display(XOpenDisplay(displayName.c_str())) {}
    ~Screen()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    bool ok() const { return display != nullptr; }

    // The editor's top-level window once it is shown.
    bool findWindow()
    {
        Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &root, &parent, &children, &count) == 0)
            return false;
        for (unsigned i = 0; i < count && window == 0; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable
                && a.width == kWindowWidth && a.height == kWindowHeight) {
                window = children[i];
                left = a.x;
                top = a.y;
            }
        }
        if (children != nullptr)
            XFree(children);
        return window != 0;
    }

    Picture picture()
    {
        Picture p;
        XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, kWindowWidth, kWindowHeight,
                                  AllPlanes, ZPixmap);
        if (image == nullptr)
            return p;
        p.width = kWindowWidth;
        p.height = kWindowHeight;
        p.rgb.reserve(size_t(kWindowWidth) * kWindowHeight * 3);
        for (int y = 0; y < kWindowHeight; ++y)
            for (int x = 0; x < kWindowWidth; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                p.rgb.push_back(uint8_t(pixel >> 16));
                p.rgb.push_back(uint8_t(pixel >> 8));
                p.rgb.push_back(uint8_t(pixel));
            }
        XDestroyImage(image);
        return p;
    }

    // Waits until a picture of the window answers the question with true. When it never does, the
    // last picture taken is left in the build folder (kFailurePicture) for a look.
    bool waitForPicture(std::chrono::milliseconds timeout, const std::function<bool(const Picture&)>& wanted)
    {
        Picture last;
        const bool seen = waitFor(timeout, [&] {
            last = picture();
            return wanted(last);
        });
        if (!seen) {
            std::ofstream out(kFailurePicture, std::ios::binary);
            out << "P6\n" << last.width << " " << last.height << "\n255\n";
            out.write(reinterpret_cast<const char*>(last.rgb.data()), std::streamsize(last.rgb.size()));
        }
        return seen;
    }


    void moveTo(const float (&canvas)[2])
    {
        const float scale = float(kWindowWidth) / 1200.0f;
        XTestFakeMotionEvent(display, -1, left + int(canvas[0] * scale), top + int(canvas[1] * scale), CurrentTime);
        XSync(display, False);
    }
    void click(const float (&canvas)[2])
    {
        moveTo(canvas);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    void key(KeySym symbol, bool down)
    {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, symbol), down, CurrentTime);
        XSync(display, False);
    }

private:
    Display* display = nullptr;
    Window window = 0;
    int left = 0, top = 0;
};

// A MIDI file of one note: key 60 at velocity 100, held for two seconds (120 beats a minute).
std::string oneNoteMidiFile(const std::string& path)
{
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 13,
                                   0x00, 0x90, 60, 100,          // note on at once
                                   0x83, 0x00, 0x80, 60, 64,     // off after 384 ticks
                                   0x00, 0xFF, 0x2F, 0x00};      // end of track
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    return path;
}

class StandaloneAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!exists(WENOLA_STANDALONE_APP))
            GTEST_SKIP() << "no standalone app at " << WENOLA_STANDALONE_APP;
        if (!display.ok())
            GTEST_SKIP() << display.failure();
        ::mkdir(dataFolderPath().c_str(), 0755);
        bankPath = folder + "fala.sf2";
        writeFileBytes(bankPath, writeSf2(squareWaveBank(2)));
    }

    std::string dataFolderPath() const { return folder + "Wenola SF2/"; }
    std::string stateFile() const { return dataFolderPath() + kStandaloneStateFile; }

    // A state file whose first drawer holds the test bank's first preset; the settings are left
    // at their defaults.
    void writeState()
    {
        StandaloneStateTexts state;
        state.texts[0] = bankPath + "\n";
        state.texts[1] = bankPath + "|0|0\n\n\n\n";
        std::ofstream(stateFile(), std::ios::binary) << formatStandaloneState(state);
    }

    // Starts the app and waits for its window, seen through the test's own screen connection;
    // null (and a failure) when either does not come.
    std::unique_ptr<App> start(Screen& screen, const std::string& logName)
    {
        if (!screen.ok()) {
            ADD_FAILURE() << "no connection to " << display.displayName();
            return nullptr;
        }
        auto app = std::make_unique<App>(display.displayName(), folder, folder + logName);
        const bool shown = waitFor(kStartTimeout, [&] { return screen.findWindow() || !app->running(); });
        if (!shown || !app->running()) {
            app->stop();
            ADD_FAILURE() << "the window did not open:\n" << app->output();
            return nullptr;
        }
        return app;
    }

    std::string savedTexts(int key) const
    {
        StandaloneStateTexts state;
        bool present[kStandaloneStateKeyCount] = {};
        parseStandaloneState(readWholeFile(stateFile()), state, present, nullptr);
        return state.texts[key];
    }

    XvfbDisplay display;
    std::string folder = makeTempFolder();
    std::string bankPath;
};

TEST_F(StandaloneAppTest, TheWindowShowsAndAKeyOfTheComputerKeyboardSounds)
{
    writeState();
    Screen screen(display.displayName());
    auto app = start(screen, "app.log");
    ASSERT_NE(app, nullptr);

    // The editor is drawn: the grey header bar, the blue panels, the free middle C, a dark meter.
    ASSERT_TRUE(screen.waitForPicture(kSoundTimeout, [](const Picture& p) {
        const Rgb header = p.atUnits(kHeaderBar[0], kHeaderBar[1]), panel = p.atUnits(kAuraPanel[0], kAuraPanel[1]);
        return header[0] < 70 && header[2] < 80 && panel[0] < 60 && panel[2] > 180 && !middleCPressed(p)
            && !meterLit(p);
    })) << app->output();

    // "z" plays the computer keyboard's lowest C; the pointer over the window gives it the keys.
    screen.moveTo(kMiddleC);
    screen.key(XK_z, true);
    EXPECT_TRUE(screen.waitForPicture(kSoundTimeout, meterLit)) << "the meter shows the note's sound";
    screen.key(XK_z, false);
    EXPECT_EQ(app->stop(), 0) << app->output();
}

TEST_F(StandaloneAppTest, ANoteFromTheAlsaSequencerSoundsAndShowsOnTheKeyboard)
{
    if (!exists("/dev/snd/seq"))
        GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq is missing; `modprobe snd-seq-dummy` on a "
                        "machine with ALSA makes one)";
    if (!exists("/usr/bin/aplaymidi"))
        GTEST_SKIP() << "aplaymidi is missing (scripts/setup.sh installs alsa-utils)";
    writeState();
    Screen screen(display.displayName());
    auto app = start(screen, "app.log");
    ASSERT_NE(app, nullptr);

    // The port of this run of the app, as it names it on stdout ("ALSA sequencer MIDI input:
    // <client>:<port> ..."): tests running in parallel may have more apps with the same client
    // name in the sequencer's list.
    std::string port;
    ASSERT_TRUE(waitFor(kSoundTimeout, [&] {
        const std::string out = app->output(), marker = "ALSA sequencer MIDI input: ";
        const size_t at = out.find(marker);
        if (at == std::string::npos)
            return false;
        std::istringstream(out.substr(at + marker.size())) >> port;
        return !port.empty();
    })) << app->output();

    const std::string midiFile = oneNoteMidiFile(folder + "note.mid");
    std::string playOutput;
    std::thread player([&] { runCaptured("aplaymidi -p " + port + " '" + midiFile + "' 2>&1", playOutput); });
    const bool pressed = screen.waitForPicture(kSoundTimeout, middleCPressed);
    const bool sounded = screen.waitForPicture(kSoundTimeout, meterLit);
    player.join();
    EXPECT_TRUE(pressed) << "key 60 from the sequencer is shown held\n" << playOutput;
    EXPECT_TRUE(sounded) << "the meter shows the note's sound\n" << playOutput;
    EXPECT_EQ(app->stop(), 0) << app->output();
}

TEST_F(StandaloneAppTest, TheStateSurvivesARestart)
{
    writeState();
    Screen screen(display.displayName());
    {
        auto app = start(screen, "first.log");
        ASSERT_NE(app, nullptr);
        ASSERT_TRUE(screen.waitForPicture(kSoundTimeout, auraOn)) << app->output();
        screen.click(kAuraSwitch);
        ASSERT_TRUE(screen.waitForPicture(kSoundTimeout, [](const Picture& p) { return !auraOn(p); }));
        // Written while the app runs, within a few idle looks: the Aura (setting 64) is off.
        EXPECT_TRUE(waitFor(kSoundTimeout, [&] { return savedTexts(2).find(" 0 0 0 0 375 ") != std::string::npos; }))
            << readWholeFile(stateFile());
        EXPECT_EQ(app->stop(), 0) << app->output();
    }
    const std::string saved = readWholeFile(stateFile());
    EXPECT_EQ(savedTexts(1), bankPath + "|0|0\n\n\n\n") << saved;

    Screen again(display.displayName());
    auto app = start(again, "second.log");
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(again.waitForPicture(kSoundTimeout, [](const Picture& p) { return !auraOn(p); }))
        << "the Aura starts off, as it was left";
    EXPECT_EQ(app->stop(), 0) << app->output();
    EXPECT_EQ(readWholeFile(stateFile()), saved) << "the restored instance saves the same state";
}

TEST_F(StandaloneAppTest, ABrokenStateFileIsReportedAndTheAppStartsFromTheDefaults)
{
    const std::string broken = "wenola-sf2-stan 1\nszuflady 999\nurwane";
    std::ofstream(stateFile(), std::ios::binary) << broken;
    Screen screen(display.displayName());
    auto app = start(screen, "app.log");
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(screen.waitForPicture(kSoundTimeout, auraOn)) << "the default Aura is on";
    EXPECT_EQ(app->stop(), 0);
    EXPECT_NE(app->output().find("jest uszkodzony"), std::string::npos) << app->output();
    EXPECT_EQ(readWholeFile(stateFile() + kBrokenStateSuffix), broken) << "the broken file is kept beside";
    EXPECT_EQ(savedTexts(1), "\n\n\n\n") << "the defaults are saved in its place";
}

} // namespace
} // namespace wenola::test
