#pragma once
// The tiled web map of the shared core: the Map tab shows one, the launch wizard asks it for
// terrain heights, the browser client has its own. Each frame `show` takes the pointer, wheel,
// key and touch input, paints tiles, trails, overlay layers, markers and decorations, runs the
// cursor readout, the two pick-a-point modes, the context menu and the add-marker dialog, and
// returns what the operator chose in the menu.
//
// Everything runs on the UI thread. Tile and elevation downloads complete on the fetcher's
// threads; they touch only the shared caches (under their own locks) and wake the frame loop
// through the injected redraw callback. Nothing here blocks or starts a thread.
#include "overlay/overlay_api.hpp"
#include "tiles/dem_store.hpp"
#include "tiles/fetch.hpp"
#include "tiles/lru_cache.hpp"
#include "tiles/tile_store.hpp"
#include "tiles/trails.hpp"
#include "ui/map/context_menu.hpp"
#include "ui/map/map_view.hpp"
#include "ui/map/markers.hpp"
#include "ui/map/painter.hpp"
#include "ui/map/telemetry_panel.hpp"
#include "util/clock.hpp"
#include "util/user_dirs.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace map {

inline constexpr std::size_t texture_capacity = 200;
// The bytes of pixels the textures hold at most, counted as the pictures they were made from.
inline constexpr std::size_t texture_max_bytes = std::size_t{128} << 20;
// Tile pictures turned into textures (or read from the disk cache) per frame at most; the rest
// wait for the next frame, so that a screenful of arriving tiles never stalls one frame.
inline constexpr std::size_t texture_uploads_per_frame = 4;
using TextureCache =
    tiles::LruCache<tiles::TileCoord, std::shared_ptr<MapTexture>, tiles::TileCoordHash>;

// Touch input of one frame, filled by the window shell from its touch events before `show`
// (ImGui itself has none); `show` consumes it.
struct MapGesture {
    std::optional<float> pinch_factor; // zoom factor of an active multi-touch gesture this frame
    bool long_touch = false;           // a long touch at the pointer position
};

struct MapWidgetConfig {
    std::shared_ptr<tiles::Fetcher> fetcher;         // none: nothing is downloaded
    std::shared_ptr<TextureFactory> texture_factory; // none: tiles show as placeholders
    tiles::TileEndpoints endpoints = tiles::TileEndpoints::upstream();
    std::filesystem::path cache_root = user_dirs::cache_dir();
    // Asks the frame loop for another frame; called from any thread.
    std::function<void()> request_redraw;
    // Asks for another frame after a delay (pulse animation); request_redraw when absent.
    std::function<void(std::chrono::milliseconds)> request_redraw_after;
    const timebase::Clock* clock = nullptr; // the system clock when null
    // Runs a read of the disk cache (file read and picture decode) away from the UI thread; a
    // tile found there appears on a later frame, one that is not is then downloaded. Absent: the
    // disk cache is read while painting (tests, and builds without threads).
    std::function<void(std::function<void()>)> read_cache;
};

// What a clicked context-menu entry did beyond the widget's own state.
struct MenuEffect {
    MapAction action;
    std::optional<std::string> clipboard;
};

class MapWidget {
public:
    std::optional<tiles::LatLon> fly_target;  // marked "FLY TO"; set by the application
    std::optional<tiles::LatLon> context_pos; // where the context menu was last opened
    std::optional<tiles::LatLon> pick_arrow;  // anchor of the arrow-direction pick mode
    std::optional<tiles::LatLon> pick_sector; // anchor of the tracker-sector aim mode
    std::optional<tiles::Bounds> view_bounds; // area shown by the last frame
    std::array<tiles::Track, tiles::track_feed_count> tracks;
    std::optional<std::string> tile_base_url; // tiles from this tile route instead of upstream
    float compass_lift = 0.0f; // points the compass rose sits above its corner (room for controls)
    std::optional<OpsEdit> ops_edit; // the open add-marker dialog
    timebase::SteadyTime last_key_zoom;
    std::shared_ptr<tiles::TileStore> tile_store;
    tiles::DemStore dem;
    std::shared_ptr<tiles::TileRequests> pending_tiles;   // pending set and in-flight count
    std::shared_ptr<tiles::TileServerHealth> tile_health; // the map's notice while tiles fail
    TextureCache textures{texture_capacity, texture_max_bytes};
    HiddenLayers hidden_layers;
    double center_lat = 0.0;
    double center_lon = 0.0;
    std::optional<overlay_api::OverlayStore> overlay_store;
    float pinch_accum = 1.0f;
    bool follow = true;
    bool show_heading_line = true;
    bool show_mgrs = true;
    bool show_ucs = false;
    std::array<bool, 3> show_feed{true, true, true};
    bool read_only = false;
    tiles::MapKind kind = tiles::MapKind::Hybrid;
    std::uint8_t zoom = 0;
    MapGesture gesture;

    // The zoom is held to at most 20.
    MapWidget(std::uint8_t zoom, double lat, double lon, MapWidgetConfig config = {});

    // One frame in the current ImGui window's remaining space. Feeds in the order AHRS, GPS1,
    // GPS2; the telemetry only while connected.
    MapAction show(const std::array<FeedPosition, 3>& feeds, const MapHome& home,
                   const TelemetryData* telemetry);

    // Draws one frame of the map into `rect` (tiles are requested as needed).
    void paint(Painter& p, const ScreenRect& rect, const FeedPosition& feed0,
               const FeedPosition* feed1, const FeedPosition* feed2, const MapHome& home,
               const TelemetryData* telemetry);

    // The view of a frame drawn into `rect`.
    Projection projection(const ScreenRect& rect) const {
        return {zoom, center_lat, center_lon, rect.center()};
    }

    // --- Markers and layers (each ignored without an attached store) ---
    void set_overlay_store(overlay_api::OverlayStore store);
    void ops_add_flag(double lat, double lon);
    void ops_add_arrow(double lat, double lon, float bearing_deg, std::optional<double> length_m);
    void ops_add_range(double lat, double lon);
    void ops_push(overlay_api::Item item);
    void restore_ops_markers(std::vector<overlay_api::Item> items);
    void restore_range_markers(std::vector<overlay_api::Item> items);
    std::vector<overlay_api::OverlayLayerInfo> overlay_layer_infos() const;
    void set_layer_visible(std::string_view layer_id, bool visible);
    void remove_layer(std::string_view layer_id);

    // The marker under `context_pos` for the remove entry, and whether "ops" or "range" exists.
    std::pair<std::optional<MarkerHit>, bool> context_hit(const ScreenRect& rect) const;
    // Carries out a clicked menu entry at `pos`.
    MenuEffect apply_menu_entry(const MenuEntry& entry, tiles::LatLon pos,
                                const std::optional<MarkerHit>& hit);
    // The end of a pick mode with a click aimed at `aim` from `anchor`.
    void complete_pick(PickMode mode, tiles::LatLon anchor, const PickAim& aim);

    // --- Trails and terrain ---
    void record_track(std::uint8_t feed, double lat, double lon);
    // Empties the trails and forgets the fly-to target.
    void clear_track();
    std::vector<tiles::LatLon> track_points() const;
    std::optional<float> elevation_at(double lat, double lon);

    const MapWidgetConfig& config() const { return config_; }

private:
    const timebase::Clock& clock() const;
    std::string tile_url(const tiles::TileCoord& tile) const;
    std::shared_ptr<MapTexture> texture_for(const tiles::TileCoord& tile);
    void paint_tiles(Painter& p, const ScreenRect& rect);
    void request_redraw_after(std::chrono::milliseconds delay) const;

    MapWidgetConfig config_;
    std::size_t uploads_left_ = texture_uploads_per_frame; // of the frame being painted
    bool uploads_deferred_ = false;                        // some tile waits for the next frame
};

} // namespace map
