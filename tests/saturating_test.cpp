// SPDX-License-Identifier: Apache-2.0
// The saturating float-to-integer conversions at their extremes, in float and double.
#include "saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quorlen {
namespace {

// Checks that truncToU32 and truncToS32 drop the fraction toward zero, clamp to the ends of the
// integer range and turn NaN into 0. Each target type has one table, templated on the source type
// so that the same cases run in float and double. Values that only a double can hold are checked
// in the double tests alone.
template <typename F>
struct Limits {
    static constexpr F nan = std::numeric_limits<F>::quiet_NaN();
    static constexpr F inf = std::numeric_limits<F>::infinity();
};

template <typename F>
void checkUnsigned() {
    const F nan = Limits<F>::nan, inf = Limits<F>::inf;
    // 4294967296 is 2^32, the first value past the range. A float cannot hold 4294967295; the
    // nearest one below 2^32 is 4294967040.
    const struct {
        F in;
        uint32_t out;
    } cases[] = {
            {nan, 0},
            {-nan, 0},
            {inf, UINT32_MAX},
            {-inf, 0},
            {F(-0.0), 0},
            {F(-0.5), 0},
            {F(-1.0), 0},
            {F(0.999), 0},
            {F(1.999), 1},
            {F(4294967296.0), UINT32_MAX},
            {F(1e30), UINT32_MAX},
            {std::numeric_limits<F>::denorm_min(), 0},
            {F(16777216.0), 16777216u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in);
        EXPECT_EQ(truncToU32(c.in), c.out);
    }
}

TEST(Saturating, UnsignedFloat) {
    checkUnsigned<float>();
}
TEST(Saturating, UnsignedDouble) {
    checkUnsigned<double>();
    // The whole part still fits, so this is plain truncation; the next line shows that clamping
    // does not start one too early.
    EXPECT_EQ(truncToU32(4294967295.9), UINT32_MAX);
    EXPECT_EQ(truncToU32(4294967294.5), 4294967294u);
}

template <typename F>
void checkSigned() {
    const F nan = Limits<F>::nan, inf = Limits<F>::inf;
    // -5.5 must give -5, where rounding down would give -6. -2147483648 is itself in range, while
    // 2147483648 is one past the top.
    const struct {
        F in;
        int32_t out;
    } cases[] = {
            {nan, 0},
            {inf, INT32_MAX},
            {-inf, INT32_MIN},
            {F(-0.0), 0},
            {F(-5.5), -5},
            {F(123.9), 123},
            {F(3.0e9), INT32_MAX},
            {F(-3.0e9), INT32_MIN},
            {F(2147483648.0), INT32_MAX},
            {F(-2147483648.0), INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in);
        EXPECT_EQ(truncToS32(c.in), c.out);
    }
}

TEST(Saturating, SignedFloat) {
    checkSigned<float>();
}
TEST(Saturating, SignedDouble) {
    checkSigned<double>();
    // Below INT32_MIN as a real number, yet its whole part is exactly INT32_MIN.
    EXPECT_EQ(truncToS32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(truncToS32(2147483647.9), INT32_MAX);
}

}  // namespace
}  // namespace quorlen
