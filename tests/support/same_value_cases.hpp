#pragma once
// Pairs of parameter values and whether they are the same value by the float-epsilon rule of
// loaded files, pasted lines and preset rows (params/same_value.hpp): each of those places' tests
// runs them all, so they cannot drift apart. Write echoes and OSD edits have rules of their own,
// tested at their own boundaries.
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

inline const std::array<Case, 7> cases = {{
    {"0.1 and the next float up", 0.1f, std::nextafter(0.1f, 1.0f), true},
    {"1e5 and 1e5 + 0.0078 (one float step there)", 1e5f, 1e5f + 0.0078f, false},
    {"3 and 3.0000001 (the same float)", 3.0f, 3.0000001f, true},
    {"1 and 1 + epsilon", 1.0f, 1.0f + std::numeric_limits<float>::epsilon(), true},
    {"1 and 1 + 2 epsilon", 1.0f, 1.0f + 2 * std::numeric_limits<float>::epsilon(), false},
    {"2 and the next float up (2 epsilon there)", 2.0f, std::nextafter(2.0f, 3.0f), false},
    {"NaN and NaN", std::numeric_limits<float>::quiet_NaN(),
     std::numeric_limits<float>::quiet_NaN(), false},
}};

} // namespace same_value_cases
