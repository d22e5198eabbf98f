// Inspector rows, link counters and the field parser.
#include "loop_rig.hpp"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_mavlink_loop_inspector_test {

namespace {

using namespace std::chrono_literals;
using loop_test::Rig;
using testing::ElementsAre;

// The copy is bounded by both the text and the field: a longer name is cut, a name that fills the
// field has no terminator, and an empty one copies nothing.
mavlink::msg::NamedValueFloat named(const char* name) {
    mavlink::msg::NamedValueFloat m;
    std::memcpy(m.name.data(), name, std::min<std::size_t>(std::strlen(name), m.name.size()));
    return m;
}

// Keys come out in the table's own iteration order, unsorted here, so a comparison with
// ElementsAre checks that order too.
std::vector<std::string> keys(const protocol::FcState& state) {
    std::vector<std::string> out;
    for (const auto& [key, row] : state.msg_table)
        out.push_back(key);
    return out;
}

// The clock moves only by explicit advances, so rates can be worked out by hand: the second frame
// comes 100 ms after the first, and one interval in 0.1 s is 10 Hz.
TEST(Inspector, RowCountsAndWindowedRates) {
    Rig rig;
    rig.start();
    mavlink::msg::Attitude att;
    att.roll = 0.25f;
    rig.vehicle(1, 1, att);
    rig.pass();
    const auto& row = rig.state.msg_table.at("001:001:ATTITUDE");
    EXPECT_EQ(row.sysid, 1);
    EXPECT_EQ(row.compid, 1);
    EXPECT_EQ(row.count, 1u);
    // A single frame spans no interval yet, so both rates must be zero rather than a division by
    // zero time.
    EXPECT_EQ(row.rate_hz, 0.0f);
    EXPECT_EQ(row.bps, 0.0f);
    ASSERT_EQ(row.fields->size(), 7u);
    EXPECT_EQ(row.fields->at(1), (protocol::MavField{"roll", "0.25", "float", "rad"}));

    rig.clock.advance(100ms);
    rig.vehicle(1, 1, att);
    rig.pass();
    const auto& again = rig.state.msg_table.at("001:001:ATTITUDE");
    EXPECT_EQ(again.count, 2u);
    EXPECT_FLOAT_EQ(again.rate_hz, 10.0f);
    // The 12 is the MAVLink 2 framing of an unsigned frame: 10 header bytes and 2 checksum bytes.
    // Trailing zero payload bytes are not sent in version 2, so with only roll set the payload
    // ends at byte 8 and the frame is 20 bytes; at 10 Hz that is 200 bytes per second.
    const float n = static_cast<float>(mavlink::v2_payload_length(mavlink::payload_v2(att)) + 12);
    EXPECT_FLOAT_EQ(again.bps, n * 10.0f);

    // A steady 10 Hz stream reads 10 Hz at once and after the window has filled.
    for (int k = 3; k <= 60; ++k) {
        rig.clock.advance(100ms);
        rig.vehicle(1, 1, att);
        rig.pass();
    }
    // Sixty frames now span 5.9 s. The tolerance leaves room for one frame more or less at the
    // edge of the window.
    EXPECT_NEAR(rig.state.msg_table.at("001:001:ATTITUDE").rate_hz, 10.0f, 0.4f);
    EXPECT_NEAR(rig.state.msg_table.at("001:001:ATTITUDE").bps, n * 10.0f, n * 0.4f);
}

// The rates are recomputed on the clock: a stream that stops falls to 0 Hz in the published
// snapshots, also while another stream keeps the link busy, and a quiet link publishes it too.
TEST(Inspector, StoppedStreamFallsToZero) {
    // The clock advances after the pass, so the burst's last STATUSTEXT is stamped 1.98 s and the
    // burst ends at 2.0 s.
    Rig rig;
    rig.start();
    for (int k = 0; k < 100; ++k) { // a burst of STATUSTEXT at 50 Hz beside 10 Hz ATTITUDE
        rig.vehicle(1, 1, mavlink::msg::Statustext{});
        if (k % 5 == 0) rig.vehicle(1, 1, mavlink::msg::Attitude{});
        rig.pass();
        rig.clock.advance(20ms);
    }
    EXPECT_NEAR(rig.state.msg_table.at("001:001:STATUSTEXT").rate_hz, 50.0f, 3.0f);

    for (int k = 0; k < 40; ++k) { // ATTITUDE goes on for four seconds
        rig.vehicle(1, 1, mavlink::msg::Attitude{});
        rig.pass();
        rig.clock.advance(100ms);
    }
    // The loop ended on an advance, so this pass without a frame recomputes the rates at 6.0 s,
    // 4.02 s after the last STATUSTEXT.
    rig.pass();
    // The row outlives its stream, since at() has to find it. The comparison is exact: the rate
    // must reach zero, not merely decay towards it.
    EXPECT_EQ(rig.state.msg_table.at("001:001:STATUSTEXT").rate_hz, 0.0f);
    EXPECT_EQ(rig.state.msg_table.at("001:001:STATUSTEXT").bps, 0.0f);
    EXPECT_NEAR(rig.state.msg_table.at("001:001:ATTITUDE").rate_hz, 10.0f, 0.5f);

    // Taking the snapshots here drops those of the busy phase, so the ones read below come from
    // the quiet period.
    rig.published();
    for (int k = 0; k < 40; ++k) { // then the link falls quiet
        rig.clock.advance(100ms);
        rig.pass();
    }
    // No frame arrives in these four seconds, so a snapshot showing 0 Hz can be triggered only by
    // the clock.
    const std::vector<protocol::FcState> snapshots = rig.published();
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back().msg_table->at("001:001:ATTITUDE").rate_hz, 0.0f);
}

// The ids are padded to three digits so that text order is numeric order: unpadded, system 10
// would sort before system 2. The frames are sent out of order to show that arrival does not
// matter.
TEST(Inspector, RowsPerSenderAndNamedValue) {
    Rig rig;
    rig.start();
    rig.vehicle(10, 1, mavlink::msg::Attitude{});
    rig.vehicle(2, 1, mavlink::msg::Attitude{});
    rig.vehicle(1, 154, mavlink::msg::Attitude{});
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    rig.vehicle(1, 1, named("a"));
    rig.vehicle(1, 1, named("b"));
    rig.vehicle(1, 1, named(""));
    rig.vehicle(1, 1, named("\xff\xfe")); // not UTF-8
    rig.pass();
    EXPECT_THAT(keys(rig.state),
                ElementsAre("001:001:ATTITUDE", "001:001:NAMED_VALUE_FLOAT",
                            "001:001:NAMED_VALUE_FLOAT.a", "001:001:NAMED_VALUE_FLOAT.b",
                            "001:154:ATTITUDE", "002:001:ATTITUDE", "010:001:ATTITUDE"));
    // The empty name and the one that is not UTF-8 share the row without a suffix, hence a count
    // of two.
    EXPECT_EQ(rig.state.msg_table.at("001:001:NAMED_VALUE_FLOAT").count, 2u);
}

// Losses are the numbers each numbering skipped: the heartbeat that made the target (number 0)
// begins its run; a number again, one overtaken, and a second port's or another component's
// numbering are no losses of it.
TEST(Inspector, SequenceLossesOfTheTargetSystem) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> frames; // (compid, seq) from system 1
        std::uint64_t lost;
    };
    // The heartbeat holds number 0, so 1 then 4 skips 2 and 3: two lost. A large jump starts a run
    // instead of counting as a gap: 0 to 100 adds nothing, and in 100 then 103 just 101 and 102
    // are lost.
    const Case cases[] = {
        {"on from the heartbeat, two missing", {{1, 1}, {1, 4}}, 2},
        {"wrap-around", {{1, 254}, {1, 255}, {1, 0}, {1, 1}}, 0},
        {"two missing", {{1, 100}, {1, 103}}, 2},
        {"repeated number", {{1, 100}, {1, 100}}, 0},
        {"one back", {{1, 100}, {1, 99}}, 0},
        {"interleaved components", {{1, 105}, {2, 100}, {1, 106}, {2, 101}, {1, 107}}, 0},
        {"a second port", {{1, 100}, {1, 160}, {1, 101}, {1, 161}, {1, 102}, {1, 162}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case keeps the numbering and counters of one case out of the next.
        Rig rig;
        rig.start();
        rig.acquire_target(1);
        // Received packets are compared as a difference, because acquiring the target may already
        // have counted some; losses are compared as a total, so acquiring it must not have added
        // any.
        const auto before = rig.state.link_stats;
        for (const auto& [compid, seq] : c.frames)
            rig.vehicle(1, compid, mavlink::msg::Attitude{}, seq);
        rig.vehicle(2, 1, mavlink::msg::Attitude{}, 200); // another system: counts nothing
        rig.vehicle(2, 1, mavlink::msg::Attitude{}, 50);
        rig.pass();
        // A repeated or overtaken frame is still a received one: the case 100, 100 expects two
        // received and none lost.
        EXPECT_EQ(rig.state.link_stats.packets_rx - before.packets_rx, c.frames.size());
        EXPECT_EQ(rig.state.link_stats.packets_lost, c.lost);
    }
}

// ATTITUDE does not make its sender the target, so the gap from 1 to 9, seven numbers, must leave
// no trace. Uptime does not wait: it runs from the start.
TEST(Inspector, CountersWaitForATarget) {
    Rig rig;
    rig.start();
    rig.clock.advance(1500ms);
    rig.vehicle(1, 1, mavlink::msg::Attitude{}, 1);
    rig.vehicle(1, 1, mavlink::msg::Attitude{}, 9);
    rig.pass();
    EXPECT_EQ(rig.state.link_stats.packets_rx, 0u);
    EXPECT_EQ(rig.state.link_stats.packets_lost, 0u);
    EXPECT_FLOAT_EQ(rig.state.link_stats.uptime_secs, 1.5f);
}

TEST(Inspector, SilenceEndsWithOneRestoredLine) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.vehicle(1, 1, mavlink::msg::Attitude{}, 0); // the target's first counted frame
    rig.pass();
    // Drains the lines logged while the target was acquired, so that the exact lists below hold
    // only what the silence causes.
    rig.lines();
    rig.clock.advance(3500ms);
    rig.pass();
    EXPECT_THAT(rig.lines(),
                ElementsAre("Link: no packets from vehicle for 3s (transport still open)"));
    // This brings the silence to 3.5 + 1.5 = 5.0 s, the figure the restored line reports.
    rig.clock.advance(1500ms);
    rig.pass();
    // No second silence line (the packed-file download, unanswered, has fallen back meanwhile).
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: FTP timeout — falling back"));

    rig.vehicle(1, 1, mavlink::msg::Attitude{}, 1);
    rig.pass();
    EXPECT_THAT(rig.lines(), ElementsAre("Link: restored after 5.0s of silence"));
    // The warning flags have to be cleared on recovery, or the later silence below would go
    // unannounced.
    EXPECT_FALSE(rig.st().silence_warned_3s);
    EXPECT_FALSE(rig.st().silence_warned_30s);
    // One packet after 5 s is 0.2 packets per second; the smoothed rate takes 0.05 of it, with
    // nothing carried over from before, giving 0.01.
    EXPECT_NEAR(rig.state.link_stats.rx_rate, 0.05f * 0.2f, 1e-6f);
    EXPECT_EQ(rig.state.link_stats.last_rx_secs_ago, 0.0f);

    // A later silence is announced again (the unanswered packed-parameter request falls back in
    // the same pass).
    rig.clock.advance(4s);
    rig.pass();
    EXPECT_THAT(rig.lines(),
                testing::Contains("Link: no packets from vehicle for 3s (transport still open)"));
}

// --- field parsing -----------------------------------------------------------------------------

TEST(ParseMavFields, TypesAndDisplayTexts) {
    struct Case {
        const char* value;
        const char* display;
        const char* type;
    };
    // Text that fits no other type ends as enum, which takes in NaN, inf and 12ab. The display
    // differs from the value in one case: 72, 105, 0, 0 are the codes of H and i with zero
    // padding, shown as quoted text. An array with a leading zero or with unprintable codes stays
    // a list.
    const Case cases[] = {
        {"-", "-", "int"},
        {"NaN", "NaN", "enum"},
        {"inf", "inf", "enum"},
        {"nan", "nan", "enum"},
        {"1e-7", "1e-7", "float"},
        {"-2.5", "-2.5", "float"},
        {"42", "42", "int"},
        {"true", "true", "bool"},
        {"false", "false", "bool"},
        {"\"hi, there\"", "\"hi, there\"", "string"},
        {"[1, 2, 3]", "[1, 2, 3]", "array"},
        {"[72, 105, 0, 0]", "\"Hi\"", "array"},
        {"[0, 105]", "[0, 105]", "array"},
        {"MAV_STATE_ACTIVE", "MAV_STATE_ACTIVE", "enum"},
        {"12ab", "12ab", "enum"},
        {"Flags(A | B, C)", "Flags(A | B, C)", "enum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The value sits between two plain fields, so a comma wrongly split inside quotes,
        // brackets or parentheses would change the count of three, and z shows that parsing
        // resumes correctly after it.
        const auto fields =
            engine::parse_mav_fields(std::string("X { a: 1, f: ") + c.value + ", z: 2 }", "X");
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[1].name, "f");
        EXPECT_EQ(fields[1].value, c.display);
        EXPECT_EQ(fields[1].ty, c.type);
        EXPECT_EQ(fields[2].value, "2");
    }
}

TEST(ParseMavFields, UnixTimesAndEdges) {
    // An empty result becomes a default field, so a failed parse shows as a mismatch instead of
    // calling front() on an empty vector.
    auto one = [](const std::string& text) {
        auto fields = engine::parse_mav_fields("SYSTEM_TIME { " + text + " }", "SYSTEM_TIME");
        return fields.empty() ? protocol::MavField{} : fields.front();
    };
    EXPECT_EQ(one("time_unix_usec: 1700000000000000"),
              (protocol::MavField{"time_unix_usec", "2023-11-14T22:13:20.000Z", "int", "us"}));
    // Microseconds are cut to milliseconds, not rounded: 123456 becomes .123.
    EXPECT_EQ(one("time_unix_usec: 1700000000123456").value, "2023-11-14T22:13:20.123Z");
    EXPECT_EQ(one("time_unix_usec: 0").value, "0");
    EXPECT_EQ(one("time_unix_usec: -5").value, "-5");
    // The start of the year 2000 is the lower bound for a date: one microsecond earlier, the plain
    // number stays. That also keeps 0 and negative values as numbers.
    EXPECT_EQ(one("time_unix_usec: 946684799999999").value, "946684799999999");
    EXPECT_EQ(one("time_unix_usec: 946684800000000").value, "2000-01-01T00:00:00.000Z");
    // The field's name decides as well as its size: the same number in a boot-time field is left
    // alone.
    EXPECT_EQ(one("time_boot_ms: 1700000000000000").value, "1700000000000000");

    EXPECT_TRUE(engine::parse_mav_fields("no braces", "X").empty());
    EXPECT_TRUE(engine::parse_mav_fields("X { }", "X").empty());
    // Two fields, a and d: the commas inside the nested braces and list do not split, and the
    // escaped quote does not end the string, so the comma after it is still text.
    EXPECT_EQ(engine::parse_mav_fields("X { a: {b: 1, c: [2, 3]}, d: \"x\\\", y\" }", "X").size(),
              2u);
}

// These fields go through encoding, framing and rendering first, so the test breaks if the codec's
// text and the parser's expectations drift apart.
TEST(ParseMavFields, FromTheCodecRendering) {
    mavlink::msg::RawImu imu;
    imu.xmag = -12;
    const auto frame_bytes = mavlink::encode_v2(1, 1, 0, imu);
    const auto fields =
        engine::parse_mav_fields(mavlink::receive(*mavlink::parse_frame(frame_bytes)), "RAW_IMU");
    auto it =
        std::find_if(fields.begin(), fields.end(), [](const auto& f) { return f.name == "xmag"; });
    ASSERT_NE(it, fields.end());
    EXPECT_EQ(*it, (protocol::MavField{"xmag", "-12", "int", "mT"}));

    mavlink::msg::SysStatus sys;
    sys.load = 500;
    const auto sys_fields = engine::parse_mav_fields(
        mavlink::receive(*mavlink::parse_frame(mavlink::encode_v2(1, 1, 0, sys))), "SYS_STATUS");
    auto load = std::find_if(sys_fields.begin(), sys_fields.end(),
                             [](const auto& f) { return f.name == "load"; });
    ASSERT_NE(load, sys_fields.end());
    // The unit is tenths of a percent, so the load of 500 stands for 50 %; the value itself is not
    // scaled.
    EXPECT_EQ(load->unit, "d%");

    // The codec writes character arrays as quoted strings.
    mavlink::msg::Statustext text;
    text.severity = 6;
    // Five bytes are copied without a terminator; the padding after them must not appear in the
    // quoted text.
    std::memcpy(text.text.data(), "Ready", 5);
    const auto text_fields = engine::parse_mav_fields(
        mavlink::receive(*mavlink::parse_frame(mavlink::encode_v2(1, 1, 0, text))), "STATUSTEXT");
    ASSERT_GE(text_fields.size(), 2u);
    EXPECT_EQ(text_fields[1].name, "text");
    EXPECT_EQ(text_fields[1].value, "\"Ready\"");
    EXPECT_EQ(text_fields[1].ty, "string");
}

// The unit is looked up by message and field together. A field without a unit and a name the
// message does not have both give an empty string, so callers cannot tell them apart.
TEST(ParseMavFields, UnitTable) {
    EXPECT_EQ(engine::field_unit("BATTERY_STATUS", "energy_consumed"), "hJ");
    EXPECT_EQ(engine::field_unit("HEARTBEAT", "system_status"), "");
    EXPECT_EQ(engine::field_unit("ATTITUDE", "nothing"), "");
    EXPECT_EQ(engine::field_unit("NAV_CONTROLLER_OUTPUT", "xtrack_error"), "m");
}

} // namespace

} // namespace engine_mavlink_loop_inspector_test
