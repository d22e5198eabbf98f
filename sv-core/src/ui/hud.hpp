#pragma once
// Attitude indicator of the HUD side panel: an artificial horizon (sky and ground, pitch ladder,
// fixed roll scale, bank pointer, aircraft symbol), a heading box, and a column of telemetry rows
// below it. Painted straight into the window's draw list from one vehicle-state snapshot; keeps no
// state. The shell calls it every frame, the browser client too.
//
// What is drawn where and in which colour is decided by the pure functions below, so tests read
// the decisions without a window.
#include "model/protocol.hpp"
#include "ui/theme.hpp"

#include <array>
#include <imgui.h>
#include <string>
#include <vector>

namespace hud {

// Extra height below the horizon square: heading box and telemetry rows (points).
inline constexpr float rows_height = 174;
// Vertical centre of the last row, the link state (points below the square bottom + 2).
inline constexpr float row_link = 162;

struct Colours {
    theme::Rgba background; // behind the horizon square
    theme::Rgba sky;
    theme::Rgba ground;
    theme::Rgba horizon; // horizon line and bank pointer
    theme::Rgba ladder;  // pitch ladder
    theme::Rgba symbol;  // aircraft symbol
    theme::Rgba value;   // value text
    theme::Rgba label;   // label text
    theme::Rgba heading_fill;
    theme::Rgba scale; // roll scale and borders
    theme::Rgba alert_red;
    theme::Rgba alert_amber;
    theme::Rgba ok_green;
};

const Colours& colours(theme::Theme theme);

// One painted text: anchored at its left edge (x = min.x + 3) or its right edge (x = max.x - 3)
// and its vertical centre at y = square bottom + 2 + `offset`.
struct TextItem {
    std::string text;
    theme::Rgba colour;
    float size = 10;
    bool right = false;
    float offset = 0;
    bool beside_box = false; // the roll and pitch readouts: kept clear of the heading box
};

// Room for a readout beside the heading box of a `width`-point square: from its edge inset to a
// small gap before the box.
float beside_box_room(float width);
// The text size at which a text `natural_width` wide at `size` fits into `room` (never larger than
// `size`, never below a legible minimum).
float fitted_size(float natural_width, float size, float room);

// Heading box text: yaw in [0, 360) rounded to whole degrees, three digits ("000" for 359.6).
std::string heading_text(float yaw_deg);
// GPS fix names: "NO FIX", "2D", "3D", "DGPS", "RTK~", "RTK", "?".
std::string_view fix_name(std::uint8_t gps_fix);
// The roll and pitch readouts beside the heading box (whole degrees) and the telemetry rows
// (speeds and altitudes to one decimal), in drawing order. `now` (the frame's time) ages the GPS
// report: a receiver whose reports stopped reads "GPS SILENT", not its last fix.
std::vector<TextItem> text_items(const protocol::FcState& state, const Colours& colours,
                                 protocol::Instant now);

// Shape of the horizon square for a square of side `width` at `min` and the given attitude.
struct Rung {
    ImVec2 a, b;           // the rung
    ImVec2 tick_a, tick_b; // ends of the 4-point ticks at a and b
};
struct Tick {
    ImVec2 inner, outer;
};
struct Geometry {
    ImVec2 min, max; // the square
    ImVec2 c;        // its centre
    float r = 0;     // radius of the horizon area
    float px = 0;    // points per degree of pitch
    ImVec2 u, n;     // along the horizon, and towards the ground
    ImVec2 h;        // horizon centre
    std::array<ImVec2, 4> sky{}, ground{};
    ImVec2 line_a, line_b;
    std::vector<Rung> rungs;
    std::vector<Tick> scale;
    std::array<ImVec2, 3> bank{}; // tip, then the two base corners
};
Geometry horizon_geometry(ImVec2 min, float width, float roll_deg, float pitch_deg);

// Paints the whole indicator into a width x (width + 159) point area allocated at the cursor.
void draw_horizon(const protocol::FcState& state, theme::Theme theme, float width,
                  protocol::Instant now);

} // namespace hud
