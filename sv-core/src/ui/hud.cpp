/*
 * Turns one vehicle-state snapshot into an artificial horizon with a heading box and telemetry
 * rows, painted into the current ImGui window. Deciding is kept apart from painting:
 * horizon_geometry computes the points, text_items chooses wording, colours and row offsets, and
 * draw_horizon calls both and issues the draw calls. Nothing is kept between calls; the palettes
 * are constants. Shapes are painted in the order they are issued, so fills come first and the
 * fixed marks go over the moving horizon. Screen y grows downwards, which sets the signs
 * throughout the geometry.
 */
#include "ui/hud.hpp"

#include "util/saturate.hpp"
#include "util/text_format.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace hud {
namespace {

using theme::rgb;
using theme::Rgba;

// clang-format off
constexpr Colours light_colours{
    rgb(200, 210, 220), rgb(140, 180, 220), rgb(160, 130, 90), rgb(30, 30, 30),
    Rgba{30, 30, 30, 100}, rgb(20, 20, 20), rgb(20, 20, 20), rgb(80, 80, 80),
    Rgba{255, 255, 255, 200}, rgb(120, 120, 120), rgb(190, 35, 35), rgb(140, 100, 0),
    rgb(30, 120, 30)};
// The palettes are filled by position, in the field order of Colours from background to ok_green.
// The fields share one type, so two swapped entries still compile and show up only as wrong
// colours on screen.
constexpr Colours dark_colours{
    rgb(10, 15, 10), rgb(25, 45, 75), rgb(50, 40, 25), rgb(0, 220, 80),
    Rgba{0, 220, 80, 100}, rgb(0, 220, 80), rgb(0, 220, 80), rgb(0, 175, 64),
    Rgba{0, 0, 0, 180}, rgb(60, 80, 60), rgb(240, 85, 85), rgb(220, 180, 40),
    rgb(0, 220, 80)};
// Red is the strongest channel in every entry here, ok_green included, so a good state is told
// from an alert by its shade and wording, not by a green hue.
constexpr Colours red_colours{
    rgb(10, 3, 3), rgb(20, 5, 8), rgb(15, 8, 5), rgb(200, 45, 45),
    Rgba{200, 45, 45, 110}, rgb(230, 60, 60), rgb(245, 95, 90), rgb(225, 75, 70),
    Rgba{10, 2, 2, 200}, rgb(60, 15, 15), rgb(255, 120, 110), rgb(230, 130, 50),
    rgb(230, 85, 75)};
// clang-format on

constexpr float deg = std::numbers::pi_v<float> / 180;

// Square and horizon.
constexpr float square_rounding = 4;
constexpr float horizon_inset = 4;    // r = W/2 - 4
constexpr float pitch_range_deg = 45; // pitch that moves the horizon by r
constexpr float horizon_stroke = 1.5f;
constexpr float ladder_stroke = 1.0f;
constexpr float ladder_tick = 4;
constexpr float border_stroke = 1.5f;
// Roll scale and bank pointer.
constexpr float scale_radius = 0.85f; // of r
constexpr float scale_stroke = 1.0f;
constexpr float short_tick = 5;
constexpr float long_tick = 8;
constexpr float pointer_length = 9;
constexpr float pointer_half_base = 6;
// Aircraft symbol (fractions of r).
constexpr float wing_outer = 0.22f;
constexpr float wing_inner = 0.06f;
constexpr float symbol_stroke = 2.5f;
constexpr float symbol_dot = 2.5f;
// Heading box below the square.
constexpr float heading_width = 46;
constexpr float heading_top = 2;
constexpr float heading_bottom = 18;
constexpr float heading_rounding = 2;
constexpr float heading_stroke = 1.0f;
constexpr float heading_size = theme::body_size;
constexpr float box_gap = 3;           // least room between a readout and the heading box
constexpr float min_readout_size = 11; // smallest text a readout shrinks to
// Telemetry rows.
constexpr float rows_top = 2; // offsets count from the square bottom + 2
constexpr float text_inset = 3;
constexpr float small_text = theme::body_size; // figures and labels at the UI font's size
constexpr float state_text = theme::body_size;
constexpr float big_text = 18;
// Vertical centres of the rows below the heading box (points below the square bottom + 2): one
// 16-point line each, the big figures a line and a half.
constexpr float row_labels = 27;
constexpr float row_big = 46;
constexpr float row_ground = 66;
constexpr float row_climb = 82;
constexpr float row_state = 98;
constexpr float row_battery = 114;
constexpr float row_gps = 130;
// The link row in the header continues the 16-point step at 162. With rows_top it is centred at
// 164, so its line ends near 172, just inside rows_height (174). Another row needs both header
// values raised.
constexpr float row_current = 146;
// Warning thresholds.
constexpr float climb_deadband = 0.3f; // m/s shown as 0
constexpr float climb_alert = 3.0f;    // m/s
constexpr float no_voltage = 0.1f;     // V
constexpr float cell_low = 3.3f;       // V per cell
constexpr float cell_warn = 3.5f;      // V per cell
constexpr int battery_low_pct = 20;
constexpr int battery_warn_pct = 40;
constexpr float current_shown = 0.1f; // A
constexpr float link_lost_secs = 3;
constexpr float link_stale_secs = 1;

// Local helpers for the vector arithmetic in horizon_geometry. Scaling takes the factor on the
// left only, hence forms such as r * g.u.
ImVec2 operator+(ImVec2 a, ImVec2 b) {
    return {a.x + b.x, a.y + b.y};
}
ImVec2 operator-(ImVec2 a, ImVec2 b) {
    return {a.x - b.x, a.y - b.y};
}
ImVec2 operator*(float k, ImVec2 a) {
    return {k * a.x, k * a.y};
}

std::string shortest(float v) {
    return text::shortest_f32(v);
}

// An angle in whole degrees with its sign ("+0", "-7"); "--" when unknown.
std::string signed_degrees(float deg_value) {
    if (!std::isfinite(deg_value)) return "--";
    // Rounding comes before the cast, which would otherwise cut towards zero: -6.6 gives "-7".
    // Going through an integer also drops the sign of a negative zero, so -0.3 reads "+0".
    return fmt::format("{:+d}", numeric::saturating_cast<int>(std::round(deg_value)));
}

// Speeds and altitudes: one decimal, the precision an operator reads.
std::string one_decimal(float v) {
    return fmt::format("{:.1f}", v);
}

// Judges the pack by its average cell: 13.0 V over 4 cells is 3.25 V and red, 13.6 V is 3.4 V and
// amber, 14.0 V is 3.5 V and normal. A count below 2 is treated as one cell, which also avoids
// dividing by zero. At 0.1 V or less there is no reading to judge, so the neutral label colour is
// used.
Rgba by_cell_voltage(const protocol::FcState& s, const Colours& c) {
    if (s.voltage <= no_voltage) return c.label;
    const float cells = s.battery_cells >= 2 ? static_cast<float>(s.battery_cells) : 1.0f;
    const float per_cell = s.voltage / cells;
    if (per_cell < cell_low) return c.alert_red;
    if (per_cell < cell_warn) return c.alert_amber;
    return c.value;
}

TextItem link_item(const protocol::FcState& s, const Colours& c) {
    const float t = s.link_stats.last_rx_secs_ago;
    TextItem item;
    item.size = small_text;
    item.offset = row_link;
    // Tested before the age, so that a link which has never delivered a packet cannot read "LINK
    // OK" just because its age is still small. The age limits are inclusive: exactly 3 s is lost,
    // exactly 1 s is stale.
    if (s.link_stats.packets_rx == 0) {
        item.text = fmt::format("NO LINK  {}s", shortest(t));
        item.colour = c.alert_red;
    } else if (t >= link_lost_secs) {
        item.text = fmt::format("LINK LOST  {}s", shortest(t));
        item.colour = c.alert_red;
    } else if (t >= link_stale_secs) {
        item.text = fmt::format("LINK  {}s", shortest(t));
        item.colour = c.alert_amber;
    } else {
        item.text = "LINK OK";
        item.colour = c.ok_green;
    }
    return item;
}

} // namespace

// The switch has no default, so a compiler can warn when a theme is added. Light, and a value
// outside the enum, end at the final return. The reference is to a constant and stays valid.
const Colours& colours(theme::Theme theme) {
    switch (theme) {
    case theme::Theme::Dark:
        return dark_colours;
    case theme::Theme::Red:
        return red_colours;
    case theme::Theme::Light:
        break;
    }
    return light_colours;
}

std::string heading_text(float yaw_deg) {
    // fmod keeps the sign and yields NaN for an infinite yaw, so the one check below covers both
    // NaN and infinity.
    double yaw = std::fmod(static_cast<double>(yaw_deg), 360.0);
    if (!std::isfinite(yaw)) return "000"; // no heading known: north, as a zero state shows
    if (yaw < 0) yaw += 360;
    // The second modulo is needed because rounding can reach 360: a yaw of -0.4 becomes 359.6,
    // rounds to 360 and prints "000".
    return fmt::format("{:03}", std::lround(yaw) % 360);
}

std::string_view fix_name(std::uint8_t gps_fix) {
    switch (gps_fix) {
    case 0:
    case 1:
        return "NO FIX";
    case 2:
        return "2D";
    case 3:
        return "3D";
    case 4:
        return "DGPS";
    case 5:
        return "RTK~";
    case 6:
        return "RTK";
    default:
        return "?";
    }
}

// Each item has a fixed row offset. An item left out therefore leaves a gap instead of moving the
// others, and the operator finds each figure in the same place in every frame.
std::vector<TextItem> text_items(const protocol::FcState& s, const Colours& c,
                                 protocol::Instant now) {
    std::vector<TextItem> out;
    // Both helpers fill TextItem by position and differ only in the side flag. They leave
    // beside_box false, so the roll and pitch items set it afterwards.
    auto left = [&](std::string text, Rgba colour, float offset, float size = small_text) {
        out.push_back({std::move(text), colour, size, false, offset});
    };
    auto right = [&](std::string text, Rgba colour, float offset, float size = small_text) {
        out.push_back({std::move(text), colour, size, true, offset});
    };

    // Beside the heading box.
    constexpr float beside_box = 8;
    // Offset 8 plus rows_top puts these readouts 10 points below the square, the middle of a
    // heading box that spans 2 to 18.
    left("R" + signed_degrees(s.roll), c.label, beside_box);
    right("P" + signed_degrees(s.pitch), c.label, beside_box);
    // Relies on the roll and pitch items being the last two in the list; anything pushed in
    // between would get the flag in place of roll.
    out[out.size() - 2].beside_box = true;
    out.back().beside_box = true;

    // With an airspeed sensor the big figure is airspeed and ground speed moves to its own smaller
    // row. Without one, ground speed takes the big figure and the left of that smaller row stays
    // empty. The label and the figure must test the same flag.
    left(s.sensor_airspeed ? "AS m/s" : "GS m/s", c.label, row_labels);
    right("ALT REL m", c.label, row_labels);
    left(one_decimal(s.sensor_airspeed ? s.airspeed : s.groundspeed), c.value, row_big, big_text);
    right(one_decimal(s.alt_rel), c.value, row_big, big_text);

    if (s.sensor_airspeed) left("GS " + one_decimal(s.groundspeed), c.label, row_ground);
    // Latitude and longitude both exactly 0 count as no position yet, and the altitude is then
    // shown as unknown instead of as a number. One of them being 0 is still a valid position.
    const bool has_position = s.ahrs_lat != 0 || s.ahrs_lon != 0;
    right(has_position ? "MSL " + one_decimal(s.ahrs_alt) : std::string("MSL --"), c.label,
          row_ground);

    // Hides jitter around level flight, so -0.2 reads "+0.0". The colour test below uses the raw
    // value and its magnitude, so fast climbs and fast descents both turn amber.
    const float climb = std::fabs(s.climb) < climb_deadband ? 0.0f : s.climb;
    left(fmt::format("VS {:+.1f}", climb),
         std::fabs(s.climb) > climb_alert ? c.alert_amber : c.label, row_climb);
    right(fmt::format("THR {}%", s.throttle_pct), c.label, row_climb);

    if (s.armed)
        left("ARM", c.alert_red, row_state, state_text);
    else
        left("DIS", c.ok_green, row_state, state_text);
    if (!s.flight_mode.empty()) right(s.flight_mode, c.value, row_state, state_text);

    left(fmt::format("{:.1f}V", s.voltage), by_cell_voltage(s, c), row_battery);
    // An absent, zero or negative percentage draws nothing, leaving the voltage alone on the row.
    // The limits are exclusive: 19 is red, 20 and 39 are amber, 40 is normal.
    if (s.battery_pct && *s.battery_pct > 0) {
        const int pct = *s.battery_pct;
        const Rgba colour = pct < battery_low_pct    ? c.alert_red
                            : pct < battery_warn_pct ? c.alert_amber
                                                     : c.value;
        right(fmt::format("{}%", pct), colour, row_battery);
    }

    // Silence can only be reported for a receiver that has been heard at least once; before that
    // the fix and satellite count are shown as they stand. Fixes up to 2D are amber.
    if (s.gps_raw_seen && !protocol::report_live(s, protocol::Report::Gps1, now))
        left("GPS SILENT", c.alert_red, row_gps);
    else
        left(fmt::format("GPS {} {}", fix_name(s.gps_fix), static_cast<int>(s.gps_sats)),
             s.gps_fix <= 2 ? c.alert_amber : c.label, row_gps);

    // The consumed charge is nested here on purpose of layout: it shares the row with the current
    // and appears only while the current is above 0.1 A.
    if (s.current > current_shown) {
        left(fmt::format("{:.1f}A", s.current), c.label, row_current);
        if (s.mah_drawn != 0) right(fmt::format("{}mAh", s.mah_drawn), c.label, row_current);
    }

    out.push_back(link_item(s, c));
    return out;
}

// A 200-point square leaves (200 - 46) / 2 - 3 - 3 = 71 points on each side. Below a width of 58
// the result is negative, which fitted_size accepts.
float beside_box_room(float width) {
    return (width - heading_width) / 2 - text_inset - box_gap;
}

// Assumes text width grows in proportion to size: 84 points wide at size 14 with room for 71 gives
// about 11.8. The floor is the smaller of 11 and the given size, so small text is never enlarged.
// At the floor the text may still be too wide, and draw_horizon then clips it. The zero-width test
// keeps the division valid.
float fitted_size(float natural_width, float size, float room) {
    if (natural_width <= room || natural_width <= 0) return size;
    return std::max(std::min(min_readout_size, size), size * std::max(room, 0.0f) / natural_width);
}

Geometry horizon_geometry(ImVec2 min, float width, float roll_deg, float pitch_deg) {
    Geometry g;
    g.min = min;
    g.max = {min.x + width, min.y + width};
    g.c = {min.x + width / 2, min.y + width / 2};
    g.r = width / 2 - horizon_inset;
    // For a width of 200, r is 96 and a degree of pitch is about 2.13 points, so 10 degrees nose
    // up moves the horizon about 21 points towards the ground side.
    g.px = g.r / pitch_range_deg;
    // The world turns against the vehicle: in a right bank (positive roll) the horizon's right
    // end rises and the bank pointer, which points at the sky, swings left. On screen (y down)
    // that is a counter-clockwise turn by the roll angle.
    const float screen_roll = -roll_deg * deg;
    // At zero roll u is (1, 0) and n is (0, 1), straight down the screen. A right bank of 30
    // degrees gives u = (0.87, -0.5), which lifts the right end.
    g.u = {std::cos(screen_roll), std::sin(screen_roll)};
    g.n = {-std::sin(screen_roll), std::cos(screen_roll)};
    const float r = g.r;
    g.h = g.c + (g.px * pitch_deg) * g.n;

    // The quads must cover the clip square at any roll. Its corners lie about 1.41 r from the
    // centre, and a pitch of 90 degrees shifts the horizon by 2 r, so 3 r sideways and 6 r in
    // depth are enough. The corners are listed around the outline, as a filled quad needs.
    g.sky = {g.h - 3 * r * g.u, g.h + 3 * r * g.u, g.h + 3 * r * g.u - 6 * r * g.n,
             g.h - 3 * r * g.u - 6 * r * g.n};
    g.ground = {g.h - 3 * r * g.u, g.h + 3 * r * g.u, g.h + 3 * r * g.u + 6 * r * g.n,
                g.h - 3 * r * g.u + 6 * r * g.n};
    g.line_a = g.h - r * g.u;
    g.line_b = g.h + r * g.u;

    struct Mark {
        float pitch;
        float half; // fraction of r
    };
    constexpr Mark marks[] = {{-30, 0.2f}, {-20, 0.3f}, {-10, 0.25f},
                              {10, 0.25f}, {20, 0.3f},  {30, 0.2f}};
    for (const Mark& m : marks) {
        // Positive marks fall on the ground side because n points there. The rungs move and turn
        // with the horizon, and their end ticks point away from it. There is no mark at 0, where
        // the horizon line itself is drawn.
        const ImVec2 centre = g.h + (g.px * m.pitch) * g.n;
        const ImVec2 away = (m.pitch > 0 ? ladder_tick : -ladder_tick) * g.n;
        Rung rung;
        rung.a = centre - (m.half * r) * g.u;
        rung.b = centre + (m.half * r) * g.u;
        rung.tick_a = rung.a + away;
        rung.tick_b = rung.b + away;
        g.rungs.push_back(rung);
    }

    // Fixed ticks at angles from the top, longer at 30 and 60 degrees.
    constexpr std::array<std::pair<float, float>, 5> ticks{
        {{10, short_tick}, {20, short_tick}, {30, long_tick}, {45, short_tick}, {60, long_tick}}};
    const float inner = scale_radius * r;
    for (const auto& [angle, length] : ticks) {
        for (float sign : {-1.0f, 1.0f}) {
            const float a = sign * angle * deg;
            // The angle is measured from the top of the circle, clockwise when positive: 30
            // degrees gives (0.5, -0.87), up and to the right. Roll does not enter, so the scale
            // stays still while the pointer moves along it.
            const ImVec2 dir{std::sin(a), -std::cos(a)};
            g.scale.push_back({g.c + inner * dir, g.c + (inner + length) * dir});
        }
    }

    // Here angles start at the x axis, so subtracting 90 degrees points up at zero roll. At 30
    // degrees of right bank the direction is (-0.5, -0.87), up and to the left. The tip touches
    // the inner edge of the scale and the base lies 9 points nearer the centre.
    const float a = screen_roll - 90 * deg;
    const ImVec2 dir{std::cos(a), std::sin(a)};
    const ImVec2 across{-std::sin(a), std::cos(a)};
    const ImVec2 base = g.c + (inner - pointer_length) * dir;
    g.bank = {g.c + inner * dir, base - pointer_half_base * across,
              base + pointer_half_base * across};
    return g;
}

void draw_horizon(const protocol::FcState& state, theme::Theme theme, float width,
                  protocol::Instant now) {
    const Colours& col = colours(theme);
    // The position is read before Dummy, which reserves the area in the layout and moves the
    // cursor on. The draw-list calls below take no layout space themselves.
    const ImVec2 min = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, width + rows_height));
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    const auto u32 = [](Rgba c) { return theme::to_u32(c); };
    const Geometry g = horizon_geometry(min, width, state.roll, state.pitch);
    const float r = g.r;

    dl.AddRectFilled(g.min, g.max, u32(col.background), square_rounding);

    // Trims the oversized sky and ground quads to the inset square. Passing true intersects it
    // with the window's own clip, so a scrolled panel is not painted outside its bounds. The
    // matching pop must come before the scale and border.
    dl.PushClipRect(ImVec2(g.c.x - r, g.c.y - r), ImVec2(g.c.x + r, g.c.y + r), true);
    dl.AddQuadFilled(g.sky[0], g.sky[1], g.sky[2], g.sky[3], u32(col.sky));
    dl.AddQuadFilled(g.ground[0], g.ground[1], g.ground[2], g.ground[3], u32(col.ground));
    dl.AddLine(g.line_a, g.line_b, u32(col.horizon), horizon_stroke);
    for (const Rung& rung : g.rungs) {
        dl.AddLine(rung.a, rung.b, u32(col.ladder), ladder_stroke);
        dl.AddLine(rung.a, rung.tick_a, u32(col.ladder), ladder_stroke);
        dl.AddLine(rung.b, rung.tick_b, u32(col.ladder), ladder_stroke);
    }
    dl.PopClipRect();

    for (const Tick& t : g.scale)
        dl.AddLine(t.inner, t.outer, u32(col.scale), scale_stroke);
    dl.AddTriangleFilled(g.bank[0], g.bank[1], g.bank[2], u32(col.horizon));

    const ImVec2 c = g.c;
    for (float side : {-1.0f, 1.0f}) {
        const ImVec2 outer{c.x + side * wing_outer * r, c.y};
        const ImVec2 inner{c.x + side * wing_inner * r, c.y};
        const ImVec2 tick{inner.x, c.y + wing_inner * r};
        dl.AddLine(outer, inner, u32(col.symbol), symbol_stroke);
        dl.AddLine(inner, tick, u32(col.symbol), symbol_stroke);
    }
    dl.AddCircleFilled(c, symbol_dot, u32(col.symbol));

    dl.AddRect(g.min, g.max, u32(col.scale), square_rounding, 0, border_stroke);

    const ImVec2 box_min{c.x - heading_width / 2, g.max.y + heading_top};
    const ImVec2 box_max{c.x + heading_width / 2, g.max.y + heading_bottom};
    dl.AddRectFilled(box_min, box_max, u32(col.heading_fill), heading_rounding);
    dl.AddRect(box_min, box_max, u32(col.scale), heading_rounding, 0, heading_stroke);
    theme::paint_text(dl, ImVec2(c.x, (box_min.y + box_max.y) / 2), theme::center,
                      heading_text(state.yaw), theme::Family::Monospace, heading_size, col.value);

    const float room = beside_box_room(width);
    for (const TextItem& item : text_items(state, col, now)) {
        const ImVec2 pos{item.right ? g.max.x - text_inset : g.min.x + text_inset,
                         g.max.y + rows_top + item.offset};
        float size = item.size;
        if (item.beside_box) {
            const char* begin = item.text.data();
            // Measured with the font and size used for painting, since fitted_size scales from
            // this width.
            const float natural =
                theme::font(theme::Family::Monospace, size)
                    ->CalcTextSizeA(size, FLT_MAX, 0, begin, begin + item.text.size())
                    .x;
            size = fitted_size(natural, size, room);
        }
        const theme::Anchor anchor = item.right ? theme::right_center : theme::left_center;
        if (!item.beside_box) {
            theme::paint_text(dl, pos, anchor, item.text, theme::Family::Monospace, size,
                              item.colour);
            continue;
        }
        // Whatever still does not fit (a panel too narrow for the minimum size) is cut glyph by
        // glyph before the box rather than drawn over it.
        const float x0 = item.right ? box_max.x + box_gap : g.min.x;
        const float x1 = item.right ? g.max.x : box_min.x - box_gap;
        // In a very narrow panel x1 can fall left of x0. Taking the larger of the two gives an
        // empty clip area instead of an inverted one.
        const ImVec4 clip(x0, box_min.y, std::max(x0, x1), box_max.y);
        ImFont* f = theme::font(theme::Family::Monospace, size);
        const char* begin = item.text.data();
        const char* end = begin + item.text.size();
        // Measured again because the size may have shrunk. The anchor fraction of this extent is
        // then subtracted, and rounding puts the glyphs on whole pixels.
        const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0, begin, end);
        const ImVec2 at(std::round(pos.x - extent.x * anchor.x),
                        std::round(pos.y - extent.y * anchor.y));
        dl.AddText(f, size, at, theme::to_u32(item.colour), begin, end, 0, &clip);
    }
}

} // namespace hud
