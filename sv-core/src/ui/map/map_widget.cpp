// The map widget's state, its marker and layer operations, trails, terrain and painting.
// The per-frame input and ImGui parts of `show` are in map_widget_show.cpp.
#include "ui/map/map_widget.hpp"

#include "ui/map/overlay_draw.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace map {
namespace {

// The reference is to the clock itself, not to the config, so it stays valid after the config is
// moved. A clock passed in the config must therefore outlive the widget.
const timebase::Clock& clock_of(const MapWidgetConfig& config) {
    return config.clock != nullptr ? *config.clock : timebase::system();
}

// Copies what it needs and leaves `config` whole, because the constructor still moves that same
// object into `config_` afterwards.
tiles::DemStore::Config dem_config(const MapWidgetConfig& config) {
    tiles::DemStore::Config c;
    c.fetcher = config.fetcher;
    c.endpoints = config.endpoints;
    c.cache_root = config.cache_root;
    c.request_redraw = config.request_redraw;
    c.clock = &clock_of(config);
    return c;
}

// Starting the key-zoom stamp a full second back, well over the 200 ms interval, lets the first
// zoom key act at once. The guard keeps the stamp from falling before the clock's epoch.
timebase::SteadyTime long_ago(const timebase::Clock& clock) {
    const auto now = clock.steady();
    // A second before now, unless the clock is that close to its own start.
    return now.time_since_epoch() >= std::chrono::seconds(1) ? now - std::chrono::seconds(1) : now;
}

} // namespace

// Members are initialised in the order of their declaration in the class, where `config_` comes
// after every member that reads `config` here. If `config_` were declared earlier, `dem_config`
// would copy its fetcher and callbacks from a moved-from object.
MapWidget::MapWidget(std::uint8_t zoom_level, double lat, double lon, MapWidgetConfig config)
    : last_key_zoom(long_ago(clock_of(config))), tile_store(std::make_shared<tiles::TileStore>()),
      dem(dem_config(config)), pending_tiles(std::make_shared<tiles::TileRequests>(
                                   clock_of(config), tiles::max_tiles_in_flight)),
      tile_health(std::make_shared<tiles::TileServerHealth>(clock_of(config))), center_lat(lat),
      center_lon(lon), zoom(std::min(zoom_level, max_zoom)), config_(std::move(config)) {}

const timebase::Clock& MapWidget::clock() const {
    return clock_of(config_);
}

// With only the plain callback set, the frame is asked for at once and the delay is dropped. With
// neither set, nothing happens.
void MapWidget::request_redraw_after(std::chrono::milliseconds delay) const {
    if (config_.request_redraw_after) {
        config_.request_redraw_after(delay);
    } else if (config_.request_redraw) {
        config_.request_redraw();
    }
}

// --- Markers and layers
// ----------------------------------------------------------------------------

void MapWidget::set_overlay_store(overlay_api::OverlayStore store) {
    overlay_store = std::move(store);
}

void MapWidget::ops_add_flag(double lat, double lon) {
    if (overlay_store) add_flag(*overlay_store, lat, lon);
}

void MapWidget::ops_add_arrow(double lat, double lon, float bearing_deg,
                              std::optional<double> length_m) {
    if (overlay_store) add_arrow(*overlay_store, lat, lon, bearing_deg, length_m);
}

void MapWidget::ops_add_range(double lat, double lon) {
    if (overlay_store) add_range(*overlay_store, lat, lon);
}

void MapWidget::ops_push(overlay_api::Item item) {
    if (overlay_store)
        overlay_api::layer_add(*overlay_store, overlay_api::ops_layer_id, std::move(item));
}

void MapWidget::restore_ops_markers(std::vector<overlay_api::Item> items) {
    for (overlay_api::Item& item : items)
        ops_push(std::move(item));
}

// Range items go to their own layer and so cannot pass through `ops_push`, which means the store
// has to be checked here.
void MapWidget::restore_range_markers(std::vector<overlay_api::Item> items) {
    if (!overlay_store) return;
    for (overlay_api::Item& item : items)
        overlay_api::layer_add(*overlay_store, overlay_api::range_layer_id, std::move(item));
}

std::vector<overlay_api::OverlayLayerInfo> MapWidget::overlay_layer_infos() const {
    if (!overlay_store) return {};
    return sorted_layer_infos(*overlay_store, hidden_layers);
}

// Only hidden ids are kept, so a layer not listed counts as visible. The list belongs to the
// widget, not the store, so visibility can be set before a store is attached.
void MapWidget::set_layer_visible(std::string_view layer_id, bool visible) {
    if (visible) {
        if (const auto it = hidden_layers.find(layer_id); it != hidden_layers.end())
            hidden_layers.erase(it);
    } else {
        hidden_layers.emplace(layer_id);
    }
}

// The hidden mark is dropped along with the contents; otherwise a layer added later under the same
// id would start out invisible.
void MapWidget::remove_layer(std::string_view layer_id) {
    if (overlay_store) overlay_api::layer_clear(*overlay_store, layer_id);
    if (const auto it = hidden_layers.find(layer_id); it != hidden_layers.end())
        hidden_layers.erase(it);
}

// The layers are only reachable inside the callback, so the result is returned by value.
// `context_pos` is geographic and is projected with the current view, so the test still lands on
// the same place if the map moved after the menu opened. Without a `context_pos` there is no hit,
// but the second value is still worked out.
std::pair<std::optional<MarkerHit>, bool> MapWidget::context_hit(const ScreenRect& rect) const {
    if (!overlay_store) return {std::nullopt, false};
    const Projection view = projection(rect);
    return overlay_store->with_layers([&](const overlay_api::LayerMap& layers) {
        std::optional<MarkerHit> hit;
        if (context_pos)
            hit = marker_hit_test(layers, view, view.to_screen(context_pos->lat, context_pos->lon));
        return std::pair{std::move(hit), marker_layers_exist(layers)};
    });
}

// An entry ends in one of three ways: an action handed back for the application, text for the
// clipboard, or a change made here to the dialog, a pick anchor or the store. In the last case the
// returned effect stays empty.
MenuEffect MapWidget::apply_menu_entry(const MenuEntry& entry, tiles::LatLon pos,
                                       const std::optional<MarkerHit>& hit) {
    MenuEffect effect;
    const auto act = [&](MapAction::Kind kind) {
        effect.action = MapAction{kind, pos.lat, pos.lon};
    };
    switch (entry.command) {
    case MenuCommand::FlyTo:
        act(MapAction::Kind::FlyTo);
        break;
    case MenuCommand::CopyCoordinates:
    case MenuCommand::CopyMgrs:
    case MenuCommand::CopyUcs:
    case MenuCommand::CopyMapsUrl:
        effect.clipboard = entry.copy_text;
        break;
    case MenuCommand::SetHome:
        act(MapAction::Kind::SetHome);
        break;
    case MenuCommand::SetOrigin:
        act(MapAction::Kind::SetOrigin);
        break;
    case MenuCommand::EstimatePosition:
        act(MapAction::Kind::EstimatePosition);
        break;
    case MenuCommand::AddTextLabel:
        ops_edit = label_dialog(pos.lat, pos.lon);
        break;
    case MenuCommand::AddFlag:
        ops_add_flag(pos.lat, pos.lon);
        break;
    case MenuCommand::AddRange:
        ops_add_range(pos.lat, pos.lon);
        break;
    case MenuCommand::ArrowPick:
        // Setting the anchor starts the pick mode; nothing is added until `complete_pick` runs
        // with the aim and clears it.
        pick_arrow = pos;
        break;
    case MenuCommand::ArrowDialog:
        ops_edit = arrow_dialog(pos.lat, pos.lon);
        break;
    case MenuCommand::SectorPick:
        pick_sector = pos;
        break;
    case MenuCommand::SectorDialog:
        ops_edit = sector_dialog(pos.lat, pos.lon);
        break;
    case MenuCommand::RemoveMarker:
        // `hit` is the marker found by `context_hit`; without one the entry does nothing.
        if (overlay_store && hit) remove_marker(*overlay_store, hit->id);
        break;
    case MenuCommand::ManageMarkers:
        // This action concerns no particular place, so `pos` is not passed on.
        effect.action = MapAction{MapAction::Kind::ManageMarkers, 0.0, 0.0};
        break;
    case MenuCommand::ClearMarkers:
        if (overlay_store) clear_markers(*overlay_store);
        break;
    }
    return effect;
}

// An arrow is added straight away, while a sector only opens its dialog, filled in from the aim.
// For a bearing of 92.6 and 1530 m on the ground, the dialog gets "93" and "1.5", the distance
// being turned into kilometres. Each branch clears only its own anchor, which ends that mode.
void MapWidget::complete_pick(PickMode mode, tiles::LatLon anchor, const PickAim& aim) {
    if (mode == PickMode::Arrow) {
        ops_add_arrow(anchor.lat, anchor.lon, aim.bearing_deg, aim.ground_m);
        pick_arrow.reset();
    } else {
        ops_edit = sector_dialog(anchor.lat, anchor.lon, fmt::format("{:.0f}", aim.bearing_deg),
                                 "30", fmt::format("{:.1f}", aim.ground_m / 1000.0));
        pick_sector.reset();
    }
}

// --- Trails and terrain
// ----------------------------------------------------------------------------

void MapWidget::record_track(std::uint8_t feed, double lat, double lon) {
    // A feed number past the end of `tracks` is ignored.
    if (feed < tracks.size()) tiles::record_point(tracks[feed], lat, lon, clock().steady());
}

void MapWidget::clear_track() {
    for (tiles::Track& t : tracks) {
        t.points.clear();
        t.last.reset();
    }
    fly_target.reset();
}

// Returns a copy of the first feed's trail only; the other feeds are left out.
std::vector<tiles::LatLon> MapWidget::track_points() const {
    return {tracks[0].points.begin(), tracks[0].points.end()};
}

std::optional<float> MapWidget::elevation_at(double lat, double lon) {
    return dem.elevation_at(lat, lon);
}

// --- Painting
// --------------------------------------------------------------------------------------

std::string MapWidget::tile_url(const tiles::TileCoord& tile) const {
    // A set `tile_base_url` wins over the configured endpoints.
    if (tile_base_url) return tiles::tile_route_url(*tile_base_url, tile);
    return tiles::tile_upstream_url(tile, config_.endpoints);
}

// Tries the ready textures, then the pictures in memory, then the disk cache, and last a request.
// A null result means the tile has no texture this frame and the caller draws a placeholder.
std::shared_ptr<MapTexture> MapWidget::texture_for(const tiles::TileCoord& tile) {
    if (std::shared_ptr<MapTexture>* ready = textures.get(tile)) return *ready;
    // Checked after the texture lookup, so tiles that are already textures cost nothing. Once the
    // budget is spent, a tile is neither read nor requested this frame; the flag makes
    // `paint_tiles` ask for another one.
    if (uploads_left_ == 0) {
        uploads_deferred_ = true;
        return nullptr;
    }
    bool have_picture = false;
    bool uploaded = false;
    std::size_t bytes = 0;
    std::shared_ptr<MapTexture> made;
    // Fetcher threads use the same store, so the picture is looked up, loaded and stored under one
    // lock.
    tile_store->with_lock([&](auto& cache) {
        tiles::TilePicture picture;
        if (tiles::TilePicture* cached = cache.get(tile)) picture = *cached;
        // Reads the disk here only when no `read_cache` is configured; otherwise the read is
        // handed over further down.
        if (!picture && !config_.read_cache) {
            if (auto loaded = tiles::load_cached_tile(tile, config_.cache_root)) {
                picture = std::make_shared<const image::RgbaImage>(std::move(*loaded));
                cache.put(tile, picture, tiles::picture_bytes(picture));
                uploaded = true;
            }
        }
        if (!picture) return;
        have_picture = true;
        bytes = tiles::picture_bytes(picture);
        if (config_.texture_factory) {
            made = config_.texture_factory->create(*picture, texture_name(tile));
            uploaded = true;
        }
    });
    // A tile that was both read from disk and made into a texture still uses one slot. The early
    // return at zero keeps this unsigned count from wrapping.
    if (uploaded) --uploads_left_;
    if (made) {
        textures.put(tile, made, bytes);
        return made;
    }
    // The picture is there but no texture came of it, for instance without a factory. Returning
    // here avoids requesting a tile that is already held.
    if (have_picture) return nullptr;
    const tiles::TileFetchContext context{tile_store, pending_tiles, config_.request_redraw,
                                          config_.cache_root, tile_health};
    // This branch also runs without a fetcher, so tiles on disk can still appear offline; the
    // other branch dereferences the fetcher and has to check it first.
    if (config_.read_cache) {
        tiles::read_or_request_tile(context, config_.read_cache, config_.fetcher, tile,
                                    tile_url(tile));
    } else if (config_.fetcher) {
        tiles::request_tile(context, *config_.fetcher, tile, tile_url(tile));
    }
    return nullptr;
}

// The budget starts afresh each frame. With 12 pictures in memory and no textures yet, the first
// frame makes 4 and defers 8, the second makes 4 more, and the third makes the last 4 and asks for
// no further frame.
void MapWidget::paint_tiles(Painter& p, const ScreenRect& rect) {
    uploads_left_ = texture_uploads_per_frame;
    uploads_deferred_ = false;
    for (const TileSlot& slot : tile_slots(rect, center_lat, center_lon, zoom, kind)) {
        const ImVec2 max(slot.min.x + tile_px, slot.min.y + tile_px);
        if (const auto texture = texture_for(slot.key)) {
            p.image(texture->id(), slot.min, max);
        } else {
            draw_tile_placeholder(p, slot.min, pending_tiles->is_pending(slot.key));
        }
    }
    // Asked once after the loop, however many tiles were deferred.
    if (uploads_deferred_ && config_.request_redraw) config_.request_redraw();
}

// The order of the calls is the stacking order, each drawing over the ones before: background,
// tiles, trails, overlay layers, markers, then the labels and panels. One projection is shared
// throughout, so everything lines up with the same centre and zoom.
void MapWidget::paint(Painter& p, const ScreenRect& rect, const FeedPosition& feed0,
                      const FeedPosition* feed1, const FeedPosition* feed2, const MapHome& home,
                      const TelemetryData* telemetry) {
    const Projection view = projection(rect);
    p.rect_filled(rect.min, rect.max, background_colour, 0.0f);
    paint_tiles(p, rect);
    draw_trails(p, rect, view, tracks, show_feed);
    if (overlay_store) {
        // Time comes from the store's own `now()`, not the widget's clock. Home and feed 0 stay
        // empty unless valid, so the layers never receive a position that is not known.
        OverlayView overlay{rect, view, std::nullopt, std::nullopt, overlay_store->now()};
        if (home.valid) overlay.home = tiles::LatLon{home.lat, home.lon};
        if (feed0.valid) overlay.feed0 = tiles::LatLon{feed0.lat, feed0.lon};
        const bool animating = overlay_store->with_layers([&](const overlay_api::LayerMap& layers) {
            return draw_overlay_layers(p, layers, hidden_layers, overlay);
        });
        // Another frame is requested only while something animates, so a still overlay does not
        // keep the frame loop busy.
        if (animating) request_redraw_after(pulse_redraw_delay);
    }
    draw_home(p, rect, view, home);
    draw_gps_markers(p, rect, view, feed1, feed2, {show_feed[1], show_feed[2]});
    draw_vehicle(p, rect, view, feed0, show_feed[0], show_heading_line);
    draw_fly_target(p, rect, view, fly_target);
    draw_zoom_label(p, rect, zoom);
    if (const auto notice = tile_health->notice()) draw_map_notice(p, rect, *notice);
    if (telemetry) draw_telemetry(p, rect, *telemetry, blink_on(clock().wall()));
    draw_scale_bar(p, rect, view.metres_per_px());
    // The wind direction is passed on only with a speed above zero; a direction of 270 with speed
    // 0 leaves `wind` empty.
    std::optional<float> wind;
    if (telemetry && telemetry->wind_speed > 0.0f) wind = telemetry->wind_dir_deg;
    draw_compass_rose(p, rect, feed0, wind, compass_lift);
}

} // namespace map
