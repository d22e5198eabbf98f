/*
 * Bytes become a position fix in steps: the datagram is cut into lines, each line's checksum is
 * verified, its body is split at the commas, and the sentence type picks the reader that fills the
 * fix. Numbers pass through strict decimal readers that refuse stray characters. The parser keeps
 * no state, so the caller hands in the previous fix. For a stream, the line buffer first gathers
 * reads into whole lines, which can then be parsed like a datagram.
 */
#include "proxy/formats/nmea.hpp"

#include "util/text_format.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <vector>

namespace proxy::nmea {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits with at most one point and at least one digit, after an optional sign when `signed_ok`.
std::optional<double> decimal(std::string_view text, bool signed_ok) {
    // The sign is removed from this view alone; the original text keeps it for the conversion at
    // the end.
    std::string_view body = text;
    if (signed_ok && !body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
    const auto point = body.find('.');
    const std::string_view whole = body.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : body.substr(point + 1);
    // Refuses empty text, a lone sign and a lone point, so the first character can be read below.
    // "5." and ".5" pass; in "1.2.3" the second point lands in the fraction and fails the digit
    // test.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (!whole.empty() && !text_parse::all_digits(whole)) return std::nullopt;
    if (!fraction.empty() && !text_parse::all_digits(fraction)) return std::nullopt;
    return text_parse::f64(text.front() == '+' ? text.substr(1) : text);
}

// A decimal (see above) from `lo` to `hi`; a number that reads but lies outside (a 40-digit
// altitude, which as a float would be infinite) does not read.
std::optional<double> decimal_in(std::string_view text, bool signed_ok, double lo, double hi) {
    const auto value = decimal(text, signed_ok);
    // Written as a negated range test, so that a value that compares false with everything (NaN)
    // is refused too.
    if (!value || !(*value >= lo && *value <= hi)) return std::nullopt;
    return value;
}

std::optional<unsigned> small_count(std::string_view text) {
    // Three digits at most keep the sum below 1,000, so it cannot overflow. The limit of 255 lets
    // callers store the result in one byte.
    if (!text_parse::all_digits(text) || text.size() > 3) return std::nullopt;
    unsigned v = 0;
    for (char c : text)
        v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 255) return std::nullopt;
    return v;
}

std::optional<unsigned> hex_digit(char c) {
    if (is_digit(c)) return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
}

// The text between "$" and "*" of a line whose checksum holds.
std::optional<std::string_view> checked_body(std::string_view line) {
    if (!line.starts_with('$')) return std::nullopt;
    const auto star = line.rfind('*');
    // A distance of 3 from the star to the end means exactly two characters follow it, so both
    // reads below are in range.
    if (star == std::string_view::npos || star == 0 || line.size() - star != 3) return std::nullopt;
    const auto high = hex_digit(line[star + 1]);
    const auto low = hex_digit(line[star + 2]);
    if (!high || !low) return std::nullopt;
    const std::string_view body = line.substr(1, star - 1);
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    // The digits "4A" give 4 shifted by four bits, or 64, joined with 10, which makes 74.
    if (sum != (*high << 4 | *low)) return std::nullopt;
    return body;
}

// Empty fields are kept, so positions do not shift: "a,,b" gives three fields. An empty body gives
// one empty field, so the first element always exists.
std::vector<std::string_view> split_fields(std::string_view body) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto comma = body.find(',');
        out.push_back(body.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        body.remove_prefix(comma + 1);
    }
}

// Field n counted from the first after the address; empty when the sentence is shorter.
std::string_view field(const std::vector<std::string_view>& fields, std::size_t n) {
    return n < fields.size() ? fields[n] : std::string_view{};
}

std::optional<NmeaFix> from_gga(const std::vector<std::string_view>& f) {
    // This length makes the direct indexing up to field 6 valid. Later fields may be missing and
    // are read through the bounds-checked helper.
    if (f.size() < 7) return std::nullopt; // the address and six fields
    const auto quality = small_count(f[6]);
    if (!quality || *quality == 0) return std::nullopt;
    const auto lat = parse_coord(f[2], f[3], lat_degree_digits);
    const auto lon = parse_coord(f[4], f[5], lon_degree_digits);
    if (!lat || !lon) return std::nullopt;
    // Starting from an empty fix means that nothing from an earlier one survives; an unreadable
    // satellite count, HDOP or altitude stays unset.
    NmeaFix fix;
    fix.lat = *lat;
    fix.lon = *lon;
    fix.quality = static_cast<std::uint8_t>(*quality);
    if (const auto sats = small_count(field(f, 7))) fix.sats = static_cast<std::uint8_t>(*sats);
    if (const auto hdop = decimal_in(field(f, 8), false, 0, max_hdop))
        fix.hdop = static_cast<float>(*hdop);
    if (const auto alt = decimal_in(field(f, 9), true, min_alt_m, max_alt_m))
        fix.alt_m = static_cast<float>(*alt);
    return fix;
}

std::optional<NmeaFix> from_rmc(const std::vector<std::string_view>& f,
                                const std::optional<NmeaFix>& before) {
    // No length check is needed: a short sentence yields empty fields, which fail here or as
    // coordinates.
    if (field(f, 2) != "A") return std::nullopt;
    const auto lat = parse_coord(field(f, 3), field(f, 4), lat_degree_digits);
    const auto lon = parse_coord(field(f, 5), field(f, 6), lon_degree_digits);
    if (!lat || !lon) return std::nullopt;
    NmeaFix fix = before.value_or(NmeaFix{});
    fix.lat = *lat;
    fix.lon = *lon;
    return fix;
}

} // namespace

std::optional<double> parse_coord(std::string_view field, std::string_view hemisphere,
                                  std::size_t degree_digits) {
    // Worked example: "4807.038" with "N" and two degree digits splits into 48 and 7.038; 7.038 /
    // 60 is 0.1173, so the result is 48.1173. With "S" it would be -48.1173.
    if (field.size() < degree_digits + 2) return std::nullopt;
    const std::string_view degrees_text = field.substr(0, degree_digits);
    if (!text_parse::all_digits(degrees_text)) return std::nullopt;
    const auto minutes = decimal(field.substr(degree_digits), false);
    if (!minutes || *minutes >= 60) return std::nullopt;
    double value = 0;
    for (char c : degrees_text)
        value = value * 10 + (c - '0');
    value += *minutes / 60;
    // The limit applies to the sum, so "9000.000" is a valid latitude and "9000.001" is not. The
    // number of degree digits decides which limit holds.
    if (value > (degree_digits == lat_degree_digits ? 90.0 : 180.0)) return std::nullopt;
    if (hemisphere == "N" || hemisphere == "E") return value;
    if (hemisphere == "S" || hemisphere == "W") return -value;
    return std::nullopt;
}

Parsed parse_datagram(std::span<const std::uint8_t> bytes, const std::optional<NmeaFix>& previous) {
    Parsed out;
    // Kept apart from the fix itself, because a fix from RMC must not block a later sentence,
    // while one from GGA must. A GGA that gives no fix leaves this false, so an RMC after it can
    // still be used.
    bool took_gga = false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text::trim(text.substr(0, end));
        // The last line may lack its line feed. Adding 1 to npos would give 0, nothing would be
        // removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const auto body = checked_body(line);
        if (!body) continue;
        // Counted before the type is looked at, so the count can be above zero without a fix.
        ++out.sentences;
        const auto fields = split_fields(*body);
        // Two talker characters and three type characters: "GPGGA" and "GNGGA" both give "GGA".
        if (fields[0].size() != 5) continue;
        const std::string_view type = fields[0].substr(2);
        if (type == "GGA") {
            if (auto fix = from_gga(fields)) {
                out.fix = fix;
                took_gga = true;
            }
        } else if (type == "RMC" && !took_gga) {
            // Several RMC sentences build on one another; the previous fix serves just until this
            // datagram has one of its own.
            if (auto fix = from_rmc(fields, out.fix ? out.fix : previous)) out.fix = fix;
        }
    }
    return out;
}

std::string LineBuffer::push(std::span<const std::uint8_t> bytes) {
    // If "abc" is held and "d\nef" arrives, "abcd\n" is returned and "ef" stays for the next read.
    pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto last = pending_.rfind('\n');
    if (last == std::string::npos) {
        // Bounds the memory used by a stream that sends no line feed. The remainder of a discarded
        // line later comes out as a line of its own, which the parser refuses unless it passes the
        // checksum test.
        if (pending_.size() > max_partial_line) pending_.clear();
        return {};
    }
    std::string lines = pending_.substr(0, last + 1);
    pending_.erase(0, last + 1);
    if (pending_.size() > max_partial_line) pending_.clear();
    return lines;
}

} // namespace proxy::nmea
