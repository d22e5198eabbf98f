/*
 * Turns version text into comparable fields and orders two versions by them, which is how the
 * update check decides whether a release is newer. Parsing cuts off the build and pre-release
 * parts first, then reads the three numbers, then the identifier lists, and stops at the first
 * failure. Comparison walks the same parts in order of weight and returns -1, 0 or 1 at the first
 * difference. No state is kept between calls.
 */
#include "update/semver.hpp"

#include "util/text_parse.hpp"

#include <algorithm>
#include <charconv>

namespace update {
namespace {

Result<std::uint64_t> number(std::string_view s) {
    if (!text_parse::all_digits(s)) return fail("expected major.minor.patch");
    // A lone "0" passes; "01" does not, so each number has a single spelling.
    if (s.size() > 1 && s.front() == '0') return fail("leading zero in '{}'", s);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The digits were checked above, so what fails here is overflow: 18446744073709551615 still
    // fits, one more does not.
    if (ec != std::errc() || end != s.data() + s.size()) return fail("'{}' is too large", s);
    return value;
}

// Dot-separated identifiers of letters, digits and hyphens; numeric ones without leading zeros
// when `numbers_strict` (the pre-release part).
Result<std::vector<std::string>> identifiers(std::string_view s, bool numbers_strict) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        // Without a further dot, find() gives npos and min() turns it into the end of the text.
        // "rc.1" yields "rc" (start 0, dot 2), then "1" (start 3, dot 4), and returns there.
        const std::size_t dot = std::min(s.find('.', start), s.size());
        const std::string_view id = s.substr(start, dot - start);
        // Catches empty text, "a..b" and "a."; in the last, start equals the size, which substr()
        // still accepts.
        if (id.empty()) return fail("empty identifier");
        const bool valid = std::all_of(id.begin(), id.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                   c == '-';
        });
        if (!valid) return fail("invalid character in '{}'", id);
        if (numbers_strict && text_parse::all_digits(id) && id.size() > 1 && id.front() == '0')
            return fail("leading zero in '{}'", id);
        out.emplace_back(id);
        if (dot == s.size()) return out;
        start = dot + 1;
    }
}

int compare_identifier(const std::string& a, const std::string& b) {
    const bool na = text_parse::all_digits(a);
    const bool nb = text_parse::all_digits(b);
    if (na && nb) {
        // Without leading zeros the longer number is the larger one; the build part may have
        // them, so they are skipped first.
        const std::string_view sa =
            std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
        const std::string_view sb =
            std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
        // Numbers are compared as text, so they may exceed 64 bits: "9" is below "10" by length
        // alone. "0" and "00" both shrink to nothing and are equal.
        if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
        return sa.compare(sb) < 0 ? -1 : sa.compare(sb) > 0 ? 1 : 0;
    }
    if (na != nb) return na ? -1 : 1;
    // Plain byte order, so capitals sort before small letters: "Beta" is below "alpha".
    return a < b ? -1 : a > b ? 1 : 0;
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace

Result<Semver> parse_semver(std::string_view text) {
    Semver v;
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // The build part has to go first, because it may contain hyphens: in "1.0.0+a-b" the hyphen
    // must not start a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? core.find('.', start) : core.size();
        if (dot == std::string_view::npos) return fail("expected major.minor.patch");
        auto n = number(core.substr(start, dot - start));
        if (!n) return Unexpected(n.error());
        *fields[i] = *n;
        start = dot + 1;
    }
    // The flag, not the emptiness of `pre`, decides here, so "1.0.0-" fails with an empty
    // identifier and does not pass as "1.0.0".
    if (has_pre) {
        auto ids = identifiers(pre, true);
        if (!ids) return Unexpected(ids.error());
        v.pre_release = std::move(*ids);
    }
    if (has_build) {
        auto ids = identifiers(build, false);
        if (!ids) return Unexpected(ids.error());
        v.build = std::move(*ids);
    }
    return v;
}

int compare(const Semver& a, const Semver& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    if (a.pre_release.empty() != b.pre_release.empty()) return a.pre_release.empty() ? 1 : -1;
    if (const int c = compare_lists(a.pre_release, b.pre_release); c != 0) return c;
    return compare_lists(a.build, b.build);
}

} // namespace update
