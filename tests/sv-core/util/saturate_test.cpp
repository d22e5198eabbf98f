/*
 * Checks a cast from floating point to integers that drops the fraction toward zero, clamps what
 * is out of range to the nearest limit and gives 0 for NaN. A plain C++ cast is undefined for NaN
 * and for values that do not fit.
 */
#include "util/saturate.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace core_util_saturate_test {

namespace {

using numeric::saturating_cast;

TEST(SaturatingCast, UnsignedFromFloat) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float in;
        std::uint32_t want;
    };
    // Floats just below 2^32 are 256 apart, so 4294967040 is the last that fits. The limit
    // 4294967295 has no float of its own and rounds up to 2^32, which therefore has to clamp.
    const Case cases[] = {
        {"NaN", nan, 0},
        {"negative", -3.7f, 0},
        {"small negative", -0.5f, 0},
        {"minus infinity", -inf, 0},
        {"truncates", 6.9f, 6},
        {"largest float below 2^32", 4294967040.0f, 4294967040u},
        {"2^32 saturates", 4294967296.0f, 4294967295u},
        {"infinity", inf, 4294967295u},
        {"exact 2^24 - 1", 16777215.0f, 16777215u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(saturating_cast<std::uint32_t>(c.in), c.want);
    }
}

TEST(SaturatingCast, SignedAndNarrowTargets) {
    EXPECT_EQ(saturating_cast<std::int8_t>(-200.0), -128);
    EXPECT_EQ(saturating_cast<std::int8_t>(200.0), 127);
    EXPECT_EQ(saturating_cast<std::int8_t>(-1.9), -1);
    EXPECT_EQ(saturating_cast<std::int8_t>(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(saturating_cast<std::uint16_t>(65535.9f), 65535);
    EXPECT_EQ(saturating_cast<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-1e300), std::numeric_limits<std::int64_t>::min());
    // Evaluated by the compiler, so the cast must stay constexpr.
    static_assert(saturating_cast<std::uint8_t>(255.5f) == 255);
}

} // namespace

} // namespace core_util_saturate_test
