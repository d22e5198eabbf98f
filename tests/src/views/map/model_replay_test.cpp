// The replay bar's and the video inset's rules without a window.
#include "views/map/model.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace views_map_model_replay_test {

using namespace views::map;
using protocol::Command;
using protocol::ReplayStatus;

namespace {

// Microseconds since the Unix epoch. The value is a whole hour, so an expected clock text is
// 14:00:00 plus the offset: start + 90 s reads 14:01:30Z.
constexpr std::uint64_t start = 1'717'250'400'000'000; // 2024-06-01 14:00:00 UTC
constexpr std::uint64_t minute = 60'000'000;

// Takes the position first and puts the fixed start between it and the end. No argument sets
// finished, so the PlayButton test sets that field itself.
ReplayStatus replay(std::uint64_t pos, std::uint64_t end, float speed = 1, bool paused = false) {
    return {pos, start, end, speed, paused, false};
}

// Float rounding in the inset arithmetic makes exact equality too strict, so each axis may differ
// by less than 0.001. A NaN coordinate compares false and fails the check.
bool near(ImVec2 a, ImVec2 b) {
    return std::fabs(a.x - b.x) < 1e-3f && std::fabs(a.y - b.y) < 1e-3f;
}

} // namespace

TEST(MapReplay, TimesAndTexts) {
    struct Case {
        std::uint64_t us;
        const char* want;
    };
    // Below an hour the text has no hour field and its minutes are not padded. From 60 minutes on
    // they are padded: 61 min 5 s gives 1:01:05. Hours do not wrap into days, so 25 hours stays
    // 25:00:00.
    const Case durations[] = {{0, "0:00"},
                              {59 * minute + 59'000'000, "59:59"},
                              {60 * minute, "1:00:00"},
                              {61 * minute + 5'000'000, "1:01:05"},
                              {25 * 60 * minute, "25:00:00"}};
    for (const auto& c : durations) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(duration_text(c.us), c.want);
    }
    // The ull suffix keeps the product in 64 bits: 50,709 s times 1,000,000 does not fit a 32-bit
    // int.
    EXPECT_EQ(utc_hms((14ull * 3600 + 5 * 60 + 9) * 1'000'000), "14:05:09Z");
    EXPECT_EQ(utc_hms(start), "14:00:00Z");
    // A timestamp far beyond any clock range gives an empty text instead of a wrong time.
    EXPECT_EQ(utc_hms(std::numeric_limits<std::uint64_t>::max()), "");
    EXPECT_EQ(replay_label(replay(start + 90'000'000, start + 60 * minute)),
              "1:30 / 1:00:00  14:01:30Z");
}

TEST(MapReplay, DegenerateLogsDivideByNothing) {
    // Start and end are equal, so the length would be 0. It is held at 1 µs, which gives the
    // fraction a divisor.
    ReplayTimes t = replay_times(replay(start, start));
    EXPECT_EQ(t.total, 1u);
    EXPECT_TRUE(t.at_end);
    // With a length of 1 µs, 0.3 of it is no whole microsecond and lands on the start, while 1.0
    // lands one microsecond later.
    EXPECT_EQ(seek_target(replay(start, start), 0.3f), start);
    EXPECT_EQ(seek_target(replay(start, start), 1.0f), start + 1);
    EXPECT_EQ(shown_fraction(replay(start, start), std::nullopt), 0.0f);
    // Before the start: nothing played.
    t = replay_times(replay(start - 5, start + minute));
    // The times are unsigned, so subtracting the start from an earlier position would wrap to a
    // huge number. Elapsed stays 0 instead.
    EXPECT_EQ(t.elapsed, 0u);
    EXPECT_EQ(shown_fraction(replay(start - 5, start + minute), std::nullopt), 0.0f);
    // An end before the start.
    EXPECT_EQ(replay_times(replay(start, start - minute)).total, 1u);
}

TEST(MapReplay, PlayButton) {
    const ReplayStatus playing = replay(start + minute, start + 2 * minute);
    EXPECT_EQ(play_label(playing), "PAUSE");
    PlayClick c = play_click(playing);
    EXPECT_EQ(c.command, Command{Command::ReplayPause{true}});
    // In the middle of the log a click toggles the pause and leaves the position alone.
    EXPECT_FALSE(c.seek);

    const ReplayStatus paused = replay(start + minute, start + 2 * minute, 1, true);
    EXPECT_EQ(play_label(paused), "PLAY");
    EXPECT_EQ(play_click(paused).command, Command{Command::ReplayPause{false}});

    // The position is at the end although the finished flag is off. That is enough for PLAY, and
    // the click seeks back to the start as well as unpausing.
    ReplayStatus finished = replay(start + 2 * minute, start + 2 * minute);
    EXPECT_EQ(play_label(finished), "PLAY");
    c = play_click(finished);
    EXPECT_EQ(c.command, Command{Command::ReplayPause{false}});
    EXPECT_EQ(c.seek, start);
    // The opposite case: the flag alone, with the position at the start, also asks for the seek.
    finished = replay(start, start + 2 * minute);
    finished.finished = true;
    EXPECT_EQ(play_click(finished).seek, start);
}

TEST(MapReplay, SpeedButtons) {
    // The reported speed is a float, so 4.004 still counts as the button for 4. Clicking the
    // current speed sends no command.
    const ReplayStatus at4 = replay(start, start + minute, 4.004f);
    EXPECT_TRUE(speed_current(at4, 4));
    EXPECT_FALSE(speed_current(at4, 1));
    EXPECT_FALSE(speed_click(at4, 4));
    EXPECT_EQ(speed_click(at4, 1), Command{Command::ReplaySetSpeed{1}});
}

TEST(MapReplay, ScrubFractionsAndSeeks) {
    const ReplayStatus r = replay(start + 15 * minute, start + 60 * minute);
    // 15 of 60 minutes is 0.25. A scrub fraction, when given, takes the place of the played
    // position and is clamped to 0..1.
    EXPECT_FLOAT_EQ(shown_fraction(r, std::nullopt), 0.25f);
    EXPECT_FLOAT_EQ(shown_fraction(r, 0.5f), 0.5f);
    EXPECT_EQ(shown_fraction(r, -2.0f), 0.0f);
    EXPECT_EQ(shown_fraction(r, 3.0f), 1.0f);
    EXPECT_EQ(shown_fraction(replay(start + 70 * minute, start + 60 * minute), std::nullopt), 1.0f);
    EXPECT_EQ(seek_target(r, 0.5f), start + 30 * minute);
    EXPECT_EQ(seek_target(r, -1.0f), start);
    EXPECT_EQ(seek_target(r, 7.0f), start + 60 * minute);
    // NaN has to be caught before the conversion to an integer time, which is undefined for it. It
    // seeks to the start.
    EXPECT_EQ(seek_target(r, NAN), start);
    EXPECT_EQ(scrub_tooltip(r, 0.5f), "30:00  (14:30:00Z)");
    EXPECT_EQ(scrub_tooltip(replay(start, start + 120 * minute), 0.75f), "1:30:00  (15:30:00Z)");
    EXPECT_TRUE(replay_narrow(679));
    EXPECT_FALSE(replay_narrow(680));
}

// --- Video inset ---------------------------------------------------------------------------------

TEST(MapInset, AvailabilityAndDefaultPlace) {
    views::video::VideoUi v;
    v.pip_swapped = true;
    EXPECT_FALSE(pip_available(v));
    toggle_pip(v);
    EXPECT_TRUE(v.pip_swapped); // nothing to swap with
    v.stream_open = true;
    toggle_pip(v);
    EXPECT_FALSE(v.pip_swapped);
    // The default place is 8 to the right of the given point and, depending on the flag, 300 or 8
    // below it: 50 + 300 = 350, 50 + 8 = 58. A stored pip_pos wins over both.
    EXPECT_TRUE(near(pip_top_left(v, {100, 50}, false), {108, 350}));
    EXPECT_TRUE(near(pip_top_left(v, {100, 50}, true), {108, 58}));
    v.pip_pos = ImVec2(3, 4);
    EXPECT_TRUE(near(pip_top_left(v, {100, 50}, true), {3, 4}));
}

TEST(MapInset, CornerSquares) {
    const ImVec2 tl{100, 100};
    const ImVec2 size{320, 240};
    struct Case {
        ImVec2 p;
        std::optional<std::uint8_t> want;
    };
    // The squares are 20 wide and exclude their far edge: 119 is inside, 120 is not. Corners count
    // 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right. The box ends at 420, 340, which is
    // already outside.
    const Case cases[] = {
        {{100, 100}, 0}, {{119, 119}, 0}, {{120, 110}, std::nullopt}, {{410, 105}, 1},
        {{105, 330}, 2}, {{419, 339}, 3}, {{420, 339}, std::nullopt}, {{250, 200}, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y);
        EXPECT_EQ(pip_corner_at(tl, size, c.p), c.want);
    }
}

TEST(MapInset, ResizeKeepsTheOppositeCornerAndFourToThree) {
    const InsetBox box{{100, 100}, {320, 240}}; // right 420, bottom 340
    struct Case {
        std::uint8_t corner;
        float pointer_x;
        ImVec2 pos, size;
    };
    // The pointer's x alone sets the width, and the height is three quarters of it. For corner 0
    // the right edge 420 minus 20 gives 400 by 300, so the top moves to 340 - 300 = 40.
    const Case cases[] = {
        {3, 500, {100, 100}, {400, 300}},   // bottom-right: top-left fixed
        {0, 20, {20, 40}, {400, 300}},      // top-left: bottom-right fixed
        {1, 500, {100, 40}, {400, 300}},    // top-right: bottom-left fixed
        {2, 20, {20, 100}, {400, 300}},     // bottom-left: top-right fixed
        {3, -1000, {100, 100}, {160, 120}}, // past the opposite edge: the minimum
        {0, 5000, {260, 220}, {160, 120}},
        {3, 5000, {100, 100}, {984, 738}}, // outward: area width − 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.corner) << " " << c.pointer_x);
        const auto r = pip_resized(box, c.corner, c.pointer_x, 1000);
        ASSERT_TRUE(r);
        EXPECT_TRUE(near(r->pos, c.pos)) << r->pos.x << "," << r->pos.y;
        EXPECT_TRUE(near(r->size, c.size)) << r->size.x << "," << r->size.y;
    }
    // An area narrower than 176 points leaves no valid width: the inset keeps its size.
    EXPECT_FALSE(pip_resized(box, 3, 300, 175));
    // The minimum width 160 plus the margin 16 is exactly 176, the narrowest area that still gives
    // a result.
    EXPECT_TRUE(pip_resized(box, 3, 300, 176));
    EXPECT_FALSE(pip_resized(box, 3, NAN, 1000));
}

TEST(MapInset, MoveStaysInsideTheArea) {
    const ImVec2 size{320, 240};
    const ImVec2 area_min{0, 50};
    const ImVec2 area_max{1000, 700};
    const ImVec2 grab{10, 10};
    // The new corner is the pointer minus the grab offset: 500 - 10 = 490 and 300 - 10 = 290. The
    // old position does not matter while the inset fits.
    EXPECT_TRUE(near(pip_moved({5, 5}, {500, 300}, grab, size, area_min, area_max), {490, 290}));
    // Past an edge: flush with it.
    EXPECT_TRUE(near(pip_moved({5, 5}, {-100, 0}, grab, size, area_min, area_max), {0, 50}));
    // The furthest corner is the area's end minus the size: 1000 - 320 = 680 and 700 - 240 = 460.
    EXPECT_TRUE(near(pip_moved({5, 5}, {5000, 5000}, grab, size, area_min, area_max), {680, 460}));
    // An area lower than the inset: that axis keeps its value, the other still moves.
    EXPECT_TRUE(near(pip_moved({5, 60}, {500, 300}, grab, size, {0, 50}, {1000, 200}), {490, 60}));
}

} // namespace views_map_model_replay_test
