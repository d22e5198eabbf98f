/*
 * Drives the joystick engine with queued pad events and a clock that the tests move by hand, then
 * compares the outcomes of each poll with expected values. A Rig owns the engine state and gives
 * it a factory for a ScriptedPads; connect runs that factory, and the first poll finds the pad.
 * After that, feed queues events, moves the clock and polls once. Frames come out only after
 * start_sending, so tests that look at output call it first. The read_override and read_manual
 * tests skip the engine and pass axis and button tables straight to those functions.
 */
#include "input/gamepad.hpp"

#include <cmath>
#include <deque>
#include <gtest/gtest.h>

namespace input_gamepad_test {

namespace {

using namespace std::chrono_literals;
using input::AxisDest;
using input::ButtonDest;
using input::JoystickMode;
using input::JoystickOutcome;
using input::PadEvent;
using input::Rc16;
using input::ThrottleStyle;

// Times are counted from this fixed instant, so periods and gaps are exact to the millisecond and
// no test has to sleep.
const timebase::SteadyTime t0 = timebase::SteadyTime(100h);

// A gamepad library whose pads and events the test sets.
class ScriptedPads final : public input::PadLibrary {
public:
    // Hands out the queued events in the order they were added, one per call, and forgets each one
    // as it goes. An event is therefore seen by one poll only, and nullopt tells the caller that
    // the queue is empty.
    std::optional<PadEvent> next_event() override {
        if (events.empty()) return std::nullopt;
        PadEvent e = events.front();
        events.pop_front();
        return e;
    }
    std::vector<input::PadInfo> pads() override { return list; }
    // Searches the list afresh on each call, so a change made by the test shows at the next query.
    // A pad can be lost in two ways: its entry stays with connected set to false, or the entry is
    // gone and the result is nullopt.
    std::optional<input::PadInfo> pad(input::PadId id) override {
        for (const auto& p : list)
            if (p.id == id) return p;
        return std::nullopt;
    }

    std::deque<PadEvent> events;
    std::vector<input::PadInfo> list;
};

// The codes ascend from lx to yaw. The tests for sorting and for "higher code wins" depend on this
// order, so keep it when changing a value.
constexpr std::uint32_t lx = 0x10030, ly = 0x10031, thr = 0x10032, yaw = 0x10033;
constexpr std::uint32_t b1 = 0x90001, b2 = 0x90002;

// These three helpers stamp events with pad id 7, the id that Rig lists. Events from another id
// are dropped by the engine, as a latch case below checks with pad 8.
PadEvent axis(std::uint32_t code, float v) {
    return {7, PadEvent::Kind::Axis, 0, code, v};
}
PadEvent press(std::uint32_t code) {
    return {7, PadEvent::Kind::ButtonPressed, 0, code, 1};
}
PadEvent release(std::uint32_t code) {
    return {7, PadEvent::Kind::ButtonReleased, 0, code, 0};
}

// An engine with a connected pad 7 ("Pad") found by a Connect.
struct Rig {
    // Not owned. The factory passes the library on as a unique_ptr and keeps only this pointer, so
    // it is null until connect has run and valid only while that library lives.
    ScriptedPads* pads = nullptr;
    input::JoystickState s;
    timebase::SteadyTime now = t0;

    // Leaves the engine connected to pad 7 with the given settings but not yet sending. Connect
    // itself reports nothing; the poll at the same instant finds the pad and returns the console
    // text. The factory captures this, so a Rig has to stay where it was built: after a move the
    // stored factory would still write to the old object.
    explicit Rig(input::JoystickSettings settings = {}) {
        s = input::JoystickState::from_settings(
            settings,
            [this]() -> Result<std::unique_ptr<input::PadLibrary>> {
                auto lib = std::make_unique<ScriptedPads>();
                pads = lib.get();
                pads->list = {{7, true, "Pad"}};
                return lib;
            },
            now);
        EXPECT_TRUE(input::connect(s, now).empty());
        EXPECT_EQ(
            texts(input::poll(s, now, 3)),
            std::vector<std::string>{"Joystick connected: Pad — move sticks to identify axes"});
    }

    // Moves the clock before polling, so the events count as arriving at the new time. With the
    // default of 0 ms the poll happens at the current instant, which lets a test change a stick
    // without using up any of the output period. The throttle argument is a channel number counted
    // from 1.
    input::Outcomes feed(std::vector<PadEvent> events, std::chrono::milliseconds after = 0ms,
                         std::uint8_t throttle = 3) {
        for (auto& e : events)
            pads->events.push_back(e);
        now += after;
        return input::poll(s, now, throttle);
    }

    // Keeps the console texts and skips other outcomes. A test that also cares about a frame or a
    // release has to check the size of the outcomes as well.
    static std::vector<std::string> texts(const input::Outcomes& out) {
        std::vector<std::string> lines;
        for (const auto& o : out)
            if (const auto* c = std::get_if<JoystickOutcome::Console>(&o.value))
                lines.push_back(c->line.text);
        return lines;
    }
};

// An empty result normally means a release, that is, an RcOverride without a frame. Another kind
// of outcome also gives an empty result, but records a test failure first, so the two can be told
// apart in the report.
std::optional<protocol::RcOverrideFrame> rc_frame(const JoystickOutcome& o) {
    const auto* rc = std::get_if<JoystickOutcome::RcOverride>(&o.value);
    EXPECT_NE(rc, nullptr);
    return rc ? rc->frame : std::nullopt;
}

// The parameter is a float and the channel a byte, so the value is clamped and its fraction cut
// off: 300 gives 255, -5 gives 0 and 4.7 gives 4. The limits matter because converting an
// out-of-range float or a NaN to an integer type is undefined in C++. Only a missing parameter
// falls back to channel 3; a NaN gives 0.
TEST(Gamepad, ThrottleChannelFromRcmap) {
    struct Case {
        const char* name;
        std::optional<float> value;
        std::uint8_t want;
    };
    const Case cases[] = {
        {"missing", std::nullopt, 3},       {"negative", -5.0f, 0}, {"above a byte", 300.0f, 255},
        {"not a number", std::nanf(""), 0}, {"fraction", 4.7f, 4},  {"normal", 1.0f, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::ParamTable params;
        // The "missing" case leaves the table empty, which is different from storing a zero.
        if (c.value) params["RCMAP_THROTTLE"] = protocol::Parameter{*c.value};
        EXPECT_EQ(input::throttle_channel(params), c.want);
    }
}

// Puts one axis on one channel per case and checks both that channel and the fifteen others. The
// throttle style applies only where the axis's channel equals the throttle channel; elsewhere the
// stick is read as full range.
TEST(ReadOverride, StylesAndTheThrottleChannel) {
    struct Case {
        const char* what;
        ThrottleStyle style;
        std::uint8_t channel; // the axis's destination
        std::uint8_t throttle_channel;
        float value;
        std::uint16_t expected;
    };
    // Full range is 1500 + 500 * value, cut to an integer: 0.9999 gives 1999.95 and so 1999. The
    // half style stretches 0.05 to 1 over the whole range: (0.525 - 0.05) / 0.95 = 0.5, and 1000 +
    // 1000 * 0.5 = 1500. The incremental style ignores the stick's 1.0 here and uses the virtual
    // throttle of -0.5 passed in the loop: 1500 - 250 = 1250. A value of 1.7 is limited to 1
    // before scaling.
    const std::vector<Case> cases = {
        {"full -1", ThrottleStyle::FullRange, 3, 3, -1.0F, 1000},
        {"full 0", ThrottleStyle::FullRange, 3, 3, 0.0F, 1500},
        {"full 1", ThrottleStyle::FullRange, 3, 3, 1.0F, 2000},
        {"full truncates", ThrottleStyle::FullRange, 3, 3, 0.9999F, 1999},
        {"half centre", ThrottleStyle::HalfCentered, 3, 3, 0.0F, 1000},
        {"half dead zone", ThrottleStyle::HalfCentered, 3, 3, 0.05F, 1000},
        {"half middle", ThrottleStyle::HalfCentered, 3, 3, 0.525F, 1500},
        {"half top", ThrottleStyle::HalfCentered, 3, 3, 1.0F, 2000},
        {"half lower half", ThrottleStyle::HalfCentered, 3, 3, -0.7F, 1000},
        {"half off the throttle", ThrottleStyle::HalfCentered, 2, 3, 0.0F, 1500},
        {"half on a moved throttle", ThrottleStyle::HalfCentered, 1, 1, 0.0F, 1000},
        {"half, ch3 not the throttle", ThrottleStyle::HalfCentered, 3, 1, 0.0F, 1500},
        {"incremental uses the virtual throttle", ThrottleStyle::IncrCentered, 3, 3, 1.0F, 1250},
        {"over range", ThrottleStyle::FullRange, 1, 3, 1.7F, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<input::AxisEntry> axes = {{std::nullopt, lx, c.value, c.value, 0}};
        const input::AxisMap map = {{lx, {AxisDest::Kind::RcCh, c.channel}}};
        const Rc16 out =
            input::read_override(axes, {}, map, {}, c.throttle_channel, -0.5F, c.style);
        EXPECT_EQ(out[c.channel - 1], c.expected);
        // Channels are numbered from 1 and the array from 0, hence the offset. A channel with
        // nothing mapped to it must stay rc_unset, so that a single mapped stick doesn't also
        // drive the others.
        for (std::size_t i = 0; i < 16; ++i)
            if (i != c.channel - 1u) EXPECT_EQ(out[i], input::rc_unset) << i;
    }
}

// Both axes aim at channel 5, which is index 4. On its own lx would give 1000 and ly 2000; ly has
// the higher code, so 2000 is what remains.
TEST(ReadOverride, HigherCodeWinsAndButtonsBeatAxes) {
    std::vector<input::AxisEntry> axes = {{std::nullopt, lx, -1.0F, -1.0F, 0},
                                          {std::nullopt, ly, 1.0F, 1.0F, 0}};
    std::vector<input::ButtonEntry> buttons = {{t0, b1, 0, false, 0}, {t0, b2, 0, true, 0}};
    const input::AxisMap amap = {{lx, {AxisDest::Kind::RcCh, 5}}, {ly, {AxisDest::Kind::RcCh, 5}}};
    EXPECT_EQ(input::read_override(axes, buttons, amap, {}, 3, -1, ThrottleStyle::FullRange)[4],
              2000);
    // A mapped button replaces the axis value even while it is released, so b1 pulls channel 5
    // down to 1000. The pressed b2 goes to channel 6 and must not show in index 4.
    const input::ButtonMap bmap = {{b1, {ButtonDest::Kind::RcCh, 5}},
                                   {b2, {ButtonDest::Kind::RcCh, 6}}};
    EXPECT_EQ(input::read_override(axes, buttons, amap, bmap, 3, -1, ThrottleStyle::FullRange)[4],
              1000); // released button over the axes
    // There are 16 channels, so a mapping to 17 has to be ignored rather than written past the end
    // of the array; the axes' 2000 stays in place.
    const input::ButtonMap out_of_range = {{b1, {ButtonDest::Kind::RcCh, 17}}};
    EXPECT_EQ(
        input::read_override(axes, buttons, amap, out_of_range, 3, -1, ThrottleStyle::FullRange)[4],
        2000);
}

// Axis values are scaled by 1000 and limited, so 0.25 gives 250 and -1.5 gives -1000. In the half
// style 0.525 is the middle of the usable travel and becomes 0, while full range passes it on as
// 525. No axis is mapped to the fourth value, which keeps manual_unset.
TEST(ReadManual, AxesButtonsAndUnusedAxes) {
    const std::vector<input::AxisEntry> axes = {{std::nullopt, lx, 0.25F, 0, 0},
                                                {std::nullopt, ly, -1.5F, 0, 0},
                                                {std::nullopt, thr, 0.525F, 0, 0}};
    const std::vector<input::ButtonEntry> buttons = {
        {t0, b1, 0, true, 0}, {t0, b2, 0, false, 0}, {t0, 0x90003, 0, true, 0}};
    const input::AxisMap amap = {{lx, {AxisDest::Kind::Mx, 0}},
                                 {ly, {AxisDest::Kind::My, 0}},
                                 {thr, {AxisDest::Kind::Mz, 0}}};
    // The pressed b1 sets bit 3, giving 0x0008, and the released b2 leaves bit 4 clear. Bit 16
    // lies outside a 16-bit mask, so that pressed button must add nothing.
    const input::ButtonMap bmap = {{b1, {ButtonDest::Kind::Bit, 3}},
                                   {b2, {ButtonDest::Kind::Bit, 4}},
                                   {0x90003, {ButtonDest::Kind::Bit, 16}}};
    EXPECT_EQ(input::read_manual(axes, buttons, amap, bmap, ThrottleStyle::HalfCentered, -1),
              (input::ManualReading{250, -1000, 0, input::manual_unset, 0x0008}));
    EXPECT_EQ(input::read_manual(axes, buttons, amap, bmap, ThrottleStyle::FullRange, -1).z, 525);
}

// A latch starts at 1000 and moves one position per new press, wrapping at the end. With two
// positions, three presses go 2000, 1000, 2000. With three positions, four presses go 1500, 2000,
// 1000, 1500. Releases don't move it.
TEST(Gamepad, LatchesStepOnNewPressesOnly) {
    struct Case {
        const char* what;
        ButtonDest::Kind kind;
        std::vector<PadEvent> events;
        std::uint16_t channel_value;
    };
    // These two values sit on either side of the press threshold: 0.5 still counts as released,
    // and going on to 0.51 is a new press.
    const PadEvent value_half{7, PadEvent::Kind::ButtonValue, 0, b1, 0.5F};
    const PadEvent value_more{7, PadEvent::Kind::ButtonValue, 0, b1, 0.51F};
    const PadEvent repeat{7, PadEvent::Kind::ButtonRepeated, 0, b1, 1};
    const std::vector<Case> cases = {
        {"first seen pressed counts", ButtonDest::Kind::RcChLatch3, {press(b1)}, 1500},
        {"latch2 three presses",
         ButtonDest::Kind::RcChLatch2,
         {press(b1), release(b1), press(b1), release(b1), press(b1), release(b1)},
         2000},
        {"latch3 four presses",
         ButtonDest::Kind::RcChLatch3,
         {press(b1), release(b1), press(b1), release(b1), press(b1), release(b1), press(b1)},
         1500},
        {"repeats and held presses do not step",
         ButtonDest::Kind::RcChLatch2,
         {press(b1), repeat, press(b1), repeat},
         2000},
        {"value 0.5 is not a press", ButtonDest::Kind::RcChLatch2, {value_half}, 1000},
        {"value 0.51 is", ButtonDest::Kind::RcChLatch2, {value_half, value_more}, 2000},
        {"momentary follows the button", ButtonDest::Kind::RcCh, {press(b1), release(b1)}, 1000},
        {"another pad's events are dropped",
         ButtonDest::Kind::RcCh,
         {{8, PadEvent::Kind::ButtonPressed, 0, b1, 1}},
         65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Rig per case keeps a latch position from carrying over into the next one.
        Rig rig({.button_codes = {{b1, {c.kind, 5}}}});
        input::start_sending(rig.s, rig.now, 3);
        // An output is due after 100 ms, and the same poll takes in the events before it builds
        // the frame. The frame therefore shows the state after the last event in the list.
        const auto out = rig.feed(c.events, 100ms);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(rc_frame(out[0])->channels[4], c.channel_value);
    }
}

TEST(Gamepad, AxisMovementCountsFromTheReferenceValue) {
    Rig rig;
    rig.feed({axis(lx, 0.0F)});
    ASSERT_EQ(rig.s.axes.size(), 1u);
    EXPECT_FALSE(rig.s.axes[0].moved_at); // first seen: not a movement
    rig.feed({axis(lx, 0.03F)}, 10ms);
    EXPECT_FALSE(rig.s.axes[0].moved_at);
    EXPECT_FLOAT_EQ(rig.s.axes[0].value, 0.03F);
    rig.feed({axis(lx, 0.05F)}, 10ms);
    EXPECT_FALSE(rig.s.axes[0].moved_at);
    rig.feed({axis(lx, 0.06F)}, 10ms); // the drift adds up to more than 0.05
    EXPECT_EQ(rig.s.axes[0].moved_at, rig.now);
    EXPECT_FLOAT_EQ(rig.s.axes[0].ref_value, 0.06F);
    // The two axes arrive in the reverse order of their codes, so appending them as they come
    // would fail the checks below.
    rig.feed({axis(thr, 0.0F), axis(ly, 0.0F)});
    EXPECT_EQ(rig.s.axes[0].code, lx); // kept sorted by code
    EXPECT_EQ(rig.s.axes[1].code, ly);
    EXPECT_EQ(rig.s.axes[2].code, thr);
}

// At full deflection the virtual throttle climbs from -1 to 1 in 2 s, which is 0.1 per 100 ms
// poll. Ten polls bring it to 0, or 1500, and twenty bring it to 1, or 2000.
TEST(Gamepad, IncrementalThrottleSweepsInTwoSecondsAndCapsAGap) {
    Rig rig({.throttle_style = ThrottleStyle::IncrCentered,
             .axis_codes = {{thr, {AxisDest::Kind::RcCh, 3}}}});
    rig.feed({axis(thr, 1.0F)});
    input::start_sending(rig.s, rig.now, 3);
    std::uint16_t last = 0;
    for (int i = 1; i <= 20; ++i) {
        // No event is needed here: the engine remembers the stick at 1.0 and keeps adding for the
        // time that passed.
        const auto out = rig.feed({}, 100ms);
        ASSERT_EQ(out.size(), 1u);
        last = rc_frame(out[0])->channels[2];
        if (i == 10) EXPECT_EQ(last, 1500);
    }
    EXPECT_EQ(last, 2000);
    // From idle, one gap of 3 s adds at most half a stick's worth.
    input::reset_virtual_throttle(rig.s);
    // The 3 s gap counts as 0.5 s: -1 + 0.5 = -0.5, which is 1250. Without the cap, a single
    // stalled poll would carry the throttle straight to 2000.
    const auto out = rig.feed({}, 3s);
    EXPECT_EQ(rc_frame(out[0])->channels[2], 1250);
    // A small deflection holds the throttle.
    rig.feed({axis(thr, 0.09F)});
    EXPECT_EQ(rc_frame(rig.feed({}, 100ms)[0])->channels[2], 1250);
}

// Only RC override follows the saved rate. Manual control stays at 100 ms and CRSF at 20 ms
// whatever was saved, which is why their cases pair them with the other rate.
TEST(Gamepad, OutputsFollowThePeriodNotTheFrames) {
    struct Case {
        JoystickMode mode;
        std::uint8_t saved_rate;
        std::chrono::milliseconds period;
    };
    for (const Case c :
         {Case{JoystickMode::RcOverride, 10, 100ms},
          Case{JoystickMode::RcOverride, 20, 100ms}, // only 10 or 50 run
          Case{JoystickMode::RcOverride, 50, 20ms}, Case{JoystickMode::ManualControl, 50, 100ms},
          Case{JoystickMode::CrsfOut, 10, 20ms}}) {
        // Cast to int because a std::uint8_t would be printed as a character in the trace.
        SCOPED_TRACE(static_cast<int>(c.saved_rate));
        Rig rig({.mode = c.mode, .rate_hz = c.saved_rate});
        input::start_sending(rig.s, rig.now, 3);
        int outputs = 0;
        for (int frame = 0; frame < 200; ++frame) // 1 s of frames every 5 ms
            outputs += static_cast<int>(rig.feed({}, 5ms).size());
        // Dividing two durations gives a plain count: 1000 ms / 20 ms = 50 outputs.
        EXPECT_EQ(outputs, static_cast<int>(1000ms / c.period));
    }
}

// An early output uses up the next one on the schedule but doesn't shift it. After the output at
// 31 ms the next is due at 60, not at 51, so a busy stick improves the delay without raising the
// average rate.
TEST(Gamepad, ChangedControlsGoOutEarlyButTheRateHoldsOnAverage) {
    // 50 Hz: one output every 20 ms; a poll that saw the stick move may go 10 ms early.
    struct Step {
        int after_ms;
        std::optional<float> stick; // the stick's new position, if it moved
        bool output;
    };
    const std::vector<Step> steps = {
        {20, std::nullopt, true}, // on the period (next at 40)
        {5, 0.1F, false},         // 25 ms: more than half a period early
        {6, 0.2F, true},          // 31 ms: early, in place of the output at 40 (next at 60)
        {9, std::nullopt, false}, // 40 ms: that output was taken
        {20, std::nullopt, true}, // 60 ms
        {15, 0.3F, true},         // 75 ms: early again (next at 100)
        {5, std::nullopt, false}, // 80 ms
        {20, std::nullopt, true}, // 100 ms
    };
    Rig rig({.rate_hz = 50, .axis_codes = {{lx, {AxisDest::Kind::RcCh, 1}}}});
    input::start_sending(rig.s, rig.now, 3);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<PadEvent> events;
        if (steps[i].stick) events.push_back(axis(lx, *steps[i].stick));
        const auto out = rig.feed(events, std::chrono::milliseconds(steps[i].after_ms));
        // Must be an ASSERT, because the check after it reads the first element.
        ASSERT_EQ(out.size(), steps[i].output ? 1u : 0u);
        if (steps[i].output && steps[i].stick)
            EXPECT_EQ(rc_frame(out[0])->channels[0], 1500 + std::lround(500 * *steps[i].stick));
    }
    // A stick moving at every poll (every 5 ms) for a second: no more outputs than the period
    // allows, and one early output at most.
    for (const auto& [mode, period] :
         {std::pair{JoystickMode::RcOverride, 20ms}, std::pair{JoystickMode::ManualControl, 100ms},
          std::pair{JoystickMode::CrsfOut, 20ms}}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // The stick flips between 0.5 and -0.5, so each poll sees a large movement and asks for an
        // early output.
        Rig moving({.mode = mode, .rate_hz = 50, .axis_codes = {{lx, {AxisDest::Kind::RcCh, 1}}}});
        input::start_sending(moving.s, moving.now, 3);
        int outputs = 0;
        for (int frame = 0; frame < 200; ++frame)
            outputs += static_cast<int>(
                moving.feed({axis(lx, frame % 2 == 0 ? 0.5F : -0.5F)}, 5ms).size());
        // For a 20 ms period the count has to lie from 50 to 51, for 100 ms from 10 to 11. The
        // lower bound makes sure that early outputs don't cost any of the regular ones.
        EXPECT_LE(outputs, static_cast<int>(1000ms / period) + 1);
        EXPECT_GE(outputs, static_cast<int>(1000ms / period));
    }
}

// Whichever way sending ends, the receiver must be told once to let go, in the form that the mode
// uses. A stop returns just the release; a lost pad returns the release first and then the console
// text.
TEST(Gamepad, ReleasesPerModeOnStopAndOnALostPad) {
    struct Case {
        JoystickMode mode;
        JoystickOutcome release;
    };
    const std::vector<Case> cases = {
        {JoystickMode::RcOverride, {JoystickOutcome::RcOverride{}}},
        {JoystickMode::ManualControl,
         {protocol::Command(protocol::Command::ManualControl{32767, 32767, 32767, 32767, 0})}},
        {JoystickMode::CrsfOut, {JoystickOutcome::CrsfChannels{}}},
    };
    // The index check comes first so that std::get on b can't throw afterwards. For RC override
    // and CRSF only two empty outcomes are equal, so this compares releases and would call two
    // identical frames different.
    const auto same = [](const JoystickOutcome& a, const JoystickOutcome& b) {
        if (a.value.index() != b.value.index()) return false;
        if (const auto* c = std::get_if<protocol::Command>(&a.value))
            return *c == std::get<protocol::Command>(b.value);
        if (const auto* r = std::get_if<JoystickOutcome::RcOverride>(&a.value))
            return !r->frame && !std::get<JoystickOutcome::RcOverride>(b.value).frame;
        return !std::get<JoystickOutcome::CrsfChannels>(a.value).channels &&
               !std::get<JoystickOutcome::CrsfChannels>(b.value).channels;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Rig rig({.mode = c.mode});
        input::start_sending(rig.s, rig.now, 3);
        rig.feed({}, 100ms);
        auto out = input::stop_sending(rig.s);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_TRUE(same(out[0], c.release));
        EXPECT_FALSE(rig.s.sending);
        EXPECT_TRUE(rig.feed({}, 1s).empty());

        input::start_sending(rig.s, rig.now, 3);
        // Gives the engine an axis entry, so that the check for empty axes after the loss proves
        // something.
        rig.feed({axis(lx, 0.5F)});
        rig.pads->list[0].connected = false;
        // Only 10 ms pass, so the release comes from the lost pad and doesn't wait for the output
        // period.
        out = rig.feed({}, 10ms);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_TRUE(same(out[0], c.release));
        EXPECT_EQ(Rig::texts(out),
                  std::vector<std::string>{"Joystick disconnected — override released"});
        EXPECT_FALSE(rig.s.active_pad);
        EXPECT_TRUE(rig.s.axes.empty());
    }
    // Here the pad vanishes from the list while nothing is being sent: one text, no release, and
    // no mention of an override.
    Rig idle;
    idle.pads->list.clear();
    EXPECT_EQ(Rig::texts(idle.feed({})), std::vector<std::string>{"Joystick disconnected"});
}

TEST(Gamepad, ModeChangeWhileSendingReleasesTheOldOutput) {
    Rig rig({.axis_codes = {{lx, {AxisDest::Kind::RcCh, 1}}}});
    rig.feed({axis(lx, 1.0F)});
    input::start_sending(rig.s, rig.now, 3);
    ASSERT_EQ(rig.feed({}, 100ms).size(), 1u);
    // Moves off the old schedule, so the waits of 19 ms and 1 ms show that the new period is
    // counted from the mode change and not from the last output.
    rig.now += 5ms;
    auto out = input::set_mode(rig.s, JoystickMode::CrsfOut, rig.now, 3);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(rc_frame(out[0]));
    EXPECT_TRUE(rig.feed({}, 19ms).empty());
    out = rig.feed({}, 1ms); // one 20 ms period after the change
    ASSERT_EQ(out.size(), 1u);
    // A reference into out, so out must not be assigned again while crsf is in use.
    const auto& crsf = std::get<JoystickOutcome::CrsfChannels>(out[0].value).channels;
    ASSERT_TRUE(crsf);
    // Driven channel 1; the unmapped ones at their safe start, the throttle low.
    EXPECT_EQ(*crsf, (std::vector<std::uint16_t>{2000, 1500, 1000, 1500, 1000, 1000, 1000, 1000,
                                                 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}));
    EXPECT_TRUE(rig.s.sending);
    // Choosing the current mode again must return nothing; a release here would interrupt the
    // output for no reason.
    EXPECT_TRUE(input::set_mode(rig.s, JoystickMode::CrsfOut, rig.now, 3).empty());
}

// The library is opened by connect, not when the state is built, so its error text appears there.
// A failed connect starts no search but can be tried again, here with a factory that works.
TEST(Gamepad, SearchAndLibraryFailures) {
    input::JoystickState s = input::JoystickState::from_settings(
        {}, []() -> Result<std::unique_ptr<input::PadLibrary>> { return fail_text("no udev"); },
        t0);
    EXPECT_TRUE(input::poll(s, t0, 3).empty()); // no library: nothing
    EXPECT_EQ(Rig::texts(input::connect(s, t0)),
              std::vector<std::string>{"Failed to init joystick: no udev"});
    EXPECT_FALSE(s.search_until);

    ScriptedPads* pads = nullptr;
    s.open_library = [&]() -> Result<std::unique_ptr<input::PadLibrary>> {
        auto lib = std::make_unique<ScriptedPads>();
        pads = lib.get();
        // The pad is listed but not connected, so the search must pass it over.
        pads->list = {{3, false, "Gone"}};
        return lib;
    };
    EXPECT_TRUE(input::connect(s, t0).empty());
    // The search lasts 2 s from connect: one millisecond earlier the engine is still silent, and
    // at 2 s it gives up with a message.
    EXPECT_TRUE(input::poll(s, t0 + 1999ms, 3).empty());
    EXPECT_EQ(Rig::texts(input::poll(s, t0 + 2s, 3)),
              std::vector<std::string>{"No joystick found — plug in a USB HID device"});
    EXPECT_FALSE(s.search_until);
    EXPECT_FALSE(s.active_pad);
}

// Goes from settings to engine and back, then through saving, replacing, loading and deleting
// presets. The steps build on each other: later checks rely on the presets and the mode left by
// earlier ones.
TEST(Gamepad, SettingsRoundTripAndPresets) {
    const input::JoystickSettings saved{.mode = JoystickMode::ManualControl,
                                        .throttle_style = ThrottleStyle::HalfCentered,
                                        .rate_hz = 50,
                                        .wide = true,
                                        .axis_codes = {{ly, {AxisDest::Kind::My, 0}},
                                                       {lx, {AxisDest::Kind::Mx, 0}},
                                                       {ly, {AxisDest::Kind::Mr, 0}}},
                                        .button_codes = {{b1, {ButtonDest::Kind::Bit, 2}}},
                                        .presets = {}};
    Rig rig(saved);
    input::JoystickSettings back = rig.s.settings();
    EXPECT_EQ(back.axis_codes, (input::AxisCodes{{lx, {AxisDest::Kind::Mx, 0}},
                                                 {ly, {AxisDest::Kind::Mr, 0}}})); // last wins
    // The map holds one entry per code, so the codes come back sorted and without the duplicate
    // ly. Putting the saved list back lets one comparison cover the remaining fields.
    back.axis_codes = saved.axis_codes;
    EXPECT_EQ(back, saved);

    // Names are trimmed first, so one made of spaces is empty and nothing is saved or reported.
    EXPECT_TRUE(input::save_preset(rig.s, "   ").empty());
    EXPECT_EQ(Rig::texts(input::save_preset(rig.s, "  race  ")),
              std::vector<std::string>{"Preset saved: race"});
    ASSERT_EQ(rig.s.presets.size(), 1u);
    EXPECT_EQ(rig.s.presets[0].name, "race");
    EXPECT_EQ(rig.s.presets[0].mode, JoystickMode::ManualControl);

    // Saving under the same trimmed name replaces it in place; another name appends.
    rig.s.axis_map = {{thr, {AxisDest::Kind::RcCh, 3}}};
    rig.s.mode = JoystickMode::RcOverride;
    input::save_preset(rig.s, "race\t");
    // Names differ by case, so this adds a second preset instead of replacing "race".
    input::save_preset(rig.s, "Race");
    ASSERT_EQ(rig.s.presets.size(), 2u);
    EXPECT_EQ(rig.s.presets[0].axis_map, (input::AxisCodes{{thr, {AxisDest::Kind::RcCh, 3}}}));
    EXPECT_EQ(rig.s.presets[0].mode, JoystickMode::RcOverride);

    // Loading one of the same mode while sending changes only the mappings.
    rig.s.axis_map.clear();
    input::start_sending(rig.s, rig.now, 3);
    EXPECT_EQ(Rig::texts(input::load_preset(rig.s, 0, rig.now, 3)),
              std::vector<std::string>{"Preset loaded: race"});
    EXPECT_EQ(input::load_preset(rig.s, 0, rig.now, 3).size(), 1u); // no release
    EXPECT_EQ(rig.s.axis_map.size(), 1u);
    EXPECT_EQ(rig.s.preset_name, "race");
    // One of another mode releases the current output first.
    rig.s.presets[1].mode = JoystickMode::CrsfOut;
    // The release must come before the console text, while the old mode's receiver still holds the
    // last frame.
    const auto out = input::load_preset(rig.s, 1, rig.now, 3);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FALSE(rc_frame(out[0]));
    EXPECT_EQ(rig.s.mode, JoystickMode::CrsfOut);

    // The name is trimmed here too, and the match respects case, so "Race" survives.
    EXPECT_EQ(Rig::texts(input::delete_preset(rig.s, " race ")),
              std::vector<std::string>{"Preset deleted: race"});
    ASSERT_EQ(rig.s.presets.size(), 1u);
    EXPECT_EQ(rig.s.presets[0].name, "Race");
}

} // namespace

} // namespace input_gamepad_test
