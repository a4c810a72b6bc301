// What a host sees of the instrument through our VST3 host: identity, buses, parameters,
// MIDI mapping, value texts, refusals and the state chunk.
#include "LoadedBundle.hpp"
#include "Report.hpp"
#include "Text.hpp"

#include <optional>

namespace wenola::test {
namespace {

using host::fourChars;

// The function-local static is loaded at the first call and then shared by the tests of this file,
// so the bundle is opened once while tests make their own instances.
LoadedBundle& bundle()
{
    static LoadedBundle loaded(WENOLA_PLUGIN_BUNDLE);
    return loaded;
}

// Ids of the hidden controller parameters and of the volume parameter.
constexpr v3_param_id pedalId = 0;
constexpr v3_param_id silenceId = 1;
constexpr v3_param_id releaseNotesId = 2;
constexpr v3_param_id volumeId = 3;
// The controllers the instrument follows besides those three, from id 4 on, after the volume.
constexpr v3_param_id pitchBendId = 4;
constexpr v3_param_id pressureId = 5;
constexpr v3_param_id modulationId = 6;
// The parameter behind CC 7, separate from volumeId: a host asking for CC 7 is given id 8, not id
// 3.
constexpr v3_param_id volumeControllerId = 8;
constexpr v3_param_id resetControllersId = 14;
constexpr int32_t hiddenAutomatable = V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_HIDDEN;
// Normalised values pass through float and double conversions in the framework.
constexpr double normalisedTolerance = 1e-6;

TEST(HostContract, IdentityOfTheAudioModuleClass)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    const host::ClassInfo* info = bundle().module->audioModuleClass();
    ASSERT_NE(info, nullptr);
    ASSERT_TRUE(info->hasInfo2);

    const struct {
        const char* what;
        std::string actual;
        std::string expected;
    } texts[] = {
        {"class name", info->name, "Wenola SF2"},
        {"category", info->category, "Audio Module Class"},
        {"sub-categories", info->subCategories, "Instrument|Sampler"},
        {"version", info->version, "1.3.5"},
        {"class vendor = factory vendor", info->vendor, bundle().module->factoryInfo().vendor},
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.actual, t.expected) << t.what;
    // Two empty strings would also agree in the vendor row above, so the vendor must be shown to
    // hold something.
    EXPECT_FALSE(info->vendor.empty());
    EXPECT_FALSE(info->sdkVersion.empty());

    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    const struct {
        const char* what;
        std::array<uint32_t, 4> words;
        uint32_t role;
    } ids[] = {
        {"audio module class", host::classIdWords(info->classId), fourChars("clas")},
        {"controller class", host::classIdWords(instance->controllerClassId()), fourChars("ctrl")},
    };
    // The two ids share words 0, 2 and 3 and differ in word 1 alone, which tells the audio class
    // from its controller.
    for (const auto& id : ids) {
        EXPECT_EQ(id.words[0], fourChars("DPF ")) << id.what;
        EXPECT_EQ(id.words[1], id.role) << id.what;
        EXPECT_EQ(id.words[2], fourChars("WSf2")) << id.what;
        EXPECT_EQ(id.words[3], fourChars("Tvrd")) << id.what;
    }
}

TEST(HostContract, OneStereoOutputAndOneEventInput)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);

    EXPECT_TRUE(instance->buses(V3_AUDIO, V3_INPUT).empty());
    EXPECT_TRUE(instance->buses(V3_EVENT, V3_OUTPUT).empty());
    const struct {
        int32_t media;
        int32_t direction;
        const char* name;
        int32_t channels;
    } expected[] = {
        {V3_AUDIO, V3_OUTPUT, "Audio Output", 2},
        {V3_EVENT, V3_INPUT, "Event/MIDI Input", 1},
    };
    for (const auto& e : expected) {
        const auto buses = instance->buses(e.media, e.direction);
        // Fatal on purpose: with an empty list, buses[0] below would read past its end.
        ASSERT_EQ(buses.size(), 1u) << e.name;
        EXPECT_EQ(buses[0].name, e.name);
        EXPECT_EQ(buses[0].channelCount, e.channels) << e.name;
        EXPECT_EQ(buses[0].busType, V3_MAIN) << e.name;
        EXPECT_TRUE(buses[0].flags & V3_DEFAULT_ACTIVE) << e.name;
    }
}

TEST(HostContract, ParametersWithTheirIdsAndFlags)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    const auto parameters = instance->parameters();

    // A step count of 127 gives the 128 values 0 to 127, 16383 gives a 14-bit range, and 0 marks
    // the volume as continuous.
    const struct {
        v3_param_id id;
        const char* title;
        const char* shortTitle;
        int32_t flags;
        int32_t stepCount;
        double defaultNormalised;
    } expected[] = {
        {pedalId, "Pedal (CC 64)", "Pedal (CC 64)", hiddenAutomatable, 127, 0.0},
        {silenceId, "Cisza (CC 120)", "Cisza (CC 120)", hiddenAutomatable, 127, 0.0},
        {releaseNotesId, "Pusc nuty (CC 123)", "Pusc nuty (CC 123)", hiddenAutomatable, 127, 0.0},
        {volumeId, "G\u0142o\u015bno\u015b\u0107", "", V3_PARAM_CAN_AUTOMATE, 0, 0.85},
        {pitchBendId, "Kolo wysokosci", "Kolo wysokosci", hiddenAutomatable, 16383, 0.0},
        {pressureId, "Nacisk kanalu", "Nacisk kanalu", hiddenAutomatable, 127, 0.0},
        {modulationId, "Modulacja (CC 1)", "Modulacja (CC 1)", hiddenAutomatable, 127, 0.0},
        {7, "Wpis danych (CC 6)", "Wpis danych (CC 6)", hiddenAutomatable, 127, 0.0},
        {volumeControllerId, "Glosnosc kanalu (CC 7)", "Glosnosc kanalu (CC 7)", hiddenAutomatable, 127, 0.0},
        {9, "Panorama (CC 10)", "Panorama (CC 10)", hiddenAutomatable, 127, 0.0},
        {10, "Ekspresja (CC 11)", "Ekspresja (CC 11)", hiddenAutomatable, 127, 0.0},
        {11, "Wpis danych, centy (CC 38)", "Wpis danych, centy (CC 38)", hiddenAutomatable, 127, 0.0},
        {12, "Numer RPN, mlodszy (CC 100)", "Numer RPN, mlodszy (CC 100)", hiddenAutomatable, 127, 0.0},
        {13, "Numer RPN, starszy (CC 101)", "Numer RPN, starszy (CC 101)", hiddenAutomatable, 127, 0.0},
        {resetControllersId, "Zeruj kontrolery (CC 121)", "Zeruj kontrolery (CC 121)", hiddenAutomatable, 127, 0.0},
    };
    // The loop below indexes expected by the parameter's position, so the sizes must match first;
    // a parameter added to the plug-in fails here until the table has its row.
    ASSERT_EQ(parameters.size(), std::size(expected));
    // Rows are matched by position, not looked up by id, so the order in which the plug-in lists
    // its parameters is fixed along with the ids.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const auto& p = parameters[i];
        const auto& e = expected[i];
        EXPECT_EQ(p.id, e.id) << "parameter " << i;
        EXPECT_EQ(p.title, e.title) << "parameter " << i;
        EXPECT_EQ(p.shortTitle, e.shortTitle) << "parameter " << i;
        EXPECT_EQ(p.flags, e.flags) << p.title;
        EXPECT_EQ(p.stepCount, e.stepCount) << p.title;
        // 0.85 has no exact float form: after a trip through float it is about 0.85000002, off by
        // 2.4e-8 and well within the tolerance.
        EXPECT_NEAR(p.defaultNormalised, e.defaultNormalised, normalisedTolerance) << p.title;
        EXPECT_EQ(p.units, "") << p.title;
        EXPECT_EQ(p.unitId, 0) << p.title;
    }
}

TEST(HostContract, MidiMappingOfTheControllers)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    ASSERT_TRUE(instance->hasMidiMapping());

    // Controller numbers above 127 are VST3's own: 128 is channel pressure and 129 pitch bend. The
    // rows show that the channel doesn't change the id (64 gives pedalId on channels 0, 9 and 15),
    // and that an unfollowed controller, bus 1 or a channel outside 0 to 15 gets no id.
    const struct {
        int32_t bus;
        int16_t channel;
        int16_t controller;
        // Optional because id 0 is a real parameter, the pedal; a plain 0 could not mean that
        // there is no mapping.
        std::optional<v3_param_id> id;
    } cases[] = {
        {0, 0, 64, pedalId},        {0, 9, 64, pedalId},         {0, 15, 64, pedalId},
        {0, 0, 120, silenceId},     {0, 5, 120, silenceId},      {0, 0, 123, releaseNotesId},
        {0, 15, 123, releaseNotesId}, {0, 0, 129, pitchBendId},  {0, 9, 129, pitchBendId},
        {0, 0, 128, pressureId},    {0, 0, 1, modulationId},     {0, 0, 6, 7},
        {0, 9, 7, volumeControllerId}, {0, 0, 10, 9},            {0, 0, 11, 10},
        {0, 0, 38, 11},             {0, 0, 100, 12},             {0, 0, 101, 13},
        {0, 3, 121, resetControllersId}, {0, 0, 2, std::nullopt}, {0, 0, 122, std::nullopt},
        {0, 0, 127, std::nullopt},
        {1, 0, 64, std::nullopt},   {0, 16, 64, std::nullopt},   {0, -1, 64, std::nullopt},
        {0, 0, 130, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(instance->midiMapping(c.bus, c.channel, c.controller), c.id)
            << "bus " << c.bus << " channel " << c.channel << " controller " << c.controller;
}

TEST(HostContract, ControllerParametersTextsConversionsAndRefusals)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);

    // Texts are the whole controller value, with halves rounded up: 0.5 x 127 = 63.5 reads "64",
    // 0.49 x 127 = 62.23 reads "62", and 0.5 x 16383 = 8191.5 reads "8192".
    const struct {
        v3_param_id id;
        double normalised;
        const char* text;
    } texts[] = {
        {releaseNotesId, 0.0, "0"}, {releaseNotesId, 1.0, "127"}, {pedalId, 0.5, "64"},
        {pedalId, 0.49, "62"},      {silenceId, 1.0, "127"},       {modulationId, 1.0, "127"},
        {pitchBendId, 1.0, "16383"}, {pitchBendId, 0.5, "8192"},   {pitchBendId, 0.0, "0"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(instance->valueText(t.id, t.normalised), std::optional<std::string>(t.text))
            << "id " << t.id << " at " << t.normalised;

    const struct {
        double normalised;
        double plain;
    } toPlain[] = {{0.0, 0.0}, {1.0, 127.0}, {0.5, 64.0}, {0.49, 62.0}};
    for (const auto& c : toPlain)
        EXPECT_DOUBLE_EQ(instance->normalisedToPlain(pedalId, c.normalised), c.plain) << c.normalised;
    EXPECT_DOUBLE_EQ(instance->normalisedToPlain(pitchBendId, 1.0), 16383.0);
    // Rounding makes the way back inexact: 0.5 becomes 8192, and 8192 / 16383 is about 0.50003.
    EXPECT_NEAR(instance->plainToNormalised(pitchBendId, 8192.0), 8192.0 / 16383.0, normalisedTolerance);
    // This direction doesn't round, as 63.5 gives 0.5, but it clamps: 200 ends at 1.0 and -5 at
    // 0.0.
    const struct {
        double plain;
        double normalised;
    } toNormalised[] = {{0.0, 0.0}, {127.0, 1.0}, {63.5, 0.5}, {200.0, 1.0}, {-5.0, 0.0}};
    for (const auto& c : toNormalised)
        EXPECT_NEAR(instance->plainToNormalised(pedalId, c.plain), c.normalised, normalisedTolerance) << c.plain;

    // These parameters refuse to be set directly. The 0.7 differs from their value of 0.0, so a
    // refusal that stored the number anyway would show in the second check.
    for (const v3_param_id id : {pedalId, silenceId, releaseNotesId, pitchBendId, resetControllersId}) {
        EXPECT_EQ(instance->setNormalised(id, 0.7), V3_INVALID_ARG) << "id " << id;
        EXPECT_EQ(instance->normalised(id), 0.0) << "id " << id;
    }
}

TEST(HostContract, VolumeParameterReadsBackAndTravelsInTheState)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);

    EXPECT_NEAR(instance->normalised(volumeId), 0.85, normalisedTolerance);
    EXPECT_NEAR(instance->normalisedToPlain(volumeId, 0.5), 50.0, normalisedTolerance);
    // The edit reaches the plug-in as a point of the next block, as hosts deliver it.
    ASSERT_EQ(instance->editParameter(volumeId, 0.5), V3_OK);
    // VST3 wants the sample rate and block size set while the component is inactive, then
    // activation, then the processing flag; the block can be processed only after these three.
    ASSERT_EQ(instance->setupProcessing(48000.0, 64), V3_OK);
    ASSERT_EQ(instance->setActive(true), V3_OK);
    ASSERT_EQ(instance->setProcessing(true), V3_OK);
    host::ProcessBlock block;
    ASSERT_EQ(instance->process(block, 64), V3_OK);
    EXPECT_NEAR(instance->normalised(volumeId), 0.5, normalisedTolerance);

    // The chunk carries the plug-in's own value of the parameter (its getParameterValue).
    const auto chunk = instance->state();
    ASSERT_TRUE(chunk);
    // Built from the iterator pair, so the zero bytes that part keys from values stay in the text.
    const std::string text(chunk->begin(), chunk->end());
    // Key and value both end in a zero byte: 8 + 1 + 2 + 1 = 12 bytes. Without the length the
    // string would stop at the first zero and match the key whatever its value. The literal is
    // split because \050 would be read as one octal escape.
    EXPECT_NE(text.find(std::string("glosnosc\0" "50\0", 12)), std::string::npos) << host::chunkText(*chunk);

    // A fresh instance given the chunk answers the same value and the same chunk.
    auto restored = bundle().newInstance();
    ASSERT_TRUE(restored);
    ASSERT_EQ(restored->setState(*chunk), V3_OK);
    EXPECT_NEAR(restored->normalised(volumeId), 0.5, normalisedTolerance);
    EXPECT_EQ(restored->state(), chunk);
}

TEST(HostContract, StateRoundTripGivesTheSameChunk)
{
    WENOLA_REQUIRE_BUNDLE(bundle());
    auto instance = bundle().newInstance();
    ASSERT_TRUE(instance);
    const auto first = instance->state();
    ASSERT_TRUE(first);
    // An empty chunk would make the round trip succeed without showing anything.
    ASSERT_FALSE(first->empty());
    ASSERT_EQ(instance->setState(*first), V3_OK);
    EXPECT_EQ(instance->state(), first);
}

} // namespace
} // namespace wenola::test
