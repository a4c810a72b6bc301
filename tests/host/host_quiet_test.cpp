// The framework's VST3 layer as a host uses it within the rules: nothing is printed on stderr
// (a print from process() is a real-time fault), a component released before its parts is
// freed with the last of them, and a state of megabytes is read whole.
#include "LoadedBundle.hpp"
#include "support/AllocationCounter.hpp"

#include <cstdio>
#include <sstream>
#include <sys/wait.h>

namespace wenola::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

LoadedBundle& bundle()
{
    static LoadedBundle loaded(WENOLA_PLUGIN_BUNDLE);
    return loaded;
}

// One process call as the host tool makes it, but with no output-parameter list, as VST3
// allows and Steinberg's validator does.
v3_result processWithoutOutputList(host::PluginInstance& instance, host::ProcessBlock& block, int32_t frames)
{
    std::vector<std::vector<float>> channels(std::size_t(instance.outputChannels()),
                                             std::vector<float>(std::size_t(frames)));
    std::vector<float*> pointers;
    for (auto& channel : channels)
        pointers.push_back(channel.data());
    v3_audio_bus_buffers outputBus{};
    outputBus.num_channels = int32_t(pointers.size());
    outputBus.channel_buffers_32 = pointers.data();

    v3_process_data data{};
    data.process_mode = V3_REALTIME;
    data.symbolic_sample_size = V3_SAMPLE_32;
    data.nframes = frames;
    data.num_output_buses = 1;
    data.outputs = &outputBus;
    data.input_params = block.parameters.pointer();
    data.input_events = block.events.pointer();
    data.output_params = nullptr;
    v3_audio_processor** processor = instance.processor();
    return v3_cpp_obj(processor)->process(processor, &data);
}

TEST(Quiet, ProcessingWithinTheRulesPrintsNothing)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    const struct {
        const char* name;
        int32_t maxBlockFrames;
        bool outputList;
    } cases[] = {
        {"no output-parameter list", 256, false},
        {"blocks of one frame", 1, true},
        {"blocks of one frame, no output-parameter list", 1, false},
    };
    for (const auto& c : cases) {
        auto instance = bundle().newInstance();
        ASSERT_TRUE(instance);
        CaptureStderr();
        EXPECT_EQ(instance->setupProcessing(48000.0, c.maxBlockFrames), V3_OK) << c.name;
        EXPECT_EQ(instance->setActive(true), V3_OK) << c.name;
        EXPECT_EQ(instance->setProcessing(true), V3_OK) << c.name;
        host::ProcessBlock block;
        for (int i = 0; i < 40; ++i) {
            block.clear();
            if (i == 2)
                block.noteOn(0, 0, 60, 100);
            if (i == 5) {
                block.point(0, 0, 1.0); // the pedal
                block.point(3, 0, 0.5); // the volume
            }
            const v3_result result = c.outputList ? instance->process(block, c.maxBlockFrames)
                                                  : processWithoutOutputList(*instance, block, c.maxBlockFrames);
            EXPECT_EQ(result, V3_OK) << c.name << ", block " << i;
        }
        EXPECT_NEAR(instance->normalised(3), 0.5, 1e-6) << c.name << ": the volume change is taken";
        instance.reset();
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
    }
}

TEST(Quiet, BrokenStatesAreRefusedWithoutAMessage)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    const auto chunk = instance->state();
    ASSERT_TRUE(chunk);
    const auto cut = [&](std::size_t size) { return std::vector<uint8_t>(chunk->begin(), chunk->begin() + size); };
    const struct {
        const char* name;
        std::vector<uint8_t> chunk;
    } cases[] = {
        {"empty", {}},
        {"one byte", cut(1)},
        {"cut in the middle", cut(chunk->size() / 2)},
        {"no terminator", cut(chunk->size() - 2)},
    };
    for (const auto& c : cases) {
        auto fresh = bundle().newInstance();
        ASSERT_TRUE(fresh);
        CaptureStderr();
        const v3_result result = fresh->setState(c.chunk);
        fresh.reset();
        EXPECT_NE(result, V3_OK) << c.name;
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
    }
}

// Steinberg's hosting helper, and so its validator, releases the component before the edit
// controller it got from it; either part may be the last one released.
TEST(Quiet, ComponentReleasedBeforeItsPartsGoesWithTheLast)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    for (const bool controllerLast : {true, false}) {
        auto instance = bundle().newInstance();
        ASSERT_TRUE(instance);
        ASSERT_FALSE(instance->separateController());
        auto controller = host::queryInterface<v3_edit_controller>(instance->component(), v3_edit_controller_iid);
        auto processor = host::queryInterface<v3_audio_processor>(instance->component(), v3_audio_processor_iid);
        ASSERT_TRUE(controller && processor);

        CaptureStderr();
        instance.reset(); // terminates and releases the component, processor and controller it holds
        const auto releaseLast = [&](bool last) {
            if (controllerLast == last)
                controller.reset();
            else
                processor.reset();
        };
        releaseLast(false);
        long frees = 0;
        {
            CountAllocations count;
            releaseLast(true);
            frees = count.frees();
        }
        EXPECT_EQ(GetCapturedStderr(), "") << "controller last: " << controllerLast;
        EXPECT_GT(frees, 0) << "the instance is freed with the last reference, controller last: " << controllerLast;
    }
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// A settings text of about 4 MB: the numbers stand far apart, so thousands of the framework's
// stream reads lie between them, and two of them differ from the defaults.
TEST(Quiet, StateOfMegabytesIsReadWhole)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    const auto chunk = instance->state();
    ASSERT_TRUE(chunk);
    auto numbers = words(stateValue(*instance, "ustawienia"));
    ASSERT_EQ(numbers.size(), 70u);
    numbers[66] = "0.25";
    numbers[67] = "0.125";
    const std::string gap(60000, ' ');
    std::string settings;
    for (const auto& number : numbers)
        settings += number + gap;

    std::vector<uint8_t> large;
    std::string error;
    ASSERT_TRUE(host::replaceChunkValues(*chunk, {{"ustawienia", settings}}, {}, large, error)) << error;
    ASSERT_GT(large.size(), 4000000u);
    CaptureStderr();
    EXPECT_EQ(instance->setState(large), V3_OK);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(words(stateValue(*instance, "ustawienia")), numbers);
}

// Only what the tool writes on stderr; the exit code in the first field.
std::pair<int, std::string> toolErrors(const std::string& arguments)
{
    const std::string command = std::string("'") + WENOLA_VST3HOST_TOOL + "' " + arguments + " 2>&1 >/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {-1, "popen failed"};
    std::string errors;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        errors.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors};
}

// The whole life in another process: the module loaded, an instance created, processed and
// destroyed, the module unloaded.
TEST(Quiet, WholeCycleThroughTheHostToolPrintsNothing)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    const std::string out = makeTempFolder() + "quiet.wav";
    const std::string render = std::string("render '") + WENOLA_PLUGIN_BUNDLE + "' '" + out + "' --seconds 0.1";
    for (const std::string& arguments : {render, render + " --block 1", std::string("info '") + WENOLA_PLUGIN_BUNDLE + "'"}) {
        const auto [exitCode, errors] = toolErrors(arguments);
        EXPECT_EQ(exitCode, 0) << arguments;
        EXPECT_EQ(errors, "") << arguments;
    }
}

} // namespace
} // namespace wenola::test
