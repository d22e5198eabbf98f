// The record of a received frame: its MAVLink 2 bytes (copied when the frame came in that form,
// encoded once otherwise), its message decoded once, and what each costs in codec work.
#include "mavlink/counts.hpp"
#include "mavlink/crc.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"
#include "mavlink/tables.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace mavlink_received_test {

namespace {

namespace msg = mavlink::msg;
using Bytes = std::vector<std::uint8_t>;

// A MAVLink 2 frame written by hand: flags and payload exactly as given, checksum made to match.
Bytes hand_made_v2(std::uint8_t incompat, std::uint8_t compat, std::uint8_t seq,
                   std::uint32_t msgid, const Bytes& payload) {
    // The ten header bytes a MAVLink 2 frame starts with: the payload length comes second, the
    // sender is fixed at system 7, component 1, and the message id takes three bytes, low byte
    // first. ATTITUDE, id 30, gives 1E 00 00. The length is a single byte, so a payload may hold
    // at most 255 bytes.
    Bytes out{mavlink::magic_v2,
              static_cast<std::uint8_t>(payload.size()),
              incompat,
              compat,
              seq,
              7,
              1,
              static_cast<std::uint8_t>(msgid & 0xFF),
              static_cast<std::uint8_t>((msgid >> 8) & 0xFF),
              static_cast<std::uint8_t>((msgid >> 16) & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    // The checksum starts after the magic byte and ends with the message's `crc_extra`, which is
    // never sent. The id must be in the tables, since the lookup is dereferenced unchecked.
    std::uint16_t crc =
        mavlink::crc_accumulate({out.data() + 1, out.size() - 1}, mavlink::crc_initial);
    crc = mavlink::crc_accumulate(mavlink::find_message(msgid)->crc_extra, crc);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

// Yaw is the last field set and ends at byte 16 of 28. Its top byte is 0xBF, so dropping trailing
// zeros leaves 16 bytes, with the three rates gone. The trimmed and untrimmed cases below rest on
// this.
msg::Attitude attitude() {
    msg::Attitude m;
    m.time_boot_ms = 1234;
    m.roll = 0.25f;
    m.yaw = -1.5f;
    return m;
}

// Codec work done by `step` on this thread.
template <class Step>
mavlink::CodecCounts counted(Step&& step) {
    // The counters are zeroed first, so the result covers `step` alone. Encoding and parsing that
    // a test needs beforehand must stay outside it, and a nested call would wipe the outer count.
    mavlink::codec_counts() = {};
    step();
    return mavlink::codec_counts();
}

TEST(Received, CanonicalMavlink2IsCopiedAsItCame) {
    const Bytes bytes = mavlink::encode_v2(7, 1, 42, attitude());
    const auto frame = mavlink::parse_frame(bytes);
    ASSERT_TRUE(frame);
    mavlink::Received record;
    const auto counts = counted([&] { record = mavlink::receive(*frame); });
    EXPECT_EQ(counts.encodes, 0u);
    EXPECT_EQ(counts.decodes, 1u);
    ASSERT_TRUE(record.wire);
    EXPECT_EQ(*record.wire, bytes);
    EXPECT_NE(record.wire->data(), bytes.data()) << "the record owns its bytes";
    // The version is 2, and sender 7/1 and sequence 42 are the arguments given to `encode_v2`
    // above.
    EXPECT_EQ(record.header, (mavlink::Header{2, 7, 1, 42, msg::Attitude::msg_id}));
    ASSERT_NE(record.as<msg::Attitude>(), nullptr);
    EXPECT_EQ(record.as<msg::Attitude>()->roll, 0.25f);
    EXPECT_EQ(record.as<msg::Heartbeat>(), nullptr);
    const Bytes payload(record.payload().begin(), record.payload().end());
    EXPECT_EQ(payload, Bytes(frame->payload.begin(), frame->payload.end()));
}

// Every other form is encoded once, to exactly what the recording wrote before the record.
TEST(Received, OtherFormsAreEncodedOnceAsTheRecordingWroteThem) {
    const Bytes trimmed = mavlink::payload_v2(attitude());
    Bytes untrimmed = trimmed;
    // From 16 bytes to 28.
    untrimmed.resize(msg::Attitude::msg_max_length, 0); // trailing zeros the sender kept
    Bytes longer = untrimmed;
    // This 29th byte is not zero, so trimming zeros alone would stop at it. The canonical form
    // comes out only when the payload is first cut to the 28 known bytes and then trimmed to 16.
    longer.push_back(5); // a byte of a field the tables do not know
    struct Case {
        std::string name;
        Bytes bytes;
    };
    // The cases share system 7, component 1, sequence 42 and the same field values, so one
    // canonical frame serves as the answer for them all.
    const Case cases[] = {
        {"MAVLink 1", *mavlink::encode_v1(7, 1, 42, attitude())},
        {"untrimmed", hand_made_v2(0, 0, 42, msg::Attitude::msg_id, untrimmed)},
        {"longer than the message", hand_made_v2(0, 0, 42, msg::Attitude::msg_id, longer)},
        {"compat flag", hand_made_v2(0, 1, 42, msg::Attitude::msg_id, trimmed)},
    };
    const Bytes canonical = mavlink::encode_v2(7, 1, 42, attitude());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto frame = mavlink::parse_frame(c.bytes);
        ASSERT_TRUE(frame);
        // Made outside `counted`, so that this encoding does not add to the one expected of
        // `receive`.
        const auto before = mavlink::reencode_v2(*frame);
        ASSERT_TRUE(before);
        mavlink::Received record;
        const auto counts = counted([&] { record = mavlink::receive(*frame); });
        EXPECT_EQ(counts.encodes, 1u);
        EXPECT_EQ(counts.decodes, 1u);
        ASSERT_TRUE(record.wire);
        EXPECT_EQ(*record.wire, *before);
        EXPECT_EQ(*record.wire, canonical);
        // The header keeps the version the frame came in, so the MAVLink 1 case says 1 although
        // its `wire` holds MAVLink 2 bytes.
        EXPECT_EQ(record.header.version, frame->version);
        EXPECT_EQ(record.as<msg::Attitude>()->yaw, -1.5f);
    }
}

// RAW_IMU has no alternative in the record's variant, so the message stays `monostate` and costs
// no decode. The bytes are still kept for whoever needs them.
TEST(Received, KindsNobodyReadsAreNotDecoded) {
    msg::RawImu imu;
    imu.xacc = 3;
    const Bytes bytes = mavlink::encode_v2(7, 1, 0, imu);
    const auto frame = mavlink::parse_frame(bytes);
    ASSERT_TRUE(frame);
    mavlink::Received record;
    const auto counts = counted([&] { record = mavlink::receive(*frame); });
    EXPECT_EQ(counts.decodes, 0u);
    EXPECT_EQ(counts.encodes, 0u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(record.message));
    EXPECT_EQ(*record.wire, bytes);
}

// Each listed kind comes out as its own alternative, as MAVLink 2 and (where it fits) MAVLink 1.
TEST(Received, EveryListedKindIsDecodedIntoItsAlternative) {
    const auto check = [](const auto& message) {
        using Msg = std::decay_t<decltype(message)>;
        SCOPED_TRACE(Msg::msg_name);
        // The second form is added only where `encode_v1` gives a frame, as an id above 255 has no
        // MAVLink 1 form.
        std::vector<Bytes> forms{mavlink::encode_v2(9, 1, 3, message)};
        if (auto v1 = mavlink::encode_v1(9, 1, 3, message)) forms.push_back(*v1);
        for (const Bytes& bytes : forms) {
            const auto frame = mavlink::parse_frame(bytes);
            ASSERT_TRUE(frame);
            const mavlink::Received record = mavlink::receive(*frame);
            ASSERT_NE(record.as<Msg>(), nullptr);
            // Packed bytes are compared instead of fields, because a float field may hold a NaN
            // from the pattern, which would not equal itself.
            Bytes packed(Msg::msg_max_length);
            Bytes expected(Msg::msg_max_length);
            record.as<Msg>()->pack(packed.data());
            message.pack(expected.data());
            // MAVLink 1 carries no extension fields: they arrive as zero.
            if (frame->version == 1) {
                std::fill(expected.begin() + Msg::msg_min_length, expected.end(), 0);
            }
            EXPECT_EQ(packed, expected);
        }
    };
    const auto filled = [](auto message) {
        // Non-zero bytes in every field, so a wrong alternative or offset shows.
        Bytes payload(decltype(message)::msg_max_length);
        // The bytes run 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives
        // 4.
        for (std::size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<std::uint8_t>(i * 7 + 1);
        message.unpack(payload);
        return message;
    };
// The list macro applies the check to each kind it names, so a kind added there is tested here
// with no edit.
#define SV_CHECK_KIND(name) check(filled(msg::name{}));
    SV_RECEIVED_MESSAGES(SV_CHECK_KIND)
#undef SV_CHECK_KIND
}

TEST(Received, AMessageKnownByItsPayloadIsEncodedOnceAndDecodedOnce) {
    const Bytes payload = mavlink::payload_v2(attitude());
    // Starts as a failure, so the assertion below can pass only if the step stored a record.
    Result<mavlink::Received> record = fail("not made");
    const auto counts = counted([&] {
        record = mavlink::receive_payload({2, 7, 1, 42, msg::Attitude::msg_id}, payload);
    });
    ASSERT_TRUE(record);
    // There is no frame to copy here, so the wire bytes have to be built, at the cost of one
    // encode.
    EXPECT_EQ(counts.encodes, 1u);
    EXPECT_EQ(counts.decodes, 1u);
    EXPECT_EQ(*record->wire, mavlink::encode_v2(7, 1, 42, attitude()));
    EXPECT_EQ(record->as<msg::Attitude>()->time_boot_ms, 1234u);

    EXPECT_FALSE(mavlink::receive_payload({2, 7, 1, 0, 0xFFFFFF}, payload)) << "unknown id";
}

} // namespace

} // namespace mavlink_received_test
