#pragma once
// Shared by the libFuzzer targets: a failed check aborts, which libFuzzer reports as a crash, and
// the application log is silenced (the parsers log what they read, millions of times a run).
#include "util/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace fuzz {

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
