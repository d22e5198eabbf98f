// A sender's boots by its own clock: a later boot is told once, at once when its boot began well
// after the one known, after its frames have gone on from it otherwise; late frames of the boot
// known (a slower way, a held frame) and of the boot before (the slower way still delivering it)
// are no later boot, whatever order they come in. Each message keeps its own clock.
#include "mavlink/boots.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mavlink_boots_test {

namespace {

using namespace std::chrono_literals;
using Boots = mavlink::Boots;
using Of = Boots::Of;
using Instant = Boots::Instant;
using std::chrono::milliseconds;

constexpr std::uint32_t attitude = 30;
constexpr std::uint32_t system_time = 2;

// A frame sent `sent` after the link opened, by a sender booted `booted` before that (boot time
// `sent + booted`), arriving `late` after it was sent.
struct Frame {
    milliseconds sent;
    milliseconds booted;
    milliseconds late = 50ms;
    std::uint32_t msgid = attitude;
    Of of = Of::Current;
};

void expect_boots(const std::vector<Frame>& frames, std::uint32_t last_boot) {
    Boots boots;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        const auto us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(f.sent + f.booted).count());
        const Boots::Placed placed = boots.frame(f.msgid, us, Instant{} + 100s + f.sent + f.late);
        EXPECT_EQ(placed.of, f.of) << "frame " << i << " sent at " << f.sent.count() << " ms";
    }
    EXPECT_EQ(boots.number(), last_boot);
}

// A sender up a minute, sending every 200 ms from `from` until `until`, on one way `late` behind.
std::vector<Frame> stream(milliseconds from, milliseconds until, milliseconds booted,
                          milliseconds late = 50ms, std::uint32_t msgid = attitude) {
    std::vector<Frame> out;
    for (milliseconds t = from; t < until; t += 200ms)
        out.push_back({t, booted, late, msgid});
    return out;
}

std::vector<Frame> operator+(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Frame> with(std::vector<Frame> frames, std::size_t at, Of of) {
    frames[at].of = of;
    return frames;
}

TEST(Boots, ALaterBootIsToldOnceAndLateFramesAreNone) {
    // Up 60 s as the link opens; restarted at 20 s after a 2-s silence, its clock then at 1.5 s.
    const milliseconds up = 60s;
    const milliseconds again = -20s + 1500ms - 2s; // boot time = sent + again from 22 s
    struct Case {
        std::string what;
        std::vector<Frame> frames;
        std::uint32_t boots;
    };
    std::vector<Case> cases;
    cases.push_back({"one way", stream(0s, 20s, up), 1});
    cases.push_back({"a slower way 9.5 s behind interleaved",
                     stream(0s, 20s, up) + stream(0s, 10s, up, 9500ms), 1});
    {
        // The frames are judged in arrival order below.
        auto frames = stream(0s, 20s, up) + with(stream(22s, 40s, again), 0, Of::Later);
        cases.push_back({"a restart", frames, 2});
    }
    {
        // The slower way delivers the boot before for 5 s after the restart showed.
        auto frames = stream(0s, 20s, up) + with(stream(22s, 30s, again), 0, Of::Later);
        auto late = stream(17200ms, 20s, up, 5s);
        for (Frame& f : late)
            f.of = Of::Earlier;
        cases.push_back({"a restart, then the boot before 5 s late", frames + late, 2});
    }
    {
        // A slower way 9.8 s behind, the faster gone dark at 20 s; a hold on the slower released
        // at 22.3 s what it held from 8 s: the backlog drains to the way's lag, just within the
        // most a way lags.
        auto slow = stream(0s, 30s, up, 9800ms);
        for (Frame& f : slow)
            if (f.sent >= 8s && f.sent < 13s)
                f.late = std::max<milliseconds>(9800ms, 22300ms - f.sent);
        cases.push_back(
            {"a backlog on a slower way draining to its lag", stream(0s, 20s, up) + slow, 1});
    }
    cases.push_back({"SYSTEM_TIME 3 s ahead of ATTITUDE",
                     stream(0s, 20s, up) + stream(100ms, 20s, up + 3s, 50ms, system_time), 1});
    cases.push_back({"SYSTEM_TIME 60 s behind ATTITUDE",
                     stream(0s, 20s, up) + stream(100ms, 20s, up - 60s, 50ms, system_time), 1});
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::stable_sort(c.frames.begin(), c.frames.end(), [](const Frame& a, const Frame& b) {
            return a.sent + a.late < b.sent + b.late;
        });
        expect_boots(c.frames, c.boots);
    }
}

TEST(Boots, ALaterBootThatBeganSoonAfterTheOneKnownIsConfirmedFirst) {
    // Up 2 s as the link opens, 15 s of it shown, restarted at 15 s after a 1-s silence.
    const milliseconds up = 2s;
    const milliseconds again = -16s + 500ms;
    auto back = stream(16s, 22s, again);
    // Went back by 16 s, its boot 14.5 s after the one known began: later once its frames have
    // gone on for 3 s of its own time.
    back[15].of = Of::Later;
    expect_boots(stream(0s, 15s, up) + back, 2);

    // Up 1 s, 4 s shown, restarted during a 20-s silence, its clock at 12 s when back: it runs on
    // from the line, its boot began 13 s after the line's; later after 10 s of its time.
    auto runs_on = stream(24s, 40s, -12s);
    runs_on[50].of = Of::Later;
    expect_boots(stream(0s, 4s, 1s) + runs_on, 2);

    // The same sender up 3 s, its frames held 12 s and then delivered at once: they catch up with
    // the line's start, no later boot.
    auto held = stream(0s, 3s, 1s) + stream(3s, 16s, 1s);
    for (Frame& f : held)
        if (f.sent >= 3s) f.late = 15s - f.sent;
    expect_boots(held, 1);
}

TEST(Boots, ABootASlowerWayShowsFirstBeganWhereTheFasterWaysFramesOfItDid) {
    // Up 1 s as the link opens, on a fast way and one 2.5 s behind; off at 15 s, back at 19 s
    // with its clock at 1.5 s: the new boot began 18.5 s after the first, close enough that the
    // fast way's frames of it may be frames of the first held up, until the slow way's show a boot
    // more than 20 s after it.
    const milliseconds up = 1s;
    const milliseconds again = -17500ms;
    std::vector<Frame> frames = stream(0s, 15s, up) + stream(0s, 15s, up, 2500ms) +
                                stream(19s, 30s, again) + stream(19s, 30s, again, 2500ms);
    std::stable_sort(frames.begin(), frames.end(), [](const Frame& a, const Frame& b) {
        return a.sent + a.late < b.sent + b.late;
    });
    Boots boots;
    bool later_shown = false;
    for (const Frame& f : frames) {
        const auto us = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(f.sent + f.booted).count());
        const Boots::Placed placed = boots.frame(f.msgid, us, Instant{} + 100s + f.sent + f.late);
        SCOPED_TRACE(testing::Message()
                     << "sent at " << f.sent.count() << " ms, " << f.late.count() << " ms late");
        if (f.sent < 15s) {
            EXPECT_EQ(placed.of, later_shown ? Of::Earlier : Of::Current);
            continue;
        }
        // The new boot: once the slow way shows it, both ways' frames are of it, each at its own
        // way's delay.
        if (placed.of == Of::Later) {
            EXPECT_FALSE(later_shown);
            EXPECT_EQ(f.late, 2500ms);
            later_shown = true;
        } else {
            EXPECT_EQ(placed.of, Of::Current);
        }
        ASSERT_TRUE(placed.delay);
        if (later_shown)
            EXPECT_NEAR(std::chrono::duration<double>(*placed.delay).count(),
                        f.late == 50ms ? 0.0 : 2.45, 0.01);
    }
    EXPECT_TRUE(later_shown);
    EXPECT_EQ(boots.number(), 2u);
}

TEST(Boots, AMessageASlowerWayBringsFirstStartsWhereItsBootDid) {
    // ATTITUDE and SYSTEM_TIME from one clock on a fast way; after a restart, SYSTEM_TIME comes
    // first by a way 4 s behind: its line starts where the boot's does, and the slow way's frames
    // show their delay from the first.
    Boots boots;
    const auto us = [](milliseconds t) {
        return static_cast<std::uint64_t>(std::chrono::microseconds(t).count());
    };
    EXPECT_EQ(boots.frame(attitude, us(60s), Instant{} + 100s).of, Of::Current);
    EXPECT_EQ(boots.frame(system_time, us(60100ms), Instant{} + 100100ms).of, Of::Current);
    boots.restarted();
    EXPECT_EQ(boots.frame(attitude, us(2s), Instant{} + 130s).of, Of::Later);
    const Boots::Placed slow = boots.frame(system_time, us(2s), Instant{} + 134s);
    EXPECT_EQ(slow.of, Of::Current);
    ASSERT_TRUE(slow.delay);
    EXPECT_EQ(*slow.delay, 4s);
    const Boots::Placed fast = boots.frame(system_time, us(6s), Instant{} + 134s);
    EXPECT_EQ(fast.of, Of::Current);
    EXPECT_EQ(fast.delay, std::optional<Boots::Duration>(Boots::Duration{}));
}

TEST(Boots, ARestartToldByOtherSignsIsThatBoot) {
    Boots boots;
    const auto us = [](milliseconds t) {
        return static_cast<std::uint64_t>(std::chrono::microseconds(t).count());
    };
    EXPECT_EQ(boots.frame(attitude, us(60s), Instant{} + 100s).of, Of::Current);
    boots.restarted();
    EXPECT_EQ(boots.frame(attitude, us(3s), Instant{} + 110s).of, Of::Later);
    EXPECT_TRUE(boots.was_told());
    EXPECT_EQ(boots.frame(attitude, us(500ms), Instant{} + 200s).of, Of::Later);
    EXPECT_FALSE(boots.was_told());
}

} // namespace

} // namespace mavlink_boots_test
