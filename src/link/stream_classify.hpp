#pragma once
// The link doctor: when a link delivers bytes but no autopilot shows up, tell the operator what is
// on the wire instead. Counts the frames and headers of the protocols a drone's serial ports
// commonly carry (MAVLink, CRSF, MSP, NMEA, u-blox UBX) and readable text in the first bytes of the
// link, and returns a one-line diagnosis, a one-line hint and a verdict. Pure: no state.
#include <cstdint>
#include <span>
#include <string>

namespace stream_classify {

enum class StreamVerdict {
    NoData,
    MavlinkNoHeartbeat,
    Crsf,
    CrsfElrsNormal, // CRSF with link statistics: an ELRS module in Normal link mode
    Msp,
    Nmea,
    Ublox,
    Text,
    Unrecognized,
};

struct StreamDiagnosis {
    std::string diagnosis; // what was found, with counts
    std::string hint;      // what the operator should do
    StreamVerdict verdict = StreamVerdict::NoData;
};

// What the scans found (exposed for tests).
struct Counts {
    std::size_t mavlink = 0;
    std::size_t crsf = 0;
    std::size_t crsf_link_stats = 0;
    std::size_t msp = 0;
    std::size_t nmea = 0;
    std::size_t ublox = 0;
    std::size_t text = 0;
};
Counts count(std::span<const std::uint8_t> bytes);

StreamDiagnosis classify(std::span<const std::uint8_t> bytes);

} // namespace stream_classify
