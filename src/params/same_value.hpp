#pragma once
// When two parameter values are the same. Values cross the wire as 32-bit floats, so two values
// are the same when they are at most one float epsilon (2^-23) apart; NaN is never the same as
// anything, itself included. Every place that asks "did this value change" (a write's echo, a
// staged edit, a preset row, a loaded file) asks this.
#include <cmath>
#include <limits>

namespace params {

inline constexpr float same_value_tolerance = std::numeric_limits<float>::epsilon();

inline bool same_value(float a, float b) {
    return std::fabs(a - b) <= same_value_tolerance;
}

} // namespace params
