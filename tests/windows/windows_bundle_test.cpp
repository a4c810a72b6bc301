// The Windows bundle, cross-built with mingw-w64, driven by the Windows build of our host under
// wine and compared with the Linux bundle and host: what it shows a host, the strict-host check,
// the demo piece rendered from banks and a data folder whose paths hold Polish letters, the state
// and the bank list across instances, the editor's window (its DPI, focus and a failed window
// system), and the DLLs it needs.
#include "common/Settings.hpp"
#include "editor/XvfbDisplay.hpp"
#include "plugin/StateText.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace wenola::test {
namespace {

#define WENOLA_REQUIRE_WINDOWS()                                                                                      \
    if (std::strlen(WENOLA_WINDOWS_SKIP) > 0)                                                                          \
    GTEST_SKIP() << WENOLA_WINDOWS_SKIP

const char* const demoBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

#define WENOLA_REQUIRE_WINDOWS_AND_BANK()                                                                             \
    WENOLA_REQUIRE_WINDOWS();                                                                                          \
    if (!std::filesystem::exists(demoBank))                                                                            \
    GTEST_SKIP() << demoBank << " missing (scripts/setup.sh installs timgm6mb-soundfont)"

struct ProgramRun {
    int exitCode = -1;
    std::string output; // standard output
    std::string errors; // standard error
};

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string shellWord(const std::string& word)
{
    std::string quoted = "'";
    for (char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a command line of words with environment assignments in front, in workingFolder when one
// is given. The output goes through files, not a pipe: wine's server outlives the program for a
// while and would keep a pipe open.
ProgramRun runWords(const std::vector<std::string>& environment, const std::vector<std::string>& words,
                    const std::string& workingFolder = "")
{
    static int runs = 0;
    const std::string outputPath = makeTempFolder() + "output-" + std::to_string(++runs) + ".txt";
    const std::string errorPath = outputPath + ".errors";
    std::string command = workingFolder.empty() ? "env" : "cd " + shellWord(workingFolder) + " && env";
    for (const std::string& assignment : environment)
        command += " " + shellWord(assignment);
    for (const std::string& word : words)
        command += " " + shellWord(word);
    command += " >" + shellWord(outputPath) + " 2>" + shellWord(errorPath) + " </dev/null";
    const int status = std::system(command.c_str());
    ProgramRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = readText(outputPath);
    run.errors = readText(errorPath);
    return run;
}

// How a program under wine names a Linux path: drive Z: is the whole Linux file system.
std::string windowsPath(const std::string& linuxPath)
{
    std::string path = "Z:" + linuxPath;
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

struct UnderWine {
    std::optional<std::string> appData; // a Linux folder; none: wine's own; empty: no APPDATA at all
    std::string workingFolder;          // empty: the test's own
    std::string display;                // an X display for windows (":N"), or none
};

UnderWine withAppData(const std::string& folder)
{
    UnderWine how;
    how.appData = folder;
    return how;
}

// The Windows host under wine. With appData the host runs under wine's command interpreter,
// which sets APPDATA first: wine gives programs started from Linux its own APPDATA whatever the
// environment says. The interpreter's own characters in the words are escaped with ^.
ProgramRun runWindowsHost(const std::vector<std::string>& hostWords, const UnderWine& how = {})
{
    std::vector<std::string> words{WENOLA_WINE};
    const bool throughInterpreter = how.appData.has_value();
    if (throughInterpreter)
        words.insert(words.end(), {"cmd", "/c", "set",
                                   "APPDATA=" + (how.appData->empty() ? "" : windowsPath(*how.appData)) + "&&"});
    words.push_back(windowsPath(WENOLA_WINDOWS_HOST));
    for (const std::string& word : hostWords) {
        EXPECT_EQ(word.find(' '), std::string::npos) << "wine quotes words with spaces, which cmd reads differently";
        std::string escaped;
        for (char c : word) {
            if (throughInterpreter && std::strchr("^&|<>", c) != nullptr)
                escaped += '^';
            escaped += c;
        }
        words.push_back(escaped);
    }
    // A UTF-8 locale, so wine reads the Polish letters of the command line as such. Without its
    // debugger a crashed program ends at once, with the crash on standard error.
    return runWords({"WINEPREFIX=" WENOLA_WINE_PREFIX, "WINEDEBUG=-all", "WINEDLLOVERRIDES=winedbg.exe=d",
                     "LC_ALL=C.UTF-8", "DISPLAY=" + how.display},
                    words, how.workingFolder);
}

ProgramRun runLinuxHost(const std::vector<std::string>& hostWords, const std::string& dataHome)
{
    std::vector<std::string> words{WENOLA_LINUX_HOST};
    words.insert(words.end(), hostWords.begin(), hostWords.end());
    return runWords({"XDG_DATA_HOME=" + dataHome}, words);
}

// The samples of a 32-bit float WAV (interleaved), or empty when it is not one.
std::vector<float> readFloatWav(const std::string& path, int& channels)
{
    const std::string bytes = readText(path);
    const auto u16 = [&](std::size_t at) {
        return unsigned(uint8_t(bytes[at])) | unsigned(uint8_t(bytes[at + 1])) << 8;
    };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return {};
    constexpr unsigned ieeeFloat = 3;
    bool isFloat = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::size_t size = u32(at + 4);
        if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16) {
            isFloat = u16(at + 8) == ieeeFloat && u16(at + 22) == 32;
            channels = int(u16(at + 10));
        } else if (bytes.compare(at, 4, "data") == 0 && isFloat && at + 8 + size <= bytes.size()) {
            std::vector<float> samples(size / sizeof(float));
            std::memcpy(samples.data(), bytes.data() + at + 8, samples.size() * sizeof(float));
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Every line but the first ("bundle: PATH").
std::string withoutBundleLine(const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); }

TEST(WindowsBundle, ExportsTheEntryPointsAndNeedsOnlySystemDlls)
{
    WENOLA_REQUIRE_WINDOWS();
    const std::string binary = WENOLA_WINDOWS_BUNDLE "/Contents/x86_64-win/WenolaSF2.vst3";
    ASSERT_TRUE(std::filesystem::exists(binary)) << binary;
    const ProgramRun dump = runWords({}, {WENOLA_MINGW_OBJDUMP, "-p", binary});
    ASSERT_EQ(dump.exitCode, 0) << dump.output << dump.errors;

    // What every Windows has; no libstdc++, libgcc or winpthread DLL may follow the bundle.
    const std::set<std::string> systemDlls = {"kernel32.dll", "user32.dll", "gdi32.dll",   "shell32.dll",
                                              "msvcrt.dll",   "opengl32.dll", "comdlg32.dll", "advapi32.dll",
                                              "ole32.dll",    "dwmapi.dll"};
    std::istringstream lines(dump.output);
    int dllCount = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("DLL Name: ");
        if (at == std::string::npos)
            continue;
        std::string dll = line.substr(at + 10);
        for (char& c : dll)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        ++dllCount;
        EXPECT_TRUE(systemDlls.count(dll) == 1) << "the bundle needs " << dll;
    }
    EXPECT_GE(dllCount, 1) << dump.output << dump.errors;
    for (const char* entry : {"GetPluginFactory", "InitDll", "ExitDll"})
        EXPECT_NE(dump.output.find(std::string("] ") + entry + "\n"), std::string::npos) << entry << " is not exported";
}

TEST(WindowsBundle, ShowsWhatTheLinuxBundleShowsAndPassesTheCheck)
{
    WENOLA_REQUIRE_WINDOWS();
    const std::string dataHome = makeTempFolder();
    const ProgramRun linuxInfo = runLinuxHost({"info", WENOLA_LINUX_BUNDLE}, dataHome);
    ASSERT_EQ(linuxInfo.exitCode, 0) << linuxInfo.output << linuxInfo.errors;
    const ProgramRun windowsInfo = runWindowsHost({"info", windowsPath(WENOLA_WINDOWS_BUNDLE)});
    ASSERT_EQ(windowsInfo.exitCode, 0) << windowsInfo.output << windowsInfo.errors;
    // Identity, buses, the four parameters with their texts and the MIDI mapping, line by line.
    EXPECT_EQ(withoutBundleLine(windowsInfo.output), withoutBundleLine(linuxInfo.output));

    const ProgramRun check = runWindowsHost({"check", windowsPath(WENOLA_WINDOWS_BUNDLE)});
    EXPECT_EQ(check.exitCode, 0) << check.output << check.errors;
    EXPECT_NE(check.output.find(", 0 faults"), std::string::npos) << check.output << check.errors;
}

TEST(WindowsBundle, RendersTheDemoLikeLinuxFromPolishPathsAndKeepsTheBankListInAppData)
{
    WENOLA_REQUIRE_WINDOWS_AND_BANK();

    // The bank under a folder and a file name with Polish letters, a data folder likewise.
    const std::string folder = makeTempFolder();
    const std::string bankFolder = folder + "banki-łśż/";
    const std::string bank = bankFolder + "żółw-ś.sf2";
    const std::string appData = folder + "dane-żółć";
    std::filesystem::create_directories(std::filesystem::u8path(bankFolder));
    std::filesystem::create_directories(std::filesystem::u8path(appData));
    std::filesystem::copy_file(demoBank, std::filesystem::u8path(bank));

    // Two drawers (piano on the whole keyboard, strings below middle C) through the Aura with
    // its room, reverb and echo: every stage whose maths could differ between the systems.
    SoundSettings settings = defaultSettings();
    settings[drawerSetting(1, kLeftHalf)] = 1;
    settings[drawerSetting(1, kDrawerPan)] = -0.25f;
    settings[drawerSetting(1, kBrightness)] = 0.8f;
    settings[kAuraOn] = 1;
    settings[kSpace] = 0.35f;
    settings[kEchoAmount] = 0.12f;
    float values[kSettingCount];
    std::copy(settings.begin(), settings.end(), values);
    std::ofstream(folder + "settings.txt") << formatSettingsText(values);

    const ProgramRun piece = runLinuxHost({"make-midi", "demo", folder + "demo.mid"}, folder);
    ASSERT_EQ(piece.exitCode, 0) << piece.output << piece.errors;
    // The same words on both systems, with the paths as each names them.
    const auto renderWords = [&](const std::string& bundle, const std::string& output,
                                 const std::function<std::string(const std::string&)>& path) {
        return std::vector<std::string>{"render-midi", path(bundle), path(folder + "demo.mid"), path(folder + output),
                                        "--tail", "4", "--drawer", "0=" + path(bank) + "|0|0", "--drawer",
                                        "1=" + path(bank) + "|0|48", "--settings-file", path(folder + "settings.txt")};
    };
    const auto linuxPath = [](const std::string& path) { return path; };
    const ProgramRun linuxRender =
        runLinuxHost(renderWords(WENOLA_LINUX_BUNDLE, "linux.wav", linuxPath), folder + "linux-data");
    ASSERT_EQ(linuxRender.exitCode, 0) << linuxRender.output << linuxRender.errors;
    const ProgramRun windowsRender =
        runWindowsHost(renderWords(WENOLA_WINDOWS_BUNDLE, "windows.wav", windowsPath), withAppData(appData));
    ASSERT_EQ(windowsRender.exitCode, 0) << windowsRender.output << windowsRender.errors;

    int linuxChannels = 0, windowsChannels = 0;
    const std::vector<float> onLinux = readFloatWav(folder + "linux.wav", linuxChannels);
    const std::vector<float> onWindows = readFloatWav(folder + "windows.wav", windowsChannels);
    ASSERT_EQ(linuxChannels, 2);
    ASSERT_EQ(windowsChannels, 2);
    ASSERT_GT(onLinux.size(), 2u * 48000 * 20) << "the demo piece lasts more than 20 s";
    ASSERT_EQ(onWindows.size(), onLinux.size());
    double largest = 0, differenceEnergy = 0, signalEnergy = 0;
    for (std::size_t i = 0; i < onLinux.size(); ++i) {
        const double difference = double(onWindows[i]) - double(onLinux[i]);
        largest = std::max(largest, std::fabs(difference));
        differenceEnergy += difference * difference;
        signalEnergy += double(onLinux[i]) * double(onLinux[i]);
    }
    // Float rounding: the two C libraries may round sines and exponentials differently in the
    // last bit, which the room and the reverb carry on; anything the code does differently is
    // far louder than -120 dBFS.
    constexpr double roundingPeak = 1e-6;
    constexpr double roundingBelowSignalDb = 100;
    ASSERT_GT(signalEnergy, 0);
    EXPECT_LE(largest, roundingPeak);
    EXPECT_LE(10 * std::log10(std::max(differenceEnergy, 1e-300) / signalEnergy), -roundingBelowSignalDb);

    // The bank list was written in APPDATA and a second instance there lists the bank again.
    const std::string bankList = readText(appData + "/Wenola SF2/banki.txt");
    EXPECT_EQ(bankList.substr(0, bankList.find_first_of("\r\n")), windowsPath(bank));
    const std::string bundle = windowsPath(WENOLA_WINDOWS_BUNDLE);
    const ProgramRun state =
        runWindowsHost({"state-get", bundle, windowsPath(folder + "state.bin")}, withAppData(appData));
    ASSERT_EQ(state.exitCode, 0) << state.output << state.errors;
    const std::string chunk = readText(folder + "state.bin");
    EXPECT_NE(chunk.find(windowsPath(bank)), std::string::npos) << "the second instance's bank list";

    // The chunk restored in an instance with an empty data folder answers the same state.
    const std::string emptyAppData = folder + "puste-ąę";
    std::filesystem::create_directories(std::filesystem::u8path(emptyAppData));
    const ProgramRun restored =
        runWindowsHost({"state-set", bundle, windowsPath(folder + "state.bin")}, withAppData(emptyAppData));
    ASSERT_EQ(restored.exitCode, 0) << restored.output << restored.errors;
    const ProgramRun printed = runWindowsHost({"state-get", bundle}, withAppData(appData));
    EXPECT_EQ(restored.output, printed.output);
    EXPECT_NE(restored.output.find(windowsPath(bank)), std::string::npos) << restored.output << restored.errors;
}

// A compressed bank plays on Windows as on Linux: the decoder built from Debian's sources for the
// Windows bundle gives the piano of Debian's MuseScore bank the sound the Linux decoder gives it.
TEST(WindowsBundle, PlaysACompressedBankLikeLinux)
{
    WENOLA_REQUIRE_WINDOWS();
    const std::string bank = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
    if (!std::filesystem::exists(bank))
        GTEST_SKIP() << bank << " missing (scripts/setup.sh installs musescore-general-soundfont-small)";
    const std::string folder = makeTempFolder();
    const ProgramRun piece = runLinuxHost({"make-midi", "demo", folder + "demo.mid"}, folder);
    ASSERT_EQ(piece.exitCode, 0) << piece.output << piece.errors;
    const auto renderWords = [&](const std::string& bundle, const std::string& output,
                                 const std::function<std::string(const std::string&)>& path) {
        return std::vector<std::string>{"render-midi", path(bundle), path(folder + "demo.mid"), path(folder + output),
                                        "--tail", "1", "--drawer", "0=" + path(bank) + "|0|0"};
    };
    const ProgramRun linuxRender = runLinuxHost(
        renderWords(WENOLA_LINUX_BUNDLE, "linux.wav", [](const std::string& path) { return path; }),
        folder + "linux-data");
    ASSERT_EQ(linuxRender.exitCode, 0) << linuxRender.output << linuxRender.errors;
    const ProgramRun windowsRender =
        runWindowsHost(renderWords(WENOLA_WINDOWS_BUNDLE, "windows.wav", windowsPath), withAppData(folder + "dane"));
    ASSERT_EQ(windowsRender.exitCode, 0) << windowsRender.output << windowsRender.errors;

    int linuxChannels = 0, windowsChannels = 0;
    const std::vector<float> onLinux = readFloatWav(folder + "linux.wav", linuxChannels);
    const std::vector<float> onWindows = readFloatWav(folder + "windows.wav", windowsChannels);
    ASSERT_EQ(onWindows.size(), onLinux.size());
    double differenceEnergy = 0, signalEnergy = 0;
    for (std::size_t i = 0; i < onLinux.size(); ++i) {
        const double difference = double(onWindows[i]) - double(onLinux[i]);
        differenceEnergy += difference * difference;
        signalEnergy += double(onLinux[i]) * double(onLinux[i]);
    }
    // The decoders' float maths may round a decoded value the other way now and then: one step of
    // 16 bits in a few values, far below the piano; a missing or different decoder is not.
    ASSERT_GT(signalEnergy, 1.0) << "the piano is silent";
    EXPECT_LE(10 * std::log10(std::max(differenceEnergy, 1e-300) / signalEnergy), -60.0);
}

TEST(WindowsBundle, WithoutAppDataTheDataFolderIsInTheWorkingFolderAndItsListIsReplacedWhole)
{
    WENOLA_REQUIRE_WINDOWS_AND_BANK();
    const std::string folder = makeTempFolder();
    const std::string first = folder + "pierwszy-ł.sf2";
    const std::string second = folder + "drugi-ż.sf2";
    for (const std::string& bank : {first, second})
        std::filesystem::copy_file(demoBank, std::filesystem::u8path(bank));
    const std::string working = folder + "praca-ś/";
    const std::string bankList = working + "Wenola SF2/banki.txt";
    std::filesystem::create_directories(std::filesystem::u8path(working + "Wenola SF2"));
    std::ofstream(std::filesystem::u8path(bankList)) << windowsPath(first) << "\n";
    UnderWine withoutAppData;
    withoutAppData.appData = std::string();
    withoutAppData.workingFolder = working;

    // A new instance lists the bank of .\Wenola SF2\banki.txt.
    const std::string bundle = windowsPath(WENOLA_WINDOWS_BUNDLE);
    const ProgramRun got = runWindowsHost({"state-get", bundle, windowsPath(folder + "state.bin")}, withoutAppData);
    ASSERT_EQ(got.exitCode, 0) << got.output << got.errors;
    std::string chunk = readText(folder + "state.bin");
    const std::string listed = std::string("banki") + '\0' + windowsPath(first) + "\n" + '\0';
    const std::size_t at = chunk.find(listed);
    ASSERT_NE(at, std::string::npos) << "the bank of the list file is in the state";

    // A state with one more bank rewrites the list file, which is replaced in one step.
    chunk.insert(at + listed.size() - 1, windowsPath(second) + "\n");
    std::ofstream(folder + "two-banks.bin", std::ios::binary) << chunk;
    const ProgramRun set = runWindowsHost({"state-set", bundle, windowsPath(folder + "two-banks.bin")}, withoutAppData);
    ASSERT_EQ(set.exitCode, 0) << set.output << set.errors;
    EXPECT_EQ(readText(bankList), windowsPath(first) + "\n" + windowsPath(second) + "\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(bankList + ".tmp"))) << "the text went in by renaming";
}

// A device or a named pipe opened as a file would make a read wait on its other end (a console,
// a pipe without a writer): only files on a disk are opened, on Windows as on Linux.
TEST(WindowsBundle, DevicesAreRefusedAsFiles)
{
    WENOLA_REQUIRE_WINDOWS_AND_BANK();
    const std::string folder = makeTempFolder();
    const ProgramRun run = runWindowsHost(
        {"render-midi", windowsPath(WENOLA_WINDOWS_BUNDLE), "NUL", windowsPath(folder + "out.wav")});
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.errors.find("error: cannot read NUL: not a regular file"), std::string::npos) << run.errors;
}

// Waits until the prefix's wine session has ended, so the next program starts one of its own
// with the display it is given. A session started by a program without a display has no window
// system: an editor joining it could make no window at all.
void waitForWineSession()
{
    runWords({"WINEPREFIX=" WENOLA_WINE_PREFIX}, {WENOLA_WINESERVER, "-w"});
}

bool crashed(const ProgramRun& run)
{
    return run.errors.find("Unhandled") != std::string::npos || run.errors.find("page fault") != std::string::npos;
}

// The test prefix's display reports 144 DPI (set when the prefix is made); wine's own scale
// factor for the framework stays at 100 %, so only the window's DPI can make the editor larger.
constexpr const char* kEditorSizeAt144Dpi = "1350x990";

// The Windows host under wine on a private X server, in a wine session of its own.
class WindowsEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        WENOLA_REQUIRE_WINDOWS();
        WENOLA_REQUIRE_XVFB(display);
        onDisplay.display = display.displayName();
        waitForWineSession();
    }

    // The host's words; the program must end without a crash and with exit status 0.
    ProgramRun runHost(const std::vector<std::string>& hostWords)
    {
        const ProgramRun run = runWindowsHost(hostWords, onDisplay);
        EXPECT_FALSE(crashed(run)) << run.errors;
        EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
        return run;
    }

    XvfbDisplay display; // wine needs a display for windows
    UnderWine onDisplay;
};

TEST_F(WindowsEditor, IsCreatedAndDestroyedTwentyTimesAtTheSizeOfItsWindowsDpi)
{
    // Twenty editors created, attached, ticked, removed and released on one instance, as a user
    // opening and closing the editor in a host; each must have made its own window.
    const ProgramRun run = runHost({"editor-open", windowsPath(WENOLA_WINDOWS_BUNDLE), "--ticks", "2", "--cycles", "20"});
    EXPECT_NE(run.output.find(std::string("editor ") + kEditorSizeAt144Dpi + " opened and closed 20 times"),
              std::string::npos)
        << run.output << run.errors;
}

TEST_F(WindowsEditor, TakesTheKeyboardFocusForItsNameField)
{
    const std::string folder = makeTempFolder();
    // The host takes the focus back, a click on the header leaves it there, a click on the name
    // field brings it into the editor: that is the editor's own call, not the click's.
    std::ofstream(folder + "focus.txt") << "ticks 3\nfocus host\nfocus\nclick 60u 28u\nticks 4\nfocus\n"
                                           "click 700u 460u\nticks 4\nfocus\n";
    const ProgramRun run = runHost({"editor-play", windowsPath(WENOLA_WINDOWS_BUNDLE), windowsPath(folder + "focus.txt")});
    EXPECT_NE(run.output.find(std::string("editor ") + kEditorSizeAt144Dpi + "\nfocus host\nfocus host\nfocus editor\n"),
              std::string::npos)
        << run.output << run.errors;
}

TEST(WindowsBundle, EditorWithoutAWindowSystemIsRefusedWithoutACrash)
{
    WENOLA_REQUIRE_WINDOWS();
    // A wine session without a display, as when an editor joins a session that a program without
    // one started: no window can be made, the framework's window has no native view, and the
    // editor must leave it alone while the host reports the failure.
    waitForWineSession();
    const ProgramRun run = runWindowsHost({"editor-open", windowsPath(WENOLA_WINDOWS_BUNDLE), "--ticks", "3"});
    EXPECT_FALSE(crashed(run)) << run.errors;
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.errors.find("error: no window could be created"), std::string::npos) << run.output << run.errors;
    waitForWineSession(); // the next test starts a session of its own
}

} // namespace
} // namespace wenola::test
