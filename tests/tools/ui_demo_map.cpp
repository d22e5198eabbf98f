// Demo section of the map widget: drawn tiles (no network), trails, feeds, home, the operator's
// markers, an overlay layer, the telemetry panel with the autotune box, the compass and scale.
#include "app/shell/gl_textures.hpp"
#include "ui/map/map_widget.hpp"
#include "ui_demo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace ui_demo {
namespace {

// Shows a working map widget per theme column on made-up data. The first draw_map() call for a
// column builds a DemoMap, whose constructor fills the tile store with painted tiles and adds
// trails, markers and overlays once; later calls reuse it, so the widget's state lasts between
// frames. Feeds, home and telemetry are instead rebuilt with fixed values on every call and handed
// to show().
constexpr float map_height = 330;

// A made-up landscape tile: fields with a grid of roads, so panning shows the tiles moving.
image::RgbaImage landscape_tile(const tiles::TileCoord& t) {
    image::RgbaImage img(256, 256);
    for (std::uint32_t y = 0; y < 256; ++y) {
        for (std::uint32_t x = 0; x < 256; ++x) {
            std::uint8_t* px = img.at(x, y);
            // Roads are the first two pixels of every 64 in both directions. As 256 is a multiple
            // of 64, the grid continues evenly across tile edges.
            const bool road = x % 64 < 2 || y % 64 < 2;
            // Gives each 64-pixel field one of six shades from 60 to 100. For tile x 1, y 0 and
            // pixel (70, 10): 7 + 3 = 10, 10 % 6 = 4, so 60 + 4 * 8 = 92, and the pixel becomes
            // 46, 92, 30.
            const auto shade = static_cast<std::uint8_t>(
                60 + ((t.x * 7 + t.y * 13 + x / 64 * 3 + y / 64 * 5) % 6) * 8);
            px[0] = road ? 150 : static_cast<std::uint8_t>(shade / 2);
            px[1] = road ? 140 : shade;
            px[2] = road ? 120 : static_cast<std::uint8_t>(shade / 3);
            px[3] = 255;
        }
    }
    return img;
}

// Keeps the overlay store together with the widget it is given to. The store is declared first, so
// it is built before the widget and destroyed after it; keep that order.
struct DemoMap {
    overlay_api::OverlayStore store;
    map::MapWidget widget;

    DemoMap() : widget(15, 50.4501, 30.5234, config()) {
        widget.set_overlay_store(store);
        widget.follow = false;
        // Tiles of the view, drawn here instead of downloaded.
        for (std::uint32_t dz = 0; dz < 3; ++dz) {
            // Levels 14 to 16 are filled, each with a block 9 tiles wide and 7 high around the
            // start position: 63 tiles per level, 189 in all.
            const auto z = static_cast<std::uint8_t>(14 + dz);
            const map::TileXY c = map::tile_xy(50.4501, 30.5234, z);
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -4; dx <= 4; ++dx) {
                    const tiles::TileCoord t{static_cast<std::uint32_t>(std::floor(c.x) + dx),
                                             static_cast<std::uint32_t>(std::floor(c.y) + dy), z,
                                             tiles::MapKind::Hybrid};
                    widget.tile_store->put(
                        t, std::make_shared<const image::RgbaImage>(landscape_tile(t)));
                }
        }
        // The angle runs from 0 to 3.12, just under pi, so each trail is a single arch: latitude
        // rises by about 0.0012 degrees and falls back while longitude grows evenly. The second
        // trail is shifted by 0.0002 degrees on both axes, so the two do not cover each other.
        for (int i = 0; i < 40; ++i) {
            const double a = i * 0.08;
            widget.tracks[0].points.push_back(
                {50.4485 + 0.0012 * std::sin(a), 30.5195 + 0.0009 * i / 4.0});
            widget.tracks[1].points.push_back(
                {50.4483 + 0.0012 * std::sin(a), 30.5197 + 0.0009 * i / 4.0});
        }
        widget.ops_add_flag(50.4522, 30.5180);
        map::add_text_label(store, 50.4478, 30.5170, "CP North");
        widget.ops_add_arrow(50.4510, 30.5290, 60.0f, 350.0);
        map::add_sector(store, 50.4490, 30.5290, 300.0f, 40.0f, 250.0);
        widget.ops_add_range(50.4520, 30.5260);
        overlay_api::Item::Circle zone;
        zone.id = "zone";
        zone.lat = 50.4500;
        zone.lon = 30.5150;
        zone.radius_m = 120;
        zone.color = "#ff3030";
        zone.fill = true;
        zone.label = "NO-FLY";
        overlay_api::layer_add(store, "demo", overlay_api::Item{zone});
        widget.fly_target = tiles::LatLon{50.4470, 30.5245};
    }

    // Static because it runs in the constructor's initialiser list, before the widget exists.
    static map::MapWidgetConfig config() {
        map::MapWidgetConfig c;
        c.texture_factory = app::gl_tile_textures();
        c.cache_root = "/nonexistent-demo-cache";
        return c;
    }
};

map::TelemetryData demo_telemetry() {
    map::TelemetryData d;
    d.flight_mode = "AUTOTUNE";
    d.link_ok = true;
    d.vtx_band = "R";
    d.vtx_channel = 3;
    d.vtx_freq_mhz = 5732;
    d.vtx_power_mw = 25;
    d.wind_speed = 4.3f;
    d.wind_dir_deg = 225.0f;
    d.gps1 = {"UBLOX", 320.0f, 50.4500, 30.5232, 0.8f, true, true, 3, 14};
    // Initialised by position, so the values must follow the member order. This receiver has no
    // reading, in contrast to the filled gps1.
    d.gps2 = {"", std::nullopt, 0, 0, 0, false, false, 0, 0};
    d.aux65 = map::Aux65State::Off;
    d.ahrs_valid = true;
    d.ahrs_lat = 50.4501;
    d.ahrs_lon = 30.5234;
    d.ahrs_alt = 285.5f;
    d.heading = 47.3f;
    d.home_valid = true;
    d.home_dist_m = 318.0f;
    d.home_bearing_deg = 200.0f;
    d.ekf_available = true;
    d.ekf_vel_variance = 0.12f;
    d.ekf_pos_horiz_variance = 0.2f;
    d.ekf_pos_vert_variance = 0.1f;
    d.ekf_compass_variance = 0.05f;
    d.rates = {12.0f, 4.0f, -1.0f};
    d.des_rates = {25.0f, 5.0f, 0.0f};
    d.tune_params = {
        {"ATC_RAT_RLL_P", 0.135f}, {"ATC_RAT_RLL_I", 0.135f}, {"ATC_RAT_RLL_D", 0.0036f}};
    return d;
}

} // namespace

void draw_map(DemoContext& ctx) {
    static std::array<std::unique_ptr<DemoMap>, 3> maps;
    auto& slot = maps.at(static_cast<std::size_t>(ctx.column));
    // Built on the column's first draw and not at program start, so a column that is not drawn
    // costs nothing. The pointer also keeps the store and widget at a fixed address.
    if (!slot) slot = std::make_unique<DemoMap>();
    const std::array<map::FeedPosition, 3> feeds = {
        map::FeedPosition{"AHRS", 50.4501, 30.5234, 47.3f, true, false},
        map::FeedPosition{"GPS1", 50.4497, 30.5229, 47.3f, true, false},
        map::FeedPosition{"GPS2", 50.4505, 30.5215, 47.3f, true, true}};
    const map::MapHome home{50.4478, 30.5222, true};
    const map::TelemetryData telemetry = demo_telemetry();
    // Fills the height left in the column but does not shrink below 330: with 500 left the map
    // gets 500, with 100 left it gets 330.
    const float height = std::max(map_height, ImGui::GetContentRegionAvail().y);
    // Both flags are needed: with NoScrollWithMouse alone, ImGui passes a child's wheel input to
    // its parent, and turning the wheel over the map would scroll the column.
    ImGui::BeginChild("##map_demo", ImVec2(-1, height), false,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    slot->widget.show(feeds, home, &telemetry);
    ImGui::EndChild();
}

} // namespace ui_demo
