#include "proxy/shared_slots.hpp"

#include <gtest/gtest.h>

namespace proxy_shared_slots_test {

namespace {

using namespace std::chrono_literals;
using proxy::Cat062Track;

TEST(SharedSlots, TracksExpireAtTenSecondsAndComeBackSorted) {
    timebase::ManualClock clock;
    proxy::TrackMap map;
    const auto t0 = clock.steady();
    proxy::store_track(map, Cat062Track{5, 1, 2, 50.0, 30.0, std::nullopt, std::nullopt}, t0);
    proxy::store_track(map, Cat062Track{9, 1, 1, 50.1, 30.1, 2.0, std::nullopt}, t0);
    proxy::store_track(map, Cat062Track{1, 0, 9, 50.2, 30.2, std::nullopt, std::nullopt},
                       t0 + 500ms);

    auto keys = [](const std::vector<Cat062Track>& tracks) {
        std::vector<std::tuple<int, int, int>> out;
        for (const auto& t : tracks)
            out.emplace_back(t.sac, t.sic, t.track_number);
        return out;
    };
    using K = std::tuple<int, int, int>;
    EXPECT_EQ(keys(proxy::cat062_tracks(map, t0 + 9900ms)),
              (std::vector<K>{{0, 9, 1}, {1, 1, 9}, {1, 2, 5}}));
    // The two stored at t0 are 10 s old: removed; the third is 9.5 s old.
    EXPECT_EQ(keys(proxy::cat062_tracks(map, t0 + 10s)), (std::vector<K>{{0, 9, 1}}));
    EXPECT_EQ(map.tracks.size(), 1u);
    // A track heard again replaces its entry and its time.
    proxy::store_track(map, Cat062Track{1, 0, 9, 51.0, 31.0, std::nullopt, std::nullopt}, t0 + 10s);
    const auto again = proxy::cat062_tracks(map, t0 + 19s);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].lat, 51.0);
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
    proxy::set_rc(slot, std::nullopt, clock.steady());
    EXPECT_EQ(slot.values, proxy::RcValues{});
    EXPECT_EQ(slot.stored, std::nullopt);
}

} // namespace

} // namespace proxy_shared_slots_test
