/*
 * Checks values that are kept with the time they were stored: a track map limited by age and by
 * count, a position fix handed out with its age, and RC values whose time can be absent. Times are
 * passed in as arguments, counted from a manual clock's reading, so ten seconds pass without
 * waiting and a limit can be tested one millisecond before it and exactly on it. Reading the track
 * map also removes what has expired, so within a test the calls build on each other and their
 * times must not go backwards.
 */
#include "proxy/shared_slots.hpp"

#include <gtest/gtest.h>
#include <span>
#include <vector>

namespace proxy_shared_slots_test {

namespace {

using namespace std::chrono_literals;
using proxy::Cat062Track;

// Stores one track as a batch of one; the span points at the caller's track and is used only
// during the call.
void store(proxy::TrackMap& map, const Cat062Track& track, timebase::SteadyTime now) {
    map.store(std::span(&track, 1), now);
}

// Source fields are the same for each track made here, so these tracks differ in identity by
// number alone.
Cat062Track track_at(std::uint16_t number, double lat = 50.0) {
    return Cat062Track{number, 1, 2, lat, 30.0, std::nullopt, std::nullopt};
}

std::vector<int> numbers(const std::vector<Cat062Track>& tracks) {
    std::vector<int> out;
    for (const auto& t : tracks)
        out.push_back(t.track_number);
    return out;
}

TEST(SharedSlots, TracksExpireAtTenSecondsAndComeBackSorted) {
    timebase::ManualClock clock;
    proxy::TrackMap map;
    const auto t0 = clock.steady();
    store(map, Cat062Track{5, 1, 2, 50.0, 30.0, std::nullopt, std::nullopt}, t0);
    store(map, Cat062Track{9, 1, 1, 50.1, 30.1, 2.0, std::nullopt}, t0);
    store(map, Cat062Track{1, 0, 9, 50.2, 30.2, std::nullopt, std::nullopt}, t0 + 500ms);

    auto keys = [](const std::vector<Cat062Track>& tracks) {
        std::vector<std::tuple<int, int, int>> out;
        for (const auto& t : tracks)
            out.emplace_back(t.sac, t.sic, t.track_number);
        return out;
    };
    using K = std::tuple<int, int, int>;
    // The order is by sac, then sic, then number, which here is the reverse of the order they were
    // stored in.
    EXPECT_EQ(keys(map.tracks(t0 + 9900ms)), (std::vector<K>{{0, 9, 1}, {1, 1, 9}, {1, 2, 5}}));
    // The two stored at t0 are 10 s old: removed; the third is 9.5 s old.
    EXPECT_EQ(keys(map.tracks(t0 + 10s)), (std::vector<K>{{0, 9, 1}}));
    // The tracks() call above did the removing; no separate expire() was needed.
    EXPECT_EQ(map.size(), 1u);
    // A track heard again replaces its entry and its time.
    store(map, Cat062Track{1, 0, 9, 51.0, 31.0, std::nullopt, std::nullopt}, t0 + 10s);
    // Counted from the second store the track is 9 s old and stays; counted from the first it
    // would be 18.5 s old and gone.
    const auto again = map.tracks(t0 + 19s);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].lat, 51.0);
}

TEST(SharedSlots, TrackMapKeepsItsCapacityPushingOutTheTrackUpdatedLongestAgo) {
    timebase::ManualClock clock;
    proxy::TrackMap map(3);
    const auto t0 = clock.steady();
    const std::vector<Cat062Track> first = {track_at(1), track_at(2), track_at(3)};
    // The result is the number of tracks held after the call, not the number added.
    EXPECT_EQ(map.store(first, t0), 3u);
    // A known track is updated in place and becomes the newest: by age 2, 3, 1 now.
    store(map, track_at(1, 51.0), t0 + 1s);
    EXPECT_EQ(numbers(map.tracks(t0 + 1s)), (std::vector<int>{1, 2, 3}));
    // Two new tracks need two places, so 2 and 3 go, being the oldest. Track 1 was stored first
    // but stays because of its update.
    EXPECT_EQ(map.store(std::vector{track_at(4), track_at(5)}, t0 + 2s), 3u);
    const auto kept = map.tracks(t0 + 2s);
    EXPECT_EQ(numbers(kept), (std::vector<int>{1, 4, 5}));
    EXPECT_EQ(kept[0].lat, 51.0);

    // One datagram with more new tracks than the map holds keeps its last ones.
    std::vector<Cat062Track> many;
    for (std::uint16_t n = 10; n < 20; ++n)
        many.push_back(track_at(n));
    // Ten tracks pass through three places: 10 to 16 are pushed out by later ones of the same
    // batch.
    EXPECT_EQ(map.store(many, t0 + 3s), 3u);
    EXPECT_EQ(numbers(map.tracks(t0 + 3s)), (std::vector<int>{17, 18, 19}));

    // Age still removes them: 10 s after their reception.
    EXPECT_EQ(map.expire(t0 + 12999ms), 3u);
    EXPECT_EQ(map.expire(t0 + 13s), 0u);
    EXPECT_TRUE(map.tracks(t0 + 13s).empty());
    EXPECT_EQ(proxy::TrackMap().capacity(), proxy::max_tracks);
}

TEST(SharedSlots, FixIsReturnedWithItsAgeUntilTenSeconds) {
    timebase::ManualClock clock;
    proxy::FixSlot slot;
    const auto t0 = clock.steady();
    EXPECT_EQ(proxy::nmea_fix(slot, t0), std::nullopt);
    proxy::NmeaFix fix;
    fix.lat = 50.45;
    fix.lon = 30.52;
    fix.alt_m = 180.5f;
    fix.hdop = 0.9f;
    fix.sats = 14;
    fix.quality = 2;
    slot.fix = {fix, t0};
    const auto young = proxy::nmea_fix(slot, t0 + 9999ms);
    ASSERT_TRUE(young);
    EXPECT_EQ(young->fix, fix);
    EXPECT_EQ(young->age, 9999ms);
    // The limit itself counts as too old: 9999 ms still gives the fix, 10 s does not.
    EXPECT_EQ(proxy::nmea_fix(slot, t0 + 10s), std::nullopt);
    EXPECT_TRUE(slot.fix) << "an old fix stays in the slot";
}

TEST(SharedSlots, RcValuesWithoutATimeAreNoValues) {
    timebase::ManualClock clock;
    proxy::RcSlot slot;
    proxy::RcValues values{};
    values.fill(1500);
    proxy::set_rc(slot, values, clock.steady());
    EXPECT_EQ(slot.values, values);
    EXPECT_EQ(slot.stored, clock.steady());
    // Setting no values clears the slot: the values go back to their defaults and the time passed
    // along is not kept.
    proxy::set_rc(slot, std::nullopt, clock.steady());
    EXPECT_EQ(slot.values, proxy::RcValues{});
    EXPECT_EQ(slot.stored, std::nullopt);
}

} // namespace

} // namespace proxy_shared_slots_test
