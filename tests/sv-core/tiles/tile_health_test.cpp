// The tile server's health: the map's notice and the failure log of a server that keeps failing.
#include "tiles/tile_health.hpp"

#include <gtest/gtest.h>

namespace core_tiles_tile_health_test {

namespace {

using namespace std::chrono_literals;
using tiles::TileFailure;

TEST(TileFailure, OfAFinishedDownload) {
    struct Case {
        const char* name;
        tiles::FetchResult result;
        bool decoded;
        std::optional<TileFailure> want;
    };
    const Case cases[] = {
        {"picture", tiles::HttpResponse{200, "png"}, true, std::nullopt},
        {"no answer", fail_text("Couldn't connect to server"), false,
         TileFailure{std::nullopt, "Couldn't connect to server"}},
        {"refused", tiles::HttpResponse{403, "Forbidden"}, false, TileFailure{403, "HTTP 403"}},
        {"not a picture", tiles::HttpResponse{200, "<html>"}, false,
         TileFailure{200, "the answer is not a picture"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tiles::tile_failure(c.result, c.decoded), c.want);
    }
}

TEST(TileServerHealth, OneLinePerBackOffAndTheNoticeUntilATileComes) {
    timebase::ManualClock clock;
    tiles::TileServerHealth health(clock, tiles::RetryPolicy{.first_wait = 2s, .max_wait = 5s});
    EXPECT_EQ(health.notice(), std::nullopt);
    const TileFailure down{std::nullopt, "Couldn't connect to server"};

    EXPECT_EQ(health.failed(down), "Tile server failing: Couldn't connect to server");
    for (int i = 0; i < 24; ++i) // a screenful of tiles
        EXPECT_EQ(health.failed(down), std::nullopt);
    // The notice says what it means and what to do; the transport's words are in the log line.
    EXPECT_EQ(health.notice(), "Map tiles unavailable — the tile server cannot be reached. Check "
                               "the internet connection.");

    // The quiet time doubles while the server keeps failing, up to the ceiling.
    clock.advance(2s);
    EXPECT_EQ(health.failed(down), "Tile server failing: Couldn't connect to server (24 more "
                                   "tile(s) failed since the last line)");
    clock.advance(3s);
    EXPECT_EQ(health.failed(down), std::nullopt);
    clock.advance(1s);
    EXPECT_NE(health.failed(down), std::nullopt);
    clock.advance(5s);
    EXPECT_NE(health.failed(down), std::nullopt);

    // The server's own answer is told as such.
    clock.advance(5s);
    EXPECT_EQ(health.failed(TileFailure{503, "HTTP 503"}), "Tile server failing: HTTP 503");
    EXPECT_EQ(health.notice(), "Map tiles unavailable — the tile server sends none. Try another "
                               "layer, or later.");

    // A tile came: no notice, and the next failure is logged at once.
    health.succeeded();
    EXPECT_EQ(health.notice(), std::nullopt);
    EXPECT_EQ(health.failed(down), "Tile server failing: Couldn't connect to server");
}

} // namespace

} // namespace core_tiles_tile_health_test
