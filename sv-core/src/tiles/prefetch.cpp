/*
 * Downloads a region's tiles into the disk cache with a group of worker threads. start_prefetch
 * fills a queue in a State shared by the handle and the workers; each worker takes tiles from the
 * front, skips those already on disk and adds every tile it handles to one of three counters. The
 * job is finished when the counters add up to the total or when it is cancelled. The queue and the
 * error text are guarded by the mutex, the counters and flags are atomic, and the total and
 * options are set before the first worker starts.
 */
#include "tiles/prefetch.hpp"

#include "image/image.hpp"
#include "tiles/fetch_curl.hpp"
#include "tiles/tile_store.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace tiles {

struct PrefetchJob::State {
    std::mutex mutex; // guards queue and error
    std::deque<TileCoord> queue;
    std::optional<std::string> error;
    std::uint64_t total = 0;
    std::atomic<std::uint64_t> downloaded{0};
    std::atomic<std::uint64_t> cached{0};
    std::atomic<std::uint64_t> failed{0};
    // Stops workers between tiles only; a request under way still completes unless `abort` is set
    // too.
    std::atomic<bool> cancel{false};
    std::atomic<bool> abort{false}; // set when the handle is dropped: requests under way give up
    std::atomic<std::size_t> running{0};
    PrefetchOptions options;
};

namespace {

using State = PrefetchJob::State;

void redraw(const State& s) {
    if (s.options.request_redraw) s.options.request_redraw();
}

std::optional<TileCoord> next_tile(State& s) {
    std::lock_guard lock(s.mutex);
    if (s.queue.empty()) return std::nullopt;
    TileCoord tile = s.queue.front();
    s.queue.pop_front();
    return tile;
}

void fetch_one(State& s, HttpClient& client, const TileCoord& tile,
               const std::filesystem::path& path) {
    auto result = client.get(tile_upstream_url(tile, s.options.endpoints), &s.abort);
    // The checks run left to right and stop at the first failure, so only a 2xx answer that
    // decodes as an image reaches the disk. A file that exists is later counted as cached without
    // being looked at.
    const bool good = result && result->ok() &&
                      image::is_decodable_image(result->body, image::max_tile_side) &&
                      write_cache_file(path, result->body).has_value();
    (good ? s.downloaded : s.failed).fetch_add(1);
}

// The last worker out settles a job that could not be worked off: when no worker had a client,
// the tiles left in the queue count as failed so that the job ends instead of waiting forever.
void leave(State& s) {
    // fetch_sub returns the value before the subtraction, so 1 means this was the last worker. If
    // four workers all lack a client and 100 tiles are queued, the fourth adds 100 to `failed` and
    // the total is reached. A cancelled job is left alone, as it already counts as finished.
    if (s.running.fetch_sub(1) != 1) return;
    std::lock_guard lock(s.mutex);
    if (!s.cancel.load() && !s.queue.empty()) {
        s.failed.fetch_add(s.queue.size());
        s.queue.clear();
    }
}

void run_worker(std::shared_ptr<State> state) {
    State& s = *state;
    auto client = s.options.make_client();
    if (!client) {
        {
            std::lock_guard lock(s.mutex);
            if (!s.error) s.error = fmt::format("cannot create HTTP client: {}", client.error());
        }
        // Leaving comes before the redraw, so that the redraw sees the settled counts.
        leave(s);
        redraw(s);
        return;
    }
    for (;;) {
        if (s.cancel.load()) break;
        const auto tile = next_tile(s);
        if (!tile) {
            // Cached tiles ask for no redraw of their own, so this one shows their final count.
            redraw(s);
            break;
        }
        const auto path = tile_cache_path(*tile, s.options.cache_root);
        std::error_code ec;
        // With an error code the check does not throw; if it fails, the tile is treated as absent
        // and downloaded.
        if (std::filesystem::exists(path, ec)) {
            s.cached.fetch_add(1);
            continue;
        }
        fetch_one(s, **client, *tile, path);
        redraw(s);
    }
    leave(s);
}

} // namespace

PrefetchJob::PrefetchJob(PrefetchJob&& other) noexcept
    : state_(std::move(other.state_)), workers_(std::exchange(other.workers_, {})) {}

PrefetchJob& PrefetchJob::operator=(PrefetchJob&& other) noexcept {
    if (this != &other) {
        // The old workers must be joined first: replacing a std::thread that is still joinable
        // terminates the program.
        stop();
        state_ = std::move(other.state_);
        workers_ = std::exchange(other.workers_, {});
    }
    return *this;
}

PrefetchJob::~PrefetchJob() {
    stop();
}

void PrefetchJob::stop() {
    // A moved-from handle has no workers and a null state_, so this test must come before state_
    // is used.
    if (workers_.empty()) return;
    state_->abort = true;
    cancel();
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
}

PrefetchProgress PrefetchJob::progress() const {
    return {state_->downloaded.load(), state_->cached.load(), state_->failed.load()};
}

std::uint64_t PrefetchJob::total() const {
    return state_->total;
}

bool PrefetchJob::is_finished() const {
    if (state_->cancel.load()) return true;
    const auto p = progress();
    // A region without tiles has total 0 and is finished at once.
    return p.downloaded + p.cached + p.failed >= state_->total;
}

void PrefetchJob::cancel() {
    state_->cancel = true;
}

bool PrefetchJob::is_cancelled() const {
    return state_->cancel.load();
}

std::optional<std::string> PrefetchJob::error() const {
    std::lock_guard lock(state_->mutex);
    return state_->error;
}

std::size_t PrefetchJob::workers_running() const {
    return state_->running.load();
}

PrefetchJob start_prefetch(const Bounds& bounds, std::uint8_t max_zoom, MapKind kind,
                           PrefetchOptions options) {
    auto state = std::make_shared<State>();
    const auto tiles = region_tiles(bounds, max_zoom, kind);
    state->queue.assign(tiles.begin(), tiles.end());
    state->total = state->queue.size();
    if (!options.make_client) {
        options.make_client = [] { return curl_http::make_client(HttpOptions{}); };
    }
    const std::size_t workers = std::max<std::size_t>(options.workers, 1);
    state->options = std::move(options);
    // The full count is set before any thread starts; otherwise a worker that ends early could
    // take itself for the last one and fail tiles that others would still fetch.
    state->running = workers;
    PrefetchJob job(state);
    job.workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            job.workers_.emplace_back(run_worker, state);
        } catch (const std::system_error& e) {
            {
                std::lock_guard lock(state->mutex);
                if (!state->error)
                    state->error = fmt::format("cannot start a worker: {}", e.what());
            }
            // Leaves in place of the thread that never ran, so `running` can still reach zero; if
            // no thread starts, the last of these calls fails the whole queue.
            leave(*state);
        }
    }
    return job;
}

} // namespace tiles
