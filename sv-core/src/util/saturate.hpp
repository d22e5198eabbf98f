#pragma once
// Floating-point to integer conversion that saturates instead of being undefined.
//
// A plain `static_cast<std::uint32_t>(-1.0f)` or a cast of NaN or of a value past the target's
// range is undefined behaviour in C++. Wire values (MAVLink float parameters, telemetry) can be
// anything, so every such conversion goes through `numeric::saturating_cast`:
//   - NaN gives 0,
//   - values at or below the target's minimum give the minimum (0 for unsigned targets),
//   - values at or above its maximum give the maximum,
//   - everything else is truncated toward zero, as a cast would.
#include <concepts>
#include <limits>

namespace numeric {

template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From value) {
    constexpr To lo = std::numeric_limits<To>::min();
    constexpr To hi = std::numeric_limits<To>::max();
    if (value != value) return To{0}; // NaN
    // The bounds converted to From may round outward (2^32 - 1 becomes 2^32 as a float); every
    // value strictly between them then still fits To after truncation.
    if (value <= static_cast<From>(lo)) return lo;
    if (value >= static_cast<From>(hi)) return hi;
    return static_cast<To>(value);
}

} // namespace numeric
