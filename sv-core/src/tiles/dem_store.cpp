/*
 * Finds the terrain height at a point by mapping it to an elevation tile and sampling that tile's
 * grid. elevation_at tries the memory cache, then the disk file, and otherwise starts a download
 * and returns nothing. complete later stores the grid and asks for a redraw, so that a repeated
 * lookup can find it. The mutex guards the memory cache and is held only for short accesses, not
 * while reading files or decoding.
 */
#include "tiles/dem_store.hpp"

#include "tiles/tile_store.hpp"
#include "util/files.hpp"

#include <cmath>

namespace tiles {
namespace {

struct Axis {
    std::uint32_t index;
    double frac;
};

// Tile index and fraction along one axis; positions at or past the far edge belong to the last
// tile's far edge.
Axis split_axis(double t, std::uint32_t n) {
    const double f = std::floor(t);
    if (f >= n) return {n - 1, 1.0};
    // A negative position is held to the first tile.
    const std::uint32_t index = f > 0.0 ? static_cast<std::uint32_t>(f) : 0;
    return {index, t - std::trunc(t)};
}

} // namespace

std::optional<DemPosition> dem_position(double lat, double lon) {
    if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
    double wrapped = std::fmod(lon + 180.0, 360.0);
    // fmod keeps the sign of its input. Longitude -190 gives -10, then 350, and 350 / 360 * 4096 =
    // 3982.2 selects tile 3982. A tiny negative remainder can round to exactly 360, which
    // split_axis places on the last tile's far edge.
    if (wrapped < 0.0) wrapped += 360.0;
    const std::uint32_t n = std::uint32_t{1} << elevation_zoom;
    const Axis x = split_axis(wrapped / 360.0 * n, n);
    const Axis y = split_axis(mercator_v(lat) * n, n);
    return DemPosition{DemKey{x.index, y.index}, x.frac, y.frac};
}

DemStore::DemStore(Config config) : config_(std::move(config)) {
    // Only a reference to the clock is passed on, so a configured clock must outlive the lookups
    // and downloads that use it.
    const timebase::Clock& clock = config_.clock != nullptr ? *config_.clock : timebase::system();
    shared_ = std::make_shared<Shared>(clock, config_.retry);
}

std::optional<float> DemStore::elevation_at(double lat, double lon) {
    const auto pos = dem_position(lat, lon);
    if (!pos) return std::nullopt;
    {
        std::lock_guard lock(shared_->mutex);
        if (SharedGrid* grid = shared_->cache.get(pos->tile))
            return (*grid)->sample(pos->frac_x, pos->frac_y);
    }

    const TileCoord coord{pos->tile.x, pos->tile.y, elevation_zoom, MapKind::Terrain};
    const auto path = tile_cache_path(coord, config_.cache_root);
    if (auto bytes = files::read_all(path)) {
        // A file that does not decode is treated like a missing one and falls through to the
        // download, which writes the same path.
        if (auto grid = dem::DemGrid::decode(*bytes)) {
            auto shared_grid = std::make_shared<const dem::DemGrid>(std::move(*grid));
            const float value = shared_grid->sample(pos->frac_x, pos->frac_y);
            std::lock_guard lock(shared_->mutex);
            shared_->cache.put(pos->tile, std::move(shared_grid));
            return value;
        }
    }

    if (!config_.fetcher) return std::nullopt;
    // Any answer but Started means no new request now, so frequent lookups do not pile up
    // downloads.
    if (shared_->pending.try_begin(pos->tile) != RequestStart::Started) return std::nullopt;
    auto url = tile_upstream_url(coord, config_.endpoints);
    config_.fetcher->get(std::move(url),
                         [shared = shared_, key = pos->tile, path, redraw = config_.request_redraw](
                             FetchResult result) { complete(shared, key, path, redraw, result); });
    return std::nullopt;
}

void DemStore::complete(const std::shared_ptr<Shared>& shared, const DemKey& key,
                        const std::filesystem::path& path,
                        const std::function<void()>& request_redraw, const FetchResult& result) {
    bool stored = false;
    if (result && result->ok()) {
        // Decoding comes before the write so that only a body that decodes reaches the disk. A
        // failed write is ignored, as the grid still goes into memory.
        if (auto grid = dem::DemGrid::decode(result->body)) {
            (void)write_cache_file(path, result->body);
            {
                std::lock_guard lock(shared->mutex);
                shared->cache.put(key, std::make_shared<const dem::DemGrid>(std::move(*grid)));
            }
            stored = true;
            // Called after the lock is released, so a redraw that looks up a height straight away
            // does not deadlock.
            if (request_redraw) request_redraw();
        }
    }
    // Reached after failures too; otherwise the tile would stay pending. It follows the cache
    // update, so the grid is already available when the request ends.
    shared->pending.finish(key, stored);
}

std::size_t DemStore::cached_grids() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->cache.size();
}

bool DemStore::is_pending(const DemKey& key) const {
    return shared_->pending.is_pending(key);
}

void DemStore::insert(const DemKey& key, SharedGrid grid) {
    std::lock_guard lock(shared_->mutex);
    shared_->cache.put(key, std::move(grid));
}

} // namespace tiles
