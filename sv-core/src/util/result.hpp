#pragma once
// Failures are values: a fallible call returns Result<T>, whose error is one line of text that
// carries the reason; callers add their module prefix.
#include <string>

#if defined(__cpp_concepts) && __cpp_concepts >= 202002L
#include <expected>
#define SV_HAS_STD_EXPECTED 1
#endif

#ifdef SV_HAS_STD_EXPECTED
template <class T>
using Result = std::expected<T, std::string>;
using Unexpected = std::unexpected<std::string>;
#else
// clang 14 (used for the fuzz builds) cannot compile libstdc++'s <expected>; the fuzzers only need
// this small stand-in with the same spelling for the operations the code uses.
#include "result_fallback.hpp"
template <class T>
using Result = sv_fallback::expected<T, std::string>;
using Unexpected = sv_fallback::unexpected<std::string>;
#endif

// `return fail("cannot open {}: {}", path, reason);` without spelling the error type.
#include <fmt/format.h>
template <class... Args>
Unexpected fail(fmt::format_string<Args...> format, Args&&... args) {
    return Unexpected(fmt::format(format, std::forward<Args>(args)...));
}
inline Unexpected fail_text(std::string text) {
    return Unexpected(std::move(text));
}
