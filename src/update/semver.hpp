#pragma once
// Semantic versions as releases are numbered: major.minor.patch, an optional pre-release part
// after "-" and an optional build part after "+", each a list of dot-separated identifiers.
#include "util/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace update {

struct Semver {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release{};
    std::vector<std::string> build{};
};

// The version in `text`, or why it is none ("expected major.minor.patch", "leading zero in
// '01'", "empty identifier", ...).
Result<Semver> parse_semver(std::string_view text);

// Negative, zero or positive as `a` is older than, the same as or newer than `b`: the numbers
// first; then a version with a pre-release part is older than the same one without; pre-release
// identifiers compare field by field, numeric ones as numbers and below alphanumeric ones, a
// shorter list that agrees so far being older; then the build part the same way (none oldest).
int compare(const Semver& a, const Semver& b);

} // namespace update
