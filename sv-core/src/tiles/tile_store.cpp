/*
 * Keeps decoded tiles in memory and brings missing ones in from disk or the network. A request
 * first marks its tile pending in the tracker, and whichever path ends it must call finish() once,
 * or the tile stays pending and is not asked for again. Downloads end in complete_tile_fetch,
 * which writes the disk cache, fills the store, informs the server health, releases the tile and
 * asks for a redraw.
 */
#include "tiles/tile_store.hpp"

#include "util/files.hpp"
#include "util/log.hpp"

#include <system_error>

namespace tiles {

TilePicture TileStore::get(const TileCoord& tile) {
    std::lock_guard lock(mutex_);
    TilePicture* found = cache_.get(tile);
    // The picture handle is copied while the lock is held, because the pointer into the cache may
    // dangle once another thread's put() evicts the entry.
    return found == nullptr ? nullptr : *found;
}

void TileStore::put(const TileCoord& tile, TilePicture picture) {
    std::lock_guard lock(mutex_);
    // The weight is taken before the picture is moved into the cache.
    const std::size_t bytes = picture_bytes(picture);
    cache_.put(tile, std::move(picture), bytes);
}

std::size_t TileStore::size() const {
    std::lock_guard lock(mutex_);
    return cache_.size();
}

std::size_t TileStore::bytes() const {
    std::lock_guard lock(mutex_);
    return cache_.bytes();
}

// A missing file, undecodable bytes and an empty display image all give nothing, which
// read_or_request_tile answers with a download.
std::optional<image::RgbaImage> load_cached_tile(const TileCoord& tile,
                                                 const std::filesystem::path& cache_root) {
    auto bytes = files::read_all(tile_cache_path(tile, cache_root));
    if (!bytes) return std::nullopt;
    auto decoded = image::decode_image(*bytes, image::max_tile_side);
    if (!decoded) return std::nullopt;
    image::RgbaImage shown = display_tile_image(tile, *decoded);
    if (shown.empty()) return std::nullopt;
    return shown;
}

Result<void> write_cache_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", path.parent_path().string(), ec.message());
    // No fsync: a cache file lost in a crash is simply downloaded again.
    return files::write_atomic(path, bytes, false);
}

// `decoded_any` and `stored` differ on purpose: a picture that decodes but has nothing to display
// counts as a success for the server, yet finish() records a failure, so the tile backs off
// instead of being fetched every frame.
void complete_tile_fetch(const TileFetchContext& context, const TileCoord& tile,
                         const FetchResult& result) {
    static const auto log = logging::get("sv_core::map");
    bool stored = false;
    bool decoded_any = false;
    if (result && result->ok()) {
        if (auto decoded = image::decode_image(result->body, image::max_tile_side)) {
            decoded_any = true;
            image::RgbaImage shown = display_tile_image(tile, *decoded);
            // The disk cache keeps the bytes exactly as received; a failed write only costs a
            // later download.
            (void)write_cache_file(tile_cache_path(tile, context.cache_root), result->body);
            if (!shown.empty() && context.store) {
                context.store->put(tile,
                                   std::make_shared<const image::RgbaImage>(std::move(shown)));
                stored = true;
            }
        }
    }
    if (context.health) {
        if (const auto failure = tile_failure(result, decoded_any)) {
            if (auto line = context.health->failed(*failure)) log->warn("{}", *line);
        } else {
            context.health->succeeded();
        }
    } else if (!stored) {
        log->warn("Failed to fetch tile {}", tile);
    }
    // The store is filled before the tile stops being pending, so a thread that finds it released
    // can already get the picture. The redraw comes last and also follows a failure.
    if (context.requests) context.requests->finish(tile, stored);
    if (context.request_redraw) context.request_redraw();
}

namespace {

// Downloads a tile that is already marked pending.
void download(const TileFetchContext& context, Fetcher& fetcher, const TileCoord& tile,
              std::string url) {
    static const auto log = logging::get("sv_core::map");
    log->debug("Fetching tile: {}", url);
    // The callback may run later on another thread, so it holds its own copies of the context and
    // the tile.
    fetcher.get(std::move(url), [context, tile](FetchResult result) {
        complete_tile_fetch(context, tile, result);
    });
}

} // namespace

RequestStart request_tile(const TileFetchContext& context, Fetcher& fetcher, const TileCoord& tile,
                          std::string url) {
    const RequestStart start = context.requests->try_begin(tile);
    if (start == RequestStart::Started) download(context, fetcher, tile, std::move(url));
    return start;
}

RequestStart read_or_request_tile(const TileFetchContext& context,
                                  const std::function<void(std::function<void()>)>& run_away,
                                  std::shared_ptr<Fetcher> fetcher, const TileCoord& tile,
                                  std::string url) {
    // The tile is marked pending before the disk is read, so later frames get Pending instead of
    // queueing the same read again. Disk reads therefore also count towards the in-flight limit.
    const RequestStart start = context.requests->try_begin(tile);
    if (start != RequestStart::Started) return start;
    // The task shares ownership of the fetcher, which keeps it alive until the task has run;
    // `mutable` lets the URL be moved out. Unlike complete_tile_fetch, it uses the store and the
    // tracker without a null check, so the context must have both.
    run_away([context, fetcher = std::move(fetcher), tile, url = std::move(url)]() mutable {
        if (auto loaded = load_cached_tile(tile, context.cache_root)) {
            context.store->put(tile, std::make_shared<const image::RgbaImage>(std::move(*loaded)));
            // The server health is not told, since a file on disk says nothing about the server.
            context.requests->finish(tile, true);
            if (context.request_redraw) context.request_redraw();
            return;
        }
        if (!fetcher) {
            // With no fetcher the miss is recorded as a failure, so the disk is tried again only
            // after the back-off.
            context.requests->finish(tile, false);
            return;
        }
        download(context, *fetcher, tile, std::move(url));
    });
    return start;
}

} // namespace tiles
