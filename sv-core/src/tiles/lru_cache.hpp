#pragma once
// A map bounded by its number of entries and, optionally, by the bytes its entries hold (as the
// caller weighs them on `put`): it forgets its least recently used entries when a new one would
// go past either bound. Not synchronised: the map caches wrap it in their own mutex.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace tiles {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity, std::size_t max_bytes = SIZE_MAX)
        : capacity_(capacity == 0 ? 1 : capacity), max_bytes_(max_bytes) {
        index_.reserve(capacity_);
    }

    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    // The weights of the entries held, summed.
    std::size_t bytes() const { return bytes_; }
    std::size_t max_bytes() const { return max_bytes_; }
    bool empty() const { return index_.empty(); }

    // The value of `key`, which becomes the most recently used; null when absent.
    Value* get(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->value;
    }

    // The value without changing the order.
    const Value* peek(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->value;
    }

    bool contains(const Key& key) const { return index_.contains(key); }

    // Inserts or replaces an entry weighing `bytes`; it becomes the most recently used. Then the
    // least recently used entries are evicted while the cache is past its capacity or its bytes;
    // the new entry itself always stays, even when it alone weighs more than the bound.
    void put(const Key& key, Value value, std::size_t bytes = 0) {
        if (auto it = index_.find(key); it != index_.end()) {
            bytes_ -= it->second->bytes;
            it->second->value = std::move(value);
            it->second->bytes = bytes;
            order_.splice(order_.begin(), order_, it->second);
        } else {
            order_.push_front(Entry{key, std::move(value), bytes});
            index_.emplace(key, order_.begin());
        }
        bytes_ += bytes;
        while (order_.size() > 1 && (index_.size() > capacity_ || bytes_ > max_bytes_))
            evict_last();
    }

    bool erase(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        bytes_ -= it->second->bytes;
        order_.erase(it->second);
        index_.erase(it);
        return true;
    }

    void clear() {
        index_.clear();
        order_.clear();
        bytes_ = 0;
    }

    // Keys from most to least recently used (for tests and diagnostics).
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const Entry& entry : order_)
            fn(entry.key, entry.value);
    }

private:
    struct Entry {
        Key key;
        Value value;
        std::size_t bytes = 0;
    };

    void evict_last() {
        bytes_ -= order_.back().bytes;
        index_.erase(order_.back().key);
        order_.pop_back();
    }

    std::size_t capacity_;
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::list<Entry> order_; // front: most recently used
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

} // namespace tiles
