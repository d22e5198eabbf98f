// Receive rates over a sliding window.
#include "engine/message_rate.hpp"

#include <gtest/gtest.h>

namespace engine_message_rate_test {

namespace {

using namespace std::chrono_literals;
using engine::MessageRate;

const protocol::Instant t0{24h};

// `count` frames of `bytes` bytes, one every `every`, from t0 + `from`.
void stream(MessageRate& rate, std::chrono::microseconds from, std::chrono::microseconds every,
            int count, std::size_t bytes = 10) {
    for (int i = 0; i < count; ++i)
        rate.add(t0 + from + every * i, bytes);
}

TEST(MessageRate, SteadyStreams) {
    struct Case {
        const char* name;
        std::chrono::microseconds every;
        int count;
        std::chrono::milliseconds read_at; // after t0
        float hz;
    };
    const Case cases[] = {
        {"no frame yet", 100ms, 0, 1000ms, 0},
        {"one frame", 100ms, 1, 1000ms, 0},
        {"two frames 100 ms apart", 100ms, 2, 100ms, 10},
        {"young 10 Hz stream", 100ms, 11, 1000ms, 10},
        {"10 Hz for a minute", 100ms, 600, 59'900ms, 10},
        {"400 Hz for ten seconds", 2500us, 4000, 9'997ms, 400},
        {"1 Hz for a minute", 1000ms, 60, 59'000ms, 1},
    };
    for (const Case& c : cases) {
        MessageRate rate;
        stream(rate, 0ms, c.every, c.count);
        EXPECT_NEAR(rate.at(t0 + c.read_at).hz, c.hz, c.hz * 0.05f + 1e-6f) << c.name;
        EXPECT_NEAR(rate.at(t0 + c.read_at).bps, c.hz * 10, c.hz * 0.5f + 1e-6f) << c.name;
    }
}

TEST(MessageRate, StreamThatStopsFallsToZeroWithinOneWindow) {
    MessageRate rate;
    stream(rate, 0ms, 2500us, 4000, 90); // 400 Hz, 36 kB/s for ten seconds
    const protocol::Instant last = t0 + 2500us * 3999;
    EXPECT_NEAR(rate.at(last).hz, 400, 20);

    const float half = rate.at(last + engine::rate_window / 2).hz;
    EXPECT_GT(half, 150);
    EXPECT_LT(half, 250);
    EXPECT_EQ(rate.at(last + engine::rate_window), engine::Rate{});
    EXPECT_EQ(rate.at(last + 10min), engine::Rate{});
}

TEST(MessageRate, StreamThatResumesClimbsFromZero) {
    MessageRate rate;
    stream(rate, 0ms, 100ms, 50);     // 10 Hz until 4.9 s
    stream(rate, 60'000ms, 500ms, 7); // 2 Hz from one minute on
    const protocol::Instant last = t0 + 63'000ms;
    EXPECT_NEAR(rate.at(last).hz, 2.0f, 0.4f); // the quiet minute is not in the window
    EXPECT_NEAR(rate.at(last + 10s).hz, 0, 1e-6f);
}

} // namespace

} // namespace engine_message_rate_test
