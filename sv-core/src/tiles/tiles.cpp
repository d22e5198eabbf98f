/*
 * Turns longitudes and latitudes into tile numbers, and tile keys into cache paths, addresses and
 * displayed pictures. A region's bounds go through mercator_u and mercator_v, are scaled by 2^zoom
 * and become one ZoomSpan per zoom. region_tile_count sums those spans and region_tiles expands
 * them, so the count and the queue come from the same numbers. Spans keep raw columns and rows;
 * wrapping and holding happen on expansion.
 */
#include "tiles/tiles.hpp"

#include "geo/dem.hpp"
#include "util/user_dirs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tiles {
namespace {

constexpr double deg_to_rad = std::numbers::pi / 180.0;
constexpr double rad_to_deg = 180.0 / std::numbers::pi;

constexpr std::uint8_t region_min_zoom = 2;
constexpr std::uint8_t terrain_region_min_zoom = 12;
constexpr std::uint8_t terrain_region_max_zoom = 15;

// Tile numbers from tile-space coordinates: negative becomes 0, past the 32-bit range saturates.
std::uint32_t to_tile_index(double t) {
    const double f = std::floor(t);
    // NaN fails the comparison, so the negated test sends it to 0 along with negatives. Both range
    // checks must precede the cast, because converting an out-of-range double to an integer is
    // undefined.
    if (!(f > 0.0)) return 0;
    if (f >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(f);
}

// Appends one span per zoom; a max_zoom below 2 appends none. v grows southwards, so the northern
// latitude gives the low row. Longitudes 0 to 90 at zoom 2 have u 0.5 and 0.75, times n = 4, hence
// columns 2 to 3.
void add_spans(std::vector<ZoomSpan>& out, const Bounds& b, std::uint8_t max_zoom, MapKind kind) {
    const std::uint8_t top = std::min(max_zoom, max_tile_zoom);
    for (unsigned z = region_min_zoom; z <= top; ++z) {
        const double n = std::ldexp(1.0, static_cast<int>(z));
        const std::uint32_t c1 = to_tile_index(mercator_u(b.lon_min) * n);
        const std::uint32_t c2 = to_tile_index(mercator_u(b.lon_max) * n);
        const std::uint32_t r1 = to_tile_index(mercator_v(b.lat_max) * n);
        const std::uint32_t r2 = to_tile_index(mercator_v(b.lat_min) * n);
        // Sorting the ends keeps lo at or below hi even for swapped bounds, which ZoomSpan::count
        // needs because it subtracts unsigned numbers. Longitude 190 gives column 4 at zoom 2 and
        // stays unwrapped here.
        out.push_back(ZoomSpan{kind, static_cast<std::uint8_t>(z), std::min(c1, c2),
                               std::max(c1, c2), std::min(r1, r2), std::max(r1, r2)});
    }
}

} // namespace

std::string_view kind_word(MapKind kind) {
    switch (kind) {
    case MapKind::Hybrid:
        return "hyb";
    case MapKind::Satellite:
        return "sat";
    case MapKind::Map:
        return "map";
    case MapKind::Terrain:
        return "ter";
    }
    return "hyb";
}

std::optional<MapKind> kind_from_word(std::string_view word) {
    for (MapKind k : all_map_kinds)
        if (kind_word(k) == word) return k;
    return std::nullopt;
}

std::string_view kind_name(MapKind kind) {
    switch (kind) {
    case MapKind::Hybrid:
        return "Hybrid";
    case MapKind::Satellite:
        return "Satellite";
    case MapKind::Map:
        return "Map";
    case MapKind::Terrain:
        return "Terrain";
    }
    return "Hybrid";
}

std::optional<MapKind> kind_from_name(std::string_view name) {
    for (MapKind k : all_map_kinds)
        if (kind_name(k) == name) return k;
    return std::nullopt;
}

std::optional<MapKind> kind_from_byte(std::uint8_t value) {
    // Relies on Terrain being the highest enumerator; a kind added after it would be refused until
    // this bound moves.
    if (value > static_cast<std::uint8_t>(MapKind::Terrain)) return std::nullopt;
    return static_cast<MapKind>(value);
}

std::string kind_cache_dir(MapKind kind) {
    if (kind == MapKind::Terrain) return "terrarium";
    return fmt::format("google_{}", kind_word(kind));
}

char layer_letter(MapKind kind) {
    // Terrain would come out as 103, 'g', but tile_upstream_url branches off for Terrain before it
    // asks for a letter.
    return static_cast<char>(121 - 6 * static_cast<int>(kind));
}

std::string debug_string(const TileCoord& t) {
    return fmt::format("TileCoord {{ x: {}, y: {}, zoom: {}, kind: {} }}", t.x, t.y, t.zoom,
                       kind_name(t.kind));
}

double clamp_mercator_lat(double lat) {
    return std::clamp(lat, -max_mercator_lat, max_mercator_lat);
}

double mercator_u(double lon) {
    return (lon + 180.0) / 360.0;
}

double mercator_v(double lat) {
    const double phi = clamp_mercator_lat(lat) * deg_to_rad;
    // The equator gives 0.5. At the latitude limit asinh(tan(phi)) is about pi in size, which
    // brings v to the edges 0 and 1.
    return (1.0 - std::asinh(std::tan(phi)) / std::numbers::pi) / 2.0;
}

double tile_row_center_lat(std::uint32_t y, std::uint8_t zoom) {
    const double n = std::ldexp(1.0, zoom);
    // Inverse of mercator_v at y + 0.5: row 0 of zoom 1 gives 1 - 2 × 0.5 / 2 = 0.5, and
    // atan(sinh(pi / 2)) is about 66.5 degrees.
    return std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * (y + 0.5) / n))) * rad_to_deg;
}

float tile_pixel_size_m(std::uint32_t y, std::uint8_t zoom) {
    const double lat = tile_row_center_lat(y, zoom) * deg_to_rad;
    // The circumference shrinks with cos(lat) and is shared among 2^zoom × 256 pixels: about
    // 156543 m per pixel at zoom 0.
    return static_cast<float>(std::cos(lat) * earth_circumference_m /
                              (std::ldexp(1.0, zoom) * tile_size_px));
}

TileEndpoints TileEndpoints::upstream() {
    return TileEndpoints{{"https://mt0.google.com", "https://mt1.google.com",
                          "https://mt2.google.com", "https://mt3.google.com"},
                         "https://s3.amazonaws.com"};
}

TileEndpoints TileEndpoints::all_at(const std::string& base) {
    return TileEndpoints{{base, base, base, base}, base};
}

std::filesystem::path tile_cache_path(const TileCoord& t, const std::filesystem::path& cache_root) {
    // Row folder before the column file: the layout the cache has always had on disk.
    return cache_root / "skarnvelde" / "tiles" / kind_cache_dir(t.kind) /
           fmt::format("{}", t.zoom) / fmt::format("{}", t.y) / fmt::format("{}.jpg", t.x);
}

std::filesystem::path tile_cache_path(const TileCoord& tile) {
    return tile_cache_path(tile, user_dirs::cache_dir());
}

std::filesystem::path tile_disk_path(MapKind kind, std::uint8_t zoom, std::uint32_t x,
                                     std::uint32_t y) {
    return tile_cache_path(TileCoord{x, y, zoom, kind});
}

std::string tile_upstream_url(MapKind kind, std::uint8_t zoom, std::uint32_t x, std::uint32_t y,
                              const TileEndpoints& endpoints) {
    if (kind == MapKind::Terrain)
        return fmt::format("{}/elevation-tiles-prod/terrarium/{}/{}/{}.png",
                           endpoints.elevation_host, zoom, x, y);
    // The host follows from the coordinates alone, so a tile keeps the same address on repeated
    // requests; x = 5, y = 6 gives 11 mod 4 = 3.
    const std::size_t sub_host = (std::uint64_t(x) + y) % 4;
    return fmt::format("{}/vt/lyrs={}&x={}&y={}&z={}", endpoints.raster_hosts[sub_host],
                       layer_letter(kind), x, y, zoom);
}

std::string tile_upstream_url(MapKind kind, std::uint8_t zoom, std::uint32_t x, std::uint32_t y) {
    static const TileEndpoints upstream = TileEndpoints::upstream();
    return tile_upstream_url(kind, zoom, x, y, upstream);
}

std::string tile_upstream_url(const TileCoord& t, const TileEndpoints& endpoints) {
    return tile_upstream_url(t.kind, t.zoom, t.x, t.y, endpoints);
}

std::string tile_route_url(std::string_view base, const TileCoord& t) {
    return fmt::format("{}/tiles/{}/{}/{}/{}", base, kind_word(t.kind), t.zoom, t.x, t.y);
}

image::RgbaImage display_tile_image(const TileCoord& tile, const image::RgbaImage& decoded) {
    if (tile.kind != MapKind::Terrain) return decoded;
    image::RgbaImage out;
    out.w = decoded.w;
    out.h = decoded.h;
    out.pixels = dem::render_tile(decoded.pixels, decoded.w, decoded.h,
                                  tile_pixel_size_m(tile.y, tile.zoom));
    // An empty rendering becomes a default picture, so the decoded size is not returned without
    // pixels.
    if (out.pixels.empty()) return image::RgbaImage{};
    return out;
}

std::vector<ZoomSpan> region_spans(const Bounds& b, std::uint8_t max_zoom, MapKind kind) {
    std::vector<ZoomSpan> out;
    if (!std::isfinite(b.lat_min) || !std::isfinite(b.lat_max) || !std::isfinite(b.lon_min) ||
        !std::isfinite(b.lon_max))
        return out;
    add_spans(out, b, max_zoom, kind);
    if (kind != MapKind::Terrain)
        add_spans(out, b, std::clamp(max_zoom, terrain_region_min_zoom, terrain_region_max_zoom),
                  MapKind::Terrain);
    return out;
}

std::uint64_t region_tile_count(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind) {
    std::uint64_t total = 0;
    for (const ZoomSpan& s : region_spans(bounds, max_zoom, kind))
        total += s.count();
    return total;
}

std::vector<TileCoord> region_tiles(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind) {
    const auto spans = region_spans(bounds, max_zoom, kind);
    std::vector<TileCoord> out;
    std::uint64_t total = 0;
    for (const ZoomSpan& s : spans)
        total += s.count();
    out.reserve(static_cast<std::size_t>(total));
    for (const ZoomSpan& s : spans) {
        // add_spans caps the zoom at 30, so the shift fits 32 bits. n is a power of two, which
        // makes the mask below a modulo: column 4 at zoom 2 becomes 4 & 3 = 0.
        const std::uint32_t n = std::uint32_t{1} << s.zoom;
        // The counters are 64-bit because a saturated upper end of 2^32 - 1 would make a 32-bit
        // counter wrap and loop forever.
        for (std::uint64_t row = s.row_lo; row <= s.row_hi; ++row)
            for (std::uint64_t col = s.col_lo; col <= s.col_hi; ++col)
                out.push_back(TileCoord{static_cast<std::uint32_t>(col) & (n - 1),
                                        std::min(static_cast<std::uint32_t>(row), n - 1), s.zoom,
                                        s.kind});
    }
    return out;
}

} // namespace tiles
