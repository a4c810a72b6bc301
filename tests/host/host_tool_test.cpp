// The host's commands on the built bundle: the strict-host check, the editor picture, note
// rendering, and the command-line tool itself.
#include "Conformance.hpp"
#include "EditorWindow.hpp"
#include "LoadedBundle.hpp"
#include "Render.hpp"

#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>

namespace wenola::test {
namespace {

// Exercises the built plug-in bundle by two routes: directly, through the host classes linked into
// this test, and from outside, by running the command-line tool as a child process. The tests
// share one bundle, loaded on the first call here and kept until the process exits, while a test
// that needs a plug-in instance makes its own. WENOLA_REQUIRE_BUNDLE comes first in each test,
// before anything else touches the bundle.
LoadedBundle& bundle()
{
    static LoadedBundle loaded(WENOLA_PLUGIN_BUNDLE);
    return loaded;
}

TEST(HostTool, CheckFindsNoFaults)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    const auto areas = host::checkModule(*bundle().module);
    // Faults are reported by looping over the areas, so an empty list would pass unnoticed without
    // this lower bound.
    ASSERT_GE(areas.size(), 8u) << "every area ran";
    for (const auto& area : areas)
        for (const auto& fault : area.faults)
            ADD_FAILURE() << area.name << ": " << fault;
}

TEST(HostTool, EditorShotReportsNoEditorOrSavesThePicture)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    const std::string path = makeTempFolder() + "editor.png";
    constexpr int ticks = 5;
    const host::EditorShot shot = host::photographEditor(*instance, path, ticks);
    switch (shot.result) {
    case host::EditorResult::NoEditor:
        EXPECT_EQ(shot.message, "no editor");
        break;
    // A machine without a display skips the test instead of failing it; GTEST_SKIP returns from
    // the body, so no break is needed.
    case host::EditorResult::NoDisplay:
        GTEST_SKIP() << shot.message;
    case host::EditorResult::Saved:
        EXPECT_GT(shot.width, 0);
        EXPECT_GT(shot.height, 0);
        EXPECT_GE(shot.timersRegistered, 1) << "the editor's idle timer runs on the host's run loop";
        EXPECT_TRUE(std::filesystem::exists(path));
        break;
    case host::EditorResult::Done: // what runEditor answers, never a picture
    case host::EditorResult::Failed:
        ADD_FAILURE() << shot.message;
    }
}

TEST(HostTool, RenderGivesTheWholeLengthInEveryChannel)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    host::NoteRender job;
    job.seconds = 0.25;
    job.blockFrames = 100; // does not divide the length: the last block is short
    std::vector<std::vector<float>> channels;
    std::string error;
    ASSERT_TRUE(host::renderNote(*instance, job, channels, error)) << error;
    ASSERT_EQ(channels.size(), 2u);
    for (const auto& channel : channels) {
        // The count holds only at 48000 Hz: 0.25 s * 48000 = 12000. It also guards the next check,
        // since all_of is true for an empty channel.
        EXPECT_EQ(channel.size(), 12000u);
        EXPECT_TRUE(std::all_of(channel.begin(), channel.end(), [](float s) { return std::isfinite(s); }));
    }
}

// An exitCode of -1 means the tool could not be started or did not exit normally.
struct ToolRun {
    int exitCode;
    std::string output;
};

// Runs the tool through the shell, so callers must quote paths within the arguments themselves.
// Stderr is merged into stdout because popen's pipe carries stdout only, and the cases also look
// for usage and error text.
ToolRun runTool(const std::string& arguments)
{
    const std::string command = std::string("'") + WENOLA_VST3HOST_TOOL + "' " + arguments + " 2>&1";
    ToolRun run{-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    std::size_t n;
    // Reads to the end of the output before pclose, so the tool never writes into a closed pipe.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.output.append(buffer, n);
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit code itself, hence the macros; the -1 matches no
    // expected code below.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(HostTool, CommandLine)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    const std::string quotedBundle = std::string("'") + WENOLA_PLUGIN_BUNDLE + "'";
    // A FIFO handed as a MIDI file would wait for a writer forever if the host opened it as a file.
    const std::string fifo = makeTempFolder() + "piece.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const char* notRegular = "not a regular file (a folder, FIFO, device or socket is never read)\n";
    // Exit code 2 goes with a malformed command line, such as an unknown command or a bad option
    // value, and 1 with a bundle or MIDI file that cannot be used. The two latency rows differ in
    // samples but both come to about 22 ms.
    const struct {
        std::string arguments;
        int exitCode;
        const char* printed; // a line the output must contain ("" for none)
    } cases[] = {
        {"--help", 0, "editor-shot BUNDLE OUT.png [--ticks N]"},
        {"", 2, "usage: wenola-vst3host COMMAND BUNDLE"},
        {"info " + quotedBundle, 0, "    sub-categories: Instrument|Sampler\n"},
        {"info " + quotedBundle, 0, "  controller 64 -> id 0\n"},
        {"info " + quotedBundle, 0, "latency: 1056 samples at 48000 Hz\n"},
        {"info " + quotedBundle + " --rate 44100", 0, "latency: 968 samples at 44100 Hz\n"},
        {"info " + quotedBundle + " --rate 7", 2, ""},
        {"frobnicate " + quotedBundle, 2, ""},
        {"info /nonexistent/Nothing.vst3", 1, ""},
        {"render " + quotedBundle + " /dev/null --seconds x", 2, ""},
        {"state-get " + quotedBundle, 0, "ustawienia\n"},
        {"render-midi " + quotedBundle + " /dev/zero /dev/null", 1, notRegular}, // an endless "file"
        {"render-midi " + quotedBundle + " '" + fifo + "' /dev/null", 1, notRegular},
        {"render-midi " + quotedBundle + " /nonexistent.mid /dev/null", 1, "error: cannot read /nonexistent.mid\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        // find("") returns 0, so rows with an empty text check the exit code alone.
        EXPECT_NE(run.output.find(c.printed), std::string::npos) << c.arguments << " printed:\n" << run.output;
    }
}

} // namespace
} // namespace wenola::test
