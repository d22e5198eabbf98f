#pragma once
// Log records of the events a peer can repeat at will (a connection, a refusal): the first few of
// each kind in an interval are written as they come, the rest only counted, and each count is
// written as one line when its interval ends. A flood of connections then costs the log a few
// lines every interval instead of one line per connection. One thread only.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace web {

class EventTally {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds default_interval{10};
    static constexpr std::size_t default_burst = 3;
    static constexpr std::size_t max_kinds = 16;

    explicit EventTally(std::chrono::milliseconds interval = default_interval,
                        std::size_t burst = default_burst)
        : interval_(interval), burst_(burst) {}

    // One event of `kind` (below max_kinds) at `now`: true when it is to be written on its own,
    // false when it was counted. The first event of a kind opens its interval.
    bool note(std::size_t kind, Clock::time_point now);

    // A kind whose interval ended with events counted but not written.
    struct Summary {
        std::size_t kind = 0;
        std::uint64_t count = 0;
        std::chrono::milliseconds over{}; // the interval's length
        bool operator==(const Summary&) const = default;
    };
    // The counts of the intervals that ended by `now`; each is given once.
    std::vector<Summary> take_due(Clock::time_point now);

    std::chrono::milliseconds interval() const { return interval_; }

private:
    struct Kind {
        std::optional<Clock::time_point> opened;
        std::size_t written = 0;
        std::uint64_t counted = 0;
    };
    std::chrono::milliseconds interval_;
    std::size_t burst_;
    std::array<Kind, max_kinds> kinds_{};
};

} // namespace web
