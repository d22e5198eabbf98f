#pragma once
// Offline download of a region: every tile of the chosen kind from zoom 2 to the maximum zoom,
// plus terrarium tiles for elevation and terrain shading, fetched by four worker threads into the
// disk cache. The workers never touch the memory caches; the map finds the files when it next
// draws those tiles. Native builds only (threads and a blocking HTTP client).
#include "tiles/fetch.hpp"
#include "tiles/tiles.hpp"
#include "util/user_dirs.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tiles {

inline constexpr std::size_t prefetch_workers = 4;

struct PrefetchProgress {
    std::uint64_t downloaded = 0; // fetched and written
    std::uint64_t cached = 0;     // already on disk, not requested
    std::uint64_t failed = 0;     // fetch, decode or write failed
    friend bool operator==(const PrefetchProgress&, const PrefetchProgress&) = default;
};

struct PrefetchOptions {
    TileEndpoints endpoints = TileEndpoints::upstream();
    std::filesystem::path cache_root = user_dirs::cache_dir();
    // Each worker builds its own client; the default is libcurl with the map's user agent and a
    // 15 s time-out.
    HttpClientFactory make_client;
    std::function<void()> request_redraw;
    std::size_t workers = prefetch_workers;
};

// The handle of a running download; it owns the workers. Dropping it cancels the job, makes the
// requests under way give up and joins the workers (within about a second), so `request_redraw`
// is never called after the handle is gone.
class PrefetchJob {
public:
    PrefetchJob(PrefetchJob&& other) noexcept;
    PrefetchJob& operator=(PrefetchJob&& other) noexcept;
    PrefetchJob(const PrefetchJob&) = delete;
    PrefetchJob& operator=(const PrefetchJob&) = delete;
    ~PrefetchJob();

    PrefetchProgress progress() const;
    std::uint64_t total() const;
    // True once every tile is counted, after cancel(), or when no worker could start (see error()).
    bool is_finished() const;
    // Stops the workers before their next tile; requests under way complete and are counted.
    void cancel();
    bool is_cancelled() const;
    // Why the job ended early: set when a worker could not create its HTTP client.
    std::optional<std::string> error() const;
    // Workers still running (a cancelled job may still complete a request per worker).
    std::size_t workers_running() const;

    struct State;

private:
    friend PrefetchJob start_prefetch(const Bounds&, std::uint8_t, MapKind, PrefetchOptions);
    explicit PrefetchJob(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Cancels, aborts the requests under way and joins the workers (nothing for a moved-from
    // handle).
    void stop();

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
};

// Queues the tiles of the region (the order and count of region_tiles) and starts the workers.
PrefetchJob start_prefetch(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind,
                           PrefetchOptions options = {});

} // namespace tiles
