#include "web/event_tally.hpp"

#include <gtest/gtest.h>

namespace web_event_tally_test {

namespace {

using namespace std::chrono_literals;
using Summary = web::EventTally::Summary;

TEST(EventTally, AFewWrittenTheRestCountedOncePerInterval) {
    web::EventTally tally(10s, 3);
    const auto t0 = web::EventTally::Clock::time_point{} + 1h;
    int written = 0;
    for (int i = 0; i < 20'000; ++i)
        written += tally.note(0, t0 + std::chrono::microseconds(i * 100));
    written += tally.note(1, t0 + 1s); // another kind has its own burst
    EXPECT_EQ(written, 4);
    EXPECT_TRUE(tally.take_due(t0 + 9s).empty()) << "the interval is still open";
    EXPECT_EQ(tally.take_due(t0 + 10s), (std::vector<Summary>{{0, 19'997, 10s}}))
        << "kind 1 had nothing counted";
    EXPECT_TRUE(tally.take_due(t0 + 11s).empty()) << "each count is given once";

    // A new interval opens with the next event: it is written again.
    EXPECT_TRUE(tally.note(0, t0 + 30s));
    EXPECT_TRUE(tally.note(0, t0 + 31s));
    EXPECT_TRUE(tally.note(0, t0 + 32s));
    EXPECT_FALSE(tally.note(0, t0 + 33s));
    EXPECT_EQ(tally.take_due(t0 + 40s), (std::vector<Summary>{{0, 1, 10s}}));
}

TEST(EventTally, EventsAfterAnEndedIntervalAreCountedIntoIt) {
    // The summary has not been taken yet: the count goes on and is given with it.
    web::EventTally tally(1s, 1);
    const auto t0 = web::EventTally::Clock::time_point{} + 1h;
    EXPECT_TRUE(tally.note(2, t0));
    EXPECT_FALSE(tally.note(2, t0 + 500ms));
    EXPECT_FALSE(tally.note(2, t0 + 1500ms));
    EXPECT_EQ(tally.take_due(t0 + 2s), (std::vector<Summary>{{2, 2, 1s}}));
    EXPECT_TRUE(tally.note(2, t0 + 2s));
}

} // namespace

} // namespace web_event_tally_test
