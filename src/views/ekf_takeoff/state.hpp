#pragma once
// The assisted launch's state, shared by the feed engine (feed.hpp), the readiness evaluation
// (eval.hpp) and the wizard window (window.hpp). The application owns one record for the life of
// the program; it survives closing and reopening the wizard and is never saved.
#include "util/clock.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace views::ekf_takeoff {

// The feed's life cycle.
enum class FeedState : std::uint8_t { Idle = 0, Feeding = 1, Released = 2 };

// Where the takeoff location comes from.
enum class LocationSource : std::uint8_t { FcHome = 0, AhrsOrigin = 1, HomeGps = 2 };

// The static fix that is fed.
struct FeedPosition {
    double lat = 0;
    double lon = 0;
    float alt_m = 0;
    bool operator==(const FeedPosition&) const = default;
};

// When and where START was pressed.
struct FeedStart {
    timebase::SteadyTime at{};
    double lat = 0;
    double lon = 0;
    bool operator==(const FeedStart&) const = default;
};

// `selected_step` after the operator closed the shown step: matches no row.
inline constexpr std::size_t no_step = std::numeric_limits<std::size_t>::max();

struct EkfTakeoffState {
    std::optional<std::size_t> selected_step; // the step clicked open, or `no_step`
    std::optional<FeedPosition> feed_position;
    std::string release_text = "10"; // release airspeed in m/s, as typed
    std::optional<float> arm_alt;    // alt_msl at the last tick while disarmed
    std::optional<FeedStart> feed_started;
    std::optional<timebase::SteadyTime> origin_query_at; // the wizard's last origin request
    std::optional<timebase::SteadyTime> last_send;       // the last GpsInput
    std::size_t auto_step = 0;   // the first unfinished step of the previous frame
    float released_airspeed = 0; // m/s at release
    float flown_m = 0;           // airspeed integrated while armed since START
    bool last_armed = false;
    bool set1_on_release = false;
    bool aux65_on_release = true;
    bool use_nmea_alt = false;
    bool echo_ok = false; // the vehicle echoes the injected fix
    LocationSource location_source = LocationSource::FcHome;
    FeedState feed_state = FeedState::Idle;
    std::uint8_t gps_id = 0; // 0 GPS1, 1 GPS2
};

} // namespace views::ekf_takeoff
