// Map core hot paths: terrain tile decode and shading, memory cache hits, and the offline download
// against a loopback server (limited by the server, not by the workers).
#include "geo/dem.hpp"
#include "image/image.hpp"
#include "tiles/dem_store.hpp"
#include "tiles/prefetch.hpp"
#include "tiles/tile_store.hpp"
#include "tiles/tiles.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <httplib.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

// A terrarium tile of rolling hills between about 200 and 1400 m.
image::RgbaImage hills(std::uint32_t size) {
    // Builds the picture in memory from a fixed formula, so every run works on the same pixels.
    image::RgbaImage img(size, size);
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            const double h = 800.0 + 400.0 * std::sin(x * 0.05) * std::cos(y * 0.04) + 2.0 * x;
            // Terrarium tiles store the height plus 32768 in three bytes: red counts 256 m, green
            // 1 m and blue 1/256 m. At x = 0, y = 0 the height is 800, so v is 33568 and the bytes
            // are 131, 32 and 0; a height of 800.5 would put 128 in blue.
            const double v = h + 32768.0;
            const auto whole = static_cast<int>(v);
            auto* p = img.at(x, y);
            p[0] = static_cast<std::uint8_t>(whole / 256);
            p[1] = static_cast<std::uint8_t>(whole % 256);
            p[2] = static_cast<std::uint8_t>((v - whole) * 256.0);
            p[3] = 255;
        }
    }
    return img;
}

// Encoded once, on the first call, and shared afterwards. The benchmarks call it before their
// timed loops, which keeps the encoding out of the results.
const std::string& hills_png() {
    static const std::string png = image::encode_png(hills(256)).value();
    return png;
}

// Times the way from PNG bytes to a displayable picture: decode first, then the conversion chosen
// by the tile's Terrain kind.
void BM_TerrainTileDecodeAndShade(benchmark::State& state) {
    const std::string& png = hills_png();
    const tiles::TileCoord tile{2140, 1434, 12, tiles::MapKind::Terrain};
    for (auto _ : state) {
        auto decoded = image::decode_image(png);
        auto shown = tiles::display_tile_image(tile, *decoded);
        benchmark::DoNotOptimize(shown.pixels.data());
    }
    state.SetItemsProcessed(state.iterations());
    // Counts the compressed PNG bytes, not the decoded pixels.
    state.SetBytesProcessed(state.iterations() * std::int64_t(png.size()));
}
BENCHMARK(BM_TerrainTileDecodeAndShade)->Unit(benchmark::kMillisecond);

// Starts from decoded pixels, so the PNG decode is left out, and counts pixels as items: 65,536
// per iteration.
void BM_TerrainShadeOnly(benchmark::State& state) {
    const auto img = hills(256);
    for (auto _ : state) {
        auto out = dem::render_tile(img.pixels, img.w, img.h, 30.0f);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 256 * 256);
}
BENCHMARK(BM_TerrainShadeOnly)->Unit(benchmark::kMillisecond);

// Starts from the PNG bytes, so the time includes unpacking the picture as well as building the
// grid.
void BM_DemGridDecode(benchmark::State& state) {
    const std::string& png = hills_png();
    for (auto _ : state) {
        auto grid = dem::DemGrid::decode(png);
        benchmark::DoNotOptimize(grid->data.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DemGridDecode)->Unit(benchmark::kMicrosecond);

void BM_TileStoreHit(benchmark::State& state) {
    tiles::TileStore store;
    const auto picture = std::make_shared<const image::RgbaImage>(256, 256);
    // Fills the store with exactly as many tiles as its capacity, each under its own key. All
    // entries share one picture, so the fill does not allocate a picture per tile.
    for (std::uint32_t i = 0; i < tiles::tile_store_capacity; ++i)
        store.put(tiles::TileCoord{i, i, 15, tiles::MapKind::Satellite}, picture);
    std::uint32_t i = 0;
    for (auto _ : state) {
        auto hit = store.get(tiles::TileCoord{i, i, 15, tiles::MapKind::Satellite});
        benchmark::DoNotOptimize(hit.get());
        // Walks through the stored keys in turn and starts again after the last, so successive
        // lookups ask for different tiles.
        i = (i + 1) % tiles::tile_store_capacity;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TileStoreHit);

void BM_ElevationLookupHit(benchmark::State& state) {
    tiles::DemStore store(tiles::DemStore::Config{
        nullptr, tiles::TileEndpoints::all_at("http://unused"), "/nonexistent", {}});
    const auto pos = tiles::dem_position(47.3, 8.55).value();
    // Puts the grid in under the tile that holds the queried position before timing starts, so the
    // lookups have it at hand.
    store.insert(pos.tile,
                 std::make_shared<const dem::DemGrid>(*dem::DemGrid::decode(hills_png())));
    double lat = 47.3;
    for (auto _ : state) {
        auto h = store.elevation_at(lat, 8.55);
        benchmark::DoNotOptimize(h);
        // Alternates between two latitudes about 11 m apart, so no lookup repeats the one just
        // before it.
        lat = lat == 47.3 ? 47.3001 : 47.3;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ElevationLookupHit);

// A loopback tile server answering every request with the same 256 × 256 JPEG-sized body.
class LoopbackServer {
public:
    explicit LoopbackServer(std::string body) : body_(std::move(body)) {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(body_, "image/png");
        });
        server_.set_tcp_nodelay(true); // no Nagle delay between headers and body
        // Binding happens here, before the thread starts, so the port is known to base() as soon
        // as the constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server accepts requests, but gives up after 10 seconds rather than hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    // stop() must come first: it makes listen_after_bind() return, and join() waits for that.
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    std::string body_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

// Offline download of exactly 1,000 terrain tiles (a box north-east of Bern up to zoom 12) from a
// loopback server. Argument 0 serves a 256 × 256 terrarium PNG of hills (about the size of a real
// elevation tile), argument 1 a small picture, which shows the cost of the transfer and the cache
// write alone.
void BM_Prefetch1000Tiles(benchmark::State& state) {
    const std::string small = image::encode_png(image::RgbaImage(16, 16)).value();
    LoopbackServer server(state.range(0) == 0 ? hills_png() : small);
    const tiles::Bounds region{47.0, 48.54, 8.0, 10.2};
    const auto tiles = tiles::region_tile_count(region, 12, tiles::MapKind::Terrain);
    // The process id keeps runs at the same time from sharing, and deleting, one another's cache.
    const auto root =
        std::filesystem::temp_directory_path() / ("map_bench_" + std::to_string(::getpid()));
    std::mutex mutex;
    std::condition_variable redrawn;
    for (auto _ : state) {
        // Each iteration needs an empty cache, or tiles kept from the one before would not have to
        // be downloaded again. The deletion is not part of the measurement.
        state.PauseTiming();
        std::filesystem::remove_all(root);
        state.ResumeTiming();
        tiles::PrefetchOptions options;
        options.endpoints = tiles::TileEndpoints::all_at(server.base());
        options.cache_root = root;
        options.request_redraw = [&] { redrawn.notify_all(); };
        auto job = tiles::start_prefetch(region, 12, tiles::MapKind::Terrain, options);
        {
            // The mutex guards no data; the condition variable merely needs one. Workers notify
            // without holding it, so a wake-up can slip in between the check and the wait, and the
            // 5 ms limit bounds that delay. Waiting for the worker count to reach zero as well
            // puts their shutdown inside the measured time.
            std::unique_lock lock(mutex);
            while (!job.is_finished() || job.workers_running() > 0)
                redrawn.wait_for(lock, std::chrono::milliseconds(5));
        }
        // A run that fetched fewer tiles would look faster than it is, so it is reported as an
        // error.
        if (job.progress().downloaded != tiles) state.SkipWithError("not every tile downloaded");
    }
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(state.iterations() * std::int64_t(tiles));
    state.counters["tiles"] = double(tiles);
}
// The work is done by other threads while this one mostly sleeps, so rates are based on wall-clock
// time instead of this thread's CPU time.
BENCHMARK(BM_Prefetch1000Tiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
