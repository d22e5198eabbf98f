// MAVLink framing on the way out: the station's MAVLink 1 HEARTBEAT, MAVLink 2 truncation, ids
// that only MAVLink 2 can carry, CRC extras and the checksum itself.
#include "mavlink/crc.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/enums.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

namespace mavlink_encode_test {

namespace {

using mavlink_test::from_hex;
using mavlink_test::to_hex;
namespace enums = mavlink::enums;

// Messages are built as structs or raw payloads and encoded, and the resulting bytes are compared
// with literal hex or sent back through parse_frame() and decode_as() to compare values. Encoding
// a struct as MAVLink 1 can fail, because its id field is one byte wide, so those results are
// tested before use, while encode_v2() on a struct returns the bytes directly. The tests share no
// state, only this heartbeat builder, which feeds both the literal byte check and the re-encoding
// check.
mavlink::msg::Heartbeat station_heartbeat() {
    mavlink::msg::Heartbeat hb;
    hb.type = enums::MAV_TYPE_GCS;
    hb.autopilot = enums::MAV_AUTOPILOT_INVALID;
    hb.base_mode = 0;
    hb.custom_mode = 0;
    hb.system_status = enums::MAV_STATE_ACTIVE;
    return hb;
}

TEST(MavlinkCrc, MatchesTheStandardCheckValueAndTheBytewiseForm) {
    const std::string check = "123456789";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(check.data()),
                                              check.size());
    EXPECT_EQ(mavlink::crc_x25(bytes), 0x6F91); // CRC-16/MCRF4XX check value

    // The eight-bytes-per-step path must agree with the byte-at-a-time definition at every length
    // and alignment.
    std::vector<std::uint8_t> data(300);
    // 37 is odd, so the pattern takes 256 different values before it repeats. The windows below
    // stay within the first 64 bytes, so a skipped or swapped byte always changes the data.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // Starts 0 to 8 cover every offset modulo 8. Lengths begin at 0, where the result must be
    // crc_initial itself, and reach 64, which is eight full steps with no remainder.
    for (std::size_t start = 0; start < 9; ++start) {
        for (std::size_t len = 0; len + start <= 64; ++len) {
            std::uint16_t slow = mavlink::crc_initial;
            for (std::size_t i = start; i < start + len; ++i) {
                slow = mavlink::crc_accumulate(data[i], slow);
            }
            ASSERT_EQ(mavlink::crc_x25({data.data() + start, len}), slow)
                << "start " << start << " len " << len;
        }
    }
}

TEST(MavlinkEncode, StationHeartbeatAsMavlink1) {
    const auto seq0 = mavlink::encode_v1(255, 0, 0, station_heartbeat());
    ASSERT_TRUE(seq0.has_value()) << seq0.error();
    // Start byte, length 9, seq, system 255, component 0, message id 0; then custom_mode (four
    // bytes, first because wide fields lead), type 06, autopilot 08, base_mode 00, status 04 and
    // version 03, which the builder does not set. The checksum follows, low byte first.
    EXPECT_EQ(to_hex(*seq0), "fe 09 00 ff 00 00 00 00 00 00 06 08 00 04 03 c0 bc");

    const auto seq1 = mavlink::encode_v1(255, 0, 1, station_heartbeat());
    ASSERT_TRUE(seq1.has_value());
    ASSERT_EQ(seq1->size(), 17u);
    // Offset 14 is 6 header bytes plus 8 payload bytes, so this reads the last payload byte and
    // the checksum. Only seq changed, yet the checksum did too, because it covers the header.
    EXPECT_EQ(to_hex({seq1->data() + 14, 3}), "03 2a c2");
}

TEST(MavlinkEncode, CrcExtrasOfTheTables) {
    struct Case {
        std::uint32_t id;
        std::uint8_t crc_extra;
    };
    // The extra byte is added to the checksum after the payload, so two ends that disagree on a
    // message's fields reject each other's frames.
    const Case cases[] = {{0, 50},   {22, 220}, {23, 168},  {70, 124}, {76, 152},
                          {110, 84}, {191, 92}, {232, 151}, {386, 132}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const mavlink::MessageInfo* info = mavlink::find_message(c.id);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->crc_extra, c.crc_extra);
    }
    // The structs carry their own constant, which has to agree with the table entries for ids 76
    // and 386 above.
    EXPECT_EQ(mavlink::msg::CommandLong::msg_crc_extra, 152);
    EXPECT_EQ(mavlink::msg::CanFrame::msg_crc_extra, 132);
}

TEST(MavlinkEncode, Mavlink2DropsTrailingZerosAndDecodeZeroExtends) {
    mavlink::msg::ParamValue pv;
    pv.param_value = 5200.0f;
    // These zeros lie inside the payload, at bytes 4 to 7, and must survive: only the run of zeros
    // at the end may go.
    pv.param_count = 0;
    pv.param_index = 0;
    const std::string name = "BATT_CAPACITY";
    std::copy(name.begin(), name.end(), pv.param_id.begin());
    pv.param_type = 0; // last field zero as well
    const auto frame_bytes = mavlink::encode_v2(255, 0, 3, pv);
    // Wire order: param_value f32 @0, param_count u16 @4, param_index u16 @6, param_id @8 (16),
    // param_type @24. Trailing zeros after "BATT_CAPACITY" (ends at byte 20) are dropped.
    ASSERT_EQ(frame_bytes[1], 21);
    // 12 is the 10-byte MAVLink 2 header plus the 2-byte checksum.
    EXPECT_EQ(frame_bytes.size(), 21u + 12u);
    EXPECT_EQ(frame_bytes[2], 0); // incompatibility flags
    EXPECT_EQ(frame_bytes[3], 0); // compatibility flags

    const auto frame = mavlink::parse_frame(frame_bytes);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    const auto back = mavlink::decode_as<mavlink::msg::ParamValue>(*frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->param_value, 5200.0f);
    EXPECT_EQ(std::string(back->param_id.data(), name.size()), name);
    EXPECT_EQ(back->param_id[name.size()], '\0');
    EXPECT_EQ(back->param_type, 0);

    // A message of zeros keeps its first byte.
    const auto zeros = mavlink::encode_v2(255, 0, 0, mavlink::msg::ParamRequestList{});
    // Two hex digits per byte and one space between them make 5 characters for the first two
    // bytes.
    EXPECT_EQ(to_hex(zeros).substr(0, 2 * 3 - 1), "fd 01");
    EXPECT_EQ(zeros.size(), 13u);
    EXPECT_EQ(mavlink::v2_payload_length(std::vector<std::uint8_t>{0, 0, 0}), 1u);
    EXPECT_EQ(mavlink::v2_payload_length(std::vector<std::uint8_t>{0, 5, 0}), 2u);
    // An empty payload also gives 1, so the result can be larger than the span passed in.
    EXPECT_EQ(mavlink::v2_payload_length(std::vector<std::uint8_t>{}), 1u);

    // A received frame's size as MAVLink 2 would carry it, whatever version it came in.
    const auto v1 = mavlink::encode_v1(1, 1, 0, pv);
    ASSERT_TRUE(v1.has_value());
    const auto v1_frame = mavlink::parse_frame(*v1);
    ASSERT_TRUE(v1_frame.has_value());
    // MAVLink 1 sends the full 4 + 2 + 2 + 16 + 1 bytes, trailing zeros included.
    EXPECT_EQ(v1_frame->payload.size(), 25u);
    EXPECT_EQ(mavlink::v2_payload_length(*v1_frame), 21u);
}

TEST(MavlinkEncode, ExtensionsTravelOnlyInMavlink2) {
    mavlink::msg::RcChannelsOverride rc;
    rc.target_system = 1;
    rc.target_component = 1;
    rc.chan1_raw = 1500;
    rc.chan9_raw = 1900;
    // The last field on the wire. 1100 is 0x044C, whose high byte 04 comes last, so nothing is
    // truncated and the MAVLink 2 length below is the full one.
    rc.chan18_raw = 1100;

    const auto v1 = mavlink::encode_v1(255, 0, 0, rc);
    ASSERT_TRUE(v1.has_value());
    // 8 channels of 2 bytes plus 2 target ids. The ten extension channels add 20, giving the 38
    // expected for MAVLink 2.
    EXPECT_EQ((*v1)[1], 18); // base fields only
    const auto v1_frame = mavlink::parse_frame(*v1);
    ASSERT_TRUE(v1_frame.has_value());
    const auto from_v1 = mavlink::decode_as<mavlink::msg::RcChannelsOverride>(*v1_frame);
    ASSERT_TRUE(from_v1.has_value());
    EXPECT_EQ(from_v1->chan1_raw, 1500);
    EXPECT_EQ(from_v1->chan9_raw, 0);
    EXPECT_EQ(from_v1->chan18_raw, 0);

    const auto v2 = mavlink::encode_v2(255, 0, 0, rc);
    EXPECT_EQ(v2[1], 38);
    const auto v2_frame = mavlink::parse_frame(v2);
    ASSERT_TRUE(v2_frame.has_value());
    const auto from_v2 = mavlink::decode_as<mavlink::msg::RcChannelsOverride>(*v2_frame);
    ASSERT_TRUE(from_v2.has_value());
    EXPECT_EQ(from_v2->chan9_raw, 1900);
    EXPECT_EQ(from_v2->chan18_raw, 1100);
    // decode_as() checks the message id, so a frame of another type gives no value instead of
    // misread fields.
    EXPECT_FALSE(mavlink::decode_as<mavlink::msg::Heartbeat>(*v2_frame).has_value());
}

TEST(MavlinkEncode, IdsAbove255OnlyAsMavlink2) {
    mavlink::msg::CanFrame can;
    can.target_system = 1;
    can.len = 2;
    can.id = 0x123;
    can.data[0] = 0xAB;
    // 386 is 0x182; squeezed into one byte it would become 130, a different message, so encoding
    // has to fail.
    const auto v1 = mavlink::encode_v1(255, 0, 0, can);
    ASSERT_FALSE(v1.has_value());
    EXPECT_NE(v1.error().find("CAN_FRAME"), std::string::npos);
    EXPECT_FALSE(mavlink::encode_v1(255, 0, 0, mavlink::msg::CanFilterModify{}).has_value());
    EXPECT_FALSE(mavlink::encode_v1_payload(255, 0, 0, 388, {}).has_value());

    const auto v2 = mavlink::encode_v2(255, 0, 42, can);
    // substr(12) skips four bytes of three characters each: start byte, length and the two flag
    // bytes.
    EXPECT_EQ(to_hex({v2.data(), 10}).substr(12), "2a ff 00 82 01 00"); // seq, ids, msgid 386 LE
    const auto frame = mavlink::parse_frame(v2);
    ASSERT_TRUE(frame.has_value()) << frame.error();
    EXPECT_EQ(frame->msgid, 386u);
    const auto back = mavlink::decode_as<mavlink::msg::CanFrame>(*frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->id, 0x123u);
    EXPECT_EQ(back->data[0], 0xAB);

    const auto filter = mavlink::encode_v2(255, 0, 0, mavlink::msg::CanFilterModify{});
    const auto filter_frame = mavlink::parse_frame(filter);
    ASSERT_TRUE(filter_frame.has_value());
    EXPECT_EQ(filter_frame->msgid, 388u);
}

TEST(MavlinkEncode, ReencodeKeepsHeaderAndMessage) {
    const auto v1 = mavlink::encode_v1(1, 1, 200, station_heartbeat());
    ASSERT_TRUE(v1.has_value());
    const auto frame = mavlink::parse_frame(*v1);
    ASSERT_TRUE(frame.has_value());
    const auto v2 = mavlink::reencode_v2(*frame);
    ASSERT_TRUE(v2.has_value());
    EXPECT_EQ(*v2, mavlink::encode_v2(1, 1, 200, station_heartbeat()));

    // Raw payloads are fitted to the version: cut for MAVLink 1, zero-extended for either.
    const std::vector<std::uint8_t> long_payload(40, 0x11);
    const auto cut = mavlink::encode_v1_payload(1, 1, 0, 0, long_payload);
    ASSERT_TRUE(cut.has_value());
    // The 40 bytes are cut to HEARTBEAT's 9; the 8 are a 6-byte header and the checksum.
    EXPECT_EQ(cut->size(), 9u + 8u);
    // 0xFFFFFF still fits the three-byte id field, so a check on width alone would let it through.
    EXPECT_FALSE(mavlink::encode_v2_payload(1, 1, 0, 0xFFFFFF, {}).has_value());
}

} // namespace

} // namespace mavlink_encode_test
