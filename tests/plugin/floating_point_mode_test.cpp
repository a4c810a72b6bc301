// The audio thread's floating-point mode: subnormal numbers are flushed to zero while a guard
// lives, and the caller's mode, rounding included, is back when it ends, also when guards nest.
#include "platform/FloatingPointMode.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>

namespace wenola {
namespace {

using platform::ScopedFlushDenormals;

// Operands pass through volatile so the compiler cannot compute the results ahead of time, in
// a mode other than the one under test.

// Half the smallest normal double: subnormal with gradual underflow, 0 when results are flushed.
double subnormalResult()
{
    volatile double smallest = DBL_MIN;
    volatile double half = 0.5;
    return smallest * half;
}

// A subnormal float operand: kept with gradual underflow, read as 0 when inputs are flushed.
float subnormalOperandTimesOne()
{
    volatile float subnormal = FLT_MIN / 4.0f;
    volatile float one = 1.0f;
    return subnormal * one;
}

// 1 / 3 rounded to nearest and upward differ in the last place.
double oneThird()
{
    volatile double one = 1.0, three = 3.0;
    return one / three;
}

TEST(FloatingPointMode, GuardFlushesSubnormalsAndGivesTheCallersModeBack)
{
#if !(defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__))
    GTEST_SKIP() << "this processor keeps gradual underflow: the guard changes nothing";
#endif
    ASSERT_FALSE(ScopedFlushDenormals::active()) << "a test thread starts with gradual underflow";
    ASSERT_EQ(std::fpclassify(subnormalResult()), FP_SUBNORMAL);
    ASSERT_EQ(std::fpclassify(subnormalOperandTimesOne()), FP_SUBNORMAL);
    {
        const ScopedFlushDenormals outer;
        EXPECT_TRUE(ScopedFlushDenormals::active());
        EXPECT_EQ(subnormalResult(), 0.0);
        EXPECT_EQ(subnormalOperandTimesOne(), 0.0f);
        {
            const ScopedFlushDenormals inner;
            EXPECT_EQ(subnormalResult(), 0.0);
        }
        EXPECT_TRUE(ScopedFlushDenormals::active()) << "an inner guard gives back the outer guard's mode";
        EXPECT_EQ(subnormalResult(), 0.0);
    }
    EXPECT_FALSE(ScopedFlushDenormals::active());
    EXPECT_EQ(std::fpclassify(subnormalResult()), FP_SUBNORMAL);
    EXPECT_EQ(std::fpclassify(subnormalOperandTimesOne()), FP_SUBNORMAL);

    // A host that rounds upward still does so inside the guard and after it.
    const double nearest = oneThird();
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const double upward = oneThird();
    ASSERT_GT(upward, nearest);
    {
        const ScopedFlushDenormals guard;
        EXPECT_EQ(oneThird(), upward);
    }
    EXPECT_EQ(oneThird(), upward);
    std::fesetround(FE_TONEAREST);
}

} // namespace
} // namespace wenola
