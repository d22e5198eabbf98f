#pragma once
// What the Status tab shows, decided from one vehicle-state snapshot: the state banner, the
// header, dot colour and rows of each tile, and the sensor details drawn from the parameters.
// Pure functions of values; status.cpp only draws what they return.
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/toolkit.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::status {

using toolkit::Severity;

// The tab draws in the toolkit's colours (green, amber, red; grey for labels and an informative
// "no", dim grey for what is not in use), and its quality bar on this background.
inline constexpr theme::Rgba bar_background = theme::rgb(50, 50, 50);

// Thresholds.
inline constexpr float no_voltage = 0.01f;     // V: the banner shows "-- V" at or below
inline constexpr float cell_low = 3.3f;        // V per cell: red below
inline constexpr float cell_warn = 3.5f;       // V per cell: amber below
inline constexpr int remaining_low = 20;       // %: red below
inline constexpr int remaining_warn = 40;      // %: amber below
inline constexpr float quality_good = 95;      // %: green at and above
inline constexpr float quality_warn = 80;      // %: amber at and above
inline constexpr float link_lost_secs = 3;     // lost above
inline constexpr float link_stale_secs = 1.5f; // stale above
inline constexpr int cpu_busy = 60;            // %: amber above
inline constexpr int cpu_overload = 80;        // %: red above

inline constexpr std::string_view not_connected_text =
    "Select a serial port and protocol, then click CONNECT";

// One label/value row. An empty value is not drawn.
struct Row {
    std::string label{};
    std::string value{};
    std::optional<theme::Rgba> colour{}; // absent: the default text colour
    bool operator==(const Row&) const = default;
};

// A sensor's presence row: "OK" (green) or "--" (red), then " · " and the hardware name unless
// it is empty, "NONE", "AUTO" or "DEFAULT".
Row sensor_summary_row(std::string_view label, bool present, std::string_view hardware);

// --- Derived values -----------------------------------------------------------------------------

struct FixLabel {
    std::string_view word;
    Severity severity = Severity::Good;
    bool operator==(const FixLabel&) const = default;
};
// The GPS fix type in a word: "No Fix" (0 red, 1 amber), "2D" amber, "3D", "DGPS", "RTK Flt",
// "RTK Fix" green, any other "?" red.
FixLabel fix_label(std::uint8_t gps_fix);

// "{}m {:02}s" below an hour, else "{}h {:02}m {:02}s", of the whole seconds; NaN and negative
// times read 0.
std::string format_uptime(float secs);

// Values shared by the banner and the tiles.
struct Derived {
    float cell_voltage = 0; // 0 when the cell count is unknown
    Severity voltage = Severity::Good;
    std::optional<int> remaining_pct; // as the vehicle reports it, else from a known capacity
    std::uint32_t remaining_mah = 0;
    Severity remaining = Severity::Good;
    Severity power = Severity::Good;
    float link_quality = 0; // %
    Severity quality = Severity::Good;
    FixLabel fix;
    std::string satellites; // "—" before the first raw GPS report
    // GPS 1 did report, but its newest report is too old to count (protocol::report_live). The
    // fix and satellites above are then its last ones, which the tab does not show as a fix.
    bool gps_silent = false;
    std::optional<float> gps_silent_secs; // since that report, when known
};
// As of `now`, the frame's time.
Derived derive(const protocol::FcState& fc, timebase::SteadyTime now);

// --- Banner -------------------------------------------------------------------------------------

struct Banner {
    std::string text;
    theme::Rgba colour;
    bool blinking = false; // ARMED
    std::string flight_mode;
    std::string battery;
    theme::Rgba battery_colour;
    std::string gps;
    theme::Rgba gps_colour;
    std::string link;
    theme::Rgba link_colour;
    bool link_strong = false; // the two alarms
    std::string uptime;
};
Banner make_banner(const protocol::FcState& fc, const Derived& d);

// Fill and border of the banner frame at input time `t` (seconds): the state colour at alpha
// 30; while blinking, alternately red at alpha 40 with the red border and nothing at all, four
// phases a second.
struct BannerLook {
    theme::Rgba fill;
    theme::Rgba border;
    bool operator==(const BannerLook&) const = default;
};
BannerLook banner_look(const Banner& banner, double t);

// --- Tiles --------------------------------------------------------------------------------------

struct Tile {
    std::string header;
    std::string id; // the open state is remembered under it
    theme::Rgba dot;
    bool default_open = false;
    bool operator==(const Tile&) const = default;
};

// One entry of the LINK tile's component list.
struct Component {
    std::string text;
    theme::Rgba colour;
    bool operator==(const Component&) const = default;
};

struct StatusModel {
    Banner banner;

    std::optional<Tile> prearm; // only with pre-arm failures
    std::vector<std::string> prearm_failures;

    Tile vehicle;
    std::vector<Row> vehicle_rows;

    Tile power;
    std::vector<Row> power_rows;

    Tile gps;
    std::vector<Row> gps_rows;

    Tile sensors;
    std::vector<Row> sensor_rows; // GYRO, ACC, MAG, BARO, AIRSPD, RC, AHRS
    std::string sensors_line;
    bool show_details = false; // the vehicle's parameters are known

    Tile link;
    float quality_fraction = 0; // of the bar, 0 ... 1
    theme::Rgba quality_colour;
    std::string quality_text;
    std::vector<Row> link_rows;
    std::vector<Component> components;

    Tile system;
    std::vector<Row> system_rows;
};

// `forced_target_sysid`: the companion system the operator adopted as target (0: none); its
// components are highlighted in the LINK tile. `now`: the frame's time, which ages the GPS report.
StatusModel make_model(const protocol::FcState& fc, std::uint8_t forced_target_sysid,
                       timebase::SteadyTime now);

// --- Sensor details (from the parameters) -------------------------------------------------------

struct DetailBlock {
    float space = 4; // points before the heading
    std::string heading;
    std::vector<Row> rows;
    bool operator==(const DetailBlock&) const = default;
};

std::vector<DetailBlock> imu_details(const protocol::ParamTable& params);
std::vector<DetailBlock> compass_details(const protocol::ParamTable& params);
std::vector<DetailBlock> baro_details(const protocol::ParamTable& params);
std::vector<DetailBlock> airspeed_details(const protocol::ParamTable& params, bool health_airspeed,
                                          float airspeed);

} // namespace views::status
