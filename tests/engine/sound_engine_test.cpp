// The engine as a whole: set-up, the render loop's grid and stretches, the audition's end and
// an audio path that never allocates.
#include "EngineFixture.hpp"
#include "support/AllocationCounter.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace wenola {
namespace {

using test::SineEngine;

constexpr double kRate = 48000.0;

// Every effect of the Aura audible, so a test covers the whole chain.
void allEffectsOn(SoundSettings& s)
{
    s[kAuraOn] = 1.0f;
    s[kSharedReverb] = 0.6f;
    s[kSpace] = 0.7f;
    s[kEchoAmount] = 0.4f;
    s[kEchoIntervalMs] = 120.0f;
}

// Returns the index of the first sample where the two differ, or -1 when all of a matches. The
// comparison is exact, with no tolerance, and walks the length of a only: b must be at least as
// long, and extra samples at its end go unnoticed.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const auto m = std::mismatch(a.begin(), a.end(), b.begin());
    return m.first == a.end() ? -1 : static_cast<int>(m.first - a.begin());
}

TEST(SoundEngine, SilentAfterPrepareWithRoomAndReverbReady)
{
    SineEngine rig(kRate);
    SoundEngine& e = *rig.engine;
    EXPECT_DOUBLE_EQ(e.roomTime(), 1.2);
    ASSERT_NE(e.aura.room.load(), nullptr);
    EXPECT_TRUE(e.aura.room.load()->hasResponse());
    EXPECT_TRUE(e.aura.reverb.hasResponse());

    allEffectsOn(e.settings);
    // Null outputs are acceptable only because the count is zero: the call has to return without
    // writing a sample or advancing the clock.
    e.render(nullptr, nullptr, 0);
    EXPECT_EQ(e.sampleClock, 0u) << "an empty stretch renders nothing";

    std::vector<float> left, right;
    rig.render(left, right, static_cast<int>(kRate));
    EXPECT_EQ(e.sampleClock, static_cast<uint64_t>(kRate));
    for (size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], 0.0f) << i;
        ASSERT_EQ(right[i], 0.0f) << i;
    }
}

// Expected line lengths in samples for one rate. The table fits 0.2 s, 2.6 s and 0.05 s of samples
// plus four: at 48000 that is 9600 + 4, 124800 + 4 and 2400 + 4, at 44100 it is 8820 + 4, 114660 +
// 4 and 2205 + 4.
struct BufferCase {
    double sampleRate;
    int tapLine, echoLine, widthLine;
};

TEST(SoundEngine, PrepareSizesEveryBufferForItsRateAndStartsAFreshRoom)
{
    const BufferCase cases[] = {
        {48000.0, 9604, 124804, 2404},
        {96000.0, 19204, 249604, 4804},
        {44100.0, 8824, 114664, 2209},
    };
    // The starting rate is none of those in the table, so the first case is already a change of
    // rate. The step from 96000 to 44100 then checks that lines get shorter as well as longer.
    SineEngine rig(22050.0);
    SoundEngine& e = *rig.engine;
    for (const BufferCase& c : cases) {
        SCOPED_TRACE(c.sampleRate);
        // A sounding note and a three-second room give prepare something to discard. Without them
        // the checks for inactive voices and a room time of 1.2 would also pass on an engine that
        // kept its old state.
        e.noteOn(60, kHolderMidi, 1.0);
        delete e.swapRoom(e.buildRoom(3.0).release(), 3.0);
        e.prepare(c.sampleRate);
        EXPECT_DOUBLE_EQ(e.roomTime(), 1.2);
        for (const Voice& v : e.voices)
            ASSERT_FALSE(v.active);
        EXPECT_EQ(e.aura.reflectionLine.length(), c.tapLine);
        EXPECT_EQ(e.aura.echoLineA.length(), c.echoLine);
        EXPECT_EQ(e.aura.echoLineB.length(), c.echoLine);
        EXPECT_EQ(e.aura.widthLine.length(), c.widthLine);
        EXPECT_EQ(e.aura.reverbTailSamples, static_cast<int>(4.0 * c.sampleRate));
        e.noteOff(60, kHolderMidi);
    }
}

TEST(SoundEngine, StretchesOfAnySizeRenderTheSameAsOneBlock)
{
    // {10, 6} splits a 16-sample control period and meets its end again, while {7, 13, 29} adds up
    // to 49, one more than three periods, so its boundaries drift across the grid as the pattern
    // repeats. {300, 1} puts a long stretch next to a single sample.
    const std::vector<std::vector<int>> patterns = {{10, 6}, {1}, {7, 13, 29}, {16}, {300, 1}};
    constexpr int kLength = 9600;
    SineEngine reference(kRate);
    allEffectsOn(reference.engine->settings);
    reference.engine->noteOn(60, kHolderMidi, 0.8);
    reference.engine->noteOn(67, kHolderMidi, 0.5);
    std::vector<float> refLeft, refRight;
    reference.render(refLeft, refRight, kLength, {kLength});
    // Two silent renders would compare equal, so the reference has to be audible before the
    // comparison means anything.
    ASSERT_GT(*std::max_element(refLeft.begin(), refLeft.end()), 0.01f);

    for (const auto& pattern : patterns) {
        SCOPED_TRACE(::testing::Message() << "first stretch " << pattern[0]);
        SineEngine rig(kRate);
        allEffectsOn(rig.engine->settings);
        rig.engine->noteOn(60, kHolderMidi, 0.8);
        rig.engine->noteOn(67, kHolderMidi, 0.5);
        std::vector<float> left, right;
        rig.render(left, right, kLength, pattern);
        EXPECT_EQ(firstDifference(left, refLeft), -1);
        EXPECT_EQ(firstDifference(right, refRight), -1);
    }
}

// Silences long enough for the whole engine to go idle, between notes, settings changes and the
// Aura switched on and off: skipping the idle stretches, and the Aura's effects while they are
// off and settled, changes nothing that can be heard.
TEST(SoundEngine, IdleStretchesRenderAsTheirFullComputation)
{
    constexpr double kLowRate = 24000.0; // every length in samples halves, and so does the cost
    SineEngine skipping(kLowRate, 2), full(kLowRate, 2);
    full.engine->skipWhenIdle = false;
    full.engine->aura.skipSettledEffects = false;
    std::vector<float> left, right, refLeft, refRight;
    const int silence = static_cast<int>(10.0 * kLowRate);
    const int note = static_cast<int>(0.3 * kLowRate);
    int idleChecks = 0;
    // Gives both engines the same change at the same sample, then renders the same stretches, so
    // skipping is the only difference between them. The output vectors grow with each call, and
    // the comparison at the end covers the whole sequence, wake-ups included.
    auto both = [&](auto&& change, int samples) {
        for (SineEngine* rig : {&skipping, &full})
            change(*rig->engine);
        skipping.render(left, right, samples, {512, 100});
        full.render(refLeft, refRight, samples, {512, 100});
        idleChecks += skipping.engine->idle() ? 1 : 0;
    };
    both([](SoundEngine& e) { e.settings[kAuraOn] = 0.0f; e.noteOn(60, kHolderMidi, 0.8); }, note);
    both([](SoundEngine& e) { e.noteOff(60, kHolderMidi); }, silence);
    both([](SoundEngine& e) { e.noteOn(64, kHolderMidi, 0.6); e.settings[drawerSetting(1, kDrawerVolume)] = 0.4f; }, note);
    both([](SoundEngine& e) { allEffectsOn(e.settings); }, note);
    both([](SoundEngine& e) { e.noteOff(64, kHolderMidi); e.settings[kAuraOn] = 0.0f; }, silence);
    both([](SoundEngine& e) { e.noteOn(67, kHolderMidi, 0.9); }, note);
    // A note is sounding here, so the engine is not idle, yet the Aura's effects rest: they were
    // switched off before the long silence and have settled. The next change wakes them from that
    // state.
    EXPECT_TRUE(skipping.engine->aura.effectsAtRest);
    both([](SoundEngine& e) { e.settings[kSpace] = 0.7f; e.settings[kAuraOn] = 1.0f; }, note);
    // The count is taken after all seven calls, so exactly two also means that the engine was not
    // idle after any of the five that end with a note.
    EXPECT_EQ(idleChecks, 2); // at the end of both silences

    double worst = 0.0, power = 0.0;
    for (size_t i = 0; i < refLeft.size(); ++i) {
        worst = std::max({worst, std::fabs(static_cast<double>(left[i]) - refLeft[i]),
                          std::fabs(static_cast<double>(right[i]) - refRight[i])});
        power += static_cast<double>(refLeft[i]) * refLeft[i] + static_cast<double>(refRight[i]) * refRight[i];
    }
    const double rms = std::sqrt(power / (2.0 * static_cast<double>(refLeft.size())));
    ASSERT_GT(rms, 0.0);
    // The largest error of either channel is measured against the level of the full computation;
    // -90 dB allows a ratio of about 0.00003. The tiny addend keeps the logarithm finite when the
    // outputs are identical: a ratio of zero gives -6000 dB.
    EXPECT_LT(20.0 * std::log10(worst / rms + 1e-300), -90.0);
}

// The change shows at the next multiple of 16 at or after the sample where it is made: 2005 rounds
// up to 2016, 2016 stays because the control update there still sees it, and 2017 waits until
// 2032.
struct GridCase {
    int changeAtSample;
    int firstChangedSample;
};

TEST(SoundEngine, SettingChangeTakesEffectOnTheSixteenSampleGrid)
{
    // The output volume is applied after the limiter, so a change shows in the very sample in
    // which the control update picks it up.
    const GridCase cases[] = {{2005, 2016}, {2016, 2016}, {2017, 2032}, {2031, 2032}};
    constexpr int kLength = 2100;
    for (const GridCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "change after " << c.changeAtSample << " samples");
        SineEngine steady(kRate), changed(kRate);
        steady.engine->noteOn(60, kHolderMidi, 1.0);
        changed.engine->noteOn(60, kHolderMidi, 1.0);
        std::vector<float> steadyLeft, steadyRight, left, right;
        steady.render(steadyLeft, steadyRight, kLength);
        changed.render(left, right, c.changeAtSample);
        changed.engine->settings[kOutputVolume] = 0.5f;
        // This call appends to what the first one rendered, so indices into left and right count
        // from the start of the note and line up with the steady engine's.
        changed.render(left, right, kLength - c.changeAtSample);
        // Halving a sample at a zero crossing would leave no difference to find, so the expected
        // sample must be clearly away from zero.
        ASSERT_GT(std::fabs(steadyLeft[c.firstChangedSample]), 0.01f) << "the note is audible";
        EXPECT_EQ(firstDifference(left, steadyLeft), c.firstChangedSample);
        EXPECT_EQ(firstDifference(right, steadyRight), c.firstChangedSample);
    }
}

TEST(SoundEngine, AuditionIsReleasedAtItsTime)
{
    SineEngine rig(kRate, 0);
    SoundEngine& e = *rig.engine;
    std::vector<float> left, right;
    // Starting at 123 puts the release at 123 + 38400 = 38523, which is not a multiple of 16. A
    // release measured from zero, or one delayed to the control grid, would therefore fail the
    // checks below.
    rig.render(left, right, 123); // the release time counts from the sample clock
    e.startPreview(&rig.bank, rig.preset());
    ASSERT_TRUE(e.auditionPlaying());
    ASSERT_EQ(e.auditionVoices.count, 1);
    // Refers to the voice in the engine's own array, so its state can still be read once the
    // audition no longer counts as playing.
    const Voice& voice = e.voices[e.auditionVoices.voice[0]];

    const int duration = static_cast<int>(0.8 * kRate);
    rig.render(left, right, duration);
    EXPECT_TRUE(e.auditionPlaying());
    EXPECT_FALSE(voice.released);
    rig.render(left, right, 1);
    EXPECT_FALSE(e.auditionPlaying());
    EXPECT_TRUE(voice.released) << "released normally, not cut";
    EXPECT_EQ(voice.stage, kStageRelease);
}

TEST(SoundEngine, RoomSwapReturnsThePreviousRoom)
{
    SineEngine rig(kRate, 0);
    SoundEngine& e = *rig.engine;
    RoomResponse* first = e.aura.room.load();
    std::unique_ptr<RoomResponse> next = e.buildRoom(3.0);
    // The address is saved first because release() empties the unique_ptr. The engine then holds
    // the new room, and the caller has to delete the one it gets back.
    RoomResponse* nextPointer = next.get();
    RoomResponse* old = e.swapRoom(next.release(), 3.0);
    EXPECT_EQ(old, first);
    EXPECT_EQ(e.aura.room.load(), nextPointer);
    EXPECT_DOUBLE_EQ(e.roomTime(), 3.0);
    delete old;
}

TEST(SoundEngine, AudioPathNeverAllocates)
{
    SineEngine rig(kRate, 4);
    SoundEngine& e = *rig.engine;
    allEffectsOn(e.settings);
    // The longest room reaches every partition size; rendering twice its largest block after the
    // swap runs jobs of every size, in slices and whole.
    std::unique_ptr<RoomResponse> room = e.buildRoom(10.0);
    ASSERT_EQ(room->levelCount(), Convolver::kLevelCount);
    std::vector<float> left(4096), right(4096);
    RoomResponse* old = nullptr;
    {
        // Only what happens in this scope is counted, so the room and the output buffers are made
        // before it. Frees count too, which is why the swapped-out room is kept in old and deleted
        // after the scope closes.
        test::CountAllocations count;
        for (int key = 40; key < 80; ++key)
            e.noteOn(key, kHolderMidi, 0.7);
        e.render(left.data(), right.data(), 1024);
        // With the pedal down, the note-offs that follow leave 20 keys to the pedal. Lifting it
        // later runs that release path under the counter as well.
        e.sustainPedal(true);
        for (int key = 40; key < 60; ++key)
            e.noteOff(key, kHolderMidi);
        e.setDrawerPreset(1, &rig.bank, rig.preset());
        e.setDrawerPreset(2, nullptr, nullptr);
        e.startPreview(&rig.bank, rig.preset());
        old = e.swapRoom(room.release(), 10.0);
        for (int block = 0; block < 2 * Convolver::kLargestBlock / 4096; ++block)
            e.render(left.data(), right.data(), 4096);
        e.sustainPedal(false);
        e.settings[kSpace] = 0.2f;
        e.render(left.data(), right.data(), 4096);
        e.allSoundOff();
        e.render(left.data(), right.data(), 4096);
        EXPECT_EQ(count.allocations(), 0);
        EXPECT_EQ(count.frees(), 0);
    }
    delete old; // freed by the caller, off the audio path
}

// Shows that the counter really counts, without which the zeros expected of the audio path would
// prove nothing. The first int is allocated before the guard but freed under it, so it adds one
// free and no allocation; the second adds one allocation and is still alive when the counts are
// read.
TEST(AllocationCounter, CountsOnlyInsideTheGuard)
{
    auto before = std::make_unique<int>(1);
    test::CountAllocations count;
    auto inside = std::make_unique<int>(2);
    before.reset();
    EXPECT_EQ(count.allocations(), 1);
    EXPECT_EQ(count.frees(), 1);
}

} // namespace
} // namespace wenola
