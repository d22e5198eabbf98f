#pragma once
// A fixed-capacity map that forgets its least recently used entry when a new key would exceed the
// capacity. Not synchronised: the map caches wrap it in their own mutex.
#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>

namespace map {

template <class Key, class Value, class Hash = std::hash<Key>>
class LruCache {
public:
    explicit LruCache(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
        index_.reserve(capacity_);
    }

    std::size_t size() const { return index_.size(); }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return index_.empty(); }

    // The value of `key`, which becomes the most recently used; null when absent.
    Value* get(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }

    // The value without changing the order.
    const Value* peek(const Key& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    bool contains(const Key& key) const { return index_.contains(key); }

    // Inserts or replaces; the entry becomes the most recently used. Evicts the least recently
    // used entry when the cache would grow past its capacity.
    void put(const Key& key, Value value) {
        if (auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            order_.splice(order_.begin(), order_, it->second);
            return;
        }
        if (index_.size() >= capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
    }

    bool erase(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        order_.erase(it->second);
        index_.erase(it);
        return true;
    }

    void clear() {
        index_.clear();
        order_.clear();
    }

    // Keys from most to least recently used (for tests and diagnostics).
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const auto& [key, value] : order_)
            fn(key, value);
    }

private:
    using Entry = std::pair<Key, Value>;
    std::size_t capacity_;
    std::list<Entry> order_; // front: most recently used
    std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
};

} // namespace map
