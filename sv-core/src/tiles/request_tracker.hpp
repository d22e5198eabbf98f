#pragma once
// Bookkeeping of downloads started while drawing: which keys are being fetched, how many requests
// are in flight, and which keys failed recently. The painter asks for a tile every frame it is
// missing; without the failure memory a tile that keeps failing (a 404, a server that is down)
// would be requested again on every frame. After a failure a key waits before its next request,
// twice as long after each further failure, up to a ceiling; a success forgets the failures.
#include "tiles/lru_cache.hpp"
#include "util/clock.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace tiles {

using namespace std::chrono_literals;

struct RetryPolicy {
    std::chrono::milliseconds first_wait = 2s;
    std::chrono::milliseconds max_wait = 60s;
    std::size_t remembered_failures = 512; // oldest failures are forgotten beyond this
};

// The wait before the next request after `failures` consecutive failures: the first wait,
// doubled for each further failure, up to the ceiling.
inline std::chrono::milliseconds retry_wait(const RetryPolicy& policy, std::uint32_t failures) {
    auto wait = policy.first_wait;
    for (std::uint32_t i = 1; i < failures && wait < policy.max_wait; ++i)
        wait *= 2;
    return std::min(wait, policy.max_wait);
}

enum class RequestStart {
    Started,    // the caller must now issue the request and call finish() when it ends
    Pending,    // already being fetched
    Busy,       // the in-flight limit is reached; try again on a later frame
    BackingOff, // failed recently; not yet time to ask again
};

template <class Key, class Hash = std::hash<Key>>
class RequestTracker {
public:
    explicit RequestTracker(const timebase::Clock& clock,
                            std::size_t max_in_flight = std::numeric_limits<std::size_t>::max(),
                            RetryPolicy policy = {})
        : clock_(clock), max_in_flight_(max_in_flight), policy_(policy),
          failures_(policy.remembered_failures) {}

    // Marks `key` pending and counts it in flight when a request may start now.
    RequestStart try_begin(const Key& key) {
        std::lock_guard lock(mutex_);
        if (pending_.contains(key)) return RequestStart::Pending;
        if (in_flight_.load() >= max_in_flight_) return RequestStart::Busy;
        if (const Failure* f = failures_.peek(key); f != nullptr && clock_.steady() < f->retry_at)
            return RequestStart::BackingOff;
        pending_.insert(key);
        ++in_flight_;
        return RequestStart::Started;
    }

    // The request of `key` ended; `ok` tells whether it produced what was wanted.
    void finish(const Key& key, bool ok) {
        std::lock_guard lock(mutex_);
        if (pending_.erase(key) != 0) --in_flight_;
        if (ok) {
            failures_.erase(key);
            return;
        }
        Failure next;
        if (const Failure* f = failures_.peek(key)) next.count = f->count + 1;
        next.retry_at = clock_.steady() + wait_after(next.count);
        failures_.put(key, next);
    }

    bool is_pending(const Key& key) const {
        std::lock_guard lock(mutex_);
        return pending_.contains(key);
    }

    std::size_t in_flight() const { return in_flight_.load(); }

    // The wait before the next request after `failures` consecutive failures.
    std::chrono::milliseconds wait_after(std::uint32_t failures) const {
        return retry_wait(policy_, failures);
    }

private:
    struct Failure {
        std::uint32_t count = 1;
        timebase::SteadyTime retry_at{};
    };

    const timebase::Clock& clock_;
    const std::size_t max_in_flight_;
    const RetryPolicy policy_;
    mutable std::mutex mutex_;
    std::unordered_set<Key, Hash> pending_;
    std::atomic<std::size_t> in_flight_{0};
    LruCache<Key, Failure, Hash> failures_;
};

} // namespace tiles
