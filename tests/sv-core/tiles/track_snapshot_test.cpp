#include "map_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/tile_store.hpp"
#include "tiles/track_snapshot.hpp"
#include "util/files.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace core_tiles_track_snapshot_test {

namespace {

using tiles::LatLon;
using tiles::MapKind;
using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba background = {0x2c, 0x2c, 0x2c, 0xff};
constexpr Rgba outline = {0x14, 0x14, 0x14, 0xff};
constexpr Rgba line = {0xff, 0xd6, 0x00, 0xff};
constexpr Rgba white = {0xff, 0xff, 0xff, 0xff};
constexpr Rgba red = {0xd5, 0x00, 0x00, 0xff};
constexpr Rgba green = {0x00, 0xc8, 0x53, 0xff};

Rgba pixel(const image::RgbaImage& img, std::uint32_t x, std::uint32_t y) {
    const auto* p = img.at(x, y);
    return {p[0], p[1], p[2], p[3]};
}

class TrackSnapshotTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    std::optional<image::RgbaImage> render(MapKind kind, std::vector<LatLon> points) {
        return tiles::render_track_snapshot(kind, points, dir.path());
    }
};

TEST_F(TrackSnapshotTest, FewerThanTwoUsablePointsGiveNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(render(MapKind::Map, {}));
    EXPECT_FALSE(render(MapKind::Map, {{47.0, 8.0}}));
    EXPECT_FALSE(render(MapKind::Map, {{47.0, 8.0}, {nan, 8.1}}));
    EXPECT_FALSE(
        render(MapKind::Map, {{47.0, std::numeric_limits<double>::infinity()}, {47.0, 8.0}}));
}

TEST_F(TrackSnapshotTest, TwoIdenticalPointsAtZoom19) {
    const auto img = render(MapKind::Hybrid, {{47.0, 8.0}, {47.0, 8.0}});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 268u);
    EXPECT_EQ(img->h, 268u);
    // The end marks are drawn over the start marks: a red disc of radius 5 inside a white ring of
    // radius 7, centred on the point in the middle of the picture.
    std::uint32_t min_x = img->w, max_x = 0, min_y = img->h, max_y = 0, greens = 0;
    for (std::uint32_t y = 0; y < img->h; ++y) {
        for (std::uint32_t x = 0; x < img->w; ++x) {
            greens += pixel(*img, x, y) == green;
            if (pixel(*img, x, y) != red) continue;
            min_x = std::min(min_x, x);
            max_x = std::max(max_x, x);
            min_y = std::min(min_y, y);
            max_y = std::max(max_y, y);
        }
    }
    EXPECT_EQ(greens, 0u);
    ASSERT_EQ(max_x - min_x, 10u);
    ASSERT_EQ(max_y - min_y, 10u);
    const std::uint32_t cx = min_x + 5, cy = min_y + 5;
    EXPECT_NEAR(cx, 134, 1);
    EXPECT_NEAR(cy, 134, 1);
    EXPECT_EQ(pixel(*img, cx + 6, cy), white);
    EXPECT_EQ(pixel(*img, cx, cy - 7), white);
    EXPECT_EQ(pixel(*img, cx + 8, cy), background);
    EXPECT_EQ(pixel(*img, 0, 0), background); // nothing cached: background only
    EXPECT_EQ(pixel(*img, 267, 267), background);
}

TEST_F(TrackSnapshotTest, DrawsTheTrackWithOutlineAndEndMarks) {
    // An east-west track on one latitude: a horizontal line of pixels.
    const auto img = render(MapKind::Map, {{10.0, 20.0}, {10.0, 20.01}});
    ASSERT_TRUE(img);
    EXPECT_LE(img->w, 1280u);
    EXPECT_LE(img->h, 1280u);
    // Find the row of the line in the middle column: yellow with the dark outline one pixel beyond
    // the line's radius of 2.
    const std::uint32_t mid = img->w / 2;
    std::optional<std::uint32_t> row;
    for (std::uint32_t y = 0; y < img->h && !row; ++y)
        if (pixel(*img, mid, y) == line) row = y + 2; // the first yellow row is 2 above the centre
    ASSERT_TRUE(row);
    EXPECT_EQ(pixel(*img, mid, *row), line);
    EXPECT_EQ(pixel(*img, mid, *row + 2), line);
    EXPECT_EQ(pixel(*img, mid, *row + 3), outline);
    EXPECT_EQ(pixel(*img, mid, *row - 3), outline);
    EXPECT_EQ(pixel(*img, mid, *row + 4), background);

    // Start mark green on the west end, end mark red on the east end.
    std::uint32_t greens = 0, reds = 0;
    for (std::uint32_t x = 0; x < img->w; ++x) {
        if (pixel(*img, x, *row) == green) {
            ++greens;
            EXPECT_LT(x, mid);
        }
        if (pixel(*img, x, *row) == red) {
            ++reds;
            EXPECT_GT(x, mid);
        }
    }
    EXPECT_EQ(greens, 11u); // a disc of radius 5 is 11 pixels across
    EXPECT_EQ(reds, 11u);
}

TEST_F(TrackSnapshotTest, CachedTilesShowUnderTheTrack) {
    const LatLon p{47.0, 8.0};
    const std::uint32_t n = 1u << 19;
    const auto tx = static_cast<std::uint32_t>(tiles::mercator_u(p.lon) * n);
    const auto ty = static_cast<std::uint32_t>(tiles::mercator_v(p.lat) * n);
    // Every tile around the point is cached, blue.
    for (std::uint32_t y = ty - 1; y <= ty + 1; ++y)
        for (std::uint32_t x = tx - 1; x <= tx + 1; ++x)
            ASSERT_TRUE(tiles::write_cache_file(
                tiles::tile_cache_path(tiles::TileCoord{x, y, 19, MapKind::Satellite}, dir.path()),
                map_test::solid_png(256, 256, 0, 0, 200)));
    const auto img = render(MapKind::Satellite, {p, p});
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), (Rgba{0, 0, 200, 255}));
    EXPECT_EQ(pixel(*img, 267, 267), (Rgba{0, 0, 200, 255}));
    EXPECT_EQ(pixel(*img, 134, 134), red);

    // The same track as Map finds no Map tiles: background.
    EXPECT_EQ(pixel(*render(MapKind::Map, {p, p}), 0, 0), background);
}

TEST_F(TrackSnapshotTest, TerrainTilesAreShaded) {
    const LatLon p{47.0, 8.0};
    const std::uint32_t n = 1u << 19;
    const auto tx = static_cast<std::uint32_t>(tiles::mercator_u(p.lon) * n);
    const auto ty = static_cast<std::uint32_t>(tiles::mercator_v(p.lat) * n);
    const auto flat = map_test::terrarium_image(256, 256, [](auto, auto) { return 400.0; });
    for (std::uint32_t y = ty - 1; y <= ty + 1; ++y)
        for (std::uint32_t x = tx - 1; x <= tx + 1; ++x)
            ASSERT_TRUE(tiles::write_cache_file(
                tiles::tile_cache_path(tiles::TileCoord{x, y, 19, MapKind::Terrain}, dir.path()),
                image::encode_png(flat).value()));
    const auto img = render(MapKind::Terrain, {p, p});
    ASSERT_TRUE(img);
    const auto shaded =
        tiles::display_tile_image(tiles::TileCoord{tx, ty, 19, MapKind::Terrain}, flat);
    EXPECT_EQ(pixel(*img, 0, 0), pixel(shaded, 0, 0));
    EXPECT_NE(pixel(*img, 0, 0), pixel(flat, 0, 0)); // not the raw terrarium colours
}

TEST_F(TrackSnapshotTest, PolarAndNonFinitePoints) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Latitudes beyond the Web Mercator square are held to it.
    const auto polar = render(MapKind::Map, {{89.9, 10.0}, {89.99, 10.001}});
    ASSERT_TRUE(polar);
    EXPECT_GT(polar->w, 0u);
    EXPECT_GT(polar->h, 0u);
    const auto south = render(MapKind::Map, {{-89.0, -10.0}, {-90.0, 10.0}});
    ASSERT_TRUE(south);

    // A non-finite point is skipped: the picture is the one without it.
    const auto with_gap = render(MapKind::Map, {{47.0, 8.0}, {nan, nan}, {47.01, 8.02}});
    const auto without = render(MapKind::Map, {{47.0, 8.0}, {47.01, 8.02}});
    ASSERT_TRUE(with_gap);
    ASSERT_TRUE(without);
    EXPECT_EQ(with_gap->pixels, without->pixels);
}

TEST_F(TrackSnapshotTest, WideTrackUsesZoomThreeAndMayExceedTheTarget) {
    const auto img = render(MapKind::Map, {{0.0, -170.0}, {1.0, 170.0}});
    ASSERT_TRUE(img);
    EXPECT_EQ(img->w, 2048u); // the whole world at zoom 3
    EXPECT_GT(img->w, 1280u);
}

TEST_F(TrackSnapshotTest, SaveWritesADecodablePng) {
    const auto session = dir.path() / "session";
    std::filesystem::create_directories(session);
    const std::vector<LatLon> points = {{47.0, 8.0}, {47.001, 8.002}, {47.002, 8.001}};
    const auto saved = tiles::save_track_snapshot(session, MapKind::Map, points, dir.path());
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(*saved);
    EXPECT_EQ(**saved, session / "map.png");
    const auto decoded = image::decode_image(files::read_all(session / "map.png").value());
    ASSERT_TRUE(decoded);
    const auto direct = tiles::render_track_snapshot(MapKind::Map, points, dir.path());
    EXPECT_EQ(decoded->w, direct->w);
    EXPECT_EQ(decoded->pixels, direct->pixels);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(session))
        ++entries;
    EXPECT_EQ(entries, 1); // no temporary file left

    // One point: nothing to write, no file.
    const auto other = dir.path() / "other";
    std::filesystem::create_directories(other);
    const std::vector<LatLon> one = {{47.0, 8.0}};
    const auto none = tiles::save_track_snapshot(other, MapKind::Map, one, dir.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(std::filesystem::exists(other / "map.png"));

    // A folder that does not exist: the file system's error.
    const auto missing =
        tiles::save_track_snapshot(dir.path() / "gone", MapKind::Map, points, dir.path());
    EXPECT_FALSE(missing);
}

} // namespace

} // namespace core_tiles_track_snapshot_test
