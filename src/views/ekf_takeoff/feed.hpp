#pragma once
// The assisted launch's feed engine: START, STOP and RESET of the feed row, and the per-frame tick
// that sends the static fix every 200 ms with accuracies that grow with the distance flown and the
// height gained, watches the vehicle's echo of it, and releases at the launch airspeed. Pure: the
// time comes in, commands and console lines go out as outcomes applied in order.
#include "model/protocol.hpp"
#include "views/ekf_takeoff/state.hpp"
#include "views/outcome.hpp"

#include <chrono>
#include <optional>
#include <string_view>

namespace views::ekf_takeoff {

using Outcomes = views::Outcomes<>;

inline constexpr std::chrono::milliseconds send_period{200};
inline constexpr float default_release = 10; // m/s, for a release text that does not parse
inline constexpr float min_flown_speed = 3;  // m/s; slower airspeed adds no distance
inline constexpr float echo_tolerance_m = 1; // horizontal and vertical
inline constexpr std::uint16_t aux_gps_disable = 65;
inline constexpr std::uint8_t aux_low = 0;
inline constexpr std::uint8_t aux_high = 2;
inline constexpr float position_estimate_acc_m = 0.1f;

// The takeoff location START plants.
struct TakeoffLocation {
    double lat = 0;
    double lon = 0;
    float alt_m = 0;
    bool operator==(const TakeoffLocation&) const = default;
};

// Horizontal and vertical accuracy of the fed fix, metres.
struct Accuracy {
    float h = 0;
    float v = 0;
    bool operator==(const Accuracy&) const = default;
};
// The accuracies sent now: the distance flown plus 0.5 (0.5 .. 100) and, while armed, the height
// gained since the disarmed reference plus 1 (1 .. 100).
Accuracy feed_accuracy(const EkfTakeoffState& st, const protocol::FcState& fc);

// What the vehicle reports of the GPS instance `gps_id` (0 GPS1, 1 GPS2) as of `now`.
struct WatchedGps {
    bool raw_seen = false;
    bool live = false;               // the newest report is fresh (protocol::report_live)
    std::optional<float> age_secs{}; // since the newest report; none before the first
    std::uint8_t fix = 0;
    std::uint8_t sats = 0;
    double lat = 0;
    double lon = 0;
    float alt = 0;
};
WatchedGps watched_gps(const protocol::FcState& fc, std::uint8_t gps_id, timebase::SteadyTime now);
// The instance reports the fed position, live: a 3D fix within 1 m horizontally and vertically.
bool echoes(const WatchedGps& gps, const FeedPosition& fed);

// The release text as a finite number; none when it does not parse.
std::optional<float> parse_release(std::string_view text);

// START GPS FEED at `location`: AUX 65 low, origin, home, position estimate and the start line;
// the feed then runs from `now`.
void start_feed(EkfTakeoffState& st, const protocol::FcState& fc, const TakeoffLocation& location,
                std::uint8_t active_set, std::string_view gps_name, timebase::SteadyTime now,
                Outcomes& out);
// STOP FEED: back to Idle with a console line; nothing is sent.
void stop_feed(EkfTakeoffState& st, Outcomes& out);
// RESET after a release: back to Idle.
void reset_feed(EkfTakeoffState& st);

// One frame of the feed. `open`: the wizard window is shown.
void tick(EkfTakeoffState& st, const protocol::FcState& fc, bool open, timebase::SteadyTime now,
          Outcomes& out);

} // namespace views::ekf_takeoff
