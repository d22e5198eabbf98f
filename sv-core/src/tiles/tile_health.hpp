#pragma once
// What the tile downloads found of the tile server: the map's notice while tiles cannot be had,
// and one log line per back-off while the server keeps failing, instead of one per tile. Shared
// with the download completions, which run on the HTTP client's threads.
#include "tiles/fetch.hpp"
#include "tiles/request_tracker.hpp"
#include "util/clock.hpp"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tiles {

// Why a tile download gave no picture.
struct TileFailure {
    std::optional<long> http_status; // absent: no answer came (the transport's error)
    std::string detail;              // the transport's error, or what was wrong with the answer
    bool operator==(const TileFailure&) const = default;
};

// The failure of a finished download: an error, a status outside 2xx, or a body that is no
// picture (`decoded` false); nothing for a download that gave a picture.
std::optional<TileFailure> tile_failure(const FetchResult& result, bool decoded);

inline constexpr std::string_view notice_unreachable =
    "Map tiles unavailable — the tile server cannot be reached. Check the internet connection.";
inline constexpr std::string_view notice_refused =
    "Map tiles unavailable — the tile server sends none. Try another layer, or later.";

class TileServerHealth {
public:
    explicit TileServerHealth(const timebase::Clock& clock, RetryPolicy policy = {})
        : clock_(clock), policy_(policy) {}

    // A download failed. Returns the line to log when one is due: the first failure after a
    // success, then one per back-off wait (doubling, as a tile's does, while the server keeps
    // failing); the line counts the failures it stands for.
    std::optional<std::string> failed(const TileFailure& failure);
    // A download gave a picture: the notice goes, and the next failure is logged at once.
    void succeeded();
    // The map's notice while the last download failed, in the operator's words: the server could
    // not be reached (`notice_unreachable`), or it answered without a tile (`notice_refused`).
    // The transport's or server's own reason is in the log line of `failed`.
    std::optional<std::string> notice() const;

private:
    const timebase::Clock& clock_;
    const RetryPolicy policy_;
    mutable std::mutex mutex_;
    std::optional<TileFailure> last_;
    std::optional<timebase::SteadyTime> next_line_at_; // absent: the next failure is logged
    std::uint32_t lines_ = 0;                          // logged since the last success
    std::size_t unlogged_ = 0; // failures since the last line, not in it yet
};

} // namespace tiles
