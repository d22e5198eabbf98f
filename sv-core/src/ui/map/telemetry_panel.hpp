#pragma once
// The map's telemetry panel (top left, while the Map tab has a connection) and, in AUTOTUNE, the
// autotune box (top right). The Map tab builds a TelemetryData from the vehicle state each frame;
// the lines are pure functions of it and the blink phase, and both boxes are drawn the same way.
#include "model/protocol.hpp"
#include "ui/map/painter.hpp"
#include "ui/theme.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace map {

// The RC switch with option 65 (GPS disable).
enum class Aux65State : std::uint8_t {
    GpsDisabled = 0, // switch high, or the station's own option-65 command was high
    Off = 1,         // switch low or middle
    NoRcSignal = 2,  // the switch's channel reads 0
    NotMapped = 3,   // no channel has option 65
    NoParams = 4,    // the parameter table is still empty
};

inline constexpr std::uint8_t aux65_option = 65;
inline constexpr std::uint16_t aux65_high_above_us = 1800;

Aux65State aux65_from_state(const protocol::FcState& state);

// One GPS receiver as the panel shows it.
struct GpsSection {
    std::string type_label; // receiver type from the GPS type parameter; empty when missing
    std::optional<float> home_dist_m;
    double lat = 0.0;
    double lon = 0.0;
    float hdop = 0.0f;
    bool primary = false;
    bool has_data = false; // a raw GPS message for this receiver has been seen
    std::uint8_t fix = 0;
    std::uint8_t sats = 0;
    // Its newest message is too old to count (protocol::report_live): the receiver shows as
    // silent, not with the fix it last reported.
    bool silent = false;
    std::optional<float> silent_secs{}; // since that message, when known
};

// What the Map tab hands the painter each frame while connected.
struct TelemetryData {
    std::string flight_mode;
    GpsSection gps1;
    GpsSection gps2;
    std::string vtx_band; // "A", "B", "E", "F", "R", "L" or empty
    std::vector<std::pair<std::string, float>> tune_params;
    double ahrs_lat = 0.0;
    double ahrs_lon = 0.0;
    float ekf_vel_variance = 0.0f;
    float ekf_pos_horiz_variance = 0.0f;
    float ekf_pos_vert_variance = 0.0f;
    float ekf_compass_variance = 0.0f;
    bool ekf_available = false;
    // An EKF report came but is too old to count: the EKF shows as silent.
    bool ekf_silent = false;
    std::optional<float> ekf_silent_secs;
    std::int32_t vtx_power_mw = 0;
    std::int32_t vtx_channel = 0;
    std::int32_t vtx_freq_mhz = 0;
    float home_dist_m = 0.0f;
    float home_bearing_deg = 0.0f;
    float ahrs_alt = 0.0f;
    float heading = 0.0f;
    float wind_speed = 0.0f;          // m/s
    float wind_dir_deg = 0.0f;        // degrees
    std::array<float, 3> rates{};     // measured roll, pitch, yaw rates (°/s)
    std::array<float, 3> des_rates{}; // desired rates (°/s)
    bool link_ok = false;
    bool home_valid = false;
    bool ahrs_valid = false;
    Aux65State aux65 = Aux65State::NoParams;
};

// One line of a box.
struct PanelLine {
    std::string text;
    theme::Rgba colour;
    bool operator==(const PanelLine&) const = default;
};

namespace panel_colours {
inline constexpr theme::Rgba grey = theme::rgb(0xa0, 0xa0, 0xa0);
inline constexpr theme::Rgba white = theme::rgb(0xff, 0xff, 0xff);
inline constexpr theme::Rgba green = theme::rgb(0x3c, 0xb4, 0x3c);
inline constexpr theme::Rgba red = theme::rgb(0xdc, 0x32, 0x32);
inline constexpr theme::Rgba amber = theme::rgb(0xdc, 0xb4, 0x28);
inline constexpr theme::Rgba orange = theme::rgb(0xe6, 0x96, 0x28);
inline constexpr theme::Rgba red_dim = theme::rgb(0x50, 0x14, 0x14);
inline constexpr theme::Rgba amber_dim = theme::rgb(0x5a, 0x4b, 0x14);
inline constexpr theme::Rgba rate_off = theme::rgb(0xff, 0xa0, 0x28);
inline constexpr theme::Rgba rate_ok = theme::rgb(0x3c, 0xa0, 0xff);
} // namespace panel_colours

// Home distances beyond this blink (a home position that far away is most likely wrong).
inline constexpr float home_far_m = 420000.0f;
// A rate axis is off when desired and measured differ by more than this (°/s).
inline constexpr float rate_error_limit = 10.0f;

// "{:.0}m" below 1000 m, else "{:.2}km".
std::string home_distance_text(float metres);
// The glyph of the direction the wind blows to, from the direction it comes from.
std::string_view wind_glyph(float dir_deg);
// The glyph pointing toward home from its bearing.
std::string_view home_glyph(float bearing_deg);
// "NO GPS", "NO FIX", "2D", "3D", "DGPS", "RTK FLT", "RTK FIX", "?" and its colour.
PanelLine fix_line(std::uint8_t fix);
// The EKF status word of the largest variance and its colour.
PanelLine ekf_status(float worst_variance, bool blink);

// "SILENT 42s" (the seconds since the last report, when known, else "SILENT").
std::string silent_word(std::optional<float> secs);
void gps_section_lines(std::vector<PanelLine>& lines, std::string_view label, const GpsSection& gps,
                       bool blink);
std::vector<PanelLine> telemetry_lines(const TelemetryData& data, bool blink);
// The autotune box is shown only in "AUTOTUNE" (exact case) with parameters to show.
bool shows_autotune(const TelemetryData& data);
std::vector<PanelLine> autotune_lines(const TelemetryData& data);

enum class BoxSide : std::uint8_t { Left, Right };
// Draws the lines in a rounded box 8 pixels in from the top-left (or top-right) corner; returns
// the box.
ScreenRect draw_line_box(Painter& p, const ScreenRect& rect, const std::vector<PanelLine>& lines,
                         BoxSide side, theme::Rgba fill);
// The panel, then the autotune box when it is shown.
void draw_telemetry(Painter& p, const ScreenRect& rect, const TelemetryData& data, bool blink);

} // namespace map
