// Release versions: what counts as newer than the running build, and what is no version at all.
#include "update/semver.hpp"

#include <gtest/gtest.h>

namespace update_semver_test {

namespace {

// Reduces the result of `compare` to -1, 0 or 1, so callers can test for equality whatever its
// size. Both texts must parse: the checks report a failure but do not return before the values are
// used.
int cmp(const char* a, const char* b) {
    auto va = update::parse_semver(a);
    auto vb = update::parse_semver(b);
    EXPECT_TRUE(va) << a << ": " << va.error();
    EXPECT_TRUE(vb) << b << ": " << vb.error();
    const int c = update::compare(*va, *vb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Numbers are compared as numbers: 0.22.10 and 0.100.0 are newer than 0.22.0. A pre-release such
// as 0.22.0-rc.1 is older than its release, and a build part makes 0.22.0+build.5 newer than the
// plain version.
TEST(Semver, OrderAgainstTheRunningBuild) {
    struct Case {
        const char* remote;
        int want; // against 0.22.0
    };
    const Case cases[] = {
        {"0.22.0", 0},       {"0.21.9", -1},        {"0.22.1", 1},    {"0.23.0-beta.1", 1},
        {"0.22.0-rc.1", -1}, {"1.0.0", 1},          {"0.9.99", -1},   {"0.22.10", 1},
        {"0.100.0", 1},      {"0.22.0+build.5", 1}, {"0.22.0-0", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.remote);
        EXPECT_EQ(cmp(c.remote, "0.22.0"), c.want);
    }
}

TEST(Semver, PreReleasesOrderFieldByField) {
    // Each is older than the next.
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.0+1",      "1.0.0+2",       "1.0.0+10",         "1.0.0+a"};
    // Neighbours are compared both ways round, which also shows that the order is antisymmetric.
    // The bound stops one short because the body reads element i + 1.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        SCOPED_TRACE(fmt::format("{} < {}", chain[i], chain[i + 1]));
        EXPECT_EQ(cmp(chain[i], chain[i + 1]), -1);
        EXPECT_EQ(cmp(chain[i + 1], chain[i]), 1);
    }
}

TEST(Semver, MalformedVersionsSayWhy) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "expected major.minor.patch"},
        {"1.2", "expected major.minor.patch"},
        {"1.2.3.4", "expected major.minor.patch"},
        {"v1.2.3", "expected major.minor.patch"},
        {"01.2.3", "leading zero in '01'"},
        {"1.2.3-", "empty identifier"},
        {"1.2.3-a..b", "empty identifier"},
        {"1.2.3-01", "leading zero in '01'"},
        {"1.2.3-a_b", "invalid character in 'a_b'"},
        {"1.2.3+", "empty identifier"},
        {"99999999999999999999.0.0", "'99999999999999999999' is too large"},
        {" 1.2.3", "expected major.minor.patch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = update::parse_semver(c.text);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error(), c.error);
    }
    EXPECT_TRUE(update::parse_semver("1.2.3+001")); // leading zeros are fine in the build part
}

} // namespace

} // namespace update_semver_test
