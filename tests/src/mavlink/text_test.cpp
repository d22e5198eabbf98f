// Text rendering of decoded messages and the field list the message inspector shows.
#include "mavlink/encode.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"
#include "mavlink/text.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mavlink_text_test {

namespace {

namespace enums = mavlink::enums;

TEST(MavlinkText, HeartbeatNamesItsEnumerations) {
    mavlink::msg::Heartbeat hb;
    hb.type = enums::MAV_TYPE_GCS;
    hb.autopilot = enums::MAV_AUTOPILOT_INVALID;
    hb.base_mode = 0x81; // two flags combined: no single entry, so a number
    hb.system_status = enums::MAV_STATE_ACTIVE;
    // Fields come in wire order, `custom_mode` first. The version 3 was never set here: it is the
    // struct's default.
    EXPECT_EQ(mavlink::render_text(hb),
              "HEARTBEAT { custom_mode: 0, type: MAV_TYPE_GCS, autopilot: MAV_AUTOPILOT_INVALID, "
              "base_mode: 129, system_status: MAV_STATE_ACTIVE, mavlink_version: 3 }");
    hb.type = 200; // not an entry
    // A single flag equals one entry's value exactly, so unlike 0x81 it is shown by name.
    hb.base_mode = enums::MAV_MODE_FLAG_SAFETY_ARMED;
    EXPECT_EQ(mavlink::render_text(hb),
              "HEARTBEAT { custom_mode: 0, type: 200, autopilot: MAV_AUTOPILOT_INVALID, "
              "base_mode: MAV_MODE_FLAG_SAFETY_ARMED, system_status: MAV_STATE_ACTIVE, "
              "mavlink_version: 3 }");
}

TEST(MavlinkText, CharArraysAreQuotedAndEscaped) {
    mavlink::msg::Statustext st;
    st.severity = enums::MAV_SEVERITY_WARNING;
    // One of each case: a quote becomes \", while the backslash, the newline and 0x7f become \x
    // and two hex digits.
    const std::string text = "PreArm: \"GPS\" \\ 1\n\x7f";
    // Bytes past the copied text stay zero, and the first of them ends the string when it is
    // rendered.
    std::copy(text.begin(), text.end(), st.text.begin());
    st.id = 7;
    EXPECT_EQ(mavlink::render_text(st), "STATUSTEXT { severity: MAV_SEVERITY_WARNING, "
                                        "text: \"PreArm: \\\"GPS\\\" \\x5c 1\\x0a\\x7f\", id: 7, "
                                        "chunk_seq: 0 }");
    // A trailing backslash must not look like an escaped closing quote.
    mavlink::msg::Statustext path;
    const std::string dir = "C:\\";
    std::copy(dir.begin(), dir.end(), path.text.begin());
    EXPECT_NE(mavlink::render_text(path).find("text: \"C:\\x5c\", id"), std::string::npos);

    // A full array has no terminating zero; bytes after a zero are not shown.
    mavlink::msg::ParamValue pv;
    // All 16 characters are used, so the renderer has to stop at the array's size.
    pv.param_id.fill('A');
    pv.param_value = 0.1f;
    pv.param_type = enums::MAV_PARAM_TYPE_REAL32;
    EXPECT_EQ(mavlink::render_text(pv),
              "PARAM_VALUE { param_value: 0.1, param_count: 0, param_index: 0, "
              "param_id: \"AAAAAAAAAAAAAAAA\", param_type: MAV_PARAM_TYPE_REAL32 }");
    // Twelve more letters follow this zero and must not appear.
    pv.param_id[3] = '\0';
    EXPECT_NE(mavlink::render_text(pv).find("param_id: \"AAA\""), std::string::npos);
}

TEST(MavlinkText, NumbersAndArrays) {
    struct Case {
        float value;
        const char* text;
    };
    // The shortest digits that read back as the same float, so 0.1f is not shown as 0.100000001.
    // Whole numbers keep ".0" to look like floats, and exponents have neither a plus sign nor
    // padding.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.1f, "0.1"},
        {-0.25f, "-0.25"},
        {1e20f, "1e20"},
        {-2.5e-7f, "-2.5e-7"},
        {123456.5f, "123456.5"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        mavlink::msg::Attitude att;
        att.roll = c.value;
        const std::string text = mavlink::render_text(att);
        // The comma closes the match: without it "1.0" would also be found in "1.05". Roll is not
        // the last field, so a comma does follow.
        EXPECT_NE(text.find(std::string("roll: ") + c.text + ","), std::string::npos) << text;
    }

    mavlink::msg::GpsStatus gps;
    gps.satellites_visible = 3;
    // Byte arrays are lists of numbers, unlike char arrays, and the unused places are printed as
    // zeros whatever `satellites_visible` says.
    gps.satellite_prn = {1, 2, 250};
    gps.satellite_elevation = {10, 20, 30};
    const std::string text = mavlink::render_text(gps);
    EXPECT_NE(text.find("satellite_prn: [1, 2, 250, 0, 0"), std::string::npos) << text;

    mavlink::msg::SystemTime time;
    // Above the signed 64-bit maximum and not exact as a double, so it prints correctly only when
    // handled as an unsigned 64-bit integer.
    time.time_unix_usec = 18446744073709551000ULL;
    EXPECT_EQ(mavlink::render_text(time),
              "SYSTEM_TIME { time_unix_usec: 18446744073709551000, time_boot_ms: 0 }");

    mavlink::msg::SysStatus status;
    status.battery_remaining = -1;
    status.current_battery = -1;
    // Read as unsigned, this 16-bit field would show 65535.
    EXPECT_NE(mavlink::render_text(status).find("current_battery: -1,"), std::string::npos);
}

TEST(MavlinkText, DecodedFieldsOfAFrame) {
    mavlink::msg::Attitude att;
    att.time_boot_ms = 1234;
    att.roll = 0.5f;
    // Roll 0.5f ends in the byte 0x3F, so 8 of the 28 payload bytes are sent: the time and roll.
    const auto bytes = mavlink::encode_v2(1, 1, 0, att); // truncated: trailing zeros dropped
    const auto frame = mavlink::parse_frame(bytes);
    ASSERT_TRUE(frame.has_value());
    const auto fields = mavlink::decode_fields(*frame);
    ASSERT_TRUE(fields.has_value());
    // The whole field list is expected, although the last five fields had no bytes in the frame.
    ASSERT_EQ(fields->size(), 7u);
    EXPECT_EQ((*fields)[0].name, "time_boot_ms");
    EXPECT_EQ((*fields)[0].value, "1234");
    EXPECT_EQ((*fields)[0].type, "uint32_t");
    EXPECT_EQ((*fields)[0].units, "ms");
    EXPECT_EQ((*fields)[1].name, "roll");
    EXPECT_EQ((*fields)[1].value, "0.5");
    EXPECT_EQ((*fields)[1].units, "rad");
    EXPECT_EQ((*fields)[6].name, "yawspeed");
    EXPECT_EQ((*fields)[6].value, "0.0"); // zero-extended
    EXPECT_EQ((*fields)[6].units, "rad/s");

    const auto text = mavlink::render_text(*frame);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "ATTITUDE { time_boot_ms: 1234, roll: 0.5, pitch: 0.0, yaw: 0.0, "
                     "rollspeed: 0.0, pitchspeed: 0.0, yawspeed: 0.0 }");

    // An id outside the tables gives an error with a message, and the empty payload plays no part
    // in it.
    const auto unknown = mavlink::render_text(0xABCDEF, {});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().find("unknown MAVLink message id"), std::string::npos);
    EXPECT_FALSE(mavlink::decode_fields(0xABCDEF, {}).has_value());

    const auto* ftp_fields = mavlink::find_message(110);
    ASSERT_NE(ftp_fields, nullptr);
    // An empty payload is valid for a known id: its fields decode as if the bytes were zero, and
    // the type text is there all the same.
    const auto ftp = mavlink::decode_fields(110, {});
    ASSERT_TRUE(ftp.has_value());
    EXPECT_EQ((*ftp)[3].type, "uint8_t[251]");
}

// Splits a rendering into (name, value) pairs the way a reader of the documented format does:
// values end at a comma outside brackets and outside a quoted string (a quote right after a
// backslash does not end the string).
std::vector<std::pair<std::string, std::string>> split_rendering(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto open = text.find('{');
    // Searched from the end, because a quoted string may itself contain a closing brace.
    const auto close = text.rfind('}');
    std::size_t i = open + 1;
    while (i < close) {
        while (i < close && (text[i] == ' ' || text[i] == ','))
            ++i;
        const auto colon = text.find(':', i);
        if (colon == std::string::npos || colon >= close) break;
        const std::string name = text.substr(i, colon - i);
        // Skips the colon and the blank after it: in "type: 200," the colon is at 4 and the value
        // starts at 6.
        std::size_t j = colon + 2;
        int depth = 0;
        bool in_string = false;
        for (; j < close; ++j) {
            const char c = text[j];
            if (in_string) {
                // Looking back one character is enough because a backslash in the text is written
                // as \x5c. One directly before a quote is therefore an escape, never the end of
                // the text.
                if (c == '"' && text[j - 1] != '\\') in_string = false;
            } else if (c == '"') {
                in_string = true;
            } else if (c == '[' || c == '(' || c == '{') {
                ++depth;
            } else if (c == ']' || c == ')' || c == '}') {
                --depth;
            } else if (c == ',' && depth == 0) {
                // Commas within a string or a list such as [1, 2] do not get this far, so this one
                // ends the value.
                break;
            }
        }
        std::string value = text.substr(colon + 2, j - colon - 2);
        // The last value is followed by a blank before the closing brace, which is not part of it.
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        out.emplace_back(name, value);
        // Left on the comma, which the skipping loop at the top passes over on the next turn.
        i = j;
    }
    return out;
}

TEST(MavlinkText, EveryMessageRendersAsOneValuePerField) {
    for (const auto& m : mavlink::all_messages()) {
        SCOPED_TRACE(m.name);
        // Bytes that stress the string rules: quotes, backslashes, commas, brackets.
        const std::uint8_t pattern[] = {'"', '\\', ',', '[', '}', ' ', 'a', 0xFF};
        // The pattern holds no zero byte, so a char array is rendered to its full length with each
        // of these characters that fits.
        std::vector<std::uint8_t> payload(m.max_length);
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = pattern[i % 8];
        const auto text = mavlink::render_text(m.id, payload);
        ASSERT_TRUE(text.has_value());
        const auto pairs = split_rendering(*text);
        const auto fields = mavlink::decode_fields(m.id, payload);
        ASSERT_TRUE(fields.has_value());
        // Stops here on a mismatch, since the loop indexes both lists with the same position.
        ASSERT_EQ(pairs.size(), fields->size()) << *text;
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].first, (*fields)[i].name);
            // The text and the inspector's list must agree on each value, so a change to how one
            // formats has to be made in the other too.
            EXPECT_EQ(pairs[i].second, (*fields)[i].value);
        }
    }
}

} // namespace

} // namespace mavlink_text_test
