// Demo section of the attitude HUD and the coordinate entry.
#include "ui/hud.hpp"
#include "ui/widgets/coord_edit.hpp"
#include "ui_demo.hpp"

#include <array>
#include <cmath>
#include <fmt/format.h>

namespace ui_demo {
namespace {

// Draws the attitude HUD and a coordinate entry side by side for one theme column. The vehicle
// state is built afresh on every call, while the entries sit in a static array indexed by
// ctx.column, so each column keeps its own text and position between frames.
constexpr float hud_width = 150;

// A vehicle in flight near Kyiv, with every optional row present.
protocol::FcState demo_state(const DemoContext& ctx) {
    protocol::FcState s;
    // Seconds at 60 frames per second: frame 90 gives 1.5. A screenshot pins the time to 0, so the
    // roll is 15 whichever frame is captured; otherwise it swings between 5 and 25.
    const float t = ctx.screenshot ? 0.0f : static_cast<float>(ctx.frame) / 60.0f;
    s.roll = 15.0f + 10.0f * std::sin(t);
    s.pitch = 8.0f;
    s.yaw = 47.3f;
    s.sensor_airspeed = true;
    s.airspeed = 17.5f;
    s.groundspeed = 15.2f;
    s.alt_rel = 120.5f;
    s.ahrs_lat = 50.4501;
    s.ahrs_lon = 30.5234;
    s.ahrs_alt = 285.5f;
    s.climb = 1.2f;
    s.throttle_pct = 48;
    s.armed = true;
    s.flight_mode = "AUTO";
    s.voltage = 14.1f;
    s.battery_cells = 4;
    s.battery_pct = 35;
    s.gps_fix = 3;
    s.gps_sats = 14;
    s.current = 12.4f;
    s.mah_drawn = 850;
    s.link_stats.packets_rx = 1000;
    s.link_stats.last_rx_secs_ago = 1.5f;
    return s;
}

} // namespace

void draw_hud(DemoContext& ctx) {
    static std::array<widgets::CoordEdit, 3> edits{widgets::CoordEdit(50.4501, 30.5234),
                                                   widgets::CoordEdit(49.8397, 24.0297),
                                                   widgets::CoordEdit(52.52, 13.405)};
    widgets::CoordEdit& edit = edits.at(static_cast<std::size_t>(ctx.column));
    if (ctx.screenshot && ctx.frame == 0 && ctx.column == 2) {
        edit.latlon_text = "52.52 13.405 7"; // shows the error colour
        edit.apply_latlon_text();
    }
    // Each group counts as one layout item, so SameLine() puts the entry beside the whole horizon
    // and not beside its last row.
    ImGui::BeginGroup();
    hud::draw_horizon(demo_state(ctx), ctx.theme, hud_width, {});
    ImGui::EndGroup();
    ImGui::SameLine();
    ImGui::BeginGroup();
    edit.ui();
    ImGui::TextUnformatted(fmt::format("{:.6f} {:.6f}", edit.lat, edit.lon).c_str());
    ImGui::EndGroup();
}

} // namespace ui_demo
