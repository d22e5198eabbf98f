/*
 * Turns a byte sample from a link into a verdict by counting protocol patterns and letting the
 * largest count win. count runs one scan per protocol over the same bytes, so a stretch of data
 * may score for more than one of them. classify compares those counts, requires at least two
 * matches before it names a protocol, and tries readable text only when no protocol qualifies.
 * Nothing is kept between calls, so a longer sample has to be passed in whole again.
 */
#include "link/stream_classify.hpp"

#include "mavlink/frame.hpp"
#include "periph/crsf.hpp"

#include <fmt/format.h>

namespace stream_classify {
namespace {

// Upper bound on the payload length in a header that still counts, which filters out chance B5 62
// pairs in random data: 512 is accepted, 513 is not.
constexpr std::size_t ublox_max_length = 512;
constexpr std::size_t text_min_bytes = 16;
// The share must be exceeded, not just met: of 16 bytes, 15 readable ones (0.9375) pass and 14
// (0.875) do not.
constexpr float text_share = 0.9f;

constexpr const char* baud_list = "common bauds: 57600 (SiK radio), 115200 (USB), 460800 (ELRS)";

// Walks the sample frame by frame and moves on by one byte wherever no frame fits. Two 17-byte
// frames back to back give end = 17, where a magic byte stands, then end = 34 = n, so the count is
// 2.
std::size_t count_mavlink(std::span<const std::uint8_t> b) {
    const std::size_t n = b.size();
    std::size_t frames = 0;
    std::size_t i = 0;
    // Three bytes are needed to work out a frame's length, so a shorter sample counts nothing.
    while (i + 2 < n) {
        const auto length = mavlink::frame_size(b[i], b[i + 1], b[i + 2]);
        if (!length) {
            ++i;
            continue;
        }
        // No checksum check: a frame counts when the next frame (or the end) follows it directly.
        const std::size_t end = i + *length;
        // The order of the tests matters: b[end] is read only once end is known to lie inside the
        // sample. A frame that runs past the end is not counted.
        if (end <= n && (end == n || b[end] == mavlink::magic_v1 || b[end] == mavlink::magic_v2)) {
            ++frames;
            i = end;
        } else {
            ++i;
        }
    }
    return frames;
}

// The CRSF device addresses a frame on a flight-controller port may start with (not the
// receiver's).
bool crsf_start(std::uint8_t byte) {
    return crsf::is_sync(byte) && byte != crsf::sync_receiver;
}

// Adds to both CRSF counters in one pass. After a hit the search resumes behind the frame, so
// bytes in its payload cannot be counted as further frames.
void count_crsf(std::span<const std::uint8_t> b, Counts& counts) {
    std::size_t i = 0;
    while (i < b.size()) {
        const auto frame = crsf::find_frame(b, i, &crsf_start);
        if (!frame) { // a frame cut off by the end of the sample: look inside it too
            ++i;
            continue;
        }
        ++counts.crsf;
        // The type byte follows the address and the length byte, hence offset 2.
        if (b[frame->start + 2] == crsf::frame_type::link_statistics) ++counts.crsf_link_stats;
        i = frame->start + frame->size;
    }
}

bool is_upper_or_digit(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_text(std::uint8_t c) {
    return (c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

Counts count(std::span<const std::uint8_t> b) {
    Counts counts;
    const std::size_t n = b.size();
    counts.mavlink = count_mavlink(b);
    count_crsf(b, counts);
    // The bounds are written as j + 3 <= n because n is unsigned and n - 3 would wrap for a sample
    // shorter than three bytes. Only the header is matched, without length or checksum.
    for (std::size_t j = 0; j + 3 <= n; ++j)
        if (b[j] == '$' && (b[j + 1] == 'M' || b[j + 1] == 'X') &&
            (b[j + 2] == '<' || b[j + 2] == '>' || b[j + 2] == '!'))
            ++counts.msp;
    // Matches a dollar sign, five capitals or digits and a comma, as in "$GPGGA,"; the checksum at
    // the end of the sentence is not looked at.
    for (std::size_t j = 0; j + 7 <= n; ++j) {
        if (b[j] != '$' || b[j + 6] != ',') continue;
        bool talker_and_type = true;
        for (std::size_t k = 1; k <= 5; ++k)
            talker_and_type = talker_and_type && is_upper_or_digit(b[j + k]);
        if (talker_and_type) ++counts.nmea;
    }
    // The length is little-endian in bytes 4 and 5: 0x5C 0x00 is 92 and passes, 0x01 0x02 is 513
    // and does not.
    for (std::size_t j = 0; j + 6 <= n; ++j)
        if (b[j] == 0xB5 && b[j + 1] == 0x62 &&
            static_cast<std::size_t>(b[j + 4] | (b[j + 5] << 8)) <= ublox_max_length)
            ++counts.ublox;
    for (const std::uint8_t c : b)
        if (is_text(c)) ++counts.text;
    return counts;
}

StreamDiagnosis classify(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n == 0)
        return {"no data received at all",
                "check wiring/power and that the FC transmits on this port (SERIALx_PROTOCOL)",
                StreamVerdict::NoData};

    const Counts c = count(bytes);
    // Candidates in this order; the largest count wins, and on equal counts the later one.
    enum class Proto { None, Mavlink, Crsf, Msp, Nmea, Ublox };
    const std::pair<Proto, std::size_t> candidates[] = {
        {Proto::Mavlink, c.mavlink}, {Proto::Crsf, c.crsf},   {Proto::Msp, c.msp},
        {Proto::Nmea, c.nmea},       {Proto::Ublox, c.ublox},
    };
    Proto best = Proto::None;
    std::size_t best_count = 0;
    // A single match may be chance, so one hit is ignored. With 3 MAVLink and 5 CRSF frames CRSF
    // wins; with 3 MAVLink and 3 NMEA the result is NMEA.
    for (const auto& [proto, count] : candidates) {
        if (count >= 2 && count >= best_count) {
            best = proto;
            best_count = count;
        }
    }

    switch (best) {
    case Proto::Mavlink:
        return {
            fmt::format("{} MAVLink frames in {} bytes, but no autopilot heartbeat", c.mavlink, n),
            "link carries MAVLink but the autopilot never sent HEARTBEAT — check the FC is "
            "booted and this is a telemetry port, not a passthrough",
            StreamVerdict::MavlinkNoHeartbeat};
    case Proto::Crsf:
        // Link statistics frames are part of the CRSF count, and here too one alone is not enough
        // to name the link mode.
        if (c.crsf_link_stats >= 2)
            return {fmt::format("{} CRSF frames ({} LINK_STATISTICS) in {} bytes — ELRS in Normal "
                                "link mode",
                                c.crsf, c.crsf_link_stats, n),
                    "set the ELRS module's Link Mode to MAVLink (ELRS Lua or web UI), then "
                    "reconnect at 460800",
                    StreamVerdict::CrsfElrsNormal};
        return {fmt::format("{} CRSF frames in {} bytes", c.crsf, n),
                "this port speaks CRSF (RC link), not MAVLink", StreamVerdict::Crsf};
    case Proto::Msp:
        return {fmt::format("{} MSP headers in {} bytes", c.msp, n),
                "device speaks MSP (Betaflight/iNav), not MAVLink", StreamVerdict::Msp};
    case Proto::Nmea:
        return {fmt::format("{} NMEA sentences in {} bytes", c.nmea, n),
                "this looks like a GPS output, not the FC telemetry port", StreamVerdict::Nmea};
    case Proto::Ublox:
        return {fmt::format("{} u-blox frames in {} bytes", c.ublox, n),
                "this looks like a u-blox GPS output, not the FC telemetry port",
                StreamVerdict::Ublox};
    case Proto::None:
        break;
    }

    // Reached only when no protocol had two matches, so NMEA output, itself readable text, is
    // reported as NMEA once two sentences are seen.
    if (n >= text_min_bytes && static_cast<float>(c.text) / static_cast<float>(n) > text_share)
        return {fmt::format("{} bytes of readable text (console/CLI output?)", n),
                fmt::format("device is printing text, not MAVLink — wrong port or a "
                            "CLI/bootloader; {}",
                            baud_list),
                StreamVerdict::Text};
    return {fmt::format("{} bytes of unrecognized data", n),
            fmt::format("likely wrong baud rate; {}", baud_list), StreamVerdict::Unrecognized};
}

} // namespace stream_classify
