#pragma once
// Shared by the libFuzzer targets: a failed check aborts, which libFuzzer reports as a crash, and
// the application log is silenced (the parsers log what they read, millions of times a run). The
// targets that check a memory bound measure it with an allocation meter.
#include "util/log.hpp"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sanitizer/allocator_interface.h>
#include <string_view>

namespace fuzz {

namespace detail {

// Bytes allocated and not yet freed in the whole process, and their highest value since the last
// meter began, kept by the sanitizer allocator's hooks.
inline std::atomic<std::int64_t> live_bytes{0};
inline std::atomic<std::int64_t> peak_bytes{0};

inline void on_malloc(const volatile void*, std::size_t size) {
    const std::int64_t now =
        live_bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed) +
        static_cast<std::int64_t>(size);
    std::int64_t peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

inline void on_free(const volatile void* ptr) {
    // The hooks run before the block is released, so its size is still known.
    const auto size = __sanitizer_get_allocated_size(const_cast<const void*>(ptr));
    live_bytes.fetch_sub(static_cast<std::int64_t>(size), std::memory_order_relaxed);
}

} // namespace detail

// The most bytes held at once, beyond those held when the meter was made, over its lifetime (one
// meter at a time). Blocks made earlier and freed meanwhile lower the count, so the figure is
// never above what the measured code held.
class AllocationMeter {
public:
    AllocationMeter() {
        [[maybe_unused]] static const bool installed =
            __sanitizer_install_malloc_and_free_hooks(detail::on_malloc, detail::on_free) != 0;
        start_ = detail::live_bytes.load(std::memory_order_relaxed);
        detail::peak_bytes.store(start_, std::memory_order_relaxed);
    }
    AllocationMeter(const AllocationMeter&) = delete;
    AllocationMeter& operator=(const AllocationMeter&) = delete;

    // The bytes held now beyond those held when the meter was made.
    std::size_t held() const {
        const std::int64_t above = detail::live_bytes.load(std::memory_order_relaxed) - start_;
        return above > 0 ? static_cast<std::size_t>(above) : 0;
    }

    std::size_t peak() const {
        const std::int64_t above = detail::peak_bytes.load(std::memory_order_relaxed) - start_;
        return above > 0 ? static_cast<std::size_t>(above) : 0;
    }

private:
    std::int64_t start_ = 0;
};

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

inline void quiet_logs() {
    logging::apply_filter("off");
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace fuzz
