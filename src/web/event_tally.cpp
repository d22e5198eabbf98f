/*
 * Limits repeated events per kind: the first `burst_` of an interval may be written, later ones
 * are only counted, and the counts are collected as summaries once the interval is over.
 */
#include "web/event_tally.hpp"

namespace web {

bool EventTally::note(std::size_t kind, Clock::time_point now) {
    if (kind >= max_kinds) return true;
    Kind& k = kinds_[kind];
    // An expired interval restarts here only if nothing was counted; otherwise the count waits for
    // take_due().
    if (k.opened && now - *k.opened >= interval_ && k.counted == 0) k = Kind{};
    if (!k.opened) k.opened = now;
    if (k.written < burst_) {
        ++k.written;
        return true;
    }
    ++k.counted;
    return false;
}

std::vector<EventTally::Summary> EventTally::take_due(Clock::time_point now) {
    std::vector<Summary> out;
    for (std::size_t i = 0; i < max_kinds; ++i) {
        Kind& k = kinds_[i];
        if (!k.opened || now - *k.opened < interval_) continue;
        if (k.counted != 0) out.push_back({i, k.counted, interval_});
        k = Kind{};
    }
    return out;
}

} // namespace web
