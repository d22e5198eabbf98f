#pragma once
// What the station sends for the commands that act on the vehicle itself: arming, reboot, modes,
// calibrations, relays and servos, take-off, fly-to, home and origin, GPS and position injection,
// manual control, auxiliary functions, EKF source sets and telemetry stream rates.
//
// Every command produces its frames at once and waits for nothing; acknowledgements reach the
// state through the message fold (those of the station's own requests, own_commands.hpp, reach
// the console instead). All of these are dropped while no target vehicle is known. A command
// whose position, altitude, angle or accuracy is NaN or infinite is refused with a console line
// ("MAVLink: set home refused: value not finite") and sends nothing.
#include "engine/loop_link.hpp"
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace engine {

using StreamRatePairs = std::vector<std::pair<std::uint8_t, std::uint16_t>>;

// The auxiliary function whose commanded switch position the state remembers.
inline constexpr std::uint16_t tracked_aux_function = 65;
// The position-estimate time stamp wraps at this many seconds.
inline constexpr double position_estimate_wrap_secs = 250.0;

struct VehicleCommandContext {
    LoopLink& link;
    protocol::FcState& state;
    std::uint8_t target_sys = 0; // 0 while no target vehicle is known
    protocol::Instant now{};     // steady time (position-estimate stamps)
    timebase::WallTime wall{};   // system time (GPS injection)
    // The instant the session's position-estimate stamps count from: the first estimate sent.
    std::optional<protocol::Instant>& position_epoch;
};

// True for the commands handled here (every vehicle command except the stream rates, which need
// the loop's queue).
bool is_vehicle_command(const protocol::Command& command);

// Sends the frames of one vehicle command; nothing at all while no target is known. Errors: the
// console line of a failed write, "MAVLink: write error: {}" (the loop sends it and ends); frames
// after it are not sent.
Result<void> handle_vehicle_command(const protocol::Command& command, VehicleCommandContext& cx);

// The stream-rate frames for `target`: one REQUEST_DATA_STREAM (MAVLink 1, start) per pair in
// order, then, when `with_interval`, the GPS_RAW_INT message interval of 500000 us (MAVLink 1),
// a request on the station's own account (its acknowledgement goes to the console only).
// Errors: the ending console line.
Result<void> send_stream_rates(LoopLink& link, std::uint8_t target, const StreamRatePairs& rates,
                               bool with_interval);

// ---- Pure builders (exposed for tests) ----

// Degrees as the i32 "degE7" of the wire: times 1e7 toward zero, saturating.
std::int32_t to_deg_e7(double degrees);
// Seconds since the epoch modulo 250 (0 for an instant before it).
float position_estimate_stamp(std::chrono::nanoseconds since_epoch);
// GPS_INPUT week and millisecond of the week for a system (UTC) time, GPS time being 18 leap
// seconds ahead; both 0 before the GPS epoch.
struct GpsWeekTime {
    std::uint16_t week = 0;
    std::uint32_t week_ms = 0;
    std::uint64_t unix_usec = 0;
};
GpsWeekTime gps_week_time(timebase::WallTime wall);

} // namespace engine
