#pragma once
// When a value read from text is the same as the one it is compared with: a loaded parameter file
// or pasted lines against the reference list (only a different value is staged), and a preset row
// without mask against the reference value (a row that differs is shown so). The two are the same
// when at most one float epsilon (2^-23) apart; NaN is never the same as anything, itself
// included.
//
// The link and the OSD tab judge with rules of their own: a write's echo confirms it within 1e-5
// (`engine::param_write_echo_matches`), an OSD edit is the vehicle's value within 1e-6
// (`views::osd::osd_value_same`, `osd_value_taken`).
#include <cmath>
#include <limits>

namespace params {

inline constexpr float same_value_tolerance = std::numeric_limits<float>::epsilon();

inline bool same_value(float a, float b) {
    return std::fabs(a - b) <= same_value_tolerance;
}

} // namespace params
