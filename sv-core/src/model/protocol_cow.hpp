#pragma once
// `Cow<T>`: a value-semantic holder for large, rarely changing members of the vehicle state.
//
// A snapshot of the vehicle state is copied many times a second (link worker -> user interface ->
// web sharing). Members such as the parameter table hold a thousand entries; copying them on
// every snapshot would make the copy cost grow with the vehicle. `Cow<T>` keeps its value in
// shared immutable storage: copying a `Cow` copies one pointer, and the first write through
// `edit()` while the storage is shared clones it first. A copy therefore never changes after it
// was taken, exactly as if it had been a deep copy.
//
//     state.params.edit()[name] = parameter;        // clones only if a snapshot still shares it
//     for (const auto& [name, p] : state.params) {} // readers iterate it like the container
//     if (auto it = state.params.find(name); it != state.params.end()) {}
//     state.ftp_results = {};                       // replaces without cloning
//
// Threading: one thread owns each `FcState` it writes; other threads only read their own copies.
// Writes never touch storage that another copy can see.
#include <atomic>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace protocol {

template <class T>
class Cow {
public:
    using value_type = T;

    // Empty value without allocating: readers see a shared, immutable default-constructed T.
    Cow() = default;
    Cow(T value) : ptr_(std::make_shared<T>(std::move(value))) {}
    // Replaces the value with fresh storage (never clones). `cow = {}` empties it.
    template <class U>
    requires std::is_same_v<std::remove_cvref_t<U>, T> Cow& operator=(U&& value) {
        ptr_ = std::make_shared<T>(std::forward<U>(value));
        return *this;
    }
    void reset() { ptr_.reset(); }

    const T& get() const { return ptr_ ? *ptr_ : empty_value(); }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    operator const T&() const { return get(); }

    // Writable reference to this holder's own value; clones the value first when any other copy
    // shares it. The reference stays valid until this holder is copied or assigned.
    T& edit() {
        if (!ptr_) {
            ptr_ = std::make_shared<T>();
        } else if (ptr_.use_count() != 1) {
            ptr_ = std::make_shared<T>(*ptr_);
        } else {
            // Sole owner: earlier readers on other threads released their copies with a release
            // decrement; pair it so their reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *ptr_;
    }

    // Applies `f` to the writable value and returns its result.
    template <class F>
    decltype(auto) mutate(F&& f) {
        return std::forward<F>(f)(edit());
    }

    // True when both holders share the same storage (a cheap identity test, not equality).
    bool shares_with(const Cow& other) const { return ptr_ == other.ptr_; }

    // Container conveniences so readers use the member like the container it holds.
    auto begin() const { return get().begin(); }
    auto end() const { return get().end(); }
    auto size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    template <class K>
    auto find(const K& key) const {
        return get().find(key);
    }
    template <class K>
    bool contains(const K& key) const {
        return get().contains(key);
    }
    template <class K>
    auto count(const K& key) const {
        return get().count(key);
    }
    template <class K>
    decltype(auto) at(const K& key) const {
        return get().at(key);
    }
    template <class I>
    decltype(auto) operator[](const I& index) const requires requires(const T& t, const I& i) {
        t[i];
    }
    { return get()[index]; }
    decltype(auto) front() const { return get().front(); }
    decltype(auto) back() const { return get().back(); }

    friend bool operator==(const Cow& a, const Cow& b) {
        return a.ptr_ == b.ptr_ || a.get() == b.get();
    }
    friend bool operator==(const Cow& a, const T& b) { return a.get() == b; }

private:
    static const T& empty_value() {
        static const T value{};
        return value;
    }

    std::shared_ptr<T> ptr_; // never written while shared
};

} // namespace protocol
