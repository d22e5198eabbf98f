// The streaming frame parser: chunking, resynchronisation after garbage and bad checksums,
// signed frames, unknown ids and what the counters say about dropped bytes.
#include "mavlink/crc.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "test_bytes.hpp"

#include <gtest/gtest.h>

namespace mavlink_parser_test {

namespace {

using mavlink::Bytes;
using mavlink_test::from_hex;
using mavlink_test::OwnedFrame;

Bytes heartbeat_v1(std::uint8_t seq) {
    mavlink::msg::Heartbeat hb;
    hb.type = 6;
    hb.autopilot = 8;
    hb.system_status = 4;
    return *mavlink::encode_v1(255, 0, seq, hb);
}

Bytes attitude_v2(std::uint8_t seq, float roll) {
    mavlink::msg::Attitude att;
    att.time_boot_ms = 1000u + seq;
    att.roll = roll;
    att.yaw = 1.5f;
    return mavlink::encode_v2(1, 1, seq, att);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Feeds bytes in chunks of the given size (0: all at once) and collects the frames.
std::vector<OwnedFrame> parse_all(mavlink::Parser& parser, const Bytes& bytes, std::size_t chunk) {
    std::vector<OwnedFrame> frames;
    const std::size_t step = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::size_t n = std::min(step, bytes.size() - at);
        parser.feed(std::span(bytes).subspan(at, n),
                    [&](const mavlink::Frame& f) { frames.push_back(mavlink_test::own(f)); });
    }
    return frames;
}

TEST(MavlinkParser, ThreeBackToBackHeartbeatsInAnyChunking) {
    const Bytes stream = concat({heartbeat_v1(0), heartbeat_v1(1), heartbeat_v1(2)});
    ASSERT_EQ(stream.size(), 51u);
    for (const std::size_t chunk : {0, 1, 2, 5, 16, 17, 18, 50}) {
        SCOPED_TRACE(chunk);
        mavlink::Parser parser;
        const auto frames = parse_all(parser, stream, chunk);
        ASSERT_EQ(frames.size(), 3u);
        for (std::uint8_t i = 0; i < 3; ++i) {
            EXPECT_EQ(frames[i].header.version, 1);
            EXPECT_EQ(frames[i].header.seq, i);
            EXPECT_EQ(frames[i].header.sysid, 255);
            EXPECT_EQ(frames[i].header.msgid, 0u);
            EXPECT_EQ(frames[i].bytes, heartbeat_v1(i));
            EXPECT_EQ(frames[i].payload.size(), 9u);
        }
        EXPECT_EQ(parser.stats().frames, 3u);
        EXPECT_EQ(parser.stats().garbage_bytes, 0u);
        EXPECT_EQ(parser.pending(), 0u);
    }
}

TEST(MavlinkParser, GarbageAroundFramesYieldsExactlyTheFrames) {
    const Bytes noise1 = from_hex("00 11 22 fe"); // a lone start byte, cut short by the next frame
    const Bytes noise2 = from_hex("fd fd ff 12 fe fe 01");
    const Bytes noise3 = from_hex("55 aa 55");
    const Bytes stream =
        concat({noise1, heartbeat_v1(5), noise2, attitude_v2(6, 0.5f), noise3, heartbeat_v1(7)});
    for (const std::size_t chunk : {0, 1, 3, 7}) {
        SCOPED_TRACE(chunk);
        mavlink::Parser parser;
        const auto frames = parse_all(parser, stream, chunk);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_EQ(frames[0].bytes, heartbeat_v1(5));
        EXPECT_EQ(frames[1].bytes, attitude_v2(6, 0.5f));
        EXPECT_EQ(frames[2].bytes, heartbeat_v1(7));
        // Every byte is either part of a frame or counted as garbage.
        EXPECT_EQ(parser.stats().garbage_bytes, noise1.size() + noise2.size() + noise3.size());
        EXPECT_EQ(parser.pending(), 0u);
    }
}

TEST(MavlinkParser, BadChecksumDropsOnlyTheStartByte) {
    // A corrupted frame followed by a good one.
    Bytes bad = heartbeat_v1(1);
    bad[12] ^= 0x40;
    {
        mavlink::Parser parser;
        const auto frames = parse_all(parser, concat({bad, heartbeat_v1(2)}), 0);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].header.seq, 2);
        EXPECT_EQ(parser.stats().crc_errors, 1u);
        EXPECT_EQ(parser.stats().garbage_bytes, bad.size());
    }
    // A fake start byte in garbage whose claimed length swallows the start of a real frame: the
    // search restarts right after the fake start byte, so the real frame is still found.
    const Bytes good = attitude_v2(9, -0.25f);
    // (A bogus MAVLink 2 candidate is only judged once its claimed length has arrived, hence the
    // heartbeats after the good frame.)
    struct Fake {
        const char* name;
        Bytes bytes;
        std::uint64_t crc_errors;
        std::uint64_t bad_lengths;
    };
    const Fake fakes[] = {
        {"v1 header, checksum fails", from_hex("fe 09 00 01 01 00"), 1, 0},
        {"v1 start byte and length only", from_hex("fe 09"), 1, 0},
        {"v2 header claiming 64 bytes", from_hex("fd 40 00 00 00 01 01 1e 00 00"), 1, 0},
        {"v1 length that does not fit", from_hex("fe 20 00 01 01 00"), 0, 1},
    };
    for (const auto& fake : fakes) {
        SCOPED_TRACE(fake.name);
        for (const std::size_t chunk : {0, 1, 4}) {
            mavlink::Parser parser;
            const Bytes stream = concat({from_hex("01 02"), fake.bytes, good, heartbeat_v1(3),
                                         heartbeat_v1(4), heartbeat_v1(5)});
            const auto frames = parse_all(parser, stream, chunk);
            ASSERT_EQ(frames.size(), 4u) << "chunk " << chunk;
            EXPECT_EQ(frames[0].bytes, good);
            EXPECT_EQ(frames[3].bytes, heartbeat_v1(5));
            EXPECT_EQ(parser.stats().garbage_bytes, 2 + fake.bytes.size());
            EXPECT_EQ(parser.stats().crc_errors, fake.crc_errors);
            EXPECT_EQ(parser.stats().bad_lengths, fake.bad_lengths);
        }
    }
}

TEST(MavlinkParser, SignedFrameIsConsumedWithItsSignatureAndCounted) {
    Bytes signed_frame = attitude_v2(4, 1.0f);
    signed_frame[2] = mavlink::incompat_signed;
    // Recompute the checksum (the flag byte is covered) and append a signature that contains
    // start bytes, which must not be mistaken for frames.
    signed_frame.resize(signed_frame.size() - 2);
    std::uint16_t crc = mavlink::crc_x25({signed_frame.data() + 1, signed_frame.size() - 1});
    crc = mavlink::crc_accumulate(mavlink::msg::Attitude::msg_crc_extra, crc);
    signed_frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    signed_frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    const Bytes signature = from_hex("07 fd fe fd 09 00 00 fe 00 01 02 03 04");
    signed_frame.insert(signed_frame.end(), signature.begin(), signature.end());

    for (const std::size_t chunk : {0, 1, 9}) {
        SCOPED_TRACE(chunk);
        mavlink::Parser parser;
        const auto frames =
            parse_all(parser, concat({heartbeat_v1(1), signed_frame, heartbeat_v1(2)}), chunk);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].header.seq, 1);
        EXPECT_EQ(frames[1].header.seq, 2);
        EXPECT_EQ(parser.stats().signed_skipped, 1u);
        EXPECT_EQ(parser.stats().garbage_bytes, 0u);
    }

    const auto one = mavlink::parse_frame(signed_frame);
    ASSERT_TRUE(one.has_value()) << one.error();
    EXPECT_TRUE(one->is_signed());
    EXPECT_EQ(one->bytes.size(), signed_frame.size());
}

TEST(MavlinkParser, UnknownIdsAndFlagsAreCountedAndSkipped) {
    // A frame with a valid layout but an id outside the tables, then one with an unknown
    // incompatibility flag.
    Bytes unknown = from_hex("fd 01 00 00 00 01 01 ff ff 00 07 00 00");
    Bytes flagged = attitude_v2(1, 2.0f);
    flagged[2] = 0x02;
    mavlink::Parser parser;
    const auto frames = parse_all(parser, concat({unknown, flagged, heartbeat_v1(8)}), 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.seq, 8);
    EXPECT_EQ(parser.stats().unknown_ids, 1u);
    EXPECT_EQ(parser.stats().unsupported_flags, 1u);

    const auto rejected = mavlink::parse_frame(unknown);
    ASSERT_FALSE(rejected.has_value());
    EXPECT_NE(rejected.error().find("unknown MAVLink message id 65535"), std::string::npos);
}

TEST(MavlinkParser, PartialFrameWaitsAndPullStyleWorks) {
    const Bytes frame = attitude_v2(3, 0.75f);
    mavlink::Parser parser;
    parser.push(std::span(frame).first(10));
    EXPECT_FALSE(parser.next().has_value());
    EXPECT_EQ(parser.pending(), 10u);
    parser.push(std::span(frame).subspan(10));
    const auto got = parser.next();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(mavlink_test::copy(got->bytes), frame);
    const auto att = mavlink::decode_as<mavlink::msg::Attitude>(*got);
    ASSERT_TRUE(att.has_value());
    EXPECT_EQ(att->roll, 0.75f);
    EXPECT_FALSE(parser.next().has_value());

    parser.reset();
    EXPECT_EQ(parser.stats(), mavlink::ParserStats{});
}

TEST(MavlinkParser, ParseFrameReportsWhy) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* error_part;
    };
    const Bytes good = heartbeat_v1(0);
    Bytes bad_crc = good;
    bad_crc.back() ^= 1;
    const Case cases[] = {
        {"empty", {}, "empty"},
        {"no start byte", from_hex("12 34"), "first byte 0x12"},
        {"truncated", Bytes(good.begin(), good.begin() + 10), "truncated"},
        {"bad checksum", bad_crc, "checksum"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = mavlink::parse_frame(c.bytes);
        ASSERT_FALSE(result.has_value());
        EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    }
    // Bytes after the frame are left alone.
    const Bytes two = concat({heartbeat_v1(0), heartbeat_v1(1)});
    const auto first = mavlink::parse_frame(two);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->bytes.size(), 17u);
}

} // namespace

} // namespace mavlink_parser_test
