/*
 * Turns finished downloads into a failure reason, a rationed log line and a notice for the map.
 * The last failure, the log timing and the counts change together under one mutex, and a success
 * resets them all.
 */
#include "tiles/tile_health.hpp"

#include <fmt/format.h>

namespace tiles {

std::optional<TileFailure> tile_failure(const FetchResult& result, bool decoded) {
    if (!result) return TileFailure{std::nullopt, result.error()};
    if (!result->ok()) return TileFailure{result->status, fmt::format("HTTP {}", result->status)};
    if (!decoded) return TileFailure{result->status, "the answer is not a picture"};
    return std::nullopt;
}

std::optional<std::string> TileServerHealth::failed(const TileFailure& failure) {
    std::lock_guard lock(mutex_);
    last_ = failure;
    const timebase::SteadyTime now = clock_.steady();
    // With the default policy, lines under constant failure come at 0, 2, 6 and 14 seconds at the
    // earliest. Ten failures at once give one line, and the next line reports nine more.
    if (next_line_at_ && now < *next_line_at_) {
        ++unlogged_;
        return std::nullopt;
    }
    ++lines_;
    next_line_at_ = now + retry_wait(policy_, lines_);
    std::string line = fmt::format("Tile server failing: {}", failure.detail);
    if (unlogged_ > 0)
        line += fmt::format(" ({} more tile(s) failed since the last line)", unlogged_);
    unlogged_ = 0;
    return line;
}

void TileServerHealth::succeeded() {
    std::lock_guard lock(mutex_);
    last_.reset();
    next_line_at_.reset();
    lines_ = 0;
    unlogged_ = 0;
}

std::optional<std::string> TileServerHealth::notice() const {
    std::lock_guard lock(mutex_);
    if (!last_) return std::nullopt;
    // The raw reason is in the log (`failed`); the map says what it means and what to do.
    if (!last_->http_status) return std::string(notice_unreachable);
    return std::string(notice_refused);
}

} // namespace tiles
