/*
 * Maps case and filters characters one code point at a time: UTF-8 is decoded, each code point is
 * mapped or tested, and the result is encoded again. ASCII is settled by plain range checks; other
 * code points go to the C library with a private locale object that all functions here share.
 * Without that locale, only ASCII is mapped or classified.
 */
#include "util/text_case.hpp"

#include "util/utf8.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace text {
namespace {

// The process-wide locale may be "C"; case mapping uses its own UTF-8 locale object so results do
// not depend on what the program set with setlocale. Built into glibc, so it always exists there.
locale_t utf8_locale() {
    // Built once on first use and never freed; the null of a double failure is kept too, so
    // callers must test for it.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

template <class Map>
std::string map_case(std::string_view text, Map map) {
    std::string out;
    // Only an estimate, since a mapped character may need more or fewer bytes than the original.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8::decode(text, i, cp);
        if (n == 0) {
            out.push_back(text[i++]); // not UTF-8: copied through unchanged
            continue;
        }
        // One code point in, one out: an expansion such as sharp s to "SS" cannot happen here.
        utf8::append(out, map(cp));
        i += n;
    }
    return out;
}

char32_t lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const locale_t l = utf8_locale();
    if (l == static_cast<locale_t>(nullptr)) return cp;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), l));
}

char32_t upper(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') ? cp - 32 : cp;
    const locale_t l = utf8_locale();
    if (l == static_cast<locale_t>(nullptr)) return cp;
    return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), l));
}

} // namespace

std::string to_lower(std::string_view utf8) {
    return map_case(utf8, lower);
}

std::string to_upper(std::string_view utf8) {
    return map_case(utf8, upper);
}

std::string keep_alphanumeric(std::string_view utf8, std::u32string_view also) {
    const locale_t l = utf8_locale();
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        const std::size_t n = utf8::decode(utf8, i, cp);
        if (n == 0) {
            ++i; // not UTF-8: dropped
            continue;
        }
        i += n;
        // `also` is asked first and overrides the classes: "a b-1" with U"-" gives "ab-1".
        bool keep = also.find(cp) != std::u32string_view::npos;
        if (!keep && cp < 0x80) {
            keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
        } else if (!keep && l != static_cast<locale_t>(nullptr)) {
            keep = iswalnum_l(static_cast<wint_t>(cp), l) != 0;
        }
        if (keep) utf8::append(out, cp);
    }
    return out;
}

} // namespace text
