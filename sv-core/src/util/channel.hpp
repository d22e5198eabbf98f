#pragma once
// Cross-thread hand-over primitives.
//
//  - Channel<T>: an unbounded one-way queue. Producers on any thread push; the consumer drains all
//    pending items at once (the UI, once per frame) or waits for the next one (a worker). An
//    optional wake callback runs once per drain cycle, so an idle UI can sleep until work arrives.
//  - BoundedQueue<T>: a fixed-capacity queue whose producer never blocks: a push into a full queue
//    drops the item and counts it.
//
// Both can be closed: pushes after close are refused, and a waiting consumer returns once the queue
// is empty and closed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace chan {

namespace detail {

// What both queues share: the items under one lock, the consumer's waits, and closing.
template <class T>
class ClosableQueue {
public:
    std::optional<T> try_pop() {
        std::lock_guard lock(mutex_);
        return take_front();
    }

    // Consumer: waits up to `timeout` for one item. Empty on time-out or when closed and empty.
    template <class Rep, class Period>
    std::optional<T> pop_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
        return take_front();
    }

    // Blocks until an item arrives or the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !items_.empty() || closed_; });
        return take_front();
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    bool is_closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

protected:
    ClosableQueue() = default;
    ~ClosableQueue() = default;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;

private:
    // The oldest item, taken out; the lock is held.
    std::optional<T> take_front() {
        if (items_.empty()) return std::nullopt;
        T value = std::move(items_.front());
        items_.pop_front();
        return value;
    }
};

} // namespace detail

template <class T>
class Channel : public detail::ClosableQueue<T> {
public:
    explicit Channel(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

    // Any thread. False once the channel is closed (the item is dropped).
    bool push(T value) {
        {
            std::lock_guard lock(this->mutex_);
            if (this->closed_) return false;
            this->items_.push_back(std::move(value));
        }
        this->ready_.notify_one();
        if (wake_ && !wake_pending_.exchange(true)) wake_();
        return true;
    }

    // Consumer: every pending item, oldest first.
    std::vector<T> drain() {
        wake_pending_ = false;
        std::lock_guard lock(this->mutex_);
        std::vector<T> out;
        out.reserve(this->items_.size());
        for (auto& item : this->items_)
            out.push_back(std::move(item));
        this->items_.clear();
        return out;
    }

private:
    std::atomic<bool> wake_pending_{false};
    std::function<void()> wake_;
};

template <class T>
class BoundedQueue : public detail::ClosableQueue<T> {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

    enum class Push { Queued, Dropped, Closed };

    // Never blocks. A full queue drops the new item and counts it.
    Push try_push(T value) {
        {
            std::lock_guard lock(this->mutex_);
            if (this->closed_) return Push::Closed;
            if (this->items_.size() >= capacity_) {
                dropped_.fetch_add(1, std::memory_order_relaxed);
                return Push::Dropped;
            }
            this->items_.push_back(std::move(value));
        }
        this->ready_.notify_one();
        return Push::Queued;
    }

    std::size_t capacity() const { return capacity_; }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    const std::size_t capacity_;
    std::atomic<std::uint64_t> dropped_{0};
};

// A mutex-protected latest-value slot: the writer replaces, readers copy.
template <class T>
class Slot {
public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    std::optional<T> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::nullopt);
    }
    std::optional<T> peek() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<T> value_;
};

} // namespace chan
