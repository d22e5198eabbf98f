/*
 * Checks the arithmetic that turns a geographic area into map tiles, and tiles into cache paths,
 * web addresses and display pictures. A TileCoord holds column, row, zoom and kind; Bounds go
 * through region_spans to region_tiles, which lists such coordinates in queue order. Addresses are
 * compared as strings and images are built in memory. Most expected values are worked out by hand,
 * while the shading check compares with the dem renderer.
 */
#include "geo/dem.hpp"
#include "map_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/tiles.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace core_tiles_tiles_test {

namespace {

using tiles::Bounds;
using tiles::MapKind;
using tiles::TileCoord;

// The length check comes first because text.size() - tail.size() is unsigned: for a text shorter
// than the tail it would wrap to a huge position and make compare throw.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// TileCoord{3, 5, 4, kind} is column 3, row 5, zoom 4, so the path reads zoom 4, row 5, column 3.
// Changing this order would make tiles already in a cache impossible to find.
TEST(TileAddressing, CachePathsUseRowFolderThenColumnFile) {
    const std::filesystem::path root = "/cache";
    struct Case {
        MapKind kind;
        const char* tail;
    };
    const Case cases[] = {
        {MapKind::Map, "skarnvelde/tiles/google_map/4/5/3.jpg"},
        {MapKind::Hybrid, "skarnvelde/tiles/google_hyb/4/5/3.jpg"},
        {MapKind::Satellite, "skarnvelde/tiles/google_sat/4/5/3.jpg"},
        {MapKind::Terrain, "skarnvelde/tiles/terrarium/4/5/3.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        EXPECT_EQ(tiles::tile_cache_path(TileCoord{3, 5, 4, c.kind}, root), root / c.tail);
    }
}

TEST(TileAddressing, DefaultCacheRootIsTheUserCacheFolder) {
    test_support::TempDir dir;
    // Without a root argument tile_cache_path takes it from XDG_CACHE_HOME, so the variable must
    // be set before the call. dir is declared first and so outlives env.
    test_support::ScopedEnv env("XDG_CACHE_HOME", dir.path().c_str());
    const TileCoord tile{3, 5, 4, MapKind::Map};
    EXPECT_EQ(tiles::tile_cache_path(tile), dir.path() / "skarnvelde/tiles/google_map/4/5/3.jpg");
    EXPECT_EQ(tiles::tile_disk_path(MapKind::Map, 4, 3, 5), tiles::tile_cache_path(tile));
}

TEST(TileAddressing, UpstreamAddresses) {
    const auto up = tiles::TileEndpoints::upstream();
    for (const auto& host : up.raster_hosts)
        EXPECT_TRUE(host.starts_with("https://")) << host;
    EXPECT_TRUE(up.elevation_host.starts_with("https://"));

    const std::string url = tiles::tile_upstream_url(MapKind::Map, 4, 3, 5);
    EXPECT_TRUE(url.starts_with(up.raster_hosts[0] + "/vt/")) << url;
    EXPECT_TRUE(ends_with(url, "lyrs=m&x=3&y=5&z=4")) << url;

    struct Letter {
        MapKind kind;
        char letter;
    };
    for (const Letter c : {Letter{MapKind::Hybrid, 'y'}, Letter{MapKind::Satellite, 's'},
                           Letter{MapKind::Map, 'm'}}) {
        EXPECT_EQ(tiles::layer_letter(c.kind), c.letter);
        EXPECT_NE(tiles::tile_upstream_url(c.kind, 4, 3, 5).find(std::string("lyrs=") + c.letter),
                  std::string::npos);
    }

    // Sub-host (x + y) mod 4.
    EXPECT_TRUE(tiles::tile_upstream_url(MapKind::Map, 10, 5, 7).starts_with(up.raster_hosts[0]));
    // 5 + 6 = 11 leaves 3. In the next check the sum is 2^32, which leaves 0 whether or not it
    // wraps in 32 bits.
    EXPECT_TRUE(tiles::tile_upstream_url(MapKind::Map, 10, 5, 6).starts_with(up.raster_hosts[3]));
    EXPECT_TRUE(
        tiles::tile_upstream_url(MapKind::Map, 31, 0xffffffffu, 1).starts_with(up.raster_hosts[0]));

    // Terrain keeps the usual zoom/column/row order.
    EXPECT_EQ(tiles::tile_upstream_url(MapKind::Terrain, 4, 3, 5),
              up.elevation_host + "/elevation-tiles-prod/terrarium/4/3/5.png");

    const auto local = tiles::TileEndpoints::all_at("http://127.0.0.1:8");
    EXPECT_EQ(tiles::tile_upstream_url(TileCoord{1, 2, 3, MapKind::Satellite}, local),
              "http://127.0.0.1:8/vt/lyrs=s&x=1&y=2&z=3");
    EXPECT_EQ(tiles::tile_route_url("http://h:1", TileCoord{1, 2, 3, MapKind::Terrain}),
              "http://h:1/tiles/ter/3/1/2");
}

// Both tables follow the order of all_map_kinds, and the index doubles as the kind's byte value.
// Reordering the kinds breaks this test, and 4 is the first byte without a kind.
TEST(TileAddressing, KindWordsNamesAndDebugForm) {
    const char* words[] = {"hyb", "sat", "map", "ter"};
    const char* names[] = {"Hybrid", "Satellite", "Map", "Terrain"};
    for (int i = 0; i < 4; ++i) {
        const auto kind = tiles::all_map_kinds[i];
        EXPECT_EQ(tiles::kind_word(kind), words[i]);
        EXPECT_EQ(tiles::kind_from_word(words[i]), kind);
        EXPECT_EQ(tiles::kind_name(kind), names[i]);
        EXPECT_EQ(tiles::kind_from_name(names[i]), kind);
        EXPECT_EQ(tiles::kind_from_byte(static_cast<std::uint8_t>(i)), kind);
    }
    EXPECT_FALSE(tiles::kind_from_word("xyz"));
    EXPECT_FALSE(tiles::kind_from_byte(4));
    EXPECT_EQ(fmt::format("{}", TileCoord{3, 5, 4, MapKind::Map}),
              "TileCoord { x: 3, y: 5, zoom: 4, kind: Map }");
}

// Bounds are south, north, west, east. A single point needs one tile per zoom, so the counts are
// numbers of zoom levels: Satellite to 17 has its own 2..17, which is 16, plus terrain 2..15,
// which is 14. Terrain that accompanies another kind reaches at least 12 and at most 15 here;
// asked for alone, it stops at the requested zoom.
TEST(TileRegion, CountsPerKindAndZoom) {
    const Bounds point{47.0, 47.0, 8.0, 8.0};
    const Bounds area{46.0, 48.0, 7.0, 9.0};
    struct Case {
        const char* name;
        Bounds bounds;
        std::uint8_t max_zoom;
        MapKind kind;
        std::uint64_t want;
    };
    const Case cases[] = {
        {"terrain below zoom 2 has nothing", point, 1, MapKind::Terrain, 0},
        {"hybrid at zoom 1 still gets terrain 2..12", point, 1, MapKind::Hybrid, 11},
        {"satellite 17: own 2..17, terrain 2..15", point, 17, MapKind::Satellite, 16 + 14},
        {"satellite 13: terrain to 13", point, 13, MapKind::Satellite, 12 + 12},
        {"terrain alone", point, 14, MapKind::Terrain, 13},
        {"map zoom 2 and terrain 2..12", point, 2, MapKind::Map, 1 + 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tiles::region_tile_count(c.bounds, c.max_zoom, c.kind), c.want);
        EXPECT_EQ(tiles::region_tiles(c.bounds, c.max_zoom, c.kind).size(), c.want);
    }

    // One point: exactly one tile per zoom and kind, and that tile contains the point.
    const auto tiles = tiles::region_tiles(point, 5, MapKind::Map);
    for (const auto& t : tiles) {
        const double n = std::ldexp(1.0, t.zoom);
        // Longitude 8 lies 188/360 = 0.522 of the way across the map, so at zoom 5, with 32
        // columns, the cast truncates 16.7 to column 16.
        EXPECT_EQ(t.x, static_cast<std::uint32_t>(tiles::mercator_u(8.0) * n));
        EXPECT_EQ(t.y, static_cast<std::uint32_t>(tiles::mercator_v(47.0) * n));
    }

    // A real area: the count is the product of column and row spans.
    std::uint64_t manual = 0;
    for (const auto& s : tiles::region_spans(area, 10, MapKind::Map))
        manual += s.count();
    EXPECT_EQ(tiles::region_tile_count(area, 10, MapKind::Map), manual);
    // Map to zoom 10 gives 9 zooms of its own and 11 of terrain, 20 spans in all. A total above 22
    // shows that the area really covers several tiles at some zooms.
    EXPECT_GT(manual, 2u * 11u);
}

TEST(TileRegion, QueueOrderWrapsColumnsAndHoldsRows) {
    // The whole world at zoom 2: columns 0..4 (4 wraps to 0), rows 0..4 (4 held to 3).
    const Bounds world{-90.0, 90.0, -180.0, 180.0};
    const auto spans = tiles::region_spans(world, 2, MapKind::Terrain);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].col_lo, 0u);
    EXPECT_EQ(spans[0].col_hi, 4u);
    EXPECT_EQ(spans[0].row_lo, 0u);
    EXPECT_EQ(spans[0].row_hi, 4u);
    const auto tiles = tiles::region_tiles(world, 2, MapKind::Terrain);
    // Five columns by five rows give 25 entries although zoom 2 has only 16 tiles. Spans keep the
    // raw indices and the list wraps or holds them, so duplicates stay in; an entry's index is row
    // * 5 + column.
    ASSERT_EQ(tiles.size(), 25u);
    EXPECT_EQ(tiles[0], (TileCoord{0, 0, 2, MapKind::Terrain}));
    EXPECT_EQ(tiles[1], (TileCoord{1, 0, 2, MapKind::Terrain}));
    EXPECT_EQ(tiles[4], (TileCoord{0, 0, 2, MapKind::Terrain}));  // column 4 wrapped
    EXPECT_EQ(tiles[5], (TileCoord{0, 1, 2, MapKind::Terrain}));  // next row
    EXPECT_EQ(tiles[24], (TileCoord{0, 3, 2, MapKind::Terrain})); // row 4 held to 3
    for (const auto& t : tiles) {
        EXPECT_LT(t.x, 4u);
        EXPECT_LT(t.y, 4u);
    }
}

TEST(TileRegion, PolarAndNonFiniteBounds) {
    // Latitudes beyond the Web Mercator square are held to it instead of overflowing.
    const Bounds polar{89.9, 89.9, 10.0, 10.0};
    const auto spans = tiles::region_spans(polar, 3, MapKind::Terrain);
    ASSERT_EQ(spans.size(), 2u);
    for (const auto& s : spans)
        EXPECT_EQ(s.row_lo, 0u);
    EXPECT_EQ(tiles::region_tile_count(polar, 3, MapKind::Terrain), 2u);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Converting NaN or infinity to an integer index is undefined in C++, so such bounds have to
    // end as an empty region and not reach that conversion.
    EXPECT_EQ(tiles::region_tile_count(Bounds{nan, 1.0, 1.0, 2.0}, 10, MapKind::Map), 0u);
    EXPECT_EQ(tiles::region_tile_count(Bounds{0.0, 1.0, -inf, 2.0}, 10, MapKind::Map), 0u);
    EXPECT_TRUE(tiles::region_tiles(Bounds{0.0, inf, 1.0, 2.0}, 10, MapKind::Map).empty());
}

// The vertical coordinate runs from 0 at the north edge to 1 at the south. NaN has to pass through
// the latitude clamp. Row 2047 of 4096 is centred half a row above the equator: 0.5 / 4096 * 360
// gives about 0.0439 degrees.
TEST(WebMercator, LatitudeClampAndPixelSize) {
    EXPECT_NEAR(tiles::mercator_v(0.0), 0.5, 1e-12);
    EXPECT_NEAR(tiles::mercator_v(89.9), tiles::mercator_v(tiles::max_mercator_lat), 1e-15);
    EXPECT_NEAR(tiles::mercator_v(89.9), 0.0, 1e-6);
    EXPECT_NEAR(tiles::mercator_v(-90.0), 1.0, 1e-6);
    EXPECT_TRUE(std::isnan(tiles::mercator_v(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_NEAR(tiles::tile_pixel_size_m(0, 0), 40075016.686 / 256.0, 1e-2);
    // Row 2047 of zoom 12 sits just north of the equator.
    EXPECT_NEAR(tiles::tile_row_center_lat(2047, 12), 0.0439, 1e-3);
}

TEST(DisplayTileImage, RasterUnchangedTerrainShaded) {
    const auto raster = map_test::solid_image(4, 4, 10, 20, 30);
    const auto shown = tiles::display_tile_image(TileCoord{1, 1, 3, MapKind::Satellite}, raster);
    EXPECT_EQ(shown.pixels, raster.pixels);

    const auto terrain =
        map_test::terrarium_image(8, 8, [](auto x, auto y) { return 100.0 * x + y; });
    const TileCoord tile{5, 9, 5, MapKind::Terrain};
    const auto relief = tiles::display_tile_image(tile, terrain);
    EXPECT_EQ(relief.w, 8u);
    EXPECT_EQ(relief.h, 8u);
    // The ground size of a pixel varies with row and zoom, so display_tile_image has to derive it
    // from the coordinate it is given; a fixed size would not match here.
    EXPECT_EQ(relief.pixels,
              dem::render_tile(terrain.pixels, 8, 8, tiles::tile_pixel_size_m(tile.y, tile.zoom)));
}

} // namespace

} // namespace core_tiles_tiles_test
