/*
 * Decodes CRSF telemetry into the vehicle state and builds the outgoing RC channel frame.
 * Decoder::push adds received bytes to its buffer, find_frame locates frames whose checksum
 * matches, and apply_frame writes each payload into the state by type. The length byte counts the
 * type, payload and checksum, while the checksum covers the type and payload. Multi-byte telemetry
 * values are read high byte first, but the channels are packed from the lowest bit up.
 */
#include "periph/crsf.hpp"

#include "util/text_parse.hpp"
#include "util/utf8.hpp"

#include <algorithm>

namespace crsf {
namespace {

constexpr std::uint8_t crc_polynomial = 0xD5;

// Entry i is the checksum of the single byte i, worked out by shifting high bit first. For i = 1,
// seven shifts give 0x80, and the eighth pushes the bit out and leaves the polynomial, 0xD5.
constexpr std::array<std::uint8_t, 256> make_crc_table() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 0x80U) != 0 ? ((c << 1) ^ crc_polynomial) & 0xFFU : (c << 1) & 0xFFU;
        table[i] = static_cast<std::uint8_t>(c);
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> crc_table = make_crc_table();

// Minimum payloads of the telemetry frames.
constexpr std::size_t gps_min = 15;
constexpr std::size_t vario_min = 2;
constexpr std::size_t battery_min = 8;
constexpr std::size_t link_statistics_min = 10;
constexpr std::size_t attitude_min = 6;

constexpr double degrees_e7 = 1e7;
constexpr float altitude_offset_m = 1000.0f;
constexpr float kmh_per_ms = 3.6f;
constexpr float attitude_scale = 10000.0f;
constexpr float degrees_per_radian = 57.29578f;
constexpr std::uint32_t max_mah = 65535;

// This reader and the three below do not check bounds; apply_frame compares the payload with the
// frame's minimum size before they run.
std::uint16_t u16_at(std::span<const std::uint8_t> p, std::size_t i) {
    return static_cast<std::uint16_t>((p[i] << 8) | p[i + 1]);
}
std::int16_t i16_at(std::span<const std::uint8_t> p, std::size_t i) {
    return static_cast<std::int16_t>(u16_at(p, i));
}
std::uint32_t u24_at(std::span<const std::uint8_t> p, std::size_t i) {
    return (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
}
std::int32_t i32_at(std::span<const std::uint8_t> p, std::size_t i) {
    return static_cast<std::int32_t>((std::uint32_t{p[i]} << 24) | (std::uint32_t{p[i + 1]} << 16) |
                                     (std::uint32_t{p[i + 2]} << 8) | p[i + 3]);
}

void apply_gps(std::span<const std::uint8_t> p, protocol::FcState& s, protocol::Instant now) {
    const double lat = i32_at(p, 0) / degrees_e7;
    const double lon = i32_at(p, 4) / degrees_e7;
    // The field holds tenths of a km/h: 360 is 36 km/h, stored as 10 m/s.
    const float speed = static_cast<float>(u16_at(p, 8)) / 10.0f / kmh_per_ms;
    // The offset lets an unsigned field carry heights below zero: 1120 is 120 m and 990 is -10 m.
    const float alt = static_cast<float>(u16_at(p, 12)) - altitude_offset_m;
    const std::uint8_t sats = p[14];
    s.gps_lat = s.ahrs_lat = lat;
    s.gps_lon = s.ahrs_lon = lon;
    s.gps_alt = s.alt_msl = s.ahrs_alt = alt;
    s.gps_speed = s.groundspeed = speed;
    s.heading = static_cast<float>(u16_at(p, 10)) / 100.0f;
    s.gps_sats = sats;
    // The fix is inferred from the satellite count alone: 7 satellites give 3, 4 give 2, and 0
    // still gives 1.
    s.gps_fix = sats >= 6 ? 3 : sats >= 3 ? 2 : 1;
    s.gps_raw_seen = true;
    s.gps_raw_at = now;
}

void apply_battery(std::span<const std::uint8_t> p, protocol::FcState& s) {
    s.voltage = static_cast<float>(u16_at(p, 0)) / 10.0f;
    s.current = static_cast<float>(u16_at(p, 2)) / 10.0f;
    // The 24-bit count saturates at what the 16-bit field holds: 70000 is stored as 65535, where a
    // bare cast would wrap to 4464.
    s.mah_drawn = static_cast<std::uint16_t>(std::min(u24_at(p, 4), max_mah));
    // A percentage; anything past the signed byte saturates rather than turning negative
    // (-1 means unknown).
    s.battery_pct = static_cast<std::int8_t>(std::min<std::uint8_t>(p[7], 127));
}

void apply_attitude(std::span<const std::uint8_t> p, protocol::FcState& s) {
    const auto degrees = [&](std::size_t i) {
        // The raw value is in ten-thousandths of a radian, so 15708 comes out as about 90 degrees.
        return static_cast<float>(i16_at(p, i)) / attitude_scale * degrees_per_radian;
    };
    s.pitch = degrees(0);
    s.roll = degrees(2);
    s.yaw = degrees(4);
}

} // namespace

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
    std::uint8_t crc = 0;
    for (const std::uint8_t b : bytes)
        crc = crc_table[crc ^ b];
    return crc;
}

// On success pos stays at the frame's start, so the caller must move it past the frame or find the
// same one again. Without a frame, pos stops at the first byte still worth keeping: the start of a
// partial frame, or a last lone byte.
std::optional<FrameAt> find_frame(std::span<const std::uint8_t> bytes, std::size_t& pos,
                                  bool (*is_start)(std::uint8_t)) {
    while (pos + 2 <= bytes.size()) {
        const std::size_t len = bytes[pos + 1];
        if (!is_start(bytes[pos]) || len < min_length || len > max_length) {
            ++pos;
            continue;
        }
        if (pos + 2 + len > bytes.size()) return std::nullopt; // the rest has not arrived yet
        // The sum runs over len - 1 bytes from the type on, and the byte after them is the
        // checksum.
        if (crc8(bytes.subspan(pos + 2, len - 1)) == bytes[pos + 1 + len])
            return FrameAt{pos, len + 2};
        ++pos; // resynchronise byte by byte: a real frame may start inside this one
    }
    return std::nullopt;
}

void Decoder::push(std::span<const std::uint8_t> bytes, protocol::FcState& state,
                   std::uint64_t& frames, protocol::Instant now) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // The span points into the buffer, so the buffer must not change until the loop is done; used
    // bytes are erased afterwards.
    const std::span<const std::uint8_t> all(buffer_);
    std::size_t pos = 0;
    while (const std::optional<FrameAt> frame = find_frame(all, pos)) {
        const std::size_t len = all[frame->start + 1];
        // The payload is len - 2 bytes, without type and checksum: a length of 8 carries 6 bytes.
        apply_frame(all[frame->start + 2], all.subspan(frame->start + 3, len - 2), state, now);
        // Counts frames with a matching checksum, including those whose type or size apply_frame
        // ignores.
        ++frames;
        pos = frame->start + frame->size;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    if (buffer_.size() > max_buffered) buffer_.clear();
}

void apply_frame(std::uint8_t type, std::span<const std::uint8_t> payload, protocol::FcState& state,
                 protocol::Instant now) {
    // A payload shorter than its type's minimum leaves the state as it was; extra bytes at the end
    // are ignored.
    switch (type) {
    case frame_type::gps:
        if (payload.size() >= gps_min) apply_gps(payload, state, now);
        break;
    case frame_type::vario:
        if (payload.size() >= vario_min)
            state.climb = static_cast<float>(i16_at(payload, 0)) / 100.0f;
        break;
    case frame_type::battery_sensor:
        if (payload.size() >= battery_min) apply_battery(payload, state);
        break;
    case frame_type::link_statistics:
        if (payload.size() >= link_statistics_min) state.rc_rssi = payload[2];
        break;
    case frame_type::attitude:
        if (payload.size() >= attitude_min) apply_attitude(payload, state);
        break;
    case frame_type::flight_mode: {
        FlightModeText text = read_flight_mode(payload);
        state.flight_mode = std::move(text.mode);
        // A blank text leaves the armed state unchanged.
        if (text.armed) state.armed = *text.armed;
        break;
    }
    default:
        break;
    }
}

FlightModeText read_flight_mode(std::span<const std::uint8_t> payload) {
    // One character per byte: 0x80 ... 0xFF are the code points of the same value.
    std::string text;
    for (const std::uint8_t b : payload) {
        if (b == 0) break;
        utf8::append(text, b); // Latin-1: the byte is the code point
    }
    std::string_view view = text_parse::trim(text);
    FlightModeText out;
    if (view.empty()) return out; // says nothing about the armed state
    // A trailing asterisk means disarmed: "ANGL*" gives mode "ANGL" and armed false, while "ACRO"
    // gives armed true.
    out.armed = !view.ends_with('*');
    while (view.ends_with('*'))
        view.remove_suffix(1);
    // Trimmed again because a blank may stand before the asterisk, as in "ANGL *".
    out.mode = std::string(text_parse::trim(view));
    return out;
}

std::array<std::uint8_t, rc_frame_size>
pack_rc_channels(const std::array<std::uint16_t, rc_channel_count>& channels_us) {
    std::array<std::uint8_t, rc_frame_size> frame{};
    frame[0] = sync_flight_controller;
    frame[1] = static_cast<std::uint8_t>(rc_frame_size - 2);
    frame[2] = frame_type::rc_channels_packed;
    std::uint32_t bits = 0; // pending bits, least significant first
    int bit_count = 0;
    std::size_t out = 3;
    for (const std::uint16_t us : channels_us) {
        // Each value must fit in 11 bits, or it would spill into the next channel. At most 7 bits
        // wait here, so 18 is the most the word holds.
        bits |= std::uint32_t{channel_value(us)} << bit_count;
        bit_count += 11;
        // The first channel sends one byte and leaves 3 bits, the second sends one and leaves 6,
        // the third sends two and leaves 1. Eight channels fill 11 bytes exactly, with nothing
        // left over.
        while (bit_count >= 8) {
            frame[out++] = static_cast<std::uint8_t>(bits & 0xFFU);
            bits >>= 8;
            bit_count -= 8;
        }
    }
    // Skips the sync and length bytes in front and the checksum's own place at the end, hence the
    // size less 3.
    frame[rc_frame_size - 1] =
        crc8(std::span<const std::uint8_t>(frame).subspan(2, rc_frame_size - 3));
    return frame;
}

} // namespace crsf
