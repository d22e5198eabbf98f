#pragma once
// The memory cache of displayed tile pictures and the completion of the painter's tile downloads.
// Shared (reference-counted) between the map widget and the download callbacks, which run on the
// HTTP client's threads.
#include "tiles/fetch.hpp"
#include "tiles/lru_cache.hpp"
#include "tiles/request_tracker.hpp"
#include "tiles/tile_health.hpp"
#include "tiles/tiles.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tiles {

inline constexpr std::size_t tile_store_capacity = 200;
// The bytes of pixels the store holds at most: 200 tiles of 256 × 256 take 50 MiB, so the count
// bounds ordinary tiles; tiles of 512 × 512 (1 MiB each) are held to 128.
inline constexpr std::size_t tile_store_max_bytes = std::size_t{128} << 20;
// Tile requests the painter keeps in flight at most.
inline constexpr std::size_t max_tiles_in_flight = 6;

using TilePicture = std::shared_ptr<const image::RgbaImage>;

// What a picture weighs in the store and, once made a texture, in the texture cache.
inline std::size_t picture_bytes(const TilePicture& picture) {
    return picture ? picture->pixels.size() : 0;
}

// Displayed tile pictures, at most 200 and 128 MiB, least recently used evicted.
class TileStore {
public:
    explicit TileStore(std::size_t capacity = tile_store_capacity,
                       std::size_t max_bytes = tile_store_max_bytes)
        : cache_(capacity, max_bytes) {}

    // The picture of `tile`, which becomes the most recently used; null when absent.
    TilePicture get(const TileCoord& tile);
    void put(const TileCoord& tile, TilePicture picture);
    std::size_t size() const;
    std::size_t bytes() const;

    // Runs `fn(cache)` under the store's lock (the painter's look-up-then-load-from-disk step).
    template <class Fn>
    decltype(auto) with_lock(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(cache_);
    }

private:
    mutable std::mutex mutex_;
    LruCache<TileCoord, TilePicture, TileCoordHash> cache_;
};

// Pending tiles, the in-flight count (at most 6) and the failure back-off.
using TileRequests = RequestTracker<TileCoord, TileCoordHash>;

// Reads a tile from the disk cache and makes its displayed picture; nothing when the file is
// missing or does not decode (a picture above `max_tile_side` is refused from its header).
std::optional<image::RgbaImage> load_cached_tile(const TileCoord& tile,
                                                 const std::filesystem::path& cache_root);

// What every tile download's completion carries.
struct TileFetchContext {
    std::shared_ptr<TileStore> store;
    std::shared_ptr<TileRequests> requests;
    std::function<void()> request_redraw; // the GUI's "draw another frame"
    std::filesystem::path cache_root;
    // The server's state for the map's notice and the failure log; absent: each failed tile is
    // logged.
    std::shared_ptr<TileServerHealth> health{};
};

// The completion of one tile download: a 2xx body that decodes (at most `max_tile_side` a side)
// is written to the disk cache as received and its displayed picture stored; anything else is a
// failure, told to `health` (which logs a failing server once per back-off), else logged per tile
// ("Failed to fetch tile {}"). In every case the tile stops being pending, the in-flight
// count drops and a redraw is asked for.
void complete_tile_fetch(const TileFetchContext& context, const TileCoord& tile,
                         const FetchResult& result);

// Starts the download of `tile` from `url` unless it is pending, the in-flight limit is reached
// or it failed too recently. Returns how the request was handled.
RequestStart request_tile(const TileFetchContext& context, Fetcher& fetcher, const TileCoord& tile,
                          std::string url);

// Like `request_tile`, but the tile is first looked for in the disk cache by a job handed to
// `run_away` (a worker): found, its picture is stored and a redraw asked for; not found, the job
// starts the download (without a fetcher the tile counts as failed and is looked for again after
// the back-off). The tile stays pending from the look-up to the end of the download.
RequestStart read_or_request_tile(const TileFetchContext& context,
                                  const std::function<void(std::function<void()>)>& run_away,
                                  std::shared_ptr<Fetcher> fetcher, const TileCoord& tile,
                                  std::string url);

// Writes downloaded bytes to a cache file: parent folders are created, and the bytes go to a
// temporary file in the same folder that is then renamed, so that readers (and several writers of
// the same tile) never see a half-written file.
Result<void> write_cache_file(const std::filesystem::path& path, std::string_view bytes);

} // namespace tiles
