#pragma once
// The Calibration tab's own state, owned by the application and reset to these initial values
// when a connection closes: the section shown, the vehicle feedback last seen, and the
// calibrations that the tab follows (6-point accelerometer, gyro wait, orientation choice, radio
// capture). The onboard compass calibration keeps no state here: the vehicle's reports are it.
#include "util/clock.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace views::calibration {

enum class CalSection : std::uint8_t {
    Accelerometer = 0,
    Compass = 1,
    Gyro = 2,
    Baro = 3,
    Radio = 4
};
enum class AccelCalMode : std::uint8_t { Idle = 0, SixPoint = 1 };
enum class RcCalState : std::uint8_t { Idle = 0, Capturing = 1, Ready = 2 };

inline constexpr std::size_t accel_positions = 6;
inline constexpr std::size_t rc_channels = 16;
inline constexpr std::uint16_t rc_min_none = 65535; // no pulse seen

constexpr std::array<std::uint16_t, rc_channels> filled(std::uint16_t v) {
    std::array<std::uint16_t, rc_channels> a{};
    a.fill(v);
    return a;
}

struct CalibrationUi {
    CalSection section = CalSection::Accelerometer;
    // The vehicle feedback text seen at the end of the previous draw.
    std::string last_feedback{};
    // When the gyro calibration was requested; present while waiting for its acknowledgement.
    std::optional<timebase::SteadyTime> gyro_started{};
    // An AHRS_ORIENTATION code picked that the vehicle has not reported back yet.
    std::optional<std::uint8_t> orientation_choice{};

    AccelCalMode accel_mode = AccelCalMode::Idle;
    std::array<bool, accel_positions> accel_done{}; // positions acknowledged in this run
    std::optional<std::uint8_t> accel_requested{};  // the position the vehicle last asked for
    // What the vehicle reported when the run started or restarted: a previous run's result
    // (100/200 stays until a cancel) and its last text. Present while still unchanged; such a
    // stale value neither moves nor ends the new run.
    std::optional<std::optional<std::uint8_t>> accel_stale_pos{};
    std::optional<std::string> accel_stale_feedback{};

    float fixed_yaw_deg = 0; // heading of the fixed-yaw compass calibration

    RcCalState rc_state = RcCalState::Idle;
    std::array<bool, rc_channels> rc_seen{};
    std::array<std::uint16_t, rc_channels> rc_min = filled(rc_min_none);
    std::array<std::uint16_t, rc_channels> rc_max{};
    std::array<std::uint16_t, rc_channels> rc_trim{}; // 0: none
};

} // namespace views::calibration
