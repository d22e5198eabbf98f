// The queue between the router and a MAVLink row: what it keeps when a row falls behind, which
// frames go first when it is too far behind, and how a worker takes and waits for frames.
#include "proxy/frame_queue.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace proxy_frame_queue_test {

namespace {

using namespace std::chrono_literals;
const timebase::SteadyTime t0{std::chrono::hours(24)};

// A frame of `size` bytes whose first byte is its number.
proxy::FrameBytes frame(std::uint8_t number, std::size_t size = 10) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = number;
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The numbers of the frames queued, oldest first; the queue is emptied.
std::vector<int> numbers(proxy::FrameQueue& queue) {
    std::vector<int> out;
    while (auto f = queue.try_pop())
        out.push_back((**f)[0]);
    return out;
}

TEST(RowFrameQueue, KeepsWhatARowMayFallBehindAndDropsTheOldestBeyond) {
    struct Push {
        std::chrono::milliseconds at;
        std::size_t size = 10;
    };
    struct Case {
        const char* name;
        proxy::FrameQueueBounds bounds;
        std::vector<Push> pushes;
        std::vector<int> kept;
        std::size_t dropped;
    };
    const std::size_t mib = std::size_t{1} << 20;
    const Case cases[] = {
        {"a burst at one instant stays whole",
         {2, 250ms, mib},
         std::vector<Push>(8, Push{0ms}),
         {0, 1, 2, 3, 4, 5, 6, 7},
         0},
        {"frames within the span stay", {1, 250ms, mib}, {{0ms}, {100ms}, {249ms}}, {0, 1, 2}, 0},
        {"a frame the span older than the newest goes",
         {1, 250ms, mib},
         {{0ms}, {100ms}, {250ms}},
         {1, 2},
         1},
        {"the floor stays whatever its age",
         {3, 250ms, mib},
         {{0ms}, {1000ms}, {2000ms}, {10000ms}},
         {1, 2, 3},
         1},
        {"the bytes bound drops the oldest",
         {1, 250ms, 25},
         {{0ms}, {0ms}, {0ms}, {0ms}},
         {2, 3},
         2},
        {"the bytes bound yields to the floor", {2, 250ms, 5}, {{0ms}, {0ms}, {0ms}}, {1, 2}, 1},
        {"one big frame past the bytes bound alone is kept", {1, 250ms, 5}, {{0ms, 300}}, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proxy::FrameQueue queue(c.bounds);
        std::size_t dropped = 0;
        for (std::size_t i = 0; i < c.pushes.size(); ++i) {
            const auto pushed = queue.push(frame(static_cast<std::uint8_t>(i), c.pushes[i].size),
                                           t0 + c.pushes[i].at);
            EXPECT_TRUE(pushed.queued);
            EXPECT_TRUE(queue.within_bounds());
            dropped += pushed.dropped;
        }
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_EQ(numbers(queue), c.kept);
        EXPECT_EQ(queue.bytes(), 0u) << "the bytes go with the frames";
    }
}

TEST(RowFrameQueue, TheDefaultsHoldAQuarterSecondOfABusyStream) {
    // 10,000 frames a second of 40 bytes for a second, never taken: the last 250 ms stay.
    proxy::FrameQueue queue;
    std::size_t dropped = 0;
    for (int i = 0; i < 10000; ++i)
        dropped += queue.push(frame(0, 40), t0 + std::chrono::microseconds(100 * i)).dropped;
    EXPECT_EQ(queue.size(), 2500u);
    EXPECT_EQ(dropped, 7500u);

    // Big frames at a rate no row keeps up with: at most 4 MiB stays.
    proxy::FrameQueue big;
    for (int i = 0; i < 20000; ++i)
        big.push(frame(0, 280), t0 + std::chrono::microseconds(i));
    EXPECT_LE(big.bytes(), proxy::frame_queue_max_bytes);
    EXPECT_GT(big.bytes(), proxy::frame_queue_max_bytes - 280);
}

TEST(RowFrameQueue, AWorkerTakesBatchesOldestFirstAndWakesOnPushOrClose) {
    proxy::FrameQueue queue;
    for (std::uint8_t i = 0; i < 5; ++i)
        queue.push(frame(i), t0);
    std::vector<proxy::FrameBytes> batch;
    EXPECT_EQ(queue.pop_batch(batch, 3), 3u);
    EXPECT_EQ(queue.pop_batch(batch, 3), 2u) << "what is there, not a full batch";
    ASSERT_EQ(batch.size(), 5u);
    for (std::uint8_t i = 0; i < 5; ++i)
        EXPECT_EQ((*batch[i])[0], i);

    // A worker asleep on the empty queue wakes for a frame, and for the close.
    std::vector<proxy::FrameBytes> woken;
    std::size_t second = 99;
    std::thread worker([&] {
        queue.pop_batch(woken);
        second = queue.pop_batch(woken);
    });
    queue.push(frame(7), t0);
    queue.close();
    worker.join(); // a worker deaf to the close would hang here
    ASSERT_EQ(woken.size(), 1u);
    EXPECT_EQ((*woken[0])[0], 7);
    EXPECT_EQ(second, 0u) << "0: closed and empty";
    EXPECT_FALSE(queue.push(frame(8), t0).queued) << "a closed queue takes nothing";
}

} // namespace

} // namespace proxy_frame_queue_test
