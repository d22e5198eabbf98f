#include "model/state_taps.hpp"

#include <algorithm>

namespace backend {

std::uint64_t StateTaps::add(StateSink sink) {
    const std::lock_guard lock(mutex_);
    const std::uint64_t id = next_id_++;
    sinks_.emplace_back(id, std::move(sink));
    count_.store(sinks_.size(), std::memory_order_release);
    return id;
}

void StateTaps::remove(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [id](const auto& entry) { return entry.first == id; });
    count_.store(sinks_.size(), std::memory_order_release);
}

void StateTaps::offer(const protocol::FcState& state) {
    if (empty()) return;
    // The copy is made outside the lock; the sinks run under it, so that `remove` never returns
    // while its sink is still running (they only store a pointer).
    auto shared = std::make_shared<const protocol::FcState>(state);
    const std::lock_guard lock(mutex_);
    for (const auto& [id, sink] : sinks_)
        sink(shared);
}

void StateSubscription::reset() {
    if (id_ == 0) return;
    if (auto taps = taps_.lock()) taps->remove(id_);
    taps_.reset();
    id_ = 0;
}

} // namespace backend
