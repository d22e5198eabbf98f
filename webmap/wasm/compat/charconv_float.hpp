#pragma once
// Floating-point std::to_chars / std::from_chars for emscripten's libc++, which has only the
// integer forms. Force-included into every browser-build source (-include). The written text is
// the shortest that reads back as the same value (tried digit count by digit count); the plain
// form picks fixed or scientific notation as printf's %g does.
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace std {
namespace sv_wasm_charconv {

template <class F>
F read_back(const char* text) {
    if constexpr (sizeof(F) == sizeof(float))
        return std::strtof(text, nullptr);
    else
        return std::strtod(text, nullptr);
}

template <class F>
to_chars_result shortest(char* first, char* last, F value, char conversion) {
    char buf[64];
    int n = 0;
    constexpr int max_digits = sizeof(F) == sizeof(float) ? 9 : 17;
    for (int digits = 1; digits <= max_digits; ++digits) {
        const char format[] = {'%', '.', '*', conversion, '\0'};
        // %e counts digits after the point, %g all significant ones.
        n = std::snprintf(buf, sizeof buf, format, conversion == 'e' ? digits - 1 : digits,
                          static_cast<double>(value));
        if (read_back<F>(buf) == value) break;
    }
    if (n < 0 || n > last - first) return {last, errc::value_too_large};
    std::memcpy(first, buf, static_cast<size_t>(n));
    return {first + n, errc{}};
}

template <class F>
from_chars_result read(const char* first, const char* last, F& value) {
    // No leading blanks, no "+", no hexadecimal: what std::from_chars accepts in general format.
    char buf[128];
    const size_t length = static_cast<size_t>(last - first);
    if (length == 0 || length >= sizeof buf || *first == ' ' || *first == '+' || *first == '\t' ||
        *first == '\n')
        return {first, errc::invalid_argument};
    std::memcpy(buf, first, length);
    buf[length] = '\0';
    if (std::strchr(buf, 'x') != nullptr || std::strchr(buf, 'X') != nullptr) {
        // Read only what precedes the "x" ("0x1" is 0 followed by "x1").
        buf[std::strcspn(buf, "xX")] = '\0';
    }
    char* end = nullptr;
    errno = 0;
    const F parsed = sizeof(F) == sizeof(float) ? std::strtof(buf, &end)
                                                : static_cast<F>(std::strtod(buf, &end));
    if (end == buf) return {first, errc::invalid_argument};
    const char* stop = first + (end - buf);
    if (errno == ERANGE) return {stop, errc::result_out_of_range};
    value = parsed;
    return {stop, errc{}};
}

} // namespace sv_wasm_charconv

inline to_chars_result to_chars(char* first, char* last, double value) {
    return sv_wasm_charconv::shortest(first, last, value, 'g');
}
inline to_chars_result to_chars(char* first, char* last, float value) {
    return sv_wasm_charconv::shortest(first, last, value, 'g');
}
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format) {
    return sv_wasm_charconv::shortest(first, last, value,
                                      format == chars_format::scientific ? 'e' : 'g');
}
inline to_chars_result to_chars(char* first, char* last, float value, chars_format format) {
    return sv_wasm_charconv::shortest(first, last, value,
                                      format == chars_format::scientific ? 'e' : 'g');
}
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    return sv_wasm_charconv::read(first, last, value);
}
inline from_chars_result from_chars(const char* first, const char* last, float& value,
                                    chars_format = chars_format::general) {
    return sv_wasm_charconv::read(first, last, value);
}

} // namespace std
