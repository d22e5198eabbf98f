/*
 * Maps the case of UTF-8 text and filters it down to letters and digits, one code point at a time.
 * Each public function walks its input with decode, works on the code point and writes the result
 * with encode. ASCII is handled by plain comparisons; other characters are looked up in one shared
 * locale object from utf8_locale. Bytes that decode rejects are copied by the case functions but
 * dropped by keep_alphanumeric.
 */
#include "widgets/text_case.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace widgets {
namespace {

// The process-wide locale may be "C"; case mapping uses its own UTF-8 locale object so results do
// not depend on what the program set with setlocale. Built into glibc, so it always exists there.
locale_t utf8_locale() {
    // Created on the first call and kept for the life of the process; initialisation of a local
    // static is thread-safe. If neither locale can be made it stays null, and the callers check
    // for that.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (l == static_cast<locale_t>(nullptr))
            l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
        return l;
    }();
    return locale;
}

// Decodes one code point at `i`, advancing it; malformed bytes come back as themselves (< 0x100)
// with `valid` false so they are copied through unchanged.
char32_t decode(std::string_view s, std::size_t& i, bool& valid) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    valid = true;
    int extra = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        valid = false;
        ++i;
        return b0;
    }
    for (int k = 1; k <= extra; ++k) {
        // Only the lead byte is consumed when a sequence breaks off, so the bytes after it are
        // examined afresh: in E2 41 the E2 is reported as invalid and the 41 is then read as "A".
        if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            valid = false;
            ++i;
            return b0;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Applies map to each decoded code point. For lower, "Ж" (D0 96) decodes to 0x416, maps to 0x436
// and is written as D0 B6. One code point gives exactly one, so "ß" cannot become "SS". The byte
// length may still change, as U+023A (2 bytes) has the lower case U+2C65 (3 bytes); the reserved
// size is only a starting point.
template <class Map>
std::string map_case(std::string_view utf8, Map map) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t start = i;
        bool valid = true;
        const char32_t cp = decode(utf8, i, valid);
        if (!valid) {
            out.append(utf8.substr(start, i - start));
            continue;
        }
        encode(map(cp), out);
    }
    return out;
}

char32_t lower(char32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    const locale_t l = utf8_locale();
    // Without a locale, characters beyond ASCII keep their case.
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

// Keeps letters, digits and the code points listed in also, with their case unchanged: "a-b 7"
// with also holding "-" gives "a-b7". The list is consulted first, so it can admit characters of
// any class, and without a locale it is the only way for a non-ASCII character to stay.
std::string keep_alphanumeric(std::string_view utf8, std::u32string_view also) {
    const locale_t l = utf8_locale();
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        bool valid = true;
        const char32_t cp = decode(utf8, i, valid);
        if (!valid) continue;
        bool keep = also.find(cp) != std::u32string_view::npos;
        if (!keep && cp < 0x80) {
            keep = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
        } else if (!keep && l != static_cast<locale_t>(nullptr)) {
            keep = iswalnum_l(static_cast<wint_t>(cp), l) != 0;
        }
        if (keep) encode(cp, out);
    }
    return out;
}

} // namespace widgets
