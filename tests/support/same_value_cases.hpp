#pragma once
// Pairs of parameter values and whether they are the same value, for every place that compares
// a vehicle's value with another (a write's echo, staged edits, presets, loaded files): each
// place's test runs them all, so the places cannot drift apart again.
#include <array>
#include <cmath>
#include <limits>

namespace same_value_cases {

struct Case {
    const char* name;
    float a;
    float b;
    bool same;
};

inline const std::array<Case, 6> cases = {{
    {"0.1 and the next float up", 0.1f, std::nextafter(0.1f, 1.0f), true},
    {"1e5 and 1e5 + 0.0078 (one float step there)", 1e5f, 1e5f + 0.0078f, false},
    {"3 and 3.0000001 (the same float)", 3.0f, 3.0000001f, true},
    {"1 and 1 + epsilon", 1.0f, 1.0f + std::numeric_limits<float>::epsilon(), true},
    {"1 and 1 + 2 epsilon", 1.0f, 1.0f + 2 * std::numeric_limits<float>::epsilon(), false},
    {"NaN and NaN", std::numeric_limits<float>::quiet_NaN(),
     std::numeric_limits<float>::quiet_NaN(), false},
}};

} // namespace same_value_cases
