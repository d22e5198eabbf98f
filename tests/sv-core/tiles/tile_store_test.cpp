/*
 * Follows a map tile from request to picture: request_tile registers the tile with the request
 * tracker, hands its URL to the fetcher, and on completion writes the cache file, stores the
 * decoded picture and asks for a redraw. The fixture's tests complete each fetch by hand and then
 * look at the traces it left in the store, the tracker, the cache folder and the log. The
 * remaining tests need no fetcher: they fill a store until it evicts, by count and by bytes, and
 * write and reload cache files directly.
 */
#include "map_fixtures.hpp"
#include "temp_dir.hpp"
#include "tiles/tile_store.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace core_tiles_tile_store_test {

namespace {

using namespace std::chrono_literals;
using tiles::MapKind;
using tiles::RequestStart;
using tiles::TileCoord;

// Holds everything a tile request touches, with time and answers under the test's control.
class TileFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
        // The logger is looked up by name and is not the fixture's own, so the sink is only added
        // beside those it already has.
        logging::get("sv_core::map")->sinks().push_back(log_sink);
    }
    void TearDown() override {
        auto& sinks = logging::get("sv_core::map")->sinks();
        // Only this test's sink is removed; left in place, it would go on collecting the messages
        // of later tests.
        std::erase(sinks, log_sink);
    }

    // Oldest message first, so back() is the latest; the sink keeps the last 16.
    std::vector<std::string> logged() { return log_sink->last_formatted(); }

    test_support::TempDir dir;
    timebase::ManualClock clock;
    map_test::ManualFetcher fetcher;
    std::atomic<int> redraws{0};
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log_sink;
    // Declared after the clock, the counter and the folder because it is built from them. The
    // tracker reads that clock, so advancing it is what ends a back-off.
    tiles::TileFetchContext context{
        std::make_shared<tiles::TileStore>(),
        std::make_shared<tiles::TileRequests>(clock, tiles::max_tiles_in_flight),
        [this] { ++redraws; }, dir.path()};

    // Returns what the tracker decided; only Started means that the fetcher got a new request.
    RequestStart request(const TileCoord& tile) {
        return tiles::request_tile(
            context, fetcher, tile,
            tiles::tile_upstream_url(tile, tiles::TileEndpoints::all_at("http://stub")));
    }
};

TEST_F(TileFetchTest, SuccessWritesTheBodyAndStoresThePicture) {
    const TileCoord tile{1, 2, 3, MapKind::Map};
    ASSERT_EQ(request(tile), RequestStart::Started);
    EXPECT_EQ(fetcher.url(0), "http://stub/vt/lyrs=m&x=1&y=2&z=3");
    EXPECT_TRUE(context.requests->is_pending(tile));
    EXPECT_EQ(context.requests->in_flight(), 1u);

    const std::string jpeg = map_test::solid_jpeg(256, 256, 30, 60, 90);
    fetcher.respond(0, 200, jpeg);
    // The file holds the received bytes, not the picture encoded again.
    EXPECT_EQ(files::read_all(tiles::tile_cache_path(tile, dir.path())).value(), jpeg);
    const auto picture = context.store->get(tile);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->w, 256u);
    EXPECT_FALSE(context.requests->is_pending(tile));
    EXPECT_EQ(context.requests->in_flight(), 0u);
    EXPECT_EQ(redraws.load(), 1);
    EXPECT_TRUE(logged().empty());

    // No temporary files are left beside the tile.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(
             tiles::tile_cache_path(tile, dir.path()).parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(TileFetchTest, TerrainTilesAreStoredShaded) {
    const TileCoord tile{5, 9, 5, MapKind::Terrain};
    ASSERT_EQ(request(tile), RequestStart::Started);
    // The ground rises 50 per column and 1 per row, so pixel (2, 3) has the height 103 and the
    // shading has a slope to work on.
    const auto terrain =
        map_test::terrarium_image(16, 16, [](auto x, auto y) { return 50.0 * x + y; });
    fetcher.respond(0, 200, image::encode_png(terrain).value());
    const auto picture = context.store->get(tile);
    ASSERT_TRUE(picture);
    // What is stored is the picture for display, not the received image whose colours encode
    // heights. PNG is lossless, so shading the source image here gives the same pixels.
    EXPECT_EQ(picture->pixels, tiles::display_tile_image(tile, terrain).pixels);
}

TEST_F(TileFetchTest, FailuresAreLoggedLeaveNoTraceAndBackOff) {
    struct Case {
        const char* name;
        tiles::FetchResult result;
    };
    const Case cases[] = {
        {"404", tiles::HttpResponse{404, "not found"}},
        {"200 with a body that is not a picture", tiles::HttpResponse{200, "<html>quota</html>"}},
        // 2 KB that would decode to 64 MiB: refused from its header, never cached.
        {"200 with a picture of 4096 x 4096",
         tiles::HttpResponse{200, map_test::black_png(4096, 4096)}},
        {"transport error", fail_text("timed out")},
    };
    std::uint32_t x = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new column per case keeps the back-off of one tile from touching the next; the other
        // values are fixed because the expected log line spells them out.
        const TileCoord tile{++x, 7, 4, MapKind::Satellite};
        // Index of the request about to be made; the retry below is the one after it.
        const std::size_t index = fetcher.count();
        const int redraws_before = redraws.load();
        ASSERT_EQ(request(tile), RequestStart::Started);
        fetcher.complete(index, c.result);

        EXPECT_FALSE(std::filesystem::exists(tiles::tile_cache_path(tile, dir.path())));
        EXPECT_FALSE(context.store->get(tile));
        EXPECT_FALSE(context.requests->is_pending(tile));
        EXPECT_EQ(context.requests->in_flight(), 0u);
        // A failure asks for a redraw too, not only a picture that arrived.
        EXPECT_EQ(redraws.load(), redraws_before + 1);
        ASSERT_FALSE(logged().empty());
        // Doubled braces are literal ones in fmt, so the first case looks for "TileCoord { x: 1,
        // y: 7, zoom: 4, kind: Satellite }".
        EXPECT_NE(
            logged().back().find(fmt::format(
                "Failed to fetch tile TileCoord {{ x: {}, y: 7, zoom: 4, kind: Satellite }}", x)),
            std::string::npos)
            << logged().back();

        // The painter asks every frame; the tile is requested again only after the back-off.
        EXPECT_EQ(request(tile), RequestStart::BackingOff);
        clock.advance(2s);
        EXPECT_EQ(request(tile), RequestStart::Started);
        fetcher.respond(index + 1, 200, map_test::solid_png(4, 4, 1, 2, 3));
        // The earlier failure does not stick: once the retry succeeds the tile has its picture.
        EXPECT_TRUE(context.store->get(tile));
    }
}

TEST_F(TileFetchTest, AtMostSixRequestsInFlight) {
    for (std::uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(request(TileCoord{i, 0, 5, MapKind::Hybrid}), RequestStart::Started);
    // With all six places taken, a tile already under way is still told Pending; Busy is for a
    // tile that would need a seventh place.
    EXPECT_EQ(request(TileCoord{0, 0, 5, MapKind::Hybrid}), RequestStart::Pending);
    EXPECT_EQ(request(TileCoord{6, 0, 5, MapKind::Hybrid}), RequestStart::Busy);
    // The Pending and Busy calls did not reach the fetcher.
    EXPECT_EQ(fetcher.count(), 6u);
    // A failed request gives its place back just as a finished one does, so the tile turned away
    // before can start.
    fetcher.respond(2, 500, "");
    EXPECT_EQ(request(TileCoord{6, 0, 5, MapKind::Hybrid}), RequestStart::Started);
}

TEST(TileStore, KeepsTheNewestTwoHundred) {
    tiles::TileStore store;
    const auto picture =
        std::make_shared<const image::RgbaImage>(map_test::solid_image(1, 1, 0, 0, 0));
    for (std::uint32_t i = 0; i < 250; ++i)
        store.put(TileCoord{i, 0, 10, MapKind::Map}, picture);
    EXPECT_EQ(store.size(), tiles::tile_store_capacity);
    // Of the 250 tiles put in, 0 to 49 are evicted and 50 to 249 stay, so 49 and 50 lie on either
    // side of the cut.
    EXPECT_FALSE(store.get(TileCoord{49, 0, 10, MapKind::Map}));
    EXPECT_TRUE(store.get(TileCoord{50, 0, 10, MapKind::Map}));
    // The kind is part of the key: the same place on another map is another tile.
    EXPECT_FALSE(store.get(TileCoord{50, 0, 10, MapKind::Satellite}));
}

TEST(TileStore, KeepsWithinItsBytes) {
    // Tiles of 512 × 512 weigh 1 MiB each: the bytes bound the store before the count does.
    tiles::TileStore store;
    // 512 * 512 pixels of 4 bytes are 1,048,576 bytes. All entries share this one picture, yet
    // each is weighed in full.
    const auto picture =
        std::make_shared<const image::RgbaImage>(map_test::solid_image(512, 512, 0, 0, 0));
    for (std::uint32_t i = 0; i < 250; ++i)
        store.put(TileCoord{i, 0, 10, MapKind::Map}, picture);
    EXPECT_EQ(store.size(), 128u);
    EXPECT_EQ(store.bytes(), tiles::tile_store_max_bytes);
    EXPECT_TRUE(store.get(TileCoord{249, 0, 10, MapKind::Map}));
    // With 128 places for 250 tiles, 122 to 249 stay, so 121 is the last one evicted.
    EXPECT_FALSE(store.get(TileCoord{121, 0, 10, MapKind::Map}));
}

TEST(TileCacheFiles, LoadAndAtomicWrite) {
    test_support::TempDir dir;
    const TileCoord tile{3, 5, 4, MapKind::Map};
    // A missing file and, further down, one that does not decode both give no picture.
    EXPECT_FALSE(tiles::load_cached_tile(tile, dir.path()));
    const auto path = tiles::tile_cache_path(tile, dir.path());
    ASSERT_TRUE(tiles::write_cache_file(path, "not a picture"));
    EXPECT_FALSE(tiles::load_cached_tile(tile, dir.path()));
    // A tile cached before tiles were held to 512 pixels is refused from its header.
    ASSERT_TRUE(tiles::write_cache_file(path, map_test::black_png(4096, 4096)));
    EXPECT_FALSE(tiles::load_cached_tile(tile, dir.path()));
    ASSERT_TRUE(tiles::write_cache_file(path, map_test::solid_png(8, 8, 9, 8, 7)));
    const auto loaded = tiles::load_cached_tile(tile, dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at(0, 0)[0], 9);

    // The new bytes arrive by renaming a finished file over the old one: a reader that opened the
    // old file (here a second link to it) keeps whole old content, never a half-written tile.
    const auto reader = dir.path() / "reader.jpg";
    // A hard link is a second name for the same file. Writing in place would change what both
    // names show; a rename only points the tile's name at a new file.
    std::filesystem::create_hard_link(path, reader);
    const std::string before = files::read_all(reader).value();
    ASSERT_TRUE(tiles::write_cache_file(path, map_test::solid_png(8, 8, 1, 1, 1)));
    EXPECT_EQ(files::read_all(reader).value(), before);
    EXPECT_EQ(tiles::load_cached_tile(tile, dir.path())->at(0, 0)[0], 1);

    int entries = 0;
    // The second link lies in the root folder and not beside the tile, so it is not counted here.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1); // no temporary files left behind
}

} // namespace

} // namespace core_tiles_tile_store_test
