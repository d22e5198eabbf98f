/*
 * Checks how the height at a point is found: the point becomes a tile and a fraction within it,
 * and the store answers from a grid in memory, from the disk cache or, failing both, starts a
 * download and returns nothing for now. In the fixture's tests a lookup queues a request with the
 * manual fetcher, the test completes it by its index, and the next lookup sees the outcome.
 * Back-off runs on a manual clock, so no test sleeps through it. The last test uses the curl
 * fetcher and a local server instead, with the redraw callback as the signal that the answer has
 * come.
 */
#include "map_fixtures.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "tiles/dem_store.hpp"
#include "tiles/fetch_curl.hpp"
#include "util/channel.hpp"
#include "util/files.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <limits>

namespace core_tiles_dem_store_test {

namespace {

using namespace std::chrono_literals;
using tiles::DemKey;

// Heights of the test tiles: distinct per pixel, so a sample names its pixel.
double height_at(std::uint32_t x, std::uint32_t y) {
    // One per column and a hundred per row: pixel (3, 2) has the height 203.
    return x + 100.0 * y;
}

class DemStoreTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    timebase::ManualClock clock;
    std::shared_ptr<map_test::ManualFetcher> fetcher = std::make_shared<map_test::ManualFetcher>();
    std::atomic<int> redraws{0};
    // Declared last because it uses the members above: it is built after them and destroyed before
    // them, so the clock and the redraw counter outlive it. The first wait after a failure is 2 s
    // and the ceiling 60 s.
    tiles::DemStore store{
        tiles::DemStore::Config{fetcher, tiles::TileEndpoints::all_at("http://stub"), dir.path(),
                                [this] { ++redraws; }, &clock, tiles::RetryPolicy{2s, 60s, 16}}};

    std::filesystem::path cache_file(const DemKey& key) const {
        // The key gives only the column and row; zoom 12 and the terrain kind are filled in to
        // match the URLs that the store requests.
        return tiles::tile_cache_path(tiles::TileCoord{key.x, key.y, 12, tiles::MapKind::Terrain},
                                      dir.path());
    }
};

constexpr double lat = 47.3;
constexpr double lon = 8.55;

TEST_F(DemStoreTest, FirstLookupStartsOneDownloadThenAnswersFromTheGrid) {
    const auto pos = tiles::dem_position(lat, lon).value();
    // A miss returns nothing, and as a side effect starts the download.
    EXPECT_FALSE(store.elevation_at(lat, lon));
    ASSERT_EQ(fetcher->count(), 1u);
    EXPECT_EQ(fetcher->url(0),
              fmt::format("http://stub/elevation-tiles-prod/terrarium/12/{}/{}.png", pos.tile.x,
                          pos.tile.y));
    EXPECT_TRUE(store.is_pending(pos.tile));

    // Repeated lookups in the same tile while it downloads start nothing more.
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(store.elevation_at(lat + 1e-4 * i, lon));
    EXPECT_EQ(fetcher->count(), 1u);

    const std::string png = map_test::terrarium_png(256, 256, height_at);
    // The completion has run by the time this returns, so the state, the redraw and the file can
    // be checked without waiting.
    fetcher->respond(0, 200, png);
    EXPECT_FALSE(store.is_pending(pos.tile));
    EXPECT_EQ(redraws.load(), 1);
    EXPECT_EQ(files::read_all(cache_file(pos.tile)).value(), png); // stored exactly as received

    // The fraction is cut down to a whole pixel, not rounded or interpolated: 0.5 would give
    // column 128.
    const auto px = static_cast<std::uint32_t>(pos.frac_x * 256);
    const auto py = static_cast<std::uint32_t>(pos.frac_y * 256);
    const auto value = store.elevation_at(lat, lon);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, static_cast<float>(height_at(px, py)));
    EXPECT_EQ(fetcher->count(), 1u);
    EXPECT_EQ(store.cached_grids(), 1u);
}

TEST_F(DemStoreTest, DiskCacheAnswersWithoutDownloading) {
    const auto pos = tiles::dem_position(lat, lon).value();
    std::filesystem::create_directories(cache_file(pos.tile).parent_path());
    ASSERT_TRUE(
        files::write_atomic(cache_file(pos.tile), map_test::terrarium_png(4, 4, height_at)));
    const auto value = store.elevation_at(lat, lon);
    ASSERT_TRUE(value);
    // The tile is 4 x 4 here, so the fraction must be scaled by the grid's own size and not by a
    // fixed 256.
    EXPECT_EQ(*value, static_cast<float>(height_at(static_cast<std::uint32_t>(pos.frac_x * 4),
                                                   static_cast<std::uint32_t>(pos.frac_y * 4))));
    EXPECT_EQ(fetcher->count(), 0u);
}

TEST_F(DemStoreTest, UndecodableCacheFileLeadsToADownload) {
    const auto pos = tiles::dem_position(lat, lon).value();
    std::filesystem::create_directories(cache_file(pos.tile).parent_path());
    // The file exists but does not decode; it has to count as a miss, or this tile would never get
    // a height.
    ASSERT_TRUE(files::write_atomic(cache_file(pos.tile), "garbage"));
    EXPECT_FALSE(store.elevation_at(lat, lon));
    EXPECT_EQ(fetcher->count(), 1u);
}

TEST_F(DemStoreTest, FailedDownloadsAreRetriedAfterABackOffOnly) {
    struct Case {
        const char* name;
        tiles::FetchResult result;
    };
    const Case cases[] = {
        {"404", tiles::HttpResponse{404, "missing"}},
        {"200 with a body that is not a picture", tiles::HttpResponse{200, "<html/>"}},
        {"transport error", fail_text("connection refused")},
    };
    double offset = 0.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        offset += 1.0; // a fresh tile per case
        // A tile at zoom 12 spans less than 0.09 degrees, so a step of one degree lands on another
        // tile, with no failures from the case before.
        const auto pos = tiles::dem_position(lat + offset, lon).value();
        // The fetcher keeps requests from earlier cases, so this is the index of the case's first
        // request, and one more is that of its retry.
        const std::size_t before = fetcher->count();
        EXPECT_FALSE(store.elevation_at(lat + offset, lon));
        ASSERT_EQ(fetcher->count(), before + 1);
        fetcher->complete(before, c.result);
        EXPECT_FALSE(store.is_pending(pos.tile));
        // A failed answer must not reach the cache, where later lookups would find it.
        EXPECT_FALSE(std::filesystem::exists(cache_file(pos.tile)));

        // Every frame asks again; no request until the back-off has passed.
        for (int frame = 0; frame < 10; ++frame)
            EXPECT_FALSE(store.elevation_at(lat + offset, lon));
        EXPECT_EQ(fetcher->count(), before + 1);
        // Exactly the first wait: the next lookup starts the retry but still has no height to
        // return.
        clock.advance(2s);
        EXPECT_FALSE(store.elevation_at(lat + offset, lon));
        EXPECT_EQ(fetcher->count(), before + 2);
        fetcher->respond(before + 1, 200, map_test::terrarium_png(8, 8, height_at));
        EXPECT_TRUE(store.elevation_at(lat + offset, lon));
    }
    EXPECT_EQ(redraws.load(), 3); // one per grid that arrived
}

TEST_F(DemStoreTest, EdgesPolesAndNonFinitePoints) {
    // Just west of a tile's east edge: fraction close to 1, sampled at column w − 1.
    const double n = 4096.0;
    // Column = (longitude + 180) / 360 * 4096, so column 1000 begins at -92.109375 degrees and a
    // point 1e-9 west of that is in column 999.
    const double edge_lon = 1000.0 / n * 360.0 - 180.0;
    const auto pos = tiles::dem_position(lat, edge_lon - 1e-9).value();
    EXPECT_EQ(pos.tile.x, 999u);
    dem::DemGrid grid;
    grid.w = 256;
    grid.h = 1;
    grid.data.assign(256, 0);
    // Only the last column is not zero, so 77 proves that a fraction just below 1 is sampled there
    // and not past the end.
    grid.data[255] = 77;
    EXPECT_EQ(grid.sample(pos.frac_x, 0.0), 77.0f);

    // Longitudes off the edge of the world wrap; latitudes beyond Web Mercator are held.
    EXPECT_EQ(tiles::dem_position(lat, 190.0)->tile.x, tiles::dem_position(lat, -170.0)->tile.x);
    // Columns run from 0 to 4095. 180 degrees would come out as 4096, so it wraps to the first
    // column.
    EXPECT_EQ(tiles::dem_position(lat, 180.0)->tile.x, 0u);
    const auto north = tiles::dem_position(89.9, lon).value();
    // Web Mercator ends near 85.05 degrees; points beyond it fall in the first or last row, 0 or
    // 4095.
    EXPECT_EQ(north.tile.y, 0u);
    const auto south = tiles::dem_position(-89.9, lon).value();
    EXPECT_EQ(south.tile.y, 4095u);
    EXPECT_LE(south.frac_y, 1.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(tiles::dem_position(nan, lon));
    EXPECT_FALSE(store.elevation_at(nan, lon));
    EXPECT_FALSE(store.elevation_at(lat, inf));
    // A point that is not finite has no tile, so the lookups above must not have started a
    // download.
    EXPECT_EQ(fetcher->count(), 0u);

    EXPECT_FALSE(store.elevation_at(89.9, lon));
    ASSERT_EQ(fetcher->count(), 1u);
    EXPECT_NE(fetcher->url(0).find(fmt::format("/terrarium/12/{}/0.png", north.tile.x)),
              std::string::npos);
}

TEST(DemStoreLoopback, DownloadCompletesOnTheClientThread) {
    test_support::TempDir dir;
    const std::string png = map_test::terrarium_png(16, 16, [](auto, auto) { return 1234.0; });
    map_test::StubServer server([&](const std::string& path) {
        // Other paths get a 404, so a wrongly built URL shows up as a missing height.
        if (path.starts_with("/elevation-tiles-prod/terrarium/12/"))
            return map_test::StubReply{200, png};
        return map_test::StubReply{404, "no"};
    });
    ASSERT_TRUE(server.running());
    // Carries the signal from the client's thread to the test's. It is declared before the store
    // so that it outlives the callback that pushes into it.
    chan::Channel<int> redraws;
    tiles::DemStore store(tiles::DemStore::Config{
        std::shared_ptr<tiles::Fetcher>(tiles::curl_http::make_fetcher()),
        tiles::TileEndpoints::all_at(server.base()), dir.path(), [&] { redraws.push(1); }});
    EXPECT_FALSE(store.elevation_at(lat, lon));
    // The second lookup has a grid to read only after this signal; the time limit keeps a lost
    // answer from hanging the test.
    ASSERT_TRUE(redraws.pop_for(10s));
    EXPECT_EQ(store.elevation_at(lat, lon), 1234.0f);
    EXPECT_EQ(server.total_hits(), 1);
}

} // namespace

} // namespace core_tiles_dem_store_test
