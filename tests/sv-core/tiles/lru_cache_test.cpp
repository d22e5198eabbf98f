#include "tiles/lru_cache.hpp"
#include "tiles/request_tracker.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace core_tiles_lru_cache_test {

namespace {

std::vector<int> keys_in_order(const tiles::LruCache<int, std::string>& cache) {
    std::vector<int> keys;
    cache.for_each([&](int k, const std::string&) { keys.push_back(k); });
    return keys;
}

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
    tiles::LruCache<int, std::string> cache(3);
    cache.put(1, "a");
    cache.put(2, "b");
    cache.put(3, "c");
    ASSERT_NE(cache.get(1), nullptr); // 1 becomes the most recent
    cache.put(4, "d");                // evicts 2
    EXPECT_FALSE(cache.contains(2));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{4, 1, 3}));

    // peek does not refresh; replacing a key refreshes it without growing.
    EXPECT_EQ(*cache.peek(3), "c");
    cache.put(3, "C");
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{3, 4, 1}));
    cache.put(5, "e"); // evicts 1
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{5, 3, 4}));
    EXPECT_EQ(*cache.get(3), "C");

    EXPECT_TRUE(cache.erase(4));
    EXPECT_FALSE(cache.erase(4));
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(cache.get(5), nullptr);
}

TEST(LruCache, StaysWithinCapacityUnderChurn) {
    tiles::LruCache<int, int> cache(64);
    for (int i = 0; i < 10'000; ++i) {
        cache.put(i % 300, i);
        ASSERT_LE(cache.size(), 64u);
    }
    // The 64 newest keys are the ones kept.
    for (int i = 10'000 - 64; i < 10'000; ++i)
        EXPECT_TRUE(cache.contains(i % 300)) << i;
}

TEST(LruCache, BoundedByBytesAsWellAsByCount) {
    tiles::LruCache<int, std::string> cache(10, 100);
    cache.put(1, "a", 40);
    cache.put(2, "b", 40);
    EXPECT_EQ(cache.bytes(), 80u);
    cache.put(3, "c", 40); // 120 bytes: the oldest goes although the count allows ten
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{3, 2}));
    EXPECT_EQ(cache.bytes(), 80u);

    // Replacing weighs the entry anew; growing it evicts the others first.
    cache.put(2, "B", 10);
    EXPECT_EQ(cache.bytes(), 50u);
    cache.put(3, "C", 95);
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{3}));
    EXPECT_EQ(cache.bytes(), 95u);

    // An entry heavier than the bound alone stays (it is the one wanted now) until the next.
    cache.put(4, "d", 500);
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{4}));
    cache.put(5, "e", 1);
    EXPECT_EQ(keys_in_order(cache), (std::vector<int>{5}));
    EXPECT_EQ(cache.bytes(), 1u);

    EXPECT_TRUE(cache.erase(5));
    EXPECT_EQ(cache.bytes(), 0u);
    cache.put(6, "f", 7);
    cache.clear();
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(RequestTracker, PendingLimitAndBackOff) {
    using namespace std::chrono_literals;
    timebase::ManualClock clock;
    tiles::RequestTracker<int> tracker(clock, 2, tiles::RetryPolicy{2s, 8s, 16});
    using tiles::RequestStart;

    EXPECT_EQ(tracker.try_begin(1), RequestStart::Started);
    EXPECT_EQ(tracker.try_begin(1), RequestStart::Pending);
    EXPECT_EQ(tracker.try_begin(2), RequestStart::Started);
    EXPECT_EQ(tracker.try_begin(3), RequestStart::Busy);
    EXPECT_EQ(tracker.in_flight(), 2u);
    EXPECT_TRUE(tracker.is_pending(1));

    tracker.finish(1, false);
    EXPECT_FALSE(tracker.is_pending(1));
    EXPECT_EQ(tracker.in_flight(), 1u);
    EXPECT_EQ(tracker.try_begin(1), RequestStart::BackingOff);
    clock.advance(1999ms);
    EXPECT_EQ(tracker.try_begin(1), RequestStart::BackingOff);
    clock.advance(1ms);
    ASSERT_EQ(tracker.try_begin(1), RequestStart::Started);

    // Each further failure doubles the wait, up to the ceiling.
    tracker.finish(1, false);
    clock.advance(3s);
    EXPECT_EQ(tracker.try_begin(1), RequestStart::BackingOff);
    clock.advance(1s);
    ASSERT_EQ(tracker.try_begin(1), RequestStart::Started);
    EXPECT_EQ(tracker.wait_after(1), 2s);
    EXPECT_EQ(tracker.wait_after(2), 4s);
    EXPECT_EQ(tracker.wait_after(3), 8s);
    EXPECT_EQ(tracker.wait_after(30), 8s);

    // A success forgets the failures.
    tracker.finish(1, true);
    EXPECT_EQ(tracker.try_begin(1), RequestStart::Started);
    tracker.finish(1, true);
    tracker.finish(2, true);
    EXPECT_EQ(tracker.in_flight(), 0u);
    // Finishing an unknown key does not drive the count below zero.
    tracker.finish(99, true);
    EXPECT_EQ(tracker.in_flight(), 0u);
}

} // namespace

} // namespace core_tiles_lru_cache_test
