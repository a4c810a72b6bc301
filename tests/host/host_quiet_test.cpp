// The framework's VST3 layer as a host uses it within the rules: nothing is printed on stderr
// (a print from process() is a real-time fault), a component released before its parts is
// freed with the last of them, and a state of megabytes, or one the host's stream gives in
// pieces of varying size, is read whole.
#include "LoadedBundle.hpp"
#include "support/AllocationCounter.hpp"

#include <cstdio>
#include <cstring>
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

// The instance's chunk with two settings changed from the defaults (into numbers, the words
// the settings text must read back as) and gap blanks after every number of the text.
std::vector<uint8_t> spreadSettingsChunk(const host::PluginInstance& instance, std::size_t gap,
                                         std::vector<std::string>& numbers)
{
    numbers = words(stateValue(instance, "ustawienia"));
    EXPECT_EQ(numbers.size(), 71u);
    numbers.resize(71);
    numbers[66] = "0.25";
    numbers[67] = "0.125";
    std::string settings;
    for (const auto& number : numbers)
        settings += number + std::string(gap, ' ');
    std::vector<uint8_t> chunk;
    std::string error;
    const auto own = instance.state();
    EXPECT_TRUE(own && host::replaceChunkValues(*own, {{"ustawienia", settings}}, {}, chunk, error)) << error;
    return chunk;
}

// A settings text of about 4 MB: the numbers stand far apart, so thousands of the framework's
// stream reads lie between them.
TEST(Quiet, StateOfMegabytesIsReadWhole)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    std::vector<std::string> numbers;
    const auto large = spreadSettingsChunk(*instance, 60000, numbers);
    ASSERT_GT(large.size(), 4000000u);
    CaptureStderr();
    EXPECT_EQ(instance->setState(large), V3_OK);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(words(stateValue(*instance, "ustawienia")), numbers);
}

// A host stream that gives the chunk in pieces of two sizes by turns: as much as asked, then
// at most shortRead bytes (streams over segmented buffers read so).
class UnevenStream final : public host::HostObject {
public:
    UnevenStream(std::vector<uint8_t> bytes, int32_t shortRead)
        : HostObject(false), bytes_(std::move(bytes)), shortRead_(shortRead)
    {
        struct Table {
            v3_funknown unknown;
            v3_bstream stream;
        };
        static const Table table = {{&queryOf, &refOf, &unrefOf}, {&read, nullptr, nullptr, nullptr}};
        face_ = {&table, this};
    }
    v3_bstream** pointer() { return as<v3_bstream>(face_); }

private:
    host::Face* faceFor(const v3_tuid iid) override
    {
        return host::sameId(iid, v3_funknown_iid) || host::sameId(iid, v3_bstream_iid) ? &face_ : nullptr;
    }
    static v3_result V3_API read(void* self, void* buffer, int32_t count, int32_t* done)
    {
        UnevenStream& s = ownerOf<UnevenStream>(self);
        if (s.nextShort_)
            count = std::min(count, s.shortRead_);
        s.nextShort_ = !s.nextShort_;
        const std::size_t n = std::min(std::size_t(std::max(count, 0)), s.bytes_.size() - s.position_);
        std::memcpy(buffer, s.bytes_.data() + s.position_, n);
        s.position_ += n;
        *done = int32_t(n);
        return V3_OK;
    }

    host::Face face_{};
    std::vector<uint8_t> bytes_;
    std::size_t position_ = 0;
    int32_t shortRead_;
    bool nextShort_ = false;
};

// The framework reads into a 511-byte buffer. A short read after a full one leaves the byte
// past its end as the full read left it: where that was a separator, it must not end the text
// that runs on in the next read. The settings text is spread over a few kilobytes, so it
// runs over those short reads.
TEST(Quiet, StateReadInPiecesOfVaryingSize)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    std::vector<std::string> numbers;
    const auto changed = spreadSettingsChunk(*instance, 40, numbers);
    ASSERT_GT(changed.size(), 2000u);

    std::vector<int32_t> shortReads = {7, 300};
    for (int32_t i = 1; i < 511; ++i)
        if (changed[std::size_t(i)] == 0)
            shortReads.push_back(i);
    for (const int32_t shortRead : shortReads) {
        auto fresh = bundle().newInstance();
        ASSERT_TRUE(fresh);
        UnevenStream stream(changed, shortRead);
        v3_component** component = fresh->component();
        ASSERT_EQ(v3_cpp_obj(component)->set_state(component, stream.pointer()), V3_OK) << shortRead;
        EXPECT_EQ(words(stateValue(*fresh, "ustawienia")), numbers) << "pieces of 511 and " << shortRead << " bytes";
    }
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
