/*
 * Exercises the values that carry a vehicle's state: the full state, its smaller fast form, the
 * copy-on-write holder around its tables, and the message that wraps either form. Copies of a
 * state share those tables until one side edits, so the tests write to one side and check that the
 * other kept its contents. Report freshness follows one path: arrival instants become ages in
 * seconds, travel with a copy of the state, and turn back into instants on the reader's clock.
 * Time is passed in as made-up instants, so results at the limits don't depend on when the tests
 * run.
 */
#include "model/protocol.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace core_model_protocol_test {

using namespace std::chrono_literals;
using namespace protocol;

namespace {

TEST(FcState, FreshStateHasOnlyZeroEmptyAndAbsentValues) {
    const FcState s;
    EXPECT_FALSE(s.connected);
    EXPECT_EQ(s.protocol, "MAVLink");
    EXPECT_FALSE(s.replay.has_value());
    EXPECT_FALSE(s.feedback.has_value());
    EXPECT_FALSE(s.ext_pos_result.has_value());
    EXPECT_FALSE(s.aux65_ack.has_value());
    EXPECT_FALSE(s.accel_cal_requested_pos.has_value());
    EXPECT_FALSE(s.battery_pct.has_value());
    EXPECT_EQ(s.gps_lat, 0.0);
    EXPECT_TRUE(s.params.empty());
    EXPECT_TRUE(s.msg_table.empty());
    // The holder contains a default object from the start, so it can be dereferenced on a fresh
    // state without a check.
    EXPECT_TRUE(s.dronecan_state->nodes.empty());
    EXPECT_TRUE(s.ftp_results.empty());
    EXPECT_EQ(s.servo_raw, Channels16{});
    EXPECT_EQ(s.mag_cal_mask, MagCalMask{});
    EXPECT_EQ(s.link_stats, LinkStats{});
    EXPECT_FALSE(s.ftp_progress.has_value());
    // Two states built separately must compare equal; a default that varied between instances
    // would fail here even if its field isn't listed above.
    EXPECT_EQ(s, FcState{});
}

// A snapshot is a value: whatever the live state does afterwards, the copy keeps what it saw.
TEST(FcState, SnapshotCopyNeverChangesAfterItWasTaken) {
    FcState live;
    live.params.edit()["RATE_P"] = Parameter{.value = 0.1f, .param_type = 9, .index = 0};
    live.msg_table.edit()["001:001:HEARTBEAT"].fields = std::vector<MavField>{{"type", "2"}};
    live.dronecan_state.edit().frames_rx = 5;
    live.ftp_results.edit().push_back(FtpResultMsg::Uploaded{"/a"});

    const FcState snapshot = live;
    EXPECT_TRUE(snapshot.params.shares_with(live.params)); // copying did not copy the table

    // This first edit after the copy gives the live side its own table. The next line then adds to
    // that table, leaving the snapshot with one entry while live has two.
    live.params.edit()["RATE_P"].value = 0.2f;
    live.params.edit()["RATE_I"] = Parameter{};
    live.msg_table.edit()["001:001:HEARTBEAT"].count = 7;
    live.dronecan_state.edit().frames_rx = 6;
    // Assignment replaces the whole value instead of editing the shared one, and the snapshot must
    // survive that route too.
    live.ftp_results = {};

    EXPECT_EQ(snapshot.params.size(), 1u);
    EXPECT_EQ(snapshot.params.at("RATE_P").value, 0.1f);
    // The entry came into being through the index operator with only its fields set, so its count
    // was still 0 when the snapshot was taken.
    EXPECT_EQ(snapshot.msg_table.at("001:001:HEARTBEAT").count, 0u);
    EXPECT_EQ(snapshot.dronecan_state->frames_rx, 5u);
    ASSERT_EQ(snapshot.ftp_results.size(), 1u);
    EXPECT_TRUE(snapshot.ftp_results.front().is<FtpResultMsg::Uploaded>());

    EXPECT_EQ(live.params.size(), 2u);
    EXPECT_TRUE(live.ftp_results.empty());
    EXPECT_NE(live, snapshot);
}

TEST(Cow, EditsInPlaceWhenNotSharedAndClonesWhenShared) {
    Cow<std::vector<int>> a;
    a.edit().push_back(1);
    const int* storage = &a.get()[0];
    a.edit().push_back(2); // sole owner: no clone (the vector may still reallocate on growth)
    a.edit()[0] = 5;
    EXPECT_EQ(a.get()[0], 5);
    {
        // The inner block limits the life of the second owner: when it closes, the holder is sole
        // owner again, which the in-place check after it needs.
        const auto copy = a;
        EXPECT_TRUE(copy.shares_with(a));
        a.edit()[0] = 6; // shared: clones first
        EXPECT_FALSE(copy.shares_with(a));
        EXPECT_EQ(copy[0], 5);
    }
    // Overwriting an existing element can't make a vector reallocate, so a changed address after
    // the next edit could only mean an unwanted clone.
    const int* before = &a.get()[0];
    a.edit()[1] = 7; // the copy is gone: sole owner again, written in place
    EXPECT_EQ(&a.get()[0], before);
    (void)storage;

    // The callback's return value is passed through: the elements are now 6 and 7, hence 13.
    const int answer = a.mutate([](std::vector<int>& v) { return v[0] + v[1]; });
    EXPECT_EQ(answer, 13);

    a = std::vector<int>{9};
    EXPECT_EQ(a, std::vector<int>{9});
    a.reset();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(a, Cow<std::vector<int>>{});
}

TEST(FcState, ExpirePrearmKeepsTextsSeenWithinSixtyFourWholeSeconds) {
    const Instant now = Instant{} + 1000s;
    struct Case {
        const char* name;
        std::optional<Instant::duration> age; // absent: no stamp at all
        bool kept;
    };
    // Age is cut to whole seconds before the comparison, so 64.9 s counts as 64 and stays, and the
    // text goes at 65 s. A text without a stamp is dropped at once.
    const Case cases[] = {
        {"just received", 0s, true},
        {"exactly 64 s", 64s, true},
        {"64.9 s is still 64 whole seconds", 64900ms, true},
        {"65 s", 65s, false},
        {"long ago", 1000s, false},
        {"never stamped", std::nullopt, false},
        {"stamped after now counts as age zero", -5s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FcState s;
        s.prearm_failures = {"Gyros not calibrated"};
        if (c.age) s.prearm_seen["Gyros not calibrated"] = now - *c.age;
        // This stamp is as fresh as possible, so age can't be what removes it; only the missing
        // failure text can.
        s.prearm_seen["stale entry without failure"] = now;
        s.expire_prearm(now);
        EXPECT_EQ(s.prearm_failures.contains("Gyros not calibrated"), c.kept);
        // The stamps follow the failures: nothing is left for texts that are gone.
        EXPECT_EQ(s.prearm_seen.size(), c.kept ? 1u : 0u);
        EXPECT_FALSE(s.prearm_seen.contains("stale entry without failure"));
    }
}

// A report is live for 3 s after it arrived, to the nanosecond; then it counts as none.
TEST(ReportFreshness, LiveForThreeSecondsThenSilent) {
    const Instant arrived = Instant{} + 1000s;
    struct Case {
        const char* name;
        Instant::duration since;
        bool live;
    };
    // Unlike the prearm texts, nothing is rounded here: exactly 3 s is still live and one
    // nanosecond more is not.
    const Case cases[] = {
        {"just arrived", 0s, true}, {"2.999 s", 2999ms, true},
        {"exactly 3 s", 3s, true},  {"a nanosecond past 3 s", 3s + 1ns, false},
        {"40 s", 40s, false},       {"stamped after now", -2s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FcState s;
        s.gps2_raw_at = arrived;
        const Instant now = arrived + c.since;
        EXPECT_EQ(report_live(s, Report::Gps2, now), c.live);
        // The other kinds never arrived: neither live nor aged.
        EXPECT_FALSE(report_live(s, Report::Gps1, now));
        EXPECT_FALSE(report_live(s, Report::Ekf, now));
        EXPECT_FALSE(report_age(s, Report::Gps1, now));
        ASSERT_TRUE(report_age(s, Report::Gps2, now));
        // The age is still reported once the report is no longer live, as with 40 s. A stamp 2 s
        // in the future gives 0, not -2.
        EXPECT_NEAR(*report_age(s, Report::Gps2, now),
                    std::max(0.0, std::chrono::duration<double>(c.since).count()), 1e-3);
    }
    EXPECT_FALSE(age_live(std::nullopt));
    EXPECT_TRUE(age_live(0.0f));
    EXPECT_TRUE(age_live(3.0f));
    EXPECT_FALSE(age_live(3.01f));
    EXPECT_FALSE(age_live(std::numeric_limits<float>::quiet_NaN()));
}

// The link publishes ages on its clock; a reader on another clock takes them as arrivals on its
// own, and they go on ageing there without another copy.
TEST(ReportFreshness, AgesCarryTheReportsAcrossClocks) {
    FcState link;
    const Instant link_now = Instant{} + 500s;
    link.gps_raw_at = link_now - 1500ms;
    link.ekf_report_at = link_now - 10s;
    // Turns each arrival into an age against the given instant: 500 - 498.5 gives 1.5 s. A report
    // that never arrived gets no age.
    link.stamp_report_ages(link_now);
    EXPECT_FLOAT_EQ(*link.gps_raw_secs_ago, 1.5f);
    EXPECT_FALSE(link.gps2_raw_secs_ago);
    EXPECT_FLOAT_EQ(*link.ekf_report_secs_ago, 10.0f);
    EXPECT_EQ(link.to_fast().gps_raw_secs_ago, link.gps_raw_secs_ago);

    FcState ui = link; // the copy that reached the user interface
    // The two clocks are far apart on purpose: read directly against this one, the link's arrival
    // at 498.5 s would seem 89501.5 s old.
    const Instant ui_now = Instant{} + 90000s;
    // Rebuilds arrivals as now minus age, here 90000 - 1.5 = 89998.5 s. The report therefore has
    // 1.5 s of life left, and 1.6 s later it is 3.1 s old and silent.
    ui.take_report_ages(ui_now);
    EXPECT_TRUE(report_live(ui, Report::Gps1, ui_now));
    EXPECT_TRUE(report_live(ui, Report::Gps1, ui_now + 1500ms));
    EXPECT_FALSE(report_live(ui, Report::Gps1, ui_now + 1600ms));
    EXPECT_FALSE(ui.gps2_raw_at);
    EXPECT_FALSE(report_live(ui, Report::Ekf, ui_now));
    EXPECT_NEAR(*report_age(ui, Report::Ekf, ui_now + 5s), 15.0f, 1e-3f);

    // A damaged age: NaN counts as no report, a negative one as just arrived.
    ui.gps_raw_secs_ago = std::numeric_limits<float>::quiet_NaN();
    ui.gps2_raw_secs_ago = -4.0f;
    ui.take_report_ages(ui_now);
    // The arrival set by the first call must be cleared, not kept, when the new age is unusable.
    EXPECT_FALSE(ui.gps_raw_at);
    EXPECT_EQ(ui.gps2_raw_at, ui_now);
}

TEST(Parameter, IsModifiedOnlyAgainstAKnownDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float value;
        std::optional<float> def;
        bool modified;
    };
    // Without a default nothing counts as modified, not even NaN. With one, the results are those
    // of a plain float inequality: NaN differs from itself, while -0 equals 0.
    const Case cases[] = {
        {"no default, value 0", 0.0f, std::nullopt, false},
        {"no default, value 3", 3.0f, std::nullopt, false},
        {"no default, NaN", nan, std::nullopt, false},
        {"equal to default", 1.5f, 1.5f, false},
        {"differs from default", 1.5f, 2.0f, true},
        {"NaN with a default", nan, 0.0f, true},
        {"NaN against NaN default", nan, nan, true},
        {"minus zero equals zero", -0.0f, 0.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // argument.
        EXPECT_EQ((Parameter{.value = c.value, .default_ = c.def}.is_modified()), c.modified);
    }
}

TEST(ProtocolHelpers, ArspdTypeNames) {
    struct Case {
        int type;
        std::optional<std::string_view> name;
    };
    // Out-of-range values must not wrap: cut to eight bits, 356 would become 100 and wrongly be
    // named "SITL".
    const Case cases[] = {
        {0, std::nullopt}, {1, "MS4525"},        {4, "MS5525 (0x76)"}, {8, "DroneCAN"},
        {12, "DLVR-60in"}, {16, "ExternalAHRS"}, {17, std::nullopt},   {99, std::nullopt},
        {100, "SITL"},     {101, std::nullopt},  {-1, std::nullopt},   {356, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(arspd_type_name(c.type), c.name);
    }
}

TEST(ProtocolHelpers, StreamRatesToPairsKeepsTheFixedStreamOrder) {
    using Pairs = std::vector<std::pair<std::uint8_t, std::uint16_t>>;
    // Each pair is a stream id and its rate. The ids keep this unsorted order, and a rate of zero
    // still yields a pair instead of being left out.
    EXPECT_EQ(stream_rates_to_pairs({0, 0, 0, 0, 0}),
              (Pairs{{10, 0}, {11, 0}, {6, 0}, {2, 0}, {3, 0}}));
    EXPECT_EQ(stream_rates_to_pairs({1, 2, 3, 4, 500}),
              (Pairs{{10, 1}, {11, 2}, {6, 3}, {2, 4}, {3, 500}}));
}

TEST(ProtocolHelpers, EnumNamesAreExactAndErrorsListTheVariants) {
    EXPECT_EQ(*stream_preset_from_name("Low"), StreamPreset::Low);
    EXPECT_EQ(*stream_preset_from_name("Custom"), StreamPreset::Custom);
    EXPECT_EQ(to_string(StreamPreset::Med), "Med");
    EXPECT_EQ(to_string(FeedbackLevel::Error), "Error");
    EXPECT_EQ(*feedback_level_from_name("Warn"), FeedbackLevel::Warn);

    const auto low = stream_preset_from_name("low");
    ASSERT_FALSE(low.has_value());
    EXPECT_EQ(low.error(), "unknown variant `low`, expected one of `Low`, `Med`, `High`, `Custom`");
    // Names are matched exactly, with neither case folding nor trimming.
    for (const char* bad : {"", "LOW", " Low", "Low "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(stream_preset_from_name(bad).has_value());
    }
    EXPECT_EQ(feedback_level_from_name("ok").error(),
              "unknown variant `ok`, expected one of `Ok`, `Warn`, `Error`");

    const std::string_view two[] = {"f", "s"};
    EXPECT_EQ(unknown_variant_error("x", two, 2), "unknown variant `x`, expected `f` or `s`");
    // The last argument says how many names to list, so the second is ignored here. The wording
    // follows that count: one name stands alone, two are joined by "or", and longer lists use "one
    // of".
    EXPECT_EQ(unknown_variant_error("x", two, 1), "unknown variant `x`, expected `f`");
}

TEST(FcState, ToFastCopiesTheSubsetAndLeavesTheSourceAlone) {
    FcState s;
    s.connected = true;
    s.protocol = "MAVLink (TCP)";
    s.armed = true;
    s.flight_mode = "LOITER";
    s.roll = 1.5f;
    s.gps_lat = 50.4501;
    s.battery_pct = -1;
    s.servo_raw[15] = 1900;
    s.link_stats.packets_rx = 42;
    s.prearm_failures = {"A", "B"};
    s.feedback = Feedback{"msg", FeedbackLevel::Warn};
    s.log_messages = {{LogLevel::Info, "line 1"}, {LogLevel::Warn, "line 2"}};
    s.cycle_time = 7;
    const FcState before = s;

    const FastState fast = s.to_fast();
// The field list applies this macro to each of its entries, so a field added to the list is
// compared here without touching the test. The semicolon belongs to the macro because the list is
// expanded without one after it.
#define SV_EXPECT_COPIED(type, name) EXPECT_EQ(fast.name, s.name) << #name;
    SV_FAST_STATE_FIELDS(SV_EXPECT_COPIED)
#undef SV_EXPECT_COPIED
    EXPECT_EQ(s, before);
    EXPECT_EQ(s.log_messages.size(), 2u);
}

TEST(DroneCanState, NewestLogRowFirstAndAtMostOneHundred) {
    DroneCanState d;
    for (int i = 0; i < 105; ++i)
        d.add_log_row({.source = "n", .text = std::to_string(i)});
    // Must stop the test on failure, since reading the front or back of an empty log is undefined.
    ASSERT_EQ(d.log.size(), DroneCanState::max_log_rows);
    EXPECT_EQ(d.log.front().text, "104");
    // Rows "0" to "104" were added and the limit is 100, so the five oldest, "0" to "4", fell off
    // the back.
    EXPECT_EQ(d.log.back().text, "5");
}

TEST(WsMessage, TagsFastAndFull) {
    const FcState s;
    // The tag follows from the type the message is built from: "f" for the fast form, "s" for the
    // full state.
    EXPECT_EQ(WsMessage(s.to_fast()).tag(), "f");
    EXPECT_EQ(WsMessage(s).tag(), "s");
    EXPECT_TRUE(WsMessage(s.to_fast()).is_fast());
}

} // namespace

} // namespace core_model_protocol_test
