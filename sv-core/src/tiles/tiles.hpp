#pragma once
// Tile addressing shared by the map painter, the elevation lookup, the track image, the offline
// download, the local web API's tile route and the browser client: tile keys, kind words, the
// disk cache layout, upstream addresses, Web Mercator helpers and the tiles of a region.
#include "image/image.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiles {

// Persisted by variant name; the numbers are part of the layer-letter rule below.
enum class MapKind : std::uint8_t { Hybrid = 0, Satellite = 1, Map = 2, Terrain = 3 };

inline constexpr std::array<MapKind, 4> all_map_kinds = {MapKind::Hybrid, MapKind::Satellite,
                                                         MapKind::Map, MapKind::Terrain};

// "hyb", "sat", "map", "ter": the kind in tile routes and browser tile addresses.
std::string_view kind_word(MapKind kind);
std::optional<MapKind> kind_from_word(std::string_view word);
// The variant name ("Hybrid", ...), as persisted and as the debug form shows it.
std::string_view kind_name(MapKind kind);
std::optional<MapKind> kind_from_name(std::string_view name);
std::optional<MapKind> kind_from_byte(std::uint8_t value);
// The folder of the kind in the disk cache: "google_" + word for raster kinds, "terrarium".
std::string kind_cache_dir(MapKind kind);
// The raster server's layer letter: the character 121 − 6 × kind (y, s, m).
char layer_letter(MapKind kind);

// The key of one tile in the Web Mercator scheme: 2^zoom tiles per axis, column 0 at longitude
// −180, row 0 at the north edge.
struct TileCoord {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint8_t zoom = 0;
    MapKind kind = MapKind::Hybrid;

    friend bool operator==(const TileCoord&, const TileCoord&) = default;
};

struct TileCoordHash {
    std::size_t operator()(const TileCoord& t) const noexcept {
        std::uint64_t v = (std::uint64_t(t.x) << 32) ^ t.y;
        v ^= (std::uint64_t(t.zoom) << 56) ^ (std::uint64_t(t.kind) << 48);
        v *= 0x9e3779b97f4a7c15ull;
        return static_cast<std::size_t>(v ^ (v >> 29));
    }
};

// "TileCoord { x: 3, y: 5, zoom: 4, kind: Map }": the form log lines use.
std::string debug_string(const TileCoord& tile);

struct LatLon {
    double lat = 0.0;
    double lon = 0.0;
    friend bool operator==(const LatLon&, const LatLon&) = default;
};

// A region as the map widget's view bounds hold it.
struct Bounds {
    double lat_min = 0.0;
    double lat_max = 0.0;
    double lon_min = 0.0;
    double lon_max = 0.0;
};

inline constexpr std::uint32_t tile_size_px = 256;
inline constexpr double earth_circumference_m = 40075016.686;
// Web Mercator's square world ends here; tan() grows without bound beyond it.
inline constexpr double max_mercator_lat = 85.05112878;
// 2^zoom must fit the 32-bit tile numbers.
inline constexpr std::uint8_t max_tile_zoom = 30;

// Latitude held to the Web Mercator square (NaN stays NaN).
double clamp_mercator_lat(double lat);
// Normalised Web Mercator coordinates: u = (lon + 180) / 360, v = 0 at the north edge and 1 at
// the south edge. v clamps the latitude first, so it stays within [0, 1].
double mercator_u(double lon);
double mercator_v(double lat);
// Latitude of the middle of tile row y and the ground size of one of its pixels.
double tile_row_center_lat(std::uint32_t y, std::uint8_t zoom);
float tile_pixel_size_m(std::uint32_t y, std::uint8_t zoom);

// Where tiles come from. Every base is scheme and host (and port), without a trailing slash, so
// tests point them at a loopback server.
struct TileEndpoints {
    std::array<std::string, 4> raster_hosts; // numbered sub-hosts 0..3 of the raster server
    std::string elevation_host;              // the elevation-tile store

    static TileEndpoints upstream();
    // Every kind from one base (a loopback stub server in tests).
    static TileEndpoints all_at(const std::string& base);
};

// The tile's file in the disk cache under `cache_root`:
// {root}/skarnvelde/tiles/{kind dir}/{zoom}/{y}/{x}.jpg. Every kind uses ".jpg", terrarium tiles
// too (their bytes are PNG); readers detect the format from the content.
std::filesystem::path tile_cache_path(const TileCoord& tile,
                                      const std::filesystem::path& cache_root);
// The same under the user's cache folder (".cache" when the system names none).
std::filesystem::path tile_cache_path(const TileCoord& tile);
// tile_cache_path of (x, y, zoom, kind), in the argument order of the web API's tile route.
std::filesystem::path tile_disk_path(MapKind kind, std::uint8_t zoom, std::uint32_t x,
                                     std::uint32_t y);

// The upstream address: for raster kinds sub-host (x + y) mod 4 with
// "/vt/lyrs={letter}&x={x}&y={y}&z={zoom}", for Terrain
// "/elevation-tiles-prod/terrarium/{zoom}/{x}/{y}.png".
std::string tile_upstream_url(MapKind kind, std::uint8_t zoom, std::uint32_t x, std::uint32_t y,
                              const TileEndpoints& endpoints);
std::string tile_upstream_url(MapKind kind, std::uint8_t zoom, std::uint32_t x, std::uint32_t y);
std::string tile_upstream_url(const TileCoord& tile, const TileEndpoints& endpoints);
// The local web API's tile route: "{base}/tiles/{word}/{zoom}/{x}/{y}".
std::string tile_route_url(std::string_view base, const TileCoord& tile);

// The picture to display for a decoded tile: Terrain is rendered as shaded relief at the ground
// size of the tile's middle row; the other kinds are shown unchanged.
image::RgbaImage display_tile_image(const TileCoord& tile, const image::RgbaImage& decoded);

// The tiles of one zoom of a region: columns and rows as computed (columns may reach n and wrap,
// rows may reach n and are held to n − 1 when queued).
struct ZoomSpan {
    MapKind kind = MapKind::Hybrid;
    std::uint8_t zoom = 0;
    std::uint32_t col_lo = 0;
    std::uint32_t col_hi = 0;
    std::uint32_t row_lo = 0;
    std::uint32_t row_hi = 0;
    std::uint64_t count() const {
        return (std::uint64_t(col_hi) - col_lo + 1) * (std::uint64_t(row_hi) - row_lo + 1);
    }
};

// Zooms 2..max_zoom of the chosen kind, then, unless the kind is Terrain, the terrarium tiles up
// to max_zoom held to [12, 15] (elevation lookups and terrain shading offline). A region with a
// non-finite bound has no tiles.
std::vector<ZoomSpan> region_spans(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind);
// The number of tiles the offline download would queue for the same arguments.
std::uint64_t region_tile_count(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind);
// The queue of the offline download: per span row by row, columns wrapped, rows held.
std::vector<TileCoord> region_tiles(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind);

} // namespace tiles

template <>
struct fmt::formatter<tiles::TileCoord> : fmt::formatter<std::string_view> {
    auto format(const tiles::TileCoord& tile, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(tiles::debug_string(tile), ctx);
    }
};
