// How frames are taken. A copy is the same bytes within the window after their first arrival, first
// had on another numbering or path, or with the same or an earlier number on its own; the same
// bytes continuing their numbering are news, as is the same number with other content; a sender
// whose number never moves is taken as it comes. A second numbering that lags states nothing
// newer than what was taken; one whose lag is unknown stands in only once the first goes quiet.
// An event shows once however many numberings bring it.
#include "mavlink/arrivals.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace mavlink_arrivals_test {

namespace {

using namespace std::chrono_literals;
using Instant = mavlink::Arrivals::Instant;
using Verdict = mavlink::Arrivals::Verdict;

// A frame of `sysid`:1 with sequence number `seq` whose content is `n` (an ATTITUDE's boot time).
mavlink::Bytes attitude(std::uint8_t seq, std::uint32_t n, std::uint8_t sysid = 1) {
    mavlink::msg::Attitude a;
    a.time_boot_ms = n;
    return mavlink::encode_v2(sysid, 1, seq, a);
}

// The same with a message that carries no clock: its content alone tells it from another.
mavlink::Bytes hud(std::uint8_t seq, std::uint32_t n, std::uint8_t sysid = 1) {
    mavlink::msg::VfrHud h;
    h.groundspeed = static_cast<float>(n);
    return mavlink::encode_v2(sysid, 1, seq, h);
}

// A battery's charge: another value that moves, without the clock.
mavlink::Bytes battery(std::uint8_t seq, std::uint32_t n) {
    mavlink::msg::SysStatus st;
    st.voltage_battery = static_cast<std::uint16_t>(n);
    return mavlink::encode_v2(1, 1, seq, st);
}

mavlink::Bytes heartbeat(std::uint8_t seq, std::uint8_t mode) {
    mavlink::msg::Heartbeat hb;
    hb.custom_mode = mode;
    return mavlink::encode_v2(1, 1, seq, hb);
}

mavlink::Bytes text(std::uint8_t seq, std::string_view what) {
    mavlink::msg::Statustext st;
    std::copy(what.begin(), what.end(), st.text.begin());
    return mavlink::encode_v2(1, 1, seq, st);
}

Verdict judge(mavlink::Arrivals& arrivals, const mavlink::Bytes& bytes, Instant at) {
    const auto frame = mavlink::parse_frame(bytes);
    EXPECT_TRUE(frame.has_value());
    const mavlink::Received record = mavlink::receive(*frame);
    return arrivals.judge(record, *record.wire, at).verdict;
}

struct Arrival {
    mavlink::Bytes frame;
    std::chrono::milliseconds at;
    Verdict verdict;
};

// Each frame as it is judged, in order.
void expect_judged(const std::vector<Arrival>& arrivals) {
    mavlink::Arrivals judged;
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        const Arrival& a = arrivals[i];
        EXPECT_EQ(judge(judged, a.frame, Instant{} + a.at), a.verdict)
            << "arrival " << i << " at " << a.at.count() << " ms";
    }
}

constexpr Verdict news = Verdict::News;
constexpr Verdict late = Verdict::Late;
constexpr Verdict copy = Verdict::Copy;

TEST(Arrivals, ACopyIsTheSameBytesWithinTheWindowOfTheirFirstArrival) {
    struct Case {
        const char* what;
        std::vector<Arrival> arrivals;
    };
    const Case cases[] = {
        {"again at once, 3 s and 9.9 s later",
         {{hud(1, 100), 0ms, news},
          {hud(1, 100), 0ms, copy},
          {hud(2, 200), 100ms, news},
          {hud(1, 100), 3s, copy},
          {hud(2, 200), 9999ms, copy}}},
        {"10 s after its last arrival it is news",
         {{hud(1, 100), 0ms, news}, {hud(1, 100), 10s, news}}},
        {"a third arrival 14 s after the first, 5 s after the second: no way lags that much",
         {{hud(1, 100), 0ms, news},
          {hud(2, 200), 100ms, news},
          {hud(1, 100), 9s, copy},
          {hud(2, 200), 9100ms, copy},
          {hud(1, 100), 14s, news}}},
        {"again 3 s later with nothing between: the number has not moved",
         {{hud(1, 100), 0ms, news}, {hud(1, 100), 3s, news}}},
        {"the same number with other content, the same content with another number",
         {{hud(1, 100), 0ms, news}, {hud(1, 101), 10ms, news}, {hud(2, 100), 20ms, news}}},
        {"the same content from another system",
         {{hud(1, 100, 1), 0ms, news}, {hud(1, 100, 2), 10ms, news}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_judged(c.arrivals);
    }
}

// The numbers come round every 256 frames: the same bytes again continuing the numbering (a
// steady scheduler's heartbeat, an echo on the number of an identical one) are news; a copy of the
// frame the number had before is not, however the numbers of the newer frames fall. Where a slower
// way brings copies exactly 256 frames late, the heartbeat that comes round on its number may as
// well be that way's copy of it: taken either way, it states what was taken, never late.
TEST(Arrivals, TheNumbersComingRoundAreNews) {
    for (const bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "copies 256 frames late" : "one link");
        mavlink::Arrivals arrivals;
        const Instant t0{};
        for (std::uint32_t n = 0; n < 1100; ++n) {
            const auto at = t0 + n * 15ms;
            const auto seq = static_cast<std::uint8_t>(n);
            // Every 64th frame a heartbeat that never changes: always on the same number.
            const bool beat = n % 64 == 0;
            const auto frame = beat ? heartbeat(seq, 5) : attitude(seq, 1000 + n * 15);
            const Verdict v = judge(arrivals, frame, at);
            if (beat && copies && n > 256)
                ASSERT_NE(v, late) << n;
            else
                ASSERT_EQ(v, news) << n;
            // A copy 256 frames late: the very number of the frame just taken.
            if (copies && n >= 256 && !beat) {
                const auto old = attitude(seq, 1000 + (n - 256) * 15);
                ASSERT_EQ(judge(arrivals, old, at), copy) << n;
            }
        }
    }
}

// A vehicle whose reports never change (standing on the ground: the same heartbeat, status,
// estimator and position every tick) on one link, read in bursts: the reader, or the link, now and
// then holds its frames for up to 1.5 s and hands them over at once. Its numbers come round on the
// same bytes again and again, some of them the first frame a hold released: every frame is news.
TEST(Arrivals, IdenticalReportsReadInBurstsAreNews) {
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        mavlink::Arrivals arrivals;
        auto seq = static_cast<std::uint8_t>(random());
        Instant released{};
        Instant last{};
        const auto deliver = [&](const mavlink::Bytes& frame, Instant sent) {
            Instant at = sent + 300us;
            // A hold starts about once a second.
            if (at >= released && random() % 100 == 0)
                released = at + std::chrono::milliseconds(50 + random() % 1450);
            at = std::max({at, released, last});
            last = at;
            return judge(arrivals, frame, at);
        };
        // 21 frames every 200 ms: a tick of five reports every 50 ms, an echo every fourth.
        for (int tick = 0; tick < 1200; ++tick) {
            const Instant sent =
                Instant{} + tick * 50ms + std::chrono::microseconds(random() % 3000);
            mavlink::msg::Heartbeat hb;
            hb.base_mode = 1;
            mavlink::msg::SysStatus status;
            status.battery_remaining = -1;
            mavlink::msg::HomePosition home;
            home.latitude = 470000000;
            mavlink::msg::EkfStatusReport ekf;
            ekf.flags = 0x1ff;
            mavlink::msg::GpsRawInt gps;
            gps.fix_type = 3;
            mavlink::msg::Gps2Raw echo;
            echo.fix_type = 3;
            ASSERT_EQ(deliver(mavlink::encode_v2(1, 1, seq++, hb), sent), news) << tick;
            ASSERT_EQ(deliver(mavlink::encode_v2(1, 1, seq++, status), sent), news) << tick;
            ASSERT_EQ(deliver(mavlink::encode_v2(1, 1, seq++, home), sent), news) << tick;
            ASSERT_EQ(deliver(mavlink::encode_v2(1, 1, seq++, ekf), sent), news) << tick;
            ASSERT_EQ(deliver(mavlink::encode_v2(1, 1, seq++, gps), sent), news) << tick;
            if (tick % 4 == 0) {
                ASSERT_EQ(deliver(mavlink::encode_v2(1, 1, seq++, echo), sent + 200us), news)
                    << tick;
            }
        }
    }
}

// A sender that never advances its number: its frames repeat identically on their own, and are
// taken as they come (a mode and back again too), but for one right behind the same frame. A
// sender that numbers its frames again is judged again.
TEST(Arrivals, ASenderWhoseNumberNeverMovesIsTakenAsItComes) {
    expect_judged({
        {heartbeat(0, 0), 0ms, news},
        {heartbeat(0, 0), 1s, news},
        {heartbeat(0, 0), 1100ms, copy}, // right behind: the radio carried it twice
        {hud(0, 1), 1200ms, news},
        {heartbeat(0, 5), 2s, news},
        {heartbeat(0, 0), 3s, news},
        {hud(0, 1), 4s, news},
        // It numbers its frames from here on: copies are copies again.
        {hud(1, 3), 6s, news},
        {hud(2, 4), 6100ms, news},
        {hud(1, 3), 7s, copy},
    });
}

// A vehicle on two ports, each numbering its frames: the faster from 100, the slower from 7 and
// `lag` behind. Each port sends a heartbeat (mode 0 until 10 s, then 5) and an attitude every
// 100 ms, the slower at its own moments. A heartbeat of the slower port is news only where it is
// the newest the vehicle stated: with boot times, its lag is known from its first attitude.
TEST(Arrivals, ASecondPortThatLagsStatesNothingNewer) {
    for (const auto lag : {500ms, 3000ms}) {
        SCOPED_TRACE(fmt::format("{} ms behind", lag.count()));
        mavlink::Arrivals arrivals;
        std::uint8_t fast = 100, slow = 7;
        struct Sent {
            Instant at;
            bool slow;
            mavlink::Bytes frame;
        };
        std::vector<Sent> sent;
        for (int i = 0; i < 200; ++i) {
            const auto t = 20s + i * 100ms;
            const auto mode = static_cast<std::uint8_t>(t < 30s ? 0 : 5);
            const auto boot = static_cast<std::uint32_t>((t - 0s) / 1ms);
            sent.push_back({Instant{} + t, false, heartbeat(fast++, mode)});
            sent.push_back({Instant{} + t, false, attitude(fast++, boot)});
            const auto ts = t + 40ms; // the slower port's own moment
            const auto mode_s = static_cast<std::uint8_t>(ts < 30s ? 0 : 5);
            sent.push_back({Instant{} + ts + lag, true, heartbeat(slow++, mode_s)});
            sent.push_back({Instant{} + ts + lag, true,
                            attitude(slow++, static_cast<std::uint32_t>(ts / 1ms))});
        }
        std::stable_sort(sent.begin(), sent.end(),
                         [](const Sent& a, const Sent& b) { return a.at < b.at; });
        std::vector<std::uint8_t> modes; // of the heartbeats taken, as they changed
        int slow_taken = 0;
        for (const Sent& s : sent) {
            const auto frame = mavlink::parse_frame(s.frame);
            const mavlink::Received record = mavlink::receive(*frame);
            const Verdict v = arrivals.judge(record, *record.wire, s.at).verdict;
            ASSERT_NE(v, copy);
            if (v != news) continue;
            slow_taken += s.slow;
            if (const auto* hb = record.as<mavlink::msg::Heartbeat>())
                if (modes.empty() || modes.back() != hb->custom_mode)
                    modes.push_back(static_cast<std::uint8_t>(hb->custom_mode));
        }
        EXPECT_EQ(modes, (std::vector<std::uint8_t>{0, 5}));
        EXPECT_EQ(arrivals.tracks(1, 1), 2u);
        EXPECT_LT(slow_taken, 3) << "the slower port's frames taken";
    }
}

// The faster of two ports fades for 3 s and its radio holds what it carried, then releases it all
// at once, while the second port, 1 s behind, brings on what the vehicle states; each tick sends
// its speed (or its battery, then its speed) first, its clock right behind. A value that moves all
// the time (speed) is never taken older than one taken before it: the first the hold released,
// numbered right on, is no newer, nor is the frame right behind it.
TEST(Arrivals, WhatAFadeHeldStatesNothingOlder) {
    for (const bool battery_first : {false, true}) {
        SCOPED_TRACE(battery_first ? "battery, speed, clock" : "speed, clock");
        mavlink::Arrivals arrivals;
        struct Sent {
            Instant at;
            std::chrono::milliseconds sent;
            mavlink::Bytes frame;
        };
        std::vector<Sent> sent;
        std::uint8_t fast = 10,
                     slow = 138; // numbers far apart: nothing but the delays tells the two
        for (int i = 0; i < 200; ++i) {
            const auto t = 20s + i * 100ms;
            const auto ms = static_cast<std::uint32_t>(t / 1ms);
            // Held from 30 s to 33 s, then released a tick each 2 ms.
            auto at = Instant{} + t + 30ms;
            if (t >= 30s && t < 33s) at = Instant{} + 33s + (t - 30s) / 50;
            auto ts = Instant{} + t + 1s + 40ms;
            if (battery_first) {
                sent.push_back({at, t, battery(fast++, ms)});
                sent.push_back({ts, t, battery(slow++, ms)});
                at += 1ms / 10;
                ts += 1ms / 10;
            }
            sent.push_back({at, t, hud(fast++, ms)});
            sent.push_back({at + 1ms / 10, t, attitude(fast++, ms)});
            sent.push_back({ts, t, hud(slow++, ms)});
            sent.push_back({ts + 1ms / 10, t, attitude(slow++, ms)});
        }
        std::stable_sort(sent.begin(), sent.end(),
                         [](const Sent& a, const Sent& b) { return a.at < b.at; });
        std::chrono::milliseconds newest{0};
        int older = 0;
        for (const Sent& s : sent) {
            const auto frame = mavlink::parse_frame(s.frame);
            const mavlink::Received record = mavlink::receive(*frame);
            const Verdict v = arrivals.judge(record, *record.wire, s.at).verdict;
            if (v != news || record.header.msgid != mavlink::msg::VfrHud::msg_id) continue;
            if (s.sent < newest) ++older;
            newest = std::max(newest, s.sent);
        }
        EXPECT_EQ(older, 0) << "speeds taken older than one taken before";
        EXPECT_GE(newest, 38s) << "the speed stopped being taken";
    }
}

// A second port that sends no boot times: its heartbeats are set aside while the first brings
// news, stand in once it has been quiet for `fallback_after`, and are set aside again as soon as
// it is back. What the first port never states (its own messages) it brings all along.
TEST(Arrivals, APortOfUnknownLagStandsInOnlyWhenTheOtherGoesQuiet) {
    mavlink::Arrivals arrivals;
    std::uint8_t a = 0, b = 90;
    const auto hb = [&](std::uint8_t& seq, std::uint8_t mode, std::chrono::milliseconds at) {
        return judge(arrivals, heartbeat(seq++, mode), Instant{} + at);
    };
    const auto own = [&](std::uint32_t n, std::chrono::milliseconds at) {
        return judge(arrivals, hud(b++, n), Instant{} + at);
    };
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(hb(a, 1, i * 1s), news);
        // The second port comes on while the first has been streaming for a while.
        if (i >= 3) {
            EXPECT_EQ(hb(b, 2, i * 1s + 300ms), late) << i;
            EXPECT_EQ(own(100 + i % 2, i * 1s + 310ms), news) << i;
        }
    }
    // The first port goes quiet after 9 s.
    EXPECT_EQ(hb(b, 2, 10300ms), late);
    EXPECT_EQ(hb(b, 2, 11300ms), news);
    EXPECT_EQ(hb(b, 2, 12300ms), news);
    EXPECT_EQ(hb(a, 1, 13s), news);
    EXPECT_EQ(hb(b, 2, 13300ms), late);
    EXPECT_EQ(own(100, 13310ms), news);
}

// A text the vehicle sends once shows once, whichever numbering or path brings it, and however
// late; sent twice, it shows twice.
TEST(Arrivals, AnEventShowsOnceHoweverManyPathsBringIt) {
    expect_judged({
        {heartbeat(0, 0), 0ms, news},
        {heartbeat(1, 0), 1s, news},
        {text(2, "Arming motors"), 1100ms, news},
        {text(3, "Arming motors"), 1150ms, news}, // sent twice: the same numbering brings it
        {heartbeat(4, 0), 2s, news},
        {heartbeat(5, 0), 3s, news},
        {heartbeat(6, 0), 4s, news},
        // A second port, numbering on its own, about 3 s behind.
        {heartbeat(200, 0), 4050ms, late},
        {text(201, "Arming motors"), 4100ms, late},
        {text(202, "Arming motors"), 4150ms, late},
        {text(203, "Disarming motors"), 4200ms, news}, // lost on the first port
        {heartbeat(7, 0), 5s, news},
        {text(8, "Arming motors"), 30s, news}, // later on
    });
}

// The same text a few numbers behind a port's newest, seconds after that port brought it, is the
// first frame a slower port's hold released, its numbers running alike: it shows once. Sent again
// by the vehicle, numbered on, it shows again.
TEST(Arrivals, AnEventBehindAPortsNumbersIsTheOneItBroughtBefore) {
    mavlink::Arrivals arrivals;
    for (std::uint8_t n = 0; n < 200; ++n) {
        const Instant at = Instant{} + n * 50ms;
        const bool said = n == 20 || n == 180;
        const auto frame = said ? text(n, "Mission: 2 WP") : attitude(n, 1000 + n * 50);
        ASSERT_EQ(judge(arrivals, frame, at), news) << int{n};
        if (n == 160) EXPECT_EQ(judge(arrivals, text(158, "Mission: 2 WP"), at + 1ms), late);
    }
}

// While the first port fades, a second begins with a value that moves (a speed) right before a
// frame whose clock shows it 4.5 s behind: until its delay shows, a way just begun states no such
// value. The first port back, its next speed is news.
TEST(Arrivals, AWayJustBegunStatesNoMovingValueBeforeItsDelayShows) {
    mavlink::Arrivals arrivals;
    for (std::uint8_t n = 0; n < 100; ++n) {
        const Instant at = Instant{} + n * 50ms;
        const auto frame = n % 2 ? hud(n, n) : attitude(n, 1000 + n * 50);
        ASSERT_EQ(judge(arrivals, frame, at), news) << int{n};
    }
    const Instant at = Instant{} + 5550ms;
    EXPECT_EQ(judge(arrivals, hud(200, 11), at), late);
    EXPECT_EQ(judge(arrivals, attitude(201, 2051), at + 1ms), late);
    EXPECT_EQ(judge(arrivals, hud(101, 121), at + 2ms), news);
}

TEST(Arrivals, ClearForgetsWhatCame) {
    mavlink::Arrivals arrivals;
    const auto frame = attitude(1, 100);
    EXPECT_EQ(judge(arrivals, frame, Instant{} + 5s), news);
    arrivals.clear();
    EXPECT_EQ(judge(arrivals, frame, Instant{} + 1s), news);
    EXPECT_EQ(judge(arrivals, frame, Instant{} + 1100ms), copy);
    EXPECT_EQ(arrivals.size(), 1u);
}

} // namespace

} // namespace mavlink_arrivals_test
