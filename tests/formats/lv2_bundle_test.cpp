// The LV2 bundle as LV2 hosts see it: its generated TTL read by lv2info (Debian lilv-utils) and by
// lilv in our host, the latency port, and a project's state saved and restored through lilv.
#include "FormatPlayers.hpp"
#include "Lv2Host.hpp"
#include "support/SignalPathLatency.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sys/wait.h>

namespace wenola::test {
namespace {

const std::string pluginUri = "https://wenola.example/wenola-sf2/";
const std::string generalMidiBank = "/usr/share/sounds/sf2/TimGM6mb.sf2";

#define WENOLA_REQUIRE_LV2()                                                                                           \
    do {                                                                                                               \
        std::string reason;                                                                                            \
        if (!formatBuilt(Format::Lv2, reason))                                                                         \
            GTEST_SKIP() << reason;                                                                                    \
        useTemporaryDataFolder();                                                                                      \
    } while (false)

std::unique_ptr<host::Lv2Bundle> loadBundle()
{
    std::string error;
    auto bundle = host::Lv2Bundle::load(WENOLA_LV2_BUNDLE, error);
    EXPECT_TRUE(bundle) << error;
    return bundle;
}

// Runs a shell command; its status and its output with every run of white space made one space.
std::pair<int, std::string> run(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return {-1, "popen failed"};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    const int status = pclose(pipe);
    std::string folded;
    for (const char c : out)
        if (!std::isspace(static_cast<unsigned char>(c)))
            folded += c;
        else if (!folded.empty() && folded.back() != ' ')
            folded += ' ';
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, folded};
}

TEST(Lv2Bundle, Lv2infoReadsTheGeneratedTtl)
{
    WENOLA_REQUIRE_LV2();
    if (std::string(WENOLA_LV2INFO).empty() || !std::filesystem::exists(WENOLA_LV2INFO))
        GTEST_SKIP() << "lv2info not found (Debian package lilv-utils)";
    // lv2info searches folders of bundles: one holding only this bundle, and the system's
    // specifications so it knows the plug-in classes.
    const std::string folder = useTemporaryDataFolder() + "/lv2";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directory_symlink(WENOLA_LV2_BUNDLE, folder + "/WenolaSF2.lv2");
    const auto [status, out] = run("LV2_PATH='" + folder + ":" + host::Lv2Bundle::specificationPath + "' '" +
                                   WENOLA_LV2INFO + "' '" + pluginUri + "'");
    ASSERT_EQ(status, 0) << out;
    for (const char* expected : {
             "Name: Wenola SF2",
             "Class: Instrument Plugin",
             "Author: Wenola",
             "Has latency: yes, reported by port 4",
             "Symbol: lv2_events_in Name: Events Input",
             "Symbol: glosnosc Name: Głośność Minimum: 0.000000 Maximum: 100.000000 Default: 85.000000",
             "http://lv2plug.in/ns/ext/state#interface",
         })
        EXPECT_NE(out.find(expected), std::string::npos) << "no \"" << expected << "\" in:\n" << out;
}

// The ports the host connects: two audio outputs, one MIDI input, the latency output and one
// control input, the volume; the three controllers are no ports.
TEST(Lv2Bundle, PortsAsLilvReadsThem)
{
    WENOLA_REQUIRE_LV2();
    const auto bundle = loadBundle();
    ASSERT_TRUE(bundle);
    const host::Lv2PluginInfo& info = bundle->info();
    EXPECT_EQ(info.uri, pluginUri);
    EXPECT_EQ(info.name, "Wenola SF2");
    EXPECT_EQ(info.className, "Instrument Plugin");
    const auto count = [&](host::Lv2Port::Kind kind, bool input) {
        return std::count_if(info.ports.begin(), info.ports.end(),
                             [&](const host::Lv2Port& p) { return p.kind == kind && p.input == input; });
    };
    EXPECT_EQ(count(host::Lv2Port::Audio, true), 0);
    EXPECT_EQ(count(host::Lv2Port::Audio, false), 2);
    EXPECT_EQ(count(host::Lv2Port::Control, true), 1);
    EXPECT_EQ(std::count_if(info.ports.begin(), info.ports.end(), [](const host::Lv2Port& p) { return p.acceptsMidi; }),
              1);
    const auto volume = std::find_if(info.ports.begin(), info.ports.end(),
                                     [](const host::Lv2Port& p) { return p.kind == host::Lv2Port::Control && p.input; });
    ASSERT_NE(volume, info.ports.end());
    EXPECT_EQ(volume->symbol, "glosnosc");
    EXPECT_EQ(volume->name, "Głośność");
    EXPECT_EQ(volume->minimum, 0.0f);
    EXPECT_EQ(volume->maximum, 100.0f);
    EXPECT_EQ(volume->defaultValue, 85.0f);
    const auto latency = std::find_if(info.ports.begin(), info.ports.end(),
                                      [](const host::Lv2Port& p) { return p.reportsLatency; });
    ASSERT_NE(latency, info.ports.end());
    EXPECT_FALSE(latency->input);
}

TEST(Lv2Bundle, LatencyPortFollowsTheSampleRate)
{
    WENOLA_REQUIRE_LV2();
    const auto bundle = loadBundle();
    ASSERT_TRUE(bundle);
    for (const ExpectedLatency& expected : kExpectedLatencies) {
        std::string error;
        auto instance = host::Lv2Instance::create(*bundle, expected.rateHz, kPlayerBlockFrames, error);
        ASSERT_TRUE(instance) << error;
        instance->activate();
        ASSERT_TRUE(instance->process({}, 64));
        EXPECT_EQ(instance->control("lv2_latency"), float(expected.frames)) << expected.rateHz << " Hz";
    }
}

// The plug-in's run call allocates nothing with notes and the three controllers in the block.
TEST(Lv2Bundle, RunAllocatesNothing)
{
    WENOLA_REQUIRE_LV2();
    const auto bundle = loadBundle();
    ASSERT_TRUE(bundle);
    std::string error;
    auto instance = host::Lv2Instance::create(*bundle, kPlayerRateHz, kPlayerBlockFrames, error);
    ASSERT_TRUE(instance) << error;
    ASSERT_TRUE(instance->restoreProperties({{"urn:distrho:szuflady", generalMidiBank + "|0|0\n\n\n\n"}}));
    instance->activate();
    expectBlocksAllocateNothing(
        [&](const std::vector<host::TimedMidi>& messages) { return instance->process(messages, kPlayerBlockFrames); });
}

// What an LV2 host keeps in a project: lilv saves the plug-in's properties with the control
// values as Turtle, and a new instance restored from that text answers the same state.
TEST(Lv2Bundle, ProjectStateThroughLilv)
{
    WENOLA_REQUIRE_LV2();
    if (!std::filesystem::exists(generalMidiBank))
        GTEST_SKIP() << "no General MIDI bank at " << generalMidiBank << " (Debian package timgm6mb-soundfont)";
    const auto bundle = loadBundle();
    ASSERT_TRUE(bundle);
    std::string error;
    auto first = host::Lv2Instance::create(*bundle, kPlayerRateHz, kPlayerBlockFrames, error);
    ASSERT_TRUE(first) << error;
    const std::string drawers = "\n" + generalMidiBank + "|0|48\n\n\n";
    ASSERT_TRUE(first->restoreProperties({{"urn:distrho:szuflady", drawers}}));
    ASSERT_TRUE(first->setControl("glosnosc", 40.0f));
    const auto project = first->saveProject();
    ASSERT_TRUE(project);

    auto second = host::Lv2Instance::create(*bundle, kPlayerRateHz, kPlayerBlockFrames, error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(second->restoreProject(*project)) << *project;
    const auto saved = first->saveProperties(), restored = second->saveProperties();
    ASSERT_TRUE(saved && restored);
    EXPECT_EQ(*restored, *saved);
    EXPECT_EQ(restored->at("urn:distrho:szuflady"), drawers);
    EXPECT_EQ(second->control("glosnosc"), 40.0f);
}

} // namespace
} // namespace wenola::test
