/*
 * Checks how positions from several feeds become trails: which are kept, how often and how many.
 * The tests offer points to Trails at times read from a manual clock, so they decide exactly how
 * much time passes between two points. A feed's number selects its track, which holds the points
 * and the instant of the last one kept.
 */
#include "tiles/trails.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace core_tiles_trails_test {

namespace {

using namespace std::chrono_literals;

class TrailsTest : public ::testing::Test {
protected:
    timebase::ManualClock clock;
    tiles::Trails trails;
    bool offer(std::uint8_t feed, double lat, double lon) {
        return trails.record(feed, lat, lon, clock.steady());
    }
};

TEST_F(TrailsTest, PositionsNearZeroAreNeverRecorded) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double lat, lon;
        bool kept;
    };
    const Case cases[] = {
        {0.01, 0.04, false}, {0.01, 0.06, true}, {-0.06, 0.0, true}, {0.05, -0.05, false},
        {nan, 10.0, false},  {10.0, inf, false}, {47.0, 8.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lat << ", " << c.lon);
        // A fresh track per case keeps the two-second limit out of the way. A position is kept
        // once the magnitude of either coordinate exceeds 0.05: (0.01, 0.06) passes, while (0.05,
        // -0.05) lies on the limit and does not.
        tiles::Track track;
        EXPECT_EQ(tiles::record_point(track, c.lat, c.lon, clock.steady()), c.kept);
        EXPECT_EQ(track.points.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(track.last.has_value(), c.kept);
    }
}

TEST_F(TrailsTest, AtMostOnePointEveryTwoSeconds) {
    ASSERT_TRUE(offer(0, 47.0, 8.0));
    clock.advance(1900ms);
    EXPECT_FALSE(offer(0, 47.1, 8.0));
    clock.advance(100ms); // 2.0 s after the first point
    EXPECT_TRUE(offer(0, 47.2, 8.0));
    ASSERT_EQ(trails.tracks[0].points.size(), 2u);
    EXPECT_EQ(trails.tracks[0].points[1], (tiles::LatLon{47.2, 8.0}));
}

TEST_F(TrailsTest, RejectedPointsDoNotMoveTheInstant) {
    ASSERT_TRUE(offer(1, 47.0, 8.0));
    const auto first = *trails.tracks[1].last;
    clock.advance(1500ms);
    EXPECT_FALSE(offer(1, 0.0, 0.0));  // unusable
    EXPECT_FALSE(offer(1, 47.0, 8.1)); // too soon
    EXPECT_EQ(*trails.tracks[1].last, first);
    clock.advance(500ms);
    EXPECT_TRUE(offer(1, 47.0, 8.2)); // 2 s after the first, not after the rejections
}

TEST_F(TrailsTest, KeepsTheNewestThousand) {
    // Of 1001 points offered two seconds apart, the one for i = 0 is pushed out, which leaves i =
    // 1 to 1000.
    for (int i = 0; i < 1001; ++i) {
        ASSERT_TRUE(offer(2, 10.0 + i * 1e-4, 20.0));
        clock.advance(2s);
    }
    const auto& points = trails.tracks[2].points;
    ASSERT_EQ(points.size(), 1000u);
    EXPECT_DOUBLE_EQ(points.front().lat, 10.0 + 1 * 1e-4);
    EXPECT_DOUBLE_EQ(points.back().lat, 10.0 + 1000 * 1e-4);
}

TEST_F(TrailsTest, FusedPointsAreTrailZeroOnlyAndClearEmptiesAll) {
    offer(1, 47.0, 8.0);
    offer(2, 47.0, 8.0);
    EXPECT_TRUE(trails.fused_points().empty());
    // The clock has not moved since feeds 1 and 2 got their points, so the time limit has to be
    // kept per feed.
    offer(0, 46.0, 7.0);
    clock.advance(2s);
    offer(0, 46.5, 7.5);
    EXPECT_EQ(trails.fused_points(), (std::vector<tiles::LatLon>{{46.0, 7.0}, {46.5, 7.5}}));
    EXPECT_FALSE(offer(3, 47.0, 8.0)); // no such feed

    trails.clear();
    for (const auto& t : trails.tracks) {
        EXPECT_TRUE(t.points.empty());
        EXPECT_FALSE(t.last);
    }
    // No time has passed since feed 0 got its last point, so this succeeds only if clear also
    // forgot that instant.
    EXPECT_TRUE(offer(0, 46.0, 7.0)); // recorded at once after clearing
}

} // namespace

} // namespace core_tiles_trails_test
