// The map's tiles in the application: the addresses from SKARNVELDE_TILE_BASE, and tiles fetched
// from a loopback tile server by the libcurl fetcher, stored in the disk cache and turned into
// textures by the frame loop a few per frame.
#include "app/services/services.hpp"
#include "image/image.hpp"
#include "log_capture.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch_curl.hpp"
#include "whole_window.hpp"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace app_map_tiles_test {

namespace {

TEST(TileEndpoints, FromTheEnvironmentElseUpstream) {
    struct Case {
        const char* env;
        tiles::TileEndpoints expected;
    };
    const Case cases[] = {
        {nullptr, tiles::TileEndpoints::upstream()},
        {"", tiles::TileEndpoints::upstream()},
        {"http://127.0.0.1:8000", tiles::TileEndpoints::all_at("http://127.0.0.1:8000")},
        {"http://127.0.0.1:8000//", tiles::TileEndpoints::all_at("http://127.0.0.1:8000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env == nullptr ? "unset" : c.env);
        test_support::ScopedEnv env("SKARNVELDE_TILE_BASE", c.env);
        const tiles::TileEndpoints got = app::tile_endpoints();
        EXPECT_EQ(got.raster_hosts, c.expected.raster_hosts);
        EXPECT_EQ(got.elevation_host, c.expected.elevation_host);
    }
}

// Stands in for the OpenGL textures: counts what the frame loop uploads.
class CountingTextures final : public map::TextureFactory {
public:
    struct Texture final : map::MapTexture {
        ImTextureID id() const override { return reinterpret_cast<ImTextureID>(std::intptr_t{1}); }
    };
    std::vector<std::string> names;
    std::shared_ptr<map::MapTexture> create(const image::RgbaImage& image,
                                            std::string_view name) override {
        EXPECT_EQ(image.w, 256u);
        names.emplace_back(name);
        return std::make_shared<Texture>();
    }
};

std::string tile_png() {
    image::RgbaImage img(256, 256);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = 40;
        img.pixels[i + 1] = 120;
        img.pixels[i + 2] = 60;
        img.pixels[i + 3] = 255;
    }
    return image::encode_png(img).value();
}

// The loopback tile server comes first: the application is built with its address.
struct TileServer {
    std::shared_ptr<CountingTextures> textures = std::make_shared<CountingTextures>();
    map_test::StubServer server{[png = tile_png()](const std::string&) {
        return map_test::StubReply{200, png, "image/png"};
    }};
};

class MapTiles : public TileServer, public app_test::WholeWindow {
protected:
    MapTiles()
        : WholeWindow([this](app_test::AppFixture& f) {
              f.services.map_config.fetcher = tiles::curl_http::make_fetcher();
              f.services.map_config.texture_factory = textures;
              f.services.map_config.endpoints = tiles::TileEndpoints::all_at(server.base());
          }) {
        a.shell.active_tab = app::Tab::Map;
    }
};

// The main road: the Map tab's first frames ask the loopback server for tiles; the answers land in
// the disk cache and the picture store off the UI thread, and later frames make their textures.
TEST_F(MapTiles, DownloadedOverHttpCachedOnDiskAndMadeIntoTextures) {
    ASSERT_TRUE(server.running());
    frames(2);
    map::MapWidget& widget = *a.map.widget;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (widget.tile_store->size() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_GT(widget.tile_store->size(), 0u);
    EXPECT_GT(server.total_hits(), 0);

    // A tile may already have landed during the first two frames; one frame makes at most its
    // share of textures.
    const std::size_t before = textures->names.size();
    frames(1);
    EXPECT_FALSE(textures->names.empty());
    EXPECT_LE(textures->names.size() - before, map::texture_uploads_per_frame);
    for (const std::string& name : textures->names)
        EXPECT_TRUE(name.starts_with("tile_")) << name;

    // Every stored picture was first written to the disk cache under the user's cache folder.
    const std::size_t stored = widget.tile_store->size();
    std::size_t cached_files = 0;
    const auto root = f.tmp.path() / "cache" / "skarnvelde" / "tiles";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().extension() == ".jpg") ++cached_files;
    EXPECT_GE(cached_files, stored);
}

// A tile server that refuses every tile, and one that is not there at all.
class RefusedTiles : public TileServer, public app_test::WholeWindow {
protected:
    explicit RefusedTiles(std::string base = {})
        : TileServer(), WholeWindow([this, base](app_test::AppFixture& f) {
              server.set_handler([](const std::string&) {
                  return map_test::StubReply{503, "Service Unavailable", "text/plain"};
              });
              f.services.map_config.fetcher = tiles::curl_http::make_fetcher();
              f.services.map_config.texture_factory = textures;
              f.services.map_config.endpoints =
                  tiles::TileEndpoints::all_at(base.empty() ? server.base() : base);
          }) {
        a.shell.active_tab = app::Tab::Map;
    }
    // The warnings of the map's logger since the last look.
    std::vector<std::string> warnings() { return log.take(spdlog::level::warn); }
    // Draws frames until every tile of the first request round failed (the in-flight limit is
    // free again) and the map shows `notice`.
    bool failed_round(std::string_view notice) {
        return wait_for(
            [&] { return a.map.widget->pending_tiles->in_flight() == 0 && drew(notice); });
    }

    test_support::LogTarget log = test_support::log_target("sv_core::map");
};

TEST_F(RefusedTiles, NoticeOnTheMapAndOneLogLinePerBackOff) {
    (void)warnings();
    constexpr std::string_view notice =
        "Map tiles unavailable — the tile server sends none. Try another layer, or later.";
    ASSERT_TRUE(failed_round(notice)) << f.ui.text();
    EXPECT_FALSE(drew("HTTP 503")) << "the server's own words are for the log";
    EXPECT_GE(server.total_hits(), 2);
    // However many tiles failed, one line until the back-off has passed.
    EXPECT_EQ(warnings(), std::vector<std::string>{"Tile server failing: HTTP 503"});

    // The tiles are asked for again after their own back-off, and the next line counts what the
    // quiet time held back.
    const int before = server.total_hits();
    f.clock.advance(std::chrono::seconds(3));
    ASSERT_TRUE(wait_for([&] { return server.total_hits() > before; }));
    ASSERT_TRUE(failed_round(notice));
    const std::vector<std::string> lines = warnings();
    ASSERT_EQ(lines.size(), 1u) << lines.front();
    EXPECT_TRUE(lines[0].starts_with("Tile server failing: HTTP 503 (")) << lines[0];

    // Tiles again: the notice goes.
    server.set_handler([png = tile_png()](const std::string&) {
        return map_test::StubReply{200, png, "image/png"};
    });
    f.clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(wait_for([&] { return a.map.widget->tile_store->size() > 0 && !drew(notice); }))
        << f.ui.text();
    EXPECT_FALSE(drew("Map tiles unavailable"));
}

class NoTileServer : public RefusedTiles {
protected:
    NoTileServer() : RefusedTiles("http://127.0.0.1:9") {} // nothing listens there
};

TEST_F(NoTileServer, NoticeSaysOffline) {
    (void)warnings();
    ASSERT_TRUE(failed_round("Map tiles unavailable — the tile server cannot be reached. Check "
                             "the internet connection."))
        << f.ui.text();
    const std::vector<std::string> lines = warnings();
    ASSERT_EQ(lines.size(), 1u);
    // The transport's reason is logged once, and not drawn.
    ASSERT_TRUE(lines[0].starts_with("Tile server failing: ")) << lines[0];
    EXPECT_FALSE(drew(lines[0].substr(std::string_view("Tile server failing: ").size())))
        << f.ui.text();
    EXPECT_EQ(server.total_hits(), 0);
}

} // namespace

} // namespace app_map_tiles_test
