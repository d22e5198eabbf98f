/*
 * Holds the arithmetic of the map view: conversion between positions and screen points, distances
 * and bearings, zoom and pan steps, and the texts built from them. tile_xy is the base, a Web
 * Mercator projection in tile units, and both screen conversions work relative to the view centre
 * through it. The functions keep no state; zoom, centre and pinch progress come in as arguments
 * and the new values go back to the caller.
 */
#include "ui/map/map_view.hpp"

#include "geo/coords.hpp"
#include "ui/map/markers.hpp"
#include "ui/widgets/coord_edit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace map {
namespace {

// Twice the mean Earth radius of 6371 km, as the haversine formula multiplies by the diameter.
constexpr double earth_diameter_m = 12742000.0;

double tiles_per_axis(std::uint8_t zoom) {
    return std::ldexp(1.0, zoom);
}

} // namespace

std::uint8_t zoom_ceiling(tiles::MapKind kind) {
    return kind == tiles::MapKind::Terrain ? max_terrain_zoom : max_zoom;
}

// x grows eastwards from longitude -180 and y southwards from about 85.05 degrees north. At zoom
// 1, (0, 0) maps to (1, 1), the middle of a 2 x 2 grid. Nothing is clamped, so latitudes nearer
// the poles give rows outside the grid.
TileXY tile_xy(double lat, double lon, std::uint8_t zoom) {
    const double n = tiles_per_axis(zoom);
    const double x = (lon + 180.0) / 360.0 * n;
    const double y = (1.0 - std::asinh(std::tan(lat * deg_to_rad)) / std::numbers::pi) / 2.0 * n;
    return {x, y};
}

// Mercator stretches the map away from the equator, so at latitude 60 a pixel covers half the
// ground it covers at the equator.
double metres_per_pixel(double center_lat, std::uint8_t zoom) {
    return std::cos(center_lat * deg_to_rad) * tiles::earth_circumference_m /
           (tiles_per_axis(zoom) * tile_px);
}

ImVec2 lat_lon_to_screen(std::uint8_t zoom, double lat, double lon, double center_lat,
                         double center_lon, ImVec2 screen_center) {
    const TileXY p = tile_xy(lat, lon, zoom);
    const TileXY c = tile_xy(center_lat, center_lon, zoom);
    // The cap keeps the shift inside a signed 64-bit integer.
    const std::int64_t n = std::int64_t{1} << std::min<std::uint8_t>(zoom, 62);
    std::int64_t dc =
        static_cast<std::int64_t>(std::floor(p.x)) - static_cast<std::int64_t>(std::floor(c.x));
    // Takes the shorter way round the globe. At zoom 3 there are 8 columns; with the centre in
    // column 7 and the point in column 0, dc is -7 and becomes 1, just right of the centre.
    if (dc > n / 2) {
        dc -= n;
    } else if (dc < -(n / 2)) {
        dc += n;
    }
    // Rows are not wrapped, since the map does not continue across the poles.
    const std::int64_t dr =
        static_cast<std::int64_t>(std::floor(p.y)) - static_cast<std::int64_t>(std::floor(c.y));
    const auto frac = [](double v) { return static_cast<float>(v - std::trunc(v)); };
    const float x =
        screen_center.x + tile_px * static_cast<float>(dc) + tile_px * (frac(p.x) - frac(c.x));
    const float y =
        screen_center.y + tile_px * static_cast<float>(dr) + tile_px * (frac(p.y) - frac(c.y));
    return {x, y};
}

tiles::LatLon screen_to_lat_lon(std::uint8_t zoom, double center_lat, double center_lon,
                                ImVec2 screen_center, ImVec2 pos) {
    const double n = tiles_per_axis(zoom);
    const TileXY c = tile_xy(center_lat, center_lon, zoom);
    const double tx = c.x + static_cast<double>(pos.x - screen_center.x) / tile_px;
    const double ty = c.y + static_cast<double>(pos.y - screen_center.y) / tile_px;
    const double lon = tx / n * 360.0 - 180.0;
    // Inverts the y formula of tile_xy. The longitude above is not wrapped, so a point past the
    // map's edge can lie beyond 180 degrees.
    const double lat = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * ty / n))) * rad_to_deg;
    return {lat, lon};
}

tiles::Bounds view_bounds_of(const Projection& projection, ImVec2 min, ImVec2 max) {
    const tiles::LatLon a = projection.to_geo(min);
    const tiles::LatLon b = projection.to_geo(max);
    // Screen y runs south, so the top corner has the larger latitude; sorting each axis makes the
    // corner order irrelevant.
    return {std::min(a.lat, b.lat), std::max(a.lat, b.lat), std::min(a.lon, b.lon),
            std::max(a.lon, b.lon)};
}

// Haversine distance on a sphere, and the initial bearing from the first point to the second.
BearingDist bearing_dist(double lat1, double lon1, double lat2, double lon2) {
    const double phi1 = lat1 * deg_to_rad;
    const double phi2 = lat2 * deg_to_rad;
    const double dphi = (lat2 - lat1) * deg_to_rad;
    const double dlambda = (lon2 - lon1) * deg_to_rad;
    const double s_phi = std::sin(dphi / 2.0);
    const double s_lambda = std::sin(dlambda / 2.0);
    // Rounding could push the value just above 1 for opposite points, and asin would then return
    // NaN.
    const double h =
        std::clamp(s_phi * s_phi + std::cos(phi1) * std::cos(phi2) * s_lambda * s_lambda, 0.0, 1.0);
    const double distance = earth_diameter_m * std::asin(std::sqrt(h));
    const double y = std::sin(dlambda) * std::cos(phi2);
    const double x =
        std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dlambda);
    // atan2 gives -180 to 180; the added turn maps -90 to 270.
    const double bearing =
        std::fmod(std::fmod(std::atan2(y, x) * rad_to_deg, 360.0) + 360.0, 360.0);
    return {distance, static_cast<float>(bearing)};
}

std::string format_distance(double metres) {
    if (metres < 1000.0) return fmt::format("{:.0f} m", metres);
    return fmt::format("{:.2f} km", metres / 1000.0);
}

// fmod keeps the sign of its input, so -90 stays -90 until a turn is added and gives 270.
float reduce_bearing(float degrees) {
    float r = std::fmod(degrees, 360.0f);
    if (r < 0.0f) r += 360.0f;
    // A tiny negative remainder rounds up to exactly 360 when 360 is added.
    return r >= 360.0f ? 0.0f : r;
}

double reduce_bearing(double degrees) {
    double r = std::fmod(degrees, 360.0);
    if (r < 0.0) r += 360.0;
    return r >= 360.0 ? 0.0 : r;
}

// One level per call, however large the wheel delta.
std::uint8_t wheel_zoom(std::uint8_t zoom, float wheel_delta, std::uint8_t ceiling) {
    if (wheel_delta > 0.0f && zoom < ceiling) return static_cast<std::uint8_t>(zoom + 1);
    if (wheel_delta < 0.0f && zoom > 0) return static_cast<std::uint8_t>(zoom - 1);
    return zoom;
}

KeyZoom key_zoom(std::uint8_t zoom, bool plus, bool minus, std::uint8_t ceiling,
                 timebase::SteadyTime last_key_zoom, timebase::SteadyTime now) {
    KeyZoom out{zoom, false};
    // Limits how fast a held key zooms. Below, stamped is set for a pressed key even when the zoom
    // is already at its limit.
    if (now - last_key_zoom < key_zoom_interval) return out;
    if (plus) {
        if (out.zoom < ceiling) ++out.zoom;
        out.stamped = true;
    }
    if (minus) {
        if (out.zoom > 0) --out.zoom;
        out.stamped = true;
    }
    return out;
}

PinchZoom pinch_zoom(std::uint8_t zoom, float accum, std::optional<float> factor,
                     std::uint8_t ceiling) {
    if (!factor) return {zoom, 1.0f};
    // Factors multiply up over calls: 1.1 and then 1.2 make 1.32. A zoom step, or a call without a
    // factor, starts again from 1.
    const float next = accum * *factor;
    if (next > pinch_in_threshold && zoom < ceiling)
        return {static_cast<std::uint8_t>(zoom + 1), 1.0f};
    if (next < pinch_out_threshold && zoom > 0) return {static_cast<std::uint8_t>(zoom - 1), 1.0f};
    return {zoom, next};
}

tiles::LatLon drag_pan(double center_lat, double center_lon, std::uint8_t zoom, float dx,
                       float dy) {
    const double m = metres_per_pixel(center_lat, zoom);
    // The centre moves against the drag so the map follows the pointer: right moves it west, down
    // moves it north. The cosine cancels the one inside m, so a pixel is the same longitude step
    // at every latitude.
    double lon = center_lon - m * dx / (metres_per_degree * std::cos(center_lat * deg_to_rad));
    double lat = center_lat + m * dy / metres_per_degree;
    lat = std::clamp(lat, -max_pan_lat, max_pan_lat);
    // Corrects by a single turn, 180.5 to -179.5, which is enough for a drag shorter than one
    // turn.
    if (lon > 180.0) {
        lon -= 360.0;
    } else if (lon < -180.0) {
        lon += 360.0;
    }
    return {lat, lon};
}

std::string readout_text(const ReadoutInputs& in) {
    std::string out = fmt::format("{:.6f}, {:.6f}", in.lat, in.lon);
    if (in.elevation_m) out += fmt::format("  {:.0f} m", *in.elevation_m);
    if (in.home) out += "  " + range_row("H", in.home->lat, in.home->lon, in.lat, in.lon);
    if (in.feed0) out += "  " + range_row("V", in.feed0->lat, in.feed0->lon, in.lat, in.lon);
    if (in.show_mgrs) {
        // A grid reference that cannot be computed is left out, and the rest of the line stays.
        if (const auto mgrs = coords::latlon_to_mgrs(in.lat, in.lon)) out += "  MGRS: " + *mgrs;
    }
    if (in.show_ucs) {
        if (const auto ucs = coords::wgs_to_ucs2000(in.lat, in.lon)) {
            out += fmt::format("  x: {} y: {}", widgets::format_ucs_axis(ucs->x),
                               widgets::format_ucs_axis(ucs->y));
        }
    }
    return out;
}

std::optional<PickAim> pick_aim(ImVec2 anchor, ImVec2 pointer, double center_lat,
                                std::uint8_t zoom) {
    const float dx = pointer.x - anchor.x;
    const float dy = pointer.y - anchor.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // Written as a negated comparison so that a NaN length is rejected too. Very short aims have
    // no dependable direction.
    if (!(length > pick_min_distance_px)) return std::nullopt;
    // Swapping the arguments and negating dy measures clockwise from screen up: a pointer straight
    // to the right gives 90.
    const float bearing = reduce_bearing(std::atan2(dx, -dy) * static_cast<float>(rad_to_deg));
    // The ground length uses the scale at the view centre's latitude, not at the anchor's.
    return PickAim{bearing, length, length * metres_per_pixel(center_lat, zoom)};
}

std::string pick_label(const PickAim& aim) {
    return fmt::format("{:.0f}° · {}", aim.bearing_deg, format_distance(aim.ground_m));
}

std::string_view pick_banner(PickMode mode) {
    return mode == PickMode::Arrow ? "click to set arrow direction · Esc cancels"
                                   : "click to aim tracker sector · Esc cancels";
}

} // namespace map
