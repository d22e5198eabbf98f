#pragma once
// Terrain height at a point, from terrarium elevation tiles at zoom 12: decoded grids in a memory
// cache of 64, then the disk cache, then a download whose completion fills both. Used for the
// cursor readout and by the launch wizard; lookups run on the UI thread, completions on the HTTP
// client's threads.
#include "geo/dem.hpp"
#include "tiles/fetch.hpp"
#include "tiles/lru_cache.hpp"
#include "tiles/request_tracker.hpp"
#include "tiles/tiles.hpp"
#include "util/clock.hpp"
#include "util/user_dirs.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tiles {

inline constexpr std::uint8_t elevation_zoom = 12;
inline constexpr std::size_t dem_cache_capacity = 64;

// A zoom-12 tile position.
struct DemKey {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    friend bool operator==(const DemKey&, const DemKey&) = default;
};

struct DemKeyHash {
    std::size_t operator()(const DemKey& k) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t(k.x) << 32) | k.y);
    }
};

// Where a point falls at zoom 12: its tile and the position inside it as fractions.
struct DemPosition {
    DemKey tile;
    double frac_x = 0.0;
    double frac_y = 0.0;
};

// Nothing for a non-finite point. Latitudes are held to the Web Mercator square and longitudes
// wrapped into [−180, 180), so points off the edges of the world (the map repeats east and west)
// still land in a real tile.
std::optional<DemPosition> dem_position(double lat, double lon);

using SharedGrid = std::shared_ptr<const dem::DemGrid>;

class DemStore {
public:
    struct Config {
        std::shared_ptr<Fetcher> fetcher; // none: no downloads
        TileEndpoints endpoints = TileEndpoints::upstream();
        std::filesystem::path cache_root = user_dirs::cache_dir();
        std::function<void()> request_redraw;   // the GUI's "draw another frame"
        const timebase::Clock* clock = nullptr; // the system clock when null
        RetryPolicy retry = {};
    };

    explicit DemStore(Config config);

    // The terrain height in metres, or nothing while its tile is not available. A tile neither in
    // memory nor on disk is requested once (then again only after a back-off if it failed).
    std::optional<float> elevation_at(double lat, double lon);

    std::size_t cached_grids() const;
    bool is_pending(const DemKey& key) const;
    // Puts a grid straight into the memory cache.
    void insert(const DemKey& key, SharedGrid grid);

private:
    struct Shared {
        explicit Shared(const timebase::Clock& clock, RetryPolicy retry)
            : cache(dem_cache_capacity), pending(clock, SIZE_MAX, retry) {}
        mutable std::mutex mutex;
        LruCache<DemKey, SharedGrid, DemKeyHash> cache;
        RequestTracker<DemKey, DemKeyHash> pending;
    };

    static void complete(const std::shared_ptr<Shared>& shared, const DemKey& key,
                         const std::filesystem::path& path,
                         const std::function<void()>& request_redraw, const FetchResult& result);

    Config config_;
    std::shared_ptr<Shared> shared_;
};

} // namespace tiles
