/*
 * Turns one snapshot of vehicle data into rows of coloured text, then paints each list of rows as
 * a box. telemetry_lines builds the main list from top to bottom, passing the vector to helpers
 * that append their own rows, so the order of the calls is the order on screen. Nothing is kept
 * between frames: the blink phase comes in as an argument and changes colours only, never text or
 * row count, so the box does not jump while it blinks. draw_line_box knows nothing of telemetry
 * and treats the first row as the title, so a builder must push its title first.
 */
#include "ui/map/telemetry_panel.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace map {
namespace {

namespace pc = panel_colours;

// Distance from one row's top to the next, whatever its text size; the box height is computed from
// it too.
constexpr float line_height = 16.0f;
constexpr float box_padding = 6.0f;
constexpr float box_margin = 8.0f;
constexpr float line_size = 12.0f;
constexpr float title_size = 10.0f;
constexpr std::uint8_t panel_alpha = 160;
constexpr std::uint8_t autotune_alpha = 180;
// Also bounds the index into rc_raw, which runs from 0 to 15, so that array must hold at least
// this many values.
constexpr int rc_channels = 16;

// The off phase is a darker shade rather than no text, so a warning keeps its place in both
// phases.
theme::Rgba blinking_red(bool blink) {
    return blink ? pc::red : pc::red_dim;
}
theme::Rgba blinking_amber(bool blink) {
    return blink ? pc::amber : pc::amber_dim;
}

// Index 0..7 of the eight 45° sectors, sector 0 centred on 0°.
std::size_t octant(float degrees) {
    // fmod keeps the sign of its input, so a negative angle is shifted up by one turn: -90 becomes
    // 270.
    float d = std::fmod(degrees, 360.0f);
    if (d < 0.0f) d += 360.0f;
    // Infinity and NaN give NaN from fmod, and converting that to an integer would be undefined,
    // so they fall back to sector 0.
    if (!std::isfinite(d)) d = 0.0f;
    // Adding half a sector centres each one on its direction, and the modulo folds the last half
    // sector back to 0: 350 gives 372.5 / 45 = 8.27, so 8, so 0.
    return static_cast<std::size_t>(std::trunc((d + 22.5f) / 45.0f)) % 8;
}

void home_line(std::vector<PanelLine>& lines, std::string text, float dist_m, bool blink) {
    lines.push_back({std::move(text), dist_m > home_far_m ? blinking_amber(blink) : pc::white});
}

// Joins the known parts with single spaces, leaving out those that are unset: band "R", channel 3,
// 5800 MHz and 25 mW give "R3 5800MHz 25mW". Band and channel appear only together.
std::string vtx_value(const TelemetryData& d) {
    std::vector<std::string> parts;
    if (!d.vtx_band.empty() && d.vtx_channel > 0)
        parts.push_back(fmt::format("{}{}", d.vtx_band, d.vtx_channel));
    if (d.vtx_freq_mhz > 0) parts.push_back(fmt::format("{}MHz", d.vtx_freq_mhz));
    if (d.vtx_power_mw > 0) parts.push_back(fmt::format("{}mW", d.vtx_power_mw));
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += ' ';
        out += part;
    }
    return out;
}

// NoParams adds no row, so the panel claims nothing about the switch until parameters have
// arrived.
void aux65_line(std::vector<PanelLine>& lines, Aux65State state) {
    switch (state) {
    case Aux65State::GpsDisabled:
        lines.push_back({"AUX65 GPS DISABLED", pc::orange});
        break;
    case Aux65State::Off:
        lines.push_back({"AUX65 off", pc::grey});
        break;
    case Aux65State::NoRcSignal:
        lines.push_back({"AUX65 no RC signal", pc::grey});
        break;
    case Aux65State::NotMapped:
        lines.push_back({"AUX65 not mapped", pc::grey});
        break;
    case Aux65State::NoParams:
        break;
    }
}

} // namespace

Aux65State aux65_from_state(const protocol::FcState& state) {
    // Tested before the parameters, so a high command shows as GPS disabled even while the table
    // is empty.
    if (state.aux65_cmd_high) return Aux65State::GpsDisabled;
    const protocol::ParamTable& params = state.params.get();
    if (params.empty()) return Aux65State::NoParams;
    // The lowest-numbered channel with the option decides, and later ones are not looked at. With
    // RC7_OPTION at 65 the pulse is read from rc_raw[6]: 0 means no signal, 1800 is still off and
    // 1801 is high.
    for (int n = 1; n <= rc_channels; ++n) {
        const auto it = params.find(fmt::format("RC{}_OPTION", n));
        if (it == params.end()) continue;
        const float v = std::trunc(it->second.value);
        if (v != static_cast<float>(aux65_option)) continue;
        const std::uint16_t us = state.rc_raw[static_cast<std::size_t>(n - 1)];
        if (us == 0) return Aux65State::NoRcSignal;
        return us > aux65_high_above_us ? Aux65State::GpsDisabled : Aux65State::Off;
    }
    return Aux65State::NotMapped;
}

// The unit is chosen before rounding: 999.6 gives "1000m" and 1234 gives "1.23km".
std::string home_distance_text(float metres) {
    if (metres < 1000.0f) return fmt::format("{:.0f}m", metres);
    return fmt::format("{:.2f}km", metres / 1000.0f);
}

std::string_view wind_glyph(float dir_deg) {
    // This table is the one in home_glyph turned by half a circle, because wind is given by where
    // it comes from: 270, a west wind, selects index 6 and points right.
    static constexpr std::array<std::string_view, 8> glyphs = {"↓", "↙", "←", "↖",
                                                               "↑", "↗", "→", "↘"};
    return glyphs[octant(dir_deg)];
}

std::string_view home_glyph(float bearing_deg) {
    static constexpr std::array<std::string_view, 8> glyphs = {"↑", "↗", "→", "↘",
                                                               "↓", "↙", "←", "↖"};
    return glyphs[octant(bearing_deg)];
}

PanelLine fix_line(std::uint8_t fix) {
    switch (fix) {
    case 0:
        return {"NO GPS", pc::red};
    case 1:
        return {"NO FIX", pc::red};
    case 2:
        return {"2D", pc::amber};
    case 3:
        return {"3D", pc::green};
    case 4:
        return {"DGPS", pc::green};
    case 5:
        return {"RTK FLT", pc::green};
    case 6:
        return {"RTK FIX", pc::green};
    default:
        return {"?", pc::amber};
    }
}

// Both limits belong to the worse state: 0.5 is already MARGINAL and 0.8 is BAD. A NaN fails both
// comparisons and so shows as BAD.
PanelLine ekf_status(float worst_variance, bool blink) {
    if (worst_variance < 0.5f) return {"OK", pc::green};
    if (worst_variance < 0.8f) return {"MARGINAL", blinking_amber(blink)};
    return {"BAD", blinking_red(blink)};
}

std::string silent_word(std::optional<float> secs) {
    // Tests whether a time is present, not its value, so a known time of zero reads "SILENT 0s".
    if (!secs) return "SILENT";
    return fmt::format("SILENT {:.0f}s", *secs);
}

// Appends a blank spacer and a header, then stops at the first state that makes further rows
// meaningless. A receiver with neither type nor data gets the header alone.
void gps_section_lines(std::vector<PanelLine>& lines, std::string_view label, const GpsSection& gps,
                       bool blink) {
    lines.push_back({"", pc::grey});
    lines.push_back({fmt::format("{}{} {}", label, gps.primary ? "*" : " ",
                                 gps.type_label.empty() ? "--" : gps.type_label),
                     gps.primary ? pc::green : pc::grey});
    if (gps.type_label.empty() && !gps.has_data) return;
    if (!gps.has_data) {
        lines.push_back({"NO DATA", pc::grey});
        return;
    }
    // Must come before the fix rows, otherwise the last reported fix and position would be shown
    // as current.
    if (gps.silent) {
        lines.push_back({silent_word(gps.silent_secs), pc::red});
        return;
    }
    const PanelLine fix = fix_line(gps.fix);
    lines.push_back({"FIX   " + fix.text, fix.colour});
    const std::string hdop = gps.hdop > 0.0f ? fmt::format("  HDOP {:.1f}", gps.hdop) : "";
    lines.push_back({fmt::format("SAT   {}{}", gps.sats, hdop), pc::white});
    // Below a 2D fix the position and home distance are left out, while the satellite count above
    // stays visible.
    if (gps.fix < 2) return;
    lines.push_back({fmt::format("LAT   {:.6f}", gps.lat), pc::white});
    lines.push_back({fmt::format("LON   {:.6f}", gps.lon), pc::white});
    if (gps.home_dist_m) {
        home_line(lines, "HOME  " + home_distance_text(*gps.home_dist_m), *gps.home_dist_m, blink);
    }
}

std::vector<PanelLine> telemetry_lines(const TelemetryData& d, bool blink) {
    std::vector<PanelLine> lines;
    lines.push_back({"TELEMETRY", pc::grey});
    if (d.link_ok) {
        lines.push_back({"HEARTBEAT ACTIVE", pc::green});
    } else {
        lines.push_back({"!! HEARTBEAT LOST !!", blinking_red(blink)});
    }
    if (!d.flight_mode.empty()) lines.push_back({"FLT   " + d.flight_mode, pc::white});
    if (d.vtx_power_mw > 0 || !d.vtx_band.empty() || d.vtx_freq_mhz >= 1)
        lines.push_back({"VTX   " + vtx_value(d), pc::white});
    if (d.wind_speed > 0.0f) {
        lines.push_back({fmt::format("WS    {:.1f}m/s", d.wind_speed), pc::white});
        lines.push_back(
            {fmt::format("WDir  {} {:.0f}°", wind_glyph(d.wind_dir_deg), d.wind_dir_deg),
             pc::white});
    }
    gps_section_lines(lines, "GPS1", d.gps1, blink);
    // Sits directly under the GPS1 rows without a spacer; the GPS2 section brings its own blank
    // row.
    aux65_line(lines, d.aux65);
    gps_section_lines(lines, "GPS2", d.gps2, blink);
    lines.push_back({"", pc::grey});
    lines.push_back({"AHRS  FUSED", pc::grey});
    if (d.ahrs_valid) {
        lines.push_back({fmt::format("LAT   {:.6f}", d.ahrs_lat), pc::white});
        lines.push_back({fmt::format("LON   {:.6f}", d.ahrs_lon), pc::white});
        lines.push_back(
            {fmt::format("ALT   {:.0f}m  HDG {:.0f}°", d.ahrs_alt, d.heading), pc::white});
        // Nested in the valid branch because home distance and bearing are shown only beside a
        // valid fused position.
        if (d.home_valid) {
            home_line(lines,
                      fmt::format("HOME  {}  {}", home_distance_text(d.home_dist_m),
                                  home_glyph(d.home_bearing_deg)),
                      d.home_dist_m, blink);
        }
    } else {
        lines.push_back({"NO POSITION", pc::red});
    }
    lines.push_back({"", pc::grey});
    if (d.ekf_available) {
        // The worst of the four variances sets the status word, so one bad value is enough to turn
        // it BAD.
        const float worst = std::max({d.ekf_vel_variance, d.ekf_pos_horiz_variance,
                                      d.ekf_pos_vert_variance, d.ekf_compass_variance});
        const PanelLine status = ekf_status(worst, blink);
        lines.push_back({"EKF   " + status.text, status.colour});
        lines.push_back(
            {fmt::format("VEL   {:.2f}  CMP {:.2f}", d.ekf_vel_variance, d.ekf_compass_variance),
             pc::white});
        lines.push_back({fmt::format("POSH  {:.2f}  POSV {:.2f}", d.ekf_pos_horiz_variance,
                                     d.ekf_pos_vert_variance),
                         pc::white});
    } else if (d.ekf_silent) {
        lines.push_back({"EKF   " + silent_word(d.ekf_silent_secs), pc::red});
    } else {
        lines.push_back({"EKF   —", pc::grey});
    }
    return lines;
}

bool shows_autotune(const TelemetryData& data) {
    return data.flight_mode == "AUTOTUNE" && !data.tune_params.empty();
}

std::vector<PanelLine> autotune_lines(const TelemetryData& d) {
    std::vector<PanelLine> lines;
    lines.push_back({"AUTOTUNE PID", pc::grey});
    static constexpr std::array<std::string_view, 3> axes = {"Roll", "Pitch", "Yaw"};
    for (std::size_t i = 0; i < axes.size(); ++i) {
        const float measured = d.rates[i];
        const float desired = d.des_rates[i];
        // The error's sign is ignored and the limit itself still counts as on target: desired 30
        // with measured 20 stays rate_ok, with measured 19 it turns rate_off.
        lines.push_back(
            {fmt::format("{:<5} {:>6.1f} / {:.1f}°/s", axes[i], measured, desired),
             std::fabs(desired - measured) > rate_error_limit ? pc::rate_off : pc::rate_ok});
    }
    lines.push_back({"", pc::grey});
    for (const auto& [name, value] : d.tune_params)
        lines.push_back({fmt::format("{:<16} {:.4f}", name, value), pc::white});
    return lines;
}

ScreenRect draw_line_box(Painter& p, const ScreenRect& rect, const std::vector<PanelLine>& lines,
                         BoxSide side, theme::Rgba fill) {
    // Every row is measured at the normal size, including the title that is drawn smaller, so the
    // box is at least wide enough for it.
    float widest = 0.0f;
    for (const PanelLine& line : lines)
        widest = std::max(widest, p.text_size(line.text, theme::Family::Monospace, line_size).x);
    const float w = widest + 2.0f * box_padding;
    const float h = static_cast<float>(lines.size()) * line_height + 2.0f * box_padding;
    // The right-hand box is placed from its own width, which is why measuring comes first: a map
    // edge at 800 and a widest row of 120 give a width of 132 and a left edge at 660.
    const float left =
        side == BoxSide::Left ? rect.min.x + box_margin : rect.max.x - box_margin - w;
    const ScreenRect box{{left, rect.min.y + box_margin}, {left + w, rect.min.y + box_margin + h}};
    // The background goes down before the text, as later drawing covers earlier drawing.
    p.rect_filled(box.min, box.max, fill, 4.0f);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        p.text({box.min.x + box_padding,
                box.min.y + box_padding + line_height * static_cast<float>(i)},
               lines[i].text, theme::Family::Monospace, i == 0 ? title_size : line_size,
               lines[i].colour);
    }
    return box;
}

void draw_telemetry(Painter& p, const ScreenRect& rect, const TelemetryData& data, bool blink) {
    draw_line_box(p, rect, telemetry_lines(data, blink), BoxSide::Left,
                  unmultiplied(0, 0, 0, panel_alpha));
    if (shows_autotune(data)) {
        draw_line_box(p, rect, autotune_lines(data), BoxSide::Right,
                      unmultiplied(0, 0, 0, autotune_alpha));
    }
}

} // namespace map
