// The generated tables: layout rules every message must follow, lookups, enumeration names, and
// a round trip of every message through both framings and its typed struct.
#include "mavlink/encode.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace mavlink_tables_test {

namespace {

// Walks the table in order with a running offset, so a gap, an overlap or a wrong length shows at
// the field where it begins.
TEST(MavlinkTables, EveryMessageIsLaidOutConsistently) {
    const auto messages = mavlink::all_messages();
    // Also keeps the loop from passing on an empty table.
    ASSERT_GT(messages.size(), 290u); // minimal + standard + common + ardupilotmega
    std::set<std::string> names;
    std::uint32_t previous_id = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        SCOPED_TRACE(m.name);
        // Ids must rise strictly, which rules out duplicates too. The first entry is left out
        // because HEARTBEAT's id 0 is not greater than the starting value 0.
        if (i > 0) {
            EXPECT_GT(m.id, previous_id);
        }
        previous_id = m.id;
        EXPECT_TRUE(names.insert(m.name).second);
        // Compared by address: a lookup, by id or by name, must return the table's own entry and
        // not an equal one elsewhere.
        EXPECT_EQ(mavlink::find_message(m.id), &m);
        EXPECT_EQ(mavlink::find_message(std::string_view(m.name)), &m);
        std::size_t offset = 0;
        bool in_extensions = false;
        for (const auto& f : m.fields()) {
            EXPECT_EQ(f.offset, offset) << f.name;
            // Once an extension field is seen, no base field may follow. MAVLink 1 sends the first
            // `min_length` bytes, so a base field after an extension would be cut off.
            if (in_extensions) {
                EXPECT_TRUE(f.extension) << f.name;
            }
            if (f.extension && !in_extensions) {
                in_extensions = true;
                // The base part ends where the first extension starts: in RC_CHANNELS_OVERRIDE
                // that is byte 18 of 38.
                EXPECT_EQ(m.min_length, offset);
            }
            offset += f.size();
        }
        EXPECT_EQ(offset, m.max_length);
        // Without extensions the loop never compared `min_length`, so it is checked here against
        // the whole length.
        if (!in_extensions) {
            EXPECT_EQ(m.min_length, m.max_length);
        }
    }
    EXPECT_EQ(mavlink::find_message(std::string_view("NO_SUCH_MESSAGE")), nullptr);
    EXPECT_EQ(mavlink::find_message(0xFFFFFFu), nullptr);
}

TEST(MavlinkTables, KnownMessageShapes) {
    struct Case {
        const char* name;
        std::uint32_t id;
        std::uint8_t min_length;
        std::uint8_t max_length;
        std::size_t fields;
    };
    // The lengths can be worked out from the fields. COMMAND_LONG has seven floats (28), a
    // two-byte command and three single bytes, 33 in all. RC_CHANNELS_OVERRIDE has eight two-byte
    // channels and two ids (18), then ten more channels as extensions (38).
    const Case cases[] = {
        {"HEARTBEAT", 0, 9, 9, 6},
        {"PARAM_VALUE", 22, 25, 25, 5},
        {"RC_CHANNELS_OVERRIDE", 70, 18, 38, 20},
        {"COMMAND_LONG", 76, 33, 33, 11},
        {"FILE_TRANSFER_PROTOCOL", 110, 254, 254, 4},
        {"CAN_FRAME", 386, 16, 16, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* m = mavlink::find_message(std::string_view(c.name));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->id, c.id);
        EXPECT_EQ(m->min_length, c.min_length);
        EXPECT_EQ(m->max_length, c.max_length);
        EXPECT_EQ(m->fields().size(), c.fields);
    }
    // Three single-byte fields come first, so the data starts at byte 3, and 3 + 251 gives the 254
    // above.
    const auto* ftp = mavlink::find_message(110);
    const auto& payload = ftp->fields()[3];
    EXPECT_STREQ(payload.name, "payload");
    EXPECT_STREQ(payload.type_text, "uint8_t[251]");
    EXPECT_EQ(payload.offset, 3);

    const auto* attitude = mavlink::find_message(std::string_view("ATTITUDE"));
    ASSERT_NE(attitude, nullptr);
    EXPECT_STREQ(attitude->fields()[1].name, "roll");
    EXPECT_STREQ(attitude->fields()[1].units, "rad");
    EXPECT_STREQ(attitude->fields()[1].type_text, "float");
}

TEST(MavlinkTables, EnumerationEntriesHaveTheirFullNames) {
    struct Case {
        const char* enumeration;
        std::int64_t value;
        const char* name;
    };
    const Case cases[] = {
        {"MAV_TYPE", 2, "MAV_TYPE_QUADROTOR"},
        {"MAV_TYPE", 6, "MAV_TYPE_GCS"},
        {"MAV_AUTOPILOT", 8, "MAV_AUTOPILOT_INVALID"},
        {"MAV_CMD", 16, "MAV_CMD_NAV_WAYPOINT"},
        {"MAV_CMD", 400, "MAV_CMD_COMPONENT_ARM_DISARM"},
        {"MAV_CMD", 42424, "MAV_CMD_DO_START_MAG_CAL"}, // from the ArduPilot part of MAV_CMD
        {"MAV_RESULT", 0, "MAV_RESULT_ACCEPTED"},
        {"MAV_STATE", 4, "MAV_STATE_ACTIVE"},
        {"MAV_MODE_FLAG", 128, "MAV_MODE_FLAG_SAFETY_ARMED"},
        {"GPS_FIX_TYPE", 3, "GPS_FIX_TYPE_3D_FIX"},         // kept whole by the package
        {"HL_FAILURE_FLAG", 8, "HL_FAILURE_FLAG_3D_ACCEL"}, // likewise
        {"MAV_COMPONENT", 1, "MAV_COMP_ID_AUTOPILOT1"},     // prefix other than the enum name
        {"MAV_MISSION_RESULT", 0, "MAV_MISSION_ACCEPTED"},
        {"MAV_SYS_STATUS_SENSOR", 1, "MAV_SYS_STATUS_SENSOR_3D_GYRO"},
        {"MAV_SEVERITY", 6, "MAV_SEVERITY_INFO"},
        {"COPTER_MODE", 4, "COPTER_MODE_GUIDED"},
        {"MAV_PARAM_TYPE", 9, "MAV_PARAM_TYPE_REAL32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = mavlink::enum_entry_name(c.enumeration, c.value);
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(*name, c.name);
    }
    // A value missing from a known enumeration and an unknown enumeration both give an empty
    // optional, so a caller has one case to handle.
    EXPECT_FALSE(mavlink::enum_entry_name("MAV_TYPE", 12345).has_value());
    EXPECT_FALSE(mavlink::enum_entry_name("NO_SUCH_ENUM", 0).has_value());

    // The same names as compile-time constants.
    using namespace mavlink::enums;
    // Checked while compiling, so a constant that differs from these numbers stops the build
    // before a test runs.
    static_assert(MAV_TYPE_GCS == 6 && MAV_AUTOPILOT_INVALID == 8 && MAV_STATE_ACTIVE == 4);
    static_assert(MAV_CMD_DO_START_MAG_CAL == 42424 && MAV_CMD_NAV_WAYPOINT == 16);
    static_assert(MAV_COMP_ID_AUTOPILOT1 == 1 && MAV_RESULT_ACCEPTED == 0);
}

TEST(MavlinkTables, FieldsLinkToTheirEnumerations) {
    // Fields are indexed in wire order, wider types first. The four-byte `custom_mode` is
    // therefore field 0 and `type` field 1, though the message definition lists `type` first.
    const auto* hb = mavlink::find_message(0u);
    ASSERT_NE(hb->fields()[1].enumeration(), nullptr);
    EXPECT_STREQ(hb->fields()[1].name, "type");
    EXPECT_STREQ(hb->fields()[1].enumeration()->name, "MAV_TYPE");
    EXPECT_EQ(hb->fields()[0].enumeration(), nullptr); // custom_mode

    const auto* ack = mavlink::find_message(std::string_view("COMMAND_ACK"));
    ASSERT_NE(ack, nullptr);
    EXPECT_STREQ(ack->fields()[0].enumeration()->name, "MAV_CMD");
    EXPECT_STREQ(ack->fields()[1].enumeration()->name, "MAV_RESULT");
}

// Writes a patterned, non-zero value into every element of every field.
std::vector<std::uint8_t> patterned_payload(const mavlink::MessageInfo& m, unsigned salt) {
    // Full length, extensions included, so that both framings and the struct are tried on the
    // longest payload.
    std::vector<std::uint8_t> payload(m.max_length);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The remainder is 0 to 250, so each byte is 1 to 251 and never zero. For HEARTBEAT (id 0)
        // with salt 3 the first two bytes are 1 + 21 = 22 and 1 + 52 = 53.
        payload[i] = static_cast<std::uint8_t>(1 + (i * 31 + salt * 7 + m.id) % 251);
    }
    // Keep floats finite so that bit patterns and values agree (a NaN payload could change).
    for (const auto& f : m.fields()) {
        if (f.type != mavlink::FieldType::F32 && f.type != mavlink::FieldType::F64) continue;
        // Values are little-endian, so an element's last byte holds the sign and the upper
        // exponent bits. With 0x41 there a float lies between 8 and 32. For a float array at
        // offset 4, element 1 is patched at 4 + 4 + 3 = 11.
        const std::size_t step = mavlink::type_size(f.type);
        for (std::size_t e = 0; e < f.count(); ++e)
            payload[f.offset + e * step + step - 1] = 0x41;
    }
    return payload;
}

TEST(MavlinkTables, EveryMessageRoundTripsThroughBothFramingsAndItsStruct) {
    for (const auto& m : mavlink::all_messages()) {
        SCOPED_TRACE(m.name);
        const auto payload = patterned_payload(m, 3);

        // Typed struct: unpack then pack gives the same bytes.
        std::vector<std::uint8_t> repacked(m.max_length);
        ASSERT_TRUE(mavlink::detail::repack_typed(m.id, payload, repacked.data()));
        EXPECT_EQ(repacked, payload);

        // MAVLink 2 carries everything (the patterned payload ends in a non-zero byte).
        const auto v2 = mavlink::encode_v2_payload(1, 2, 3, m.id, payload);
        ASSERT_TRUE(v2.has_value());
        // Ten header bytes and two of checksum, with no signature: HEARTBEAT's 9 bytes make 21. A
        // payload that had been trimmed would fail here.
        ASSERT_EQ(v2->size(), m.max_length + 12u);
        mavlink::Parser parser;
        // The checks inside the callback run only if a frame is found, so the count proves that
        // exactly one was.
        int frames = 0;
        parser.feed(*v2, [&](const mavlink::Frame& f) {
            ++frames;
            EXPECT_EQ(f.version, 2);
            EXPECT_EQ(f.msgid, m.id);
            EXPECT_EQ(f.sysid, 1);
            EXPECT_EQ(f.compid, 2);
            EXPECT_EQ(f.seq, 3);
            EXPECT_TRUE(
                std::equal(f.payload.begin(), f.payload.end(), payload.begin(), payload.end()));
        });
        EXPECT_EQ(frames, 1);

        // MAVLink 1 carries the base fields where the id fits.
        const auto v1 = mavlink::encode_v1_payload(4, 5, 6, m.id, payload);
        // MAVLink 1 has one byte for the id. A larger one must be refused, not cut down to another
        // message's id, and then there is no frame left to check.
        if (m.id > mavlink::max_v1_message_id) {
            EXPECT_FALSE(v1.has_value());
            continue;
        }
        ASSERT_TRUE(v1.has_value());
        // Six header bytes and two of checksum around the base fields: RC_CHANNELS_OVERRIDE gives
        // 18 + 8 = 26, its extensions left out.
        ASSERT_EQ(v1->size(), m.min_length + 8u);
        const auto frame = mavlink::parse_frame(*v1);
        ASSERT_TRUE(frame.has_value()) << frame.error();
        EXPECT_EQ(frame->version, 1);
        ASSERT_EQ(frame->payload.size(), m.min_length);
        EXPECT_TRUE(std::equal(frame->payload.begin(), frame->payload.end(), payload.begin()));
        // Decoding zero-extends the missing extension fields.
        std::vector<std::uint8_t> extended(m.max_length);
        ASSERT_TRUE(mavlink::detail::repack_typed(m.id, frame->payload, extended.data()));
        // The base bytes as sent, then zeros: for RC_CHANNELS_OVERRIDE 18 patterned bytes and 20
        // zeros.
        std::vector<std::uint8_t> expected(payload.begin(), payload.begin() + m.min_length);
        expected.resize(m.max_length, 0);
        EXPECT_EQ(extended, expected);
    }
}

TEST(MavlinkTables, TypedFieldsSitWhereTheTablesSay) {
    // Fill the struct by name and compare with the table offsets, for messages the station sends.
    mavlink::msg::CommandLong cmd;
    cmd.param1 = 1.0f;
    cmd.param7 = -7.5f;
    cmd.command = 400;
    cmd.target_system = 1;
    cmd.target_component = 2;
    cmd.confirmation = 3;
    std::array<std::uint8_t, mavlink::msg::CommandLong::msg_max_length> bytes{};
    cmd.pack(bytes.data());
    const auto* info = mavlink::find_message(std::string_view("COMMAND_LONG"));
    // Takes the offset from the table by field name, so the struct's own packing is compared with
    // a source it does not share.
    auto offset_of = [&](std::string_view name) {
        for (const auto& f : info->fields()) {
            if (name == f.name) return static_cast<std::size_t>(f.offset);
        }
        return std::size_t{999};
    };
    float p7 = 0;
    // Copied out bytewise, as a packed payload gives no promise of alignment for a float.
    std::memcpy(&p7, bytes.data() + offset_of("param7"), 4);
    EXPECT_EQ(p7, -7.5f);
    // 400 is 0x190: 0x90 goes first and 0x01 after it, which pins the byte order as well as the
    // offset.
    EXPECT_EQ(bytes[offset_of("command")], 400 & 0xFF);
    EXPECT_EQ(bytes[offset_of("command") + 1], 400 >> 8);
    EXPECT_EQ(bytes[offset_of("target_system")], 1);
    EXPECT_EQ(bytes[offset_of("target_component")], 2);
    EXPECT_EQ(bytes[offset_of("confirmation")], 3);
}

} // namespace

} // namespace mavlink_tables_test
