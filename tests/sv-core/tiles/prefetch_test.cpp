#include "map_fixtures.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "tiles/prefetch.hpp"
#include "tiles/tile_store.hpp"
#include "util/channel.hpp"
#include "util/files.hpp"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>

namespace core_tiles_prefetch_test {

namespace {

using namespace std::chrono_literals;
using tiles::MapKind;

// Zurich: one tile per zoom. Map to zoom 3 plus terrarium 2..12: 2 + 11 tiles.
const tiles::Bounds point{47.37, 47.37, 8.54, 8.54};
constexpr std::uint8_t max_zoom = 3;
constexpr std::uint64_t point_tiles = 13;

class PrefetchTest : public ::testing::Test {
protected:
    test_support::TempDir dir;
    chan::Channel<int> redraws;

    tiles::PrefetchOptions options(const map_test::StubServer& server) {
        tiles::PrefetchOptions o;
        o.endpoints = tiles::TileEndpoints::all_at(server.base());
        o.cache_root = dir.path();
        o.request_redraw = [this] { redraws.push(1); };
        return o;
    }

    // Waits (bounded) until the job is finished and its workers have ended.
    static void wait_done(const tiles::PrefetchJob& job, chan::Channel<int>& wake) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (!(job.is_finished() && job.workers_running() == 0) &&
               std::chrono::steady_clock::now() < deadline)
            wake.pop_for(50ms);
        ASSERT_TRUE(job.is_finished());
        ASSERT_EQ(job.workers_running(), 0u);
    }
};

map_test::StubReply tile_reply(const std::string& path) {
    static const std::string jpeg = map_test::solid_jpeg(256, 256, 10, 20, 30);
    static const std::string png = map_test::terrarium_png(8, 8, [](auto, auto) { return 10.0; });
    if (path.starts_with("/elevation-tiles-prod/terrarium/")) return {200, png};
    if (path.starts_with("/vt/")) return {200, jpeg};
    return {404, "no"};
}

TEST_F(PrefetchTest, CountsDownloadedCachedAndFailed) {
    map_test::StubServer server([](const std::string& path) {
        // Zoom 3 map tile answers with a page that is not a picture, zoom 5 terrain with 404.
        if (path.starts_with("/vt/lyrs=m") && path.ends_with("&z=3"))
            return map_test::StubReply{200, "<html/>"};
        if (path.starts_with("/elevation-tiles-prod/terrarium/5/"))
            return map_test::StubReply{404, ""};
        return tile_reply(path);
    });
    ASSERT_TRUE(server.running());

    // Two tiles are on disk already.
    const auto tiles = tiles::region_tiles(point, max_zoom, MapKind::Map);
    ASSERT_EQ(tiles.size(), point_tiles);
    for (const auto& t : {tiles[0], tiles.back()})
        ASSERT_TRUE(tiles::write_cache_file(tiles::tile_cache_path(t, dir.path()), "x"));

    auto job = tiles::start_prefetch(point, max_zoom, MapKind::Map, options(server));
    EXPECT_EQ(job.total(), point_tiles);
    wait_done(job, redraws);
    EXPECT_EQ(job.progress(), (tiles::PrefetchProgress{9, 2, 2}));
    EXPECT_FALSE(job.error());
    EXPECT_EQ(server.total_hits(), 11);

    for (const auto& t : tiles) {
        const auto path = tiles::tile_cache_path(t, dir.path());
        const bool failed =
            (t.kind == MapKind::Map && t.zoom == 3) || (t.kind == MapKind::Terrain && t.zoom == 5);
        EXPECT_EQ(std::filesystem::exists(path), !failed) << tiles::debug_string(t);
        if (!failed && t != tiles[0] && t != tiles.back()) {
            const auto want = tile_reply(
                t.kind == MapKind::Terrain ? "/elevation-tiles-prod/terrarium/" : "/vt/");
            EXPECT_EQ(files::read_all(path).value(), want.body); // stored exactly as received
        }
    }
}

TEST_F(PrefetchTest, FullyCachedRegionMakesNoRequest) {
    map_test::StubServer server(tile_reply);
    for (const auto& t : tiles::region_tiles(point, max_zoom, MapKind::Map))
        ASSERT_TRUE(tiles::write_cache_file(tiles::tile_cache_path(t, dir.path()), "x"));
    auto job = tiles::start_prefetch(point, max_zoom, MapKind::Map, options(server));
    wait_done(job, redraws);
    EXPECT_EQ(job.progress(), (tiles::PrefetchProgress{0, point_tiles, 0}));
    EXPECT_EQ(server.total_hits(), 0);
}

TEST_F(PrefetchTest, CancelFinishesAtOnceAndStopsBeforeTheNextTile) {
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    map_test::StubServer server([&](const std::string& path) {
        std::unique_lock lock(gate_mutex);
        gate_cv.wait_for(lock, 120s, [&] { return open; });
        return tile_reply(path);
    });
    auto job = tiles::start_prefetch(point, max_zoom, MapKind::Map, options(server));
    // Wait until every worker is inside its first request.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (server.total_hits() < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(server.total_hits(), 4);
    EXPECT_FALSE(job.is_finished());

    job.cancel();
    EXPECT_TRUE(job.is_finished());
    EXPECT_TRUE(job.is_cancelled());
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    wait_done(job, redraws);
    // The four requests under way completed and were counted; nothing else was fetched.
    EXPECT_EQ(job.progress(), (tiles::PrefetchProgress{4, 0, 0}));
    EXPECT_EQ(server.total_hits(), 4);
}

TEST_F(PrefetchTest, DroppingTheHandleAbortsTheRequestsAndJoinsTheWorkers) {
    // The server holds each request until the test opens the gate (10 s at the most, far less
    // than the client's time-out): a drop that waited for the answers would see them arrive.
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool open = false;
    std::atomic<int> answered{0};
    map_test::StubServer server([&](const std::string& path) {
        std::unique_lock lock(gate_mutex);
        gate_cv.wait_for(lock, 120s, [&] { return open; });
        ++answered;
        return tile_reply(path);
    });
    {
        auto job = tiles::start_prefetch(point, max_zoom, MapKind::Map, options(server));
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (server.total_hits() < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(server.total_hits(), 4);
    }
    // The handle is gone and its workers with it, before any answer came.
    EXPECT_EQ(answered.load(), 0);
    EXPECT_EQ(redraws.drain().size(), 4u); // one per request given up, none after the drop
    {
        std::lock_guard lock(gate_mutex);
        open = true;
    }
    gate_cv.notify_all();
    EXPECT_EQ(server.total_hits(), 4); // nothing else was fetched
}

TEST_F(PrefetchTest, WorkersWithoutAnHttpClientEndTheJobWithAnError) {
    map_test::StubServer server(tile_reply);
    auto o = options(server);
    o.make_client = []() -> Result<std::unique_ptr<tiles::HttpClient>> {
        return fail("TLS library missing");
    };
    auto job = tiles::start_prefetch(point, max_zoom, MapKind::Map, std::move(o));
    wait_done(job, redraws);
    ASSERT_TRUE(job.error());
    EXPECT_NE(job.error()->find("TLS library missing"), std::string::npos);
    EXPECT_EQ(job.progress(), (tiles::PrefetchProgress{0, 0, point_tiles}));
    EXPECT_EQ(server.total_hits(), 0);
}

TEST_F(PrefetchTest, UnwritableCacheCountsAsFailed) {
    map_test::StubServer server(tile_reply);
    auto o = options(server);
    // The cache root is a file: no folder can be made below it.
    o.cache_root = dir.path() / "file";
    ASSERT_TRUE(files::write_atomic(o.cache_root, "x"));
    auto job = tiles::start_prefetch(point, max_zoom, MapKind::Map, std::move(o));
    wait_done(job, redraws);
    EXPECT_EQ(job.progress(), (tiles::PrefetchProgress{0, 0, point_tiles}));
}

TEST_F(PrefetchTest, EmptyRegionIsFinishedAtOnce) {
    map_test::StubServer server(tile_reply);
    auto job = tiles::start_prefetch(point, 1, MapKind::Terrain, options(server));
    EXPECT_EQ(job.total(), 0u);
    EXPECT_TRUE(job.is_finished());
    wait_done(job, redraws);
}

} // namespace

} // namespace core_tiles_prefetch_test
