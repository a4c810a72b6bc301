// Interpolated reads of the delay line: whole and fractional delays, before and after a write,
// across the wrap, and delays outside the line that must still read inside it.
#include "engine/DelayLine.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace wenola {
namespace {

TEST(DelayLine, ReadsInterpolateBetweenNeighbouringSamples)
{
    // The line of 8 after writing 1, 2, ..., 11: it holds 9 10 11 4 5 6 7 8 and writes next at 3.
    DelayLine line;
    line.resize(8);
    for (int v = 1; v <= 11; ++v)
        line.write(static_cast<float>(v));
    ASSERT_EQ(line.writeIndex, 3);
    struct Case {
        double delay, expected;
    };
    const Case cases[] = {
        {0.0, 11.0},   // the sample just written
        {1.0, 10.0},   {2.0, 9.0},  // back across the wrap
        {3.0, 8.0},    {7.0, 4.0},  // the oldest sample
        {0.25, 10.75}, {2.5, 8.5},  // between 9 (index 0) and 8 (index 7), across the wrap
        {6.75, 4.25},  // three quarters of the way from 5 (delay 6) to 4 (delay 7)
        {7.5, 7.5},    // between the oldest (4) and the newest (11): weights 1/2 each
        {-1.0, 4.0},   // one past the newest is the oldest: still inside the line
        {15.0, 4.0},   // a whole line further back reads the same ring position
        {1e300, 0.0},  // beyond any use: some sample of the line, never outside it
        {NAN, 0.0},
    };
    for (const Case& c : cases) {
        const double got = line.read(c.delay);
        if (std::isfinite(c.delay) && std::fabs(c.delay) < 100.0)
            EXPECT_DOUBLE_EQ(got, c.expected) << "delay " << c.delay;
        else
            EXPECT_TRUE(got >= 4.0 && got <= 11.0) << "delay " << c.delay << " read " << got;
    }
}

TEST(DelayLine, ReadBeforeWriteAtDMinusOneDelaysByD)
{
    constexpr int kDelay = 5;
    DelayLine line;
    line.resize(16);
    for (int t = 0; t < 40; ++t) {
        const double out = line.read(kDelay - 1);
        line.write(static_cast<float>(t + 1));
        EXPECT_EQ(out, t >= kDelay ? t + 1 - kDelay : 0.0) << t;
    }
}

} // namespace
} // namespace wenola
