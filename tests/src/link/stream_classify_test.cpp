/*
 * Tests the classifier that looks at raw bytes from a link and tells the user what is probably
 * talking. The helpers build synthetic streams of MAVLink, CRSF, text and other data, which go
 * either to count(), for the numbers of frames, or to classify(), for a verdict with a diagnosis
 * and a hint. Many cases sit right at a limit, such as the smallest number of frames or the share
 * of readable bytes. The expected texts are exact, so rewording a message means changing it here
 * too.
 */
#include "link/stream_classify.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "periph/crsf.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace link_stream_classify_test {

namespace {

using stream_classify::classify;
using stream_classify::StreamVerdict;
using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void append(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// An encoding failure gives an empty vector, which shows up later as a wrong stream length or
// count.
Bytes heartbeat_v1(std::uint8_t seq) {
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    auto frame = mavlink::encode_v1(1, 1, seq, hb);
    return frame ? *frame : Bytes{};
}

// Places the frames back to back with rising sequence numbers. One frame has 17 bytes: 6 of
// header, 9 of payload and 2 of checksum.
Bytes heartbeats(int count) {
    Bytes out;
    for (int i = 0; i < count; ++i)
        append(out, heartbeat_v1(static_cast<std::uint8_t>(i)));
    return out;
}

// sync, length (type + payload + crc), type, payload, CRC-8/DVB-S2 over type and payload.
Bytes crsf_frame(std::uint8_t type, std::size_t payload_size, std::uint8_t sync = 0xC8) {
    Bytes body{type};
    for (std::size_t i = 0; i < payload_size; ++i)
        body.push_back(static_cast<std::uint8_t>(i * 7));
    // The length byte counts what follows it. A 10-byte payload gives a body of 11, a length of 12
    // and a whole frame of 14 bytes.
    Bytes out{sync, static_cast<std::uint8_t>(body.size() + 1)};
    append(out, body);
    // The checksum leaves out the sync and length bytes, so changing the sync byte keeps it valid.
    out.push_back(crsf::crc8(body));
    return out;
}

// Puts the link statistics frames (type 0x14, 14 bytes) first and fills up with type 0x16 frames
// of 26 bytes. Ten frames with two statistics frames give 28 + 208 = 236 bytes.
Bytes crsf_stream(int frames, int link_stats, std::uint8_t sync = 0xC8) {
    Bytes out;
    for (int i = 0; i < frames; ++i)
        append(out, i < link_stats ? crsf_frame(0x14, 10, sync) : crsf_frame(0x16, 22, sync));
    return out;
}

// The bytes added by resize() are 0x80, which does not count as readable. The text length must not
// exceed the total, or resize() would cut the text.
Bytes text_then_binary(std::size_t text, std::size_t total) {
    Bytes out(text, 'a');
    out.resize(total, 0x80);
    return out;
}

TEST(StreamClassify, EmptyInputIsNoData) {
    const auto d = classify({});
    EXPECT_EQ(d.verdict, StreamVerdict::NoData);
    EXPECT_EQ(d.diagnosis, "no data received at all");
    EXPECT_EQ(d.hint,
              "check wiring/power and that the FC transmits on this port (SERIALx_PROTOCOL)");
}

TEST(StreamClassify, BackToBackMavlinkWithoutHeartbeatHandling) {
    // The stream does consist of heartbeats, yet the verdict says that none was seen: the
    // classifier counts frames and does not look at which message they carry.
    const Bytes data = heartbeats(3);
    ASSERT_EQ(data.size(), 51u);
    const auto d = classify(data);
    EXPECT_EQ(d.verdict, StreamVerdict::MavlinkNoHeartbeat);
    EXPECT_EQ(d.diagnosis, "3 MAVLink frames in 51 bytes, but no autopilot heartbeat");
    EXPECT_EQ(d.hint, "link carries MAVLink but the autopilot never sent HEARTBEAT — check the FC "
                      "is booted and this is a telemetry port, not a passthrough");
}

TEST(StreamClassify, CrsfWithLinkStatisticsMeansElrsNormalMode) {
    const Bytes data = crsf_stream(10, 2);
    const auto d = classify(data);
    EXPECT_EQ(d.verdict, StreamVerdict::CrsfElrsNormal);
    EXPECT_EQ(d.diagnosis, fmt::format("10 CRSF frames (2 LINK_STATISTICS) in {} bytes — ELRS in "
                                       "Normal link mode",
                                       data.size()));
    EXPECT_EQ(d.hint, "set the ELRS module's Link Mode to MAVLink (ELRS Lua or web UI), then "
                      "reconnect at 460800");

    // One statistics frame is not enough for the ELRS verdict; with two, as above, it is given.
    const Bytes one_stat = crsf_stream(10, 1);
    const auto plain = classify(one_stat);
    EXPECT_EQ(plain.verdict, StreamVerdict::Crsf);
    EXPECT_EQ(plain.diagnosis, fmt::format("10 CRSF frames in {} bytes", one_stat.size()));
    EXPECT_EQ(plain.hint, "this port speaks CRSF (RC link), not MAVLink");
}

TEST(StreamClassify, CountsOnlyWholeFramesOfEachProtocol) {
    // Two 14-byte LINK_STATISTICS frames, then eight 26-byte frames whose CRC is broken.
    Bytes bad_crc = crsf_stream(10, 2);
    // The eight long frames start at byte 28, after two of 14 bytes. Offset 25 is the last byte of
    // a 26-byte frame, its CRC, and flipping all its bits is sure to make it wrong.
    for (std::size_t at = 28; at < bad_crc.size(); at += 26)
        bad_crc[at + 25] ^= 0xFF;
    Bytes cut_off = crsf_frame(0x14, 10);
    cut_off.pop_back();
    // A MAVLink frame counts when another one starts right after it or the data ends there. The
    // filler byte 0x11 is no frame start, so this frame must not count.
    Bytes mav_then_garbage = heartbeat_v1(0);
    append(mav_then_garbage, Bytes(20, 0x11));
    // Start byte, payload length 4, then flag 0x01 for a signed frame. The size is 4 + 12 bytes of
    // header and checksum + 13 of signature = 29. The filler is no computed checksum, so counting
    // goes by start byte and length.
    Bytes signed_v2{0xFD, 4, 0x01};
    signed_v2.resize(4 + 12 + 13, 0x22);
    append(signed_v2, signed_v2);

    struct Case {
        const char* name;
        Bytes data;
        std::size_t mavlink;
        std::size_t crsf;
        std::size_t crsf_stats;
    };
    const Case cases[] = {
        {"a frame followed by garbage is not counted", mav_then_garbage, 0, 0, 0},
        {"the last frame may end exactly at the end", heartbeats(2), 2, 0, 0},
        {"signed MAVLink 2 frames carry 13 more bytes", signed_v2, 2, 0, 0},
        {"0xEC is no CRSF start here", crsf_stream(5, 5, 0xEC), 0, 0, 0},
        {"other CRSF sync bytes count", crsf_stream(3, 1, 0xEE), 0, 3, 1},
        {"a wrong CRC is not counted", bad_crc, 0, 2, 2},
        {"a frame cut off at the end is not counted", cut_off, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto counts = stream_classify::count(c.data);
        EXPECT_EQ(counts.mavlink, c.mavlink);
        EXPECT_EQ(counts.crsf, c.crsf);
        EXPECT_EQ(counts.crsf_link_stats, c.crsf_stats);
    }
}

TEST(StreamClassify, VerdictTable) {
    // Four matches on each side make a tie. The heartbeats come last, so their chain ends exactly
    // at the end of the data and all four count.
    Bytes nmea_and_mavlink;
    for (int i = 0; i < 4; ++i)
        append(nmea_and_mavlink, std::string_view("$GPGGA,1,2*00\r\n"));
    append(nmea_and_mavlink, heartbeats(4)); // back to back, the last ends at the end

    Bytes msp;
    for (int i = 0; i < 3; ++i)
        append(msp, Bytes{'$', 'M', '>', 0, 101, 101});
    // Two headers are enough for a verdict, and this also covers the v2 marker and the error
    // direction.
    Bytes msp_v2;
    for (int i = 0; i < 2; ++i)
        append(msp_v2, Bytes{'$', 'X', '!', 0, 0, 0});

    // The two bytes after class and id are the length, low byte first: 04 00 is 4. No checksum
    // follows the payload, and the frames still count.
    Bytes ubx;
    for (int i = 0; i < 2; ++i)
        append(ubx, Bytes{0xB5, 0x62, 0x01, 0x07, 0x04, 0x00, 1, 2, 3, 4});
    // The length bytes 01 02 mean 0x0201 = 513, one above the limit. Read in the wrong order they
    // would give 258 and pass it, so this row also checks the byte order.
    Bytes ubx_too_long{0xB5, 0x62, 0x01, 0x07, 0x01, 0x02, 0xB5, 0x62, 0x01, 0x07, 0x01, 0x02};

    // No protocol reaches two matches here, and a single one could turn up in noise by chance.
    Bytes one_of_each = heartbeat_v1(0);
    append(one_of_each, crsf_frame(0x14, 10));
    append(one_of_each, std::string_view("$M<$GPRMC,"));
    append(one_of_each, Bytes{0xB5, 0x62, 0, 0, 0, 0});

    struct Case {
        const char* name;
        Bytes data;
        StreamVerdict verdict;
    };
    // The text verdict needs at least 16 bytes, more than 90 percent of them readable: 91 of 100
    // passes and exactly 90 does not. A newline counts as readable.
    const Case cases[] = {
        {"4 MAVLink and 4 NMEA: the later protocol wins a tie", nmea_and_mavlink,
         StreamVerdict::Nmea},
        {"MSP headers", msp, StreamVerdict::Msp},
        {"MSP v2 headers", msp_v2, StreamVerdict::Msp},
        {"u-blox frames", ubx, StreamVerdict::Ublox},
        {"u-blox length above 512 is no frame", ubx_too_long, StreamVerdict::Unrecognized},
        {"one frame of each protocol is no candidate", one_of_each, StreamVerdict::Unrecognized},
        {"15 bytes of text are too few", Bytes(15, 'x'), StreamVerdict::Unrecognized},
        {"16 bytes of text", Bytes(16, '\n'), StreamVerdict::Text},
        {"91 of 100 bytes text", text_then_binary(91, 100), StreamVerdict::Text},
        {"90 of 100 bytes text", text_then_binary(90, 100), StreamVerdict::Unrecognized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.data).verdict, c.verdict);
    }
}

TEST(StreamClassify, TextsWithCounts) {
    // This list of rates ends the hints for text and for unrecognised data, the two cases where no
    // protocol was found.
    const std::string bauds = "common bauds: 57600 (SiK radio), 115200 (USB), 460800 (ELRS)";
    Bytes nmea;
    // Nine bytes a sentence, 27 in total. The GN prefix must count as NMEA just like the GP one
    // used above.
    for (int i = 0; i < 3; ++i)
        append(nmea, std::string_view("$GNRMC,\r\n"));
    const auto n = classify(nmea);
    EXPECT_EQ(n.diagnosis, "3 NMEA sentences in 27 bytes");
    EXPECT_EQ(n.hint, "this looks like a GPS output, not the FC telemetry port");

    const auto text = classify(Bytes(40, 'x'));
    EXPECT_EQ(text.diagnosis, "40 bytes of readable text (console/CLI output?)");
    EXPECT_EQ(text.hint,
              "device is printing text, not MAVLink — wrong port or a CLI/bootloader; " + bauds);

    // One byte short of the text minimum and unreadable as well, so neither condition for text is
    // met.
    const auto junk = classify(Bytes(15, 0x80));
    EXPECT_EQ(junk.diagnosis, "15 bytes of unrecognized data");
    EXPECT_EQ(junk.hint, "likely wrong baud rate; " + bauds);

    Bytes msp;
    // The three-byte header is enough to count, even with no size, command or checksum after it.
    for (int i = 0; i < 2; ++i)
        append(msp, std::string_view("$M<"));
    EXPECT_EQ(classify(msp).diagnosis, "2 MSP headers in 6 bytes");
    EXPECT_EQ(classify(msp).hint, "device speaks MSP (Betaflight/iNav), not MAVLink");

    // Two frames with a length of zero, 6 bytes apiece: the smallest form that still counts.
    const Bytes ubx{0xB5, 0x62, 1, 7, 0, 0, 0xB5, 0x62, 1, 7, 0, 0};
    EXPECT_EQ(classify(ubx).diagnosis, "2 u-blox frames in 12 bytes");
    EXPECT_EQ(classify(ubx).hint, "this looks like a u-blox GPS output, not the FC telemetry port");
}

} // namespace

} // namespace link_stream_classify_test
