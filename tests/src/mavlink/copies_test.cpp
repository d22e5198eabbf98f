// Frames that arrive again: a copy is the same bytes within the window after the last arrival,
// its sender's number moved since or right behind it; the same sequence number with other content
// is news; a sender whose number never moves is taken as it comes.
#include "mavlink/copies.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mavlink_copies_test {

namespace {

using namespace std::chrono_literals;
using Instant = mavlink::FrameCopies::Instant;

// A frame of `sysid`:1 with sequence number `seq` whose content is `n` (an ATTITUDE's boot time).
mavlink::Bytes attitude(std::uint8_t seq, std::uint32_t n, std::uint8_t sysid = 1) {
    mavlink::msg::Attitude a;
    a.time_boot_ms = n;
    return mavlink::encode_v2(sysid, 1, seq, a);
}

mavlink::Bytes heartbeat(std::uint8_t seq, std::uint8_t mode) {
    mavlink::msg::Heartbeat hb;
    hb.custom_mode = mode;
    return mavlink::encode_v2(1, 1, seq, hb);
}

struct Arrival {
    mavlink::Bytes frame;
    std::chrono::milliseconds at;
    bool copy;
};

// Each frame as the filter judges it, in order.
void expect_judged(const std::vector<Arrival>& arrivals) {
    mavlink::FrameCopies copies;
    const Instant t0{};
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        const auto frame = a.frame;
        EXPECT_EQ(copies.copy(frame[5], frame[6], frame[4], frame, t0 + a.at), a.copy)
            << "arrival " << i << " at " << a.at.count() << " ms";
    }
}

TEST(FrameCopies, ACopyIsTheSameBytesWithinTheWindowOfTheirLastArrival) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
    };
    const Case cases[] = {
        {"again at once, 3 s and 9.9 s later",
         {{attitude(1, 100), 0ms, false},
          {attitude(1, 100), 0ms, true},
          {attitude(2, 200), 100ms, false},
          {attitude(1, 100), 3s, true},
          {attitude(2, 200), 9999ms, true}}},
        {"10 s after its last arrival it is news",
         {{attitude(1, 100), 0ms, false}, {attitude(1, 100), 10s, false}}},
        {"a third arrival 14 s after the first, 5 s after the second",
         {{attitude(1, 100), 0ms, false},
          {attitude(2, 200), 100ms, false},
          {attitude(1, 100), 9s, true},
          {attitude(2, 200), 9100ms, true},
          {attitude(1, 100), 14s, true}}},
        {"again 3 s later with nothing between: the number has not moved",
         {{attitude(1, 100), 0ms, false}, {attitude(1, 100), 3s, false}}},
        {"the same number with other content, the same content with another number",
         {{attitude(1, 100), 0ms, false},
          {attitude(1, 101), 10ms, false},
          {attitude(2, 100), 20ms, false}}},
        {"the same content from another system",
         {{attitude(1, 100, 1), 0ms, false}, {attitude(1, 100, 2), 10ms, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_judged(c.arrivals);
    }
}

// The numbers come round every 256 frames: the same number again with other content, a few
// seconds later, is news; a copy of the frame the number had before is not, however the numbers
// of the newer frames fall.
TEST(FrameCopies, TheNumbersComingRoundAreNews) {
    mavlink::FrameCopies copies;
    const Instant t0{};
    for (std::uint32_t n = 0; n < 600; ++n) {
        const auto at = t0 + n * 10ms;
        const auto seq = static_cast<std::uint8_t>(n);
        const auto frame = attitude(seq, n);
        ASSERT_FALSE(copies.copy(1, 1, seq, frame, at)) << n;
        // A copy 256 frames late: the very number of the frame just taken.
        if (n >= 256) {
            const auto late = attitude(seq, n - 256);
            ASSERT_TRUE(copies.copy(1, 1, seq, late, at)) << n;
        }
    }
}

// A sender that never advances its number: its frames repeat identically on their own, and are
// taken as they come (a mode and back again too), but for one right behind the same frame. A
// sender that numbers its frames again is judged again.
TEST(FrameCopies, ASenderWhoseNumberNeverMovesIsTakenAsItComes) {
    expect_judged({
        {heartbeat(0, 0), 0ms, false},
        {heartbeat(0, 0), 1s, false},
        {heartbeat(0, 0), 1100ms, true}, // right behind: the radio carried it twice
        {attitude(0, 1), 1200ms, false},
        {heartbeat(0, 5), 2s, false},
        {heartbeat(0, 0), 3s, false},
        {attitude(0, 1), 4s, false},
        // It numbers its frames from here on: copies are copies again.
        {attitude(1, 3), 6s, false},
        {attitude(2, 4), 6100ms, false},
        {attitude(1, 3), 7s, true},
    });
}

TEST(FrameCopies, ClearForgetsWhatCame) {
    mavlink::FrameCopies copies;
    const auto frame = attitude(1, 100);
    EXPECT_FALSE(copies.copy(1, 1, 1, frame, Instant{} + 5s));
    copies.clear();
    EXPECT_FALSE(copies.copy(1, 1, 1, frame, Instant{} + 1s));
    EXPECT_TRUE(copies.copy(1, 1, 1, frame, Instant{} + 1100ms));
    EXPECT_EQ(copies.size(), 1u);
}

} // namespace

} // namespace mavlink_copies_test
