/*
 * Checks the CRSF packer and the stream decoder against bytes whose meaning is known. Small
 * helpers write big-endian payloads, and frame() wraps them with a CRC from the code under test,
 * so that CRC and one packed frame are also compared with fixed values. The decoder holds
 * unfinished bytes between pushes, while the telemetry state and the frame count belong to the
 * caller and are updated by each push. Every test starts with a fresh decoder and state, so their
 * order does not matter.
 */
#include "periph/crsf.hpp"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace periph_crsf_test {

namespace {

using Bytes = std::vector<std::uint8_t>;

// When the chunks arrive; stamps the GPS frames.
const protocol::Instant arrival = protocol::Instant(std::chrono::hours(30));

// Lays out sync, length, type, payload and CRC. The length counts everything after itself, so a
// payload of 2 bytes gives length 4 and a frame of 6 bytes.
Bytes frame(std::uint8_t type, const Bytes& payload,
            std::uint8_t sync = crsf::sync_flight_controller) {
    Bytes f{sync, static_cast<std::uint8_t>(payload.size() + 2), type};
    std::copy(payload.begin(), payload.end(), std::back_inserter(f));
    // The CRC covers type and payload but neither sync nor length, hence the 2 bytes skipped. It
    // is computed before being appended, so it does not cover itself.
    f.push_back(crsf::crc8(std::span<const std::uint8_t>(f).subspan(2)));
    return f;
}

// High byte first: 360 is 0x0168 and goes out as 01 68.
void put16(Bytes& b, std::uint16_t v) {
    b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}
// The top byte of v is dropped, so values must stay below 2^24; 70000 becomes 01 11 70.
void put24(Bytes& b, std::uint32_t v) {
    b.insert(b.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
void put32(Bytes& b, std::uint32_t v) {
    b.insert(b.end(),
             {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

// Takes the raw wire numbers. As the expected values below show, degrees are scaled by 10^7,
// heading by 100 and speed by 36, and altitude carries an offset of 1000.
Bytes gps_payload(std::int32_t lat, std::int32_t lon, std::uint16_t speed, std::uint16_t heading,
                  std::uint16_t alt, std::uint8_t sats) {
    Bytes p;
    // The cast keeps the two's complement bits, so a southern or western coordinate travels
    // unchanged.
    put32(p, static_cast<std::uint32_t>(lat));
    put32(p, static_cast<std::uint32_t>(lon));
    put16(p, speed);
    put16(p, heading);
    put16(p, alt);
    p.push_back(sats);
    return p;
}

// Voltage and current are in tenths, so 168 stands for 16.8; the drawn capacity takes three bytes.
Bytes battery_payload(std::uint16_t dv, std::uint16_t da, std::uint32_t mah, std::uint8_t pct) {
    Bytes p;
    put16(p, dv);
    put16(p, da);
    put24(p, mah);
    p.push_back(pct);
    return p;
}

Bytes attitude_payload(std::int16_t pitch, std::int16_t roll, std::int16_t yaw) {
    Bytes p;
    put16(p, static_cast<std::uint16_t>(pitch));
    put16(p, static_cast<std::uint16_t>(roll));
    put16(p, static_cast<std::uint16_t>(yaw));
    return p;
}

// No terminating zero is added, so the text ends with the payload unless the string itself
// contains a zero byte.
Bytes text_payload(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct Fed {
    protocol::FcState state;
    std::uint64_t frames = 0;
};

// For streams that arrive in one piece; tests that split the bytes keep a decoder of their own,
// since this one is gone on return.
Fed feed(const Bytes& bytes) {
    Fed fed;
    crsf::Decoder decoder;
    decoder.push(bytes, fed.state, fed.frames, arrival);
    return fed;
}

TEST(CrsfCrc, CheckValue) {
    // The nine digits are the customary check input for CRCs, and 0xBC is the result for
    // CRC-8/DVB-S2. A wrong crc8 must show here, because frame() would make the same mistake and
    // the decoder would accept it.
    const std::string check = "123456789";
    EXPECT_EQ(
        crsf::crc8(std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size())),
        0xBC);
}

TEST(CrsfPack, AllCentredIsByteExact) {
    std::array<std::uint16_t, 16> channels;
    // 1500 packs as 992, or 0x3E0. Sixteen channels of 11 bits fill 22 bytes; type and CRC make
    // the length 24 (0x18), and sync and length bring the frame to 26. The first channel gives
    // 0xE0 from its low eight bits and 3 from the rest.
    channels.fill(1500);
    const std::array<std::uint8_t, 26> want = {0xC8, 0x18, 0x16, 0xE0, 0x03, 0x1F, 0xF8, 0xC0, 0x07,
                                               0x3E, 0xF0, 0x81, 0x0F, 0x7C, 0xE0, 0x03, 0x1F, 0xF8,
                                               0xC0, 0x07, 0x3E, 0xF0, 0x81, 0x0F, 0x7C, 0xAD};
    EXPECT_EQ(crsf::pack_rc_channels(channels), want);
}

TEST(CrsfPack, ChannelValues) {
    struct Case {
        std::uint16_t us;
        std::uint16_t want;
    };
    // The value moves by 1.6 for each step of us around 1500 = 992, so 2000 gives 992 + 800 =
    // 1792. Input is held to 988 through 2012, which keeps the result within 172 to 1811 and so
    // within 11 bits.
    const Case cases[] = {{0, 172},     {987, 172},   {988, 172},   {1000, 192},  {1500, 992},
                          {2000, 1792}, {2012, 1811}, {2013, 1811}, {65535, 1811}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.us);
        EXPECT_EQ(crsf::channel_value(c.us), c.want);
    }
}

// Every channel lands in its own 11 bits, least significant bit first, whatever its neighbours.
TEST(CrsfPack, ChannelsReadBackFromTheBitStream) {
    std::array<std::uint16_t, 16> channels{};
    for (std::size_t i = 0; i < channels.size(); ++i)
        channels[i] = static_cast<std::uint16_t>(990 + 67 * i); // all distinct, one clamped low
    // The two extremes sit among ordinary channels, so a value spilling past its 11 bits would
    // disturb a neighbour.
    channels[15] = 0;
    channels[7] = 65535;
    const auto f = crsf::pack_rc_channels(channels);
    // 23 bytes are the type and the 22 bytes of channels.
    EXPECT_EQ(f[25], crsf::crc8(std::span<const std::uint8_t>(f).subspan(2, 23)));
    for (std::size_t ch = 0; ch < 16; ++ch) {
        unsigned value = 0;
        for (unsigned bit = 0; bit < 11; ++bit) {
            // Bit position counted over the whole channel block. Channel 1 starts at bit 11, which
            // is bit 3 of the second data byte, f[4].
            const std::size_t b = ch * 11 + bit;
            value |= ((f[3 + b / 8] >> (b % 8)) & 1U) << bit;
        }
        SCOPED_TRACE(ch);
        EXPECT_EQ(value, crsf::channel_value(channels[ch]));
    }
}

TEST(CrsfDecoder, FrameSplitAtEveryPointDecodesOnce) {
    const Bytes f = frame(crsf::frame_type::vario, {0xFF, 0x6A}); // -150 cm/s
    // Both ends are included, so one of the two pushes is empty in the first and the last round.
    for (std::size_t cut = 0; cut <= f.size(); ++cut) {
        SCOPED_TRACE(cut);
        crsf::Decoder decoder;
        protocol::FcState state;
        std::uint64_t frames = 0;
        decoder.push(std::span(f).first(cut), state, frames, arrival);
        // The frame counts as soon as its last byte arrives, and the empty push that follows must
        // not count it again.
        EXPECT_EQ(frames, cut == f.size() ? 1U : 0U);
        decoder.push(std::span(f).subspan(cut), state, frames, arrival);
        EXPECT_EQ(frames, 1U);
        EXPECT_FLOAT_EQ(state.climb, -1.5f);
        EXPECT_EQ(decoder.pending(), 0U);
    }
}

TEST(CrsfDecoder, FalseStartStallsThenResyncsOntoTheFrameInside) {
    // A stray 0xC8 and a length of 60 at the end of one chunk: the decoder must wait for 60 more
    // bytes, and when their CRC fails, find the real frame that starts right after the pair.
    const Bytes first = frame(crsf::frame_type::vario, {0x00, 0x64});
    Bytes chunk1 = first;
    chunk1.insert(chunk1.end(), {0xC8, 60});
    Bytes chunk2 = frame(crsf::frame_type::attitude, attitude_payload(1000, -2000, 0));
    // The attitude frame is 10 bytes long; zeros fill the rest, so the chunk is more than enough
    // to complete the false frame.
    chunk2.resize(62, 0x00);

    crsf::Decoder decoder;
    protocol::FcState state;
    std::uint64_t frames = 0;
    decoder.push(chunk1, state, frames, arrival);
    EXPECT_EQ(frames, 1U);
    EXPECT_EQ(decoder.pending(), 2U);
    // The real frame has arrived whole by now, but the bytes claimed by the false start come
    // first, so it must not be decoded yet.
    decoder.push(std::span(chunk2).first(30), state, frames,
                 arrival); // still short of the 62 bytes
    EXPECT_EQ(frames, 1U);
    EXPECT_FLOAT_EQ(state.pitch, 0.0f);
    decoder.push(std::span(chunk2).subspan(30), state, frames, arrival);
    EXPECT_EQ(frames, 2U);
    EXPECT_NEAR(state.pitch, 5.729578f, 1e-4);
    EXPECT_NEAR(state.roll, -11.459156f, 1e-4);
    EXPECT_LT(decoder.pending(), 64U);
}

TEST(CrsfDecoder, BadCrcAndNoiseAreSkippedSilently) {
    Bytes bad = frame(crsf::frame_type::link_statistics, Bytes(10, 50));
    // One flipped bit in the CRC byte is enough to reject a frame that is otherwise well formed.
    bad.back() ^= 0x01;
    // A length of 1 has no room for both type and CRC, and 0x3F would make a frame of 65 bytes.
    // Neither may make the decoder wait.
    Bytes stream = {0x00, 0xC8, 0x01, 0xEA, 0x3F, 0x12}; // no sync, impossible lengths
    std::copy(bad.begin(), bad.end(), std::back_inserter(stream));
    Bytes good_payload(10, 0);
    // The third payload byte is the one that ends up in rc_rssi.
    good_payload[2] = 87;
    // The second sync value shows that frames are not accepted with the default one alone.
    const Bytes good = frame(crsf::frame_type::link_statistics, good_payload, crsf::sync_receiver);
    std::copy(good.begin(), good.end(), std::back_inserter(stream));
    const Fed fed = feed(stream);
    EXPECT_EQ(fed.frames, 1U);
    EXPECT_EQ(fed.state.rc_rssi, 87);
}

TEST(CrsfDecoder, TelemetryFolding) {
    using protocol::FcState;
    struct Case {
        const char* name;
        Bytes frame;
        std::function<void(const FcState&)> check;
    };
    // Each frame is decoded into an empty state, so a check sees only what that frame wrote. The
    // satellite count decides the fix: 2 give 1, 3 and 5 give 2, and 6 give 3.
    const Case cases[] = {
        {"gps 5 satellites",
         frame(crsf::frame_type::gps, gps_payload(473977420, -85455940, 360, 27000, 1000, 5)),
         [](const FcState& s) {
             EXPECT_DOUBLE_EQ(s.gps_lat, 47.397742);
             EXPECT_DOUBLE_EQ(s.gps_lon, -8.545594);
             EXPECT_DOUBLE_EQ(s.ahrs_lat, 47.397742);
             EXPECT_DOUBLE_EQ(s.ahrs_lon, -8.545594);
             EXPECT_FLOAT_EQ(s.gps_speed, 10.0f);
             EXPECT_FLOAT_EQ(s.groundspeed, 10.0f);
             EXPECT_FLOAT_EQ(s.heading, 270.0f);
             // A raw altitude of 1000 is zero, which lets 880 stand for -120 in an unsigned field.
             EXPECT_FLOAT_EQ(s.gps_alt, 0.0f);
             EXPECT_FLOAT_EQ(s.alt_msl, 0.0f);
             EXPECT_FLOAT_EQ(s.ahrs_alt, 0.0f);
             EXPECT_EQ(s.gps_sats, 5);
             EXPECT_EQ(s.gps_fix, 2);
             EXPECT_TRUE(s.gps_raw_seen);
             EXPECT_EQ(s.gps_raw_at, arrival);
         }},
        {"gps 6 satellites, below the offset",
         frame(crsf::frame_type::gps, gps_payload(0, 0, 0, 0, 880, 6)),
         [](const FcState& s) {
             EXPECT_EQ(s.gps_fix, 3);
             EXPECT_FLOAT_EQ(s.gps_alt, -120.0f);
         }},
        {"gps 2 satellites", frame(crsf::frame_type::gps, gps_payload(0, 0, 0, 0, 1000, 2)),
         [](const FcState& s) { EXPECT_EQ(s.gps_fix, 1); }},
        {"gps 3 satellites", frame(crsf::frame_type::gps, gps_payload(0, 0, 0, 0, 1000, 3)),
         [](const FcState& s) { EXPECT_EQ(s.gps_fix, 2); }},
        {"vario", frame(crsf::frame_type::vario, {0xFF, 0x6A}),
         [](const FcState& s) { EXPECT_FLOAT_EQ(s.climb, -1.5f); }},
        {"battery", frame(crsf::frame_type::battery_sensor, battery_payload(168, 125, 1234, 76)),
         [](const FcState& s) {
             EXPECT_FLOAT_EQ(s.voltage, 16.8f);
             EXPECT_FLOAT_EQ(s.current, 12.5f);
             EXPECT_EQ(s.mah_drawn, 1234);
             EXPECT_EQ(s.battery_pct, 76);
         }},
        {"battery capacity past 16 bits",
         frame(crsf::frame_type::battery_sensor, battery_payload(0, 0, 70000, 200)),
         [](const FcState& s) {
             // The capacity stops at the highest 16-bit value; wrapping would have turned 70000
             // into 4464. The percentage likewise stops at 127.
             EXPECT_EQ(s.mah_drawn, 65535);
             EXPECT_EQ(s.battery_pct, 127);
         }},
        {"link statistics",
         frame(crsf::frame_type::link_statistics, {90, 80, 99, 10, 0, 1, 2, 3, 4, 5}),
         [](const FcState& s) { EXPECT_EQ(s.rc_rssi, 99); }},
        {"attitude", frame(crsf::frame_type::attitude, attitude_payload(1000, -1000, 31416)),
         [](const FcState& s) {
             EXPECT_NEAR(s.pitch, 5.729578f, 1e-4);
             EXPECT_NEAR(s.roll, -5.729578f, 1e-4);
             EXPECT_NEAR(s.yaw, 180.0002f, 1e-3);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Fed fed = feed(c.frame);
        EXPECT_EQ(fed.frames, 1U);
        c.check(fed.state);
    }
}

TEST(CrsfDecoder, FlightModeText) {
    struct Case {
        const char* name;
        Bytes payload;
        bool armed_before;
        std::string mode;
        bool armed;
    };
    // A trailing asterisk means disarmed and is taken off the mode. In the text with a zero byte,
    // the asterisk lies behind the end and does not count, so the result is armed. Bytes from 0x80
    // up are turned into UTF-8: 0xC4 becomes C3 84.
    const Case cases[] = {
        {"asterisk: disarmed", text_payload("ACRO*"), true, "ACRO", false},
        {"no asterisk: armed", text_payload("ANGL"), false, "ANGL", true},
        {"padded, two asterisks", text_payload("  AIR ** "), true, "AIR", false},
        {"ends at the first 0 byte", text_payload(std::string("MANU\0XY*", 8)), false, "MANU",
         true},
        {"high bytes are Latin-1",
         {0xC4, 'C', 'R', 'O', '*'},
         true,
         "\xC3\x84"
         "CRO",
         false},
        {"no-break space is trimmed", {0xA0, 'H', 'O', 'R', 'Z', 0xA0}, false, "HORZ", true},
        {"only asterisks", text_payload("**"), true, "", false},
        // A text carrying nothing leaves the armed state as it was.
        {"empty, armed before", {}, true, "", true},
        {"empty, disarmed before", {}, false, "", false},
        {"blank", text_payload("   "), true, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        crsf::Decoder decoder;
        protocol::FcState state;
        state.armed = c.armed_before;
        // A mode that differs from every expected one shows that even an empty text overwrites it.
        state.flight_mode = "OLD";
        std::uint64_t frames = 0;
        decoder.push(frame(crsf::frame_type::flight_mode, c.payload), state, frames, arrival);
        EXPECT_EQ(frames, 1U);
        EXPECT_EQ(state.flight_mode, c.mode);
        EXPECT_EQ(state.armed, c.armed);
    }
}

TEST(CrsfDecoder, ShortAndUnknownFramesAreCountedWithoutEffect) {
    std::array<std::uint16_t, 16> channels;
    channels.fill(1500);
    // A channel frame is valid on the wire but carries no telemetry, so it must raise the count
    // and nothing else.
    const auto rc = crsf::pack_rc_channels(channels);
    Bytes stream(rc.begin(), rc.end());
    for (const std::uint8_t type :
         {crsf::frame_type::gps, crsf::frame_type::vario, crsf::frame_type::battery_sensor,
          crsf::frame_type::link_statistics, crsf::frame_type::attitude}) {
        const Bytes f = frame(type, Bytes(1, 0x7F)); // one byte: short for every type
        std::copy(f.begin(), f.end(), std::back_inserter(stream));
    }
    const Bytes device_ping = {0xEE, 0x04, 0x28, 0x00, 0xEA, 0x54}; // the decoder's own sync set
    std::copy(device_ping.begin(), device_ping.end(), std::back_inserter(stream));
    const Fed fed = feed(stream);
    // One channel frame, five short ones and the ping: a good CRC is enough to be counted.
    EXPECT_EQ(fed.frames, 7U);
    // The whole state is compared, so a short frame may not even leave a mark such as
    // gps_raw_seen.
    EXPECT_EQ(fed.state, protocol::FcState{});
}

TEST(CrsfDecoder, LongNoiseKeepsNoMoreThanAFrame) {
    Bytes stream(5000, 0x55);
    // Each stray sync is followed by 0x55, a length of 85, which is too long for a frame.
    for (std::size_t i = 0; i < stream.size(); i += 97)
        stream[i] = 0xC8; // stray sync bytes with impossible lengths
    const Bytes f = frame(crsf::frame_type::vario, {0x00, 0x0A});
    std::copy(f.begin(), f.end(), std::back_inserter(stream));
    // Length 0x20 announces 34 bytes in all, of which only 3 are here, so these have to be kept.
    stream.insert(stream.end(), {0xEA, 0x20, 0x21}); // a frame that has only begun
    crsf::Decoder decoder;
    protocol::FcState state;
    std::uint64_t frames = 0;
    decoder.push(stream, state, frames, arrival);
    EXPECT_EQ(frames, 1U);
    EXPECT_FLOAT_EQ(state.climb, 0.1f);
    // Exactly the begun frame is left; the noise and the decoded frame are gone from the buffer.
    EXPECT_EQ(decoder.pending(), 3U);
}

} // namespace

} // namespace periph_crsf_test
