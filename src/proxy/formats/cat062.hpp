#pragma once
// The own vehicle as a CAT-062 track, and the tracks of received CAT-062 datagrams (the wire form
// is proxy/formats/asterix.hpp).
//
// The own track record holds items 010 (the row's SAC and SIC), 040 (its track number), 070 (the
// time of day in UTC), 105 (position), 130 and 135 (altitude in feet, barometric flagged QNH),
// 185 (east and north velocity), 220 (rate of climb in whole feet a minute) and 500 (fixed
// accuracies: 5 m position and altitude, 10 m/s velocity, the largest rate-of-climb figure) and
// nothing else.
//
// A received record becomes a track when it has a track number (040) and a position (105) within
// ±90° latitude and ±180° longitude; without 010 it counts as SAC 0, SIC 0. Its altitude is 130,
// else 135, in metres; its accuracy the larger of the position accuracies of 500.
#include "proxy/formats/asterix.hpp"
#include "proxy/formats/tracks.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace proxy {

inline constexpr std::uint16_t default_track_number = 1;
inline constexpr std::uint8_t default_sac = 0x11;
inline constexpr std::uint8_t default_sic = 0x81;
inline constexpr double feet_per_metre = 3.28084;

// Seconds since 00:00 UTC of the day of `time`, with the fraction.
double seconds_of_day(timebase::WallTime time);

// The ids the own track goes out under, as a CAT-062 sender's row sets them.
struct Cat062Ids {
    std::optional<std::uint16_t> track_id;
    std::optional<std::uint8_t> sac;
    std::optional<std::uint8_t> sic;
};

// The record of the own vehicle for the row's track number, SAC and SIC (defaults 1, 0x11, 0x81).
asterix::Record own_track_record(const TargetState& target, const Cat062Ids& row,
                                 timebase::WallTime now);

// One data block with the own track record. Error: "encode: {}".
Result<std::vector<std::uint8_t>> encode_state(const TargetState& target, const Cat062Ids& row,
                                               timebase::WallTime now);

// The tracks of every CAT-062 block at the start of a datagram, in record order.
std::vector<Cat062Track> decode_tracks(std::span<const std::uint8_t> datagram);

} // namespace proxy
