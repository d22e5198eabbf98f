// Reading beacons and making their text fit to show.
#include "proxy/formats/discovery.hpp"
#include "util/json_util.hpp"
#include "util/utf8.hpp"

namespace proxy::discovery {
namespace {

using json_util::Json;

// "device": a string, or null.
bool read_device(const Json& value, Announcement& out) {
    if (value.is_null()) return true;
    if (!value.is_string()) return false;
    out.device = value.get<std::string>();
    return true;
}

// "nmea_tcp": a whole number 0 ... 65535, or null.
bool read_port(const Json& value, Announcement& out) {
    if (value.is_null()) return true;
    // Negative numbers stop here, and so does anything written with a fraction, such as 10110.0,
    // which is not stored as an integer.
    if (!value.is_number_unsigned()) {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 0) return false;
    }
    // An unsigned value too large for the signed type turns negative in this conversion, which is
    // why the range test below looks at both ends.
    const auto port = value.get<std::int64_t>();
    if (port < 0 || port > 65535) return false;
    out.nmea_tcp = static_cast<std::uint16_t>(port);
    return true;
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

} // namespace

std::optional<Announcement> parse_beacon(std::span<const std::uint8_t> datagram) {
    if (datagram.size() > max_beacon_bytes) return std::nullopt;
    bool repeated = false;
    // The callback ignores which key it is told about: one report is enough to refuse the beacon.
    const auto json = json_util::parse(
        std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()),
        [&](int, std::string_view) { repeated = true; });
    if (!json || repeated) return std::nullopt;
    Announcement out;
    if (json->is_object()) {
        // Returning none also discards whatever was already read into the result. An object with
        // neither key is still a valid beacon, with both values unset.
        if (const auto it = json->find("device"); it != json->end() && !read_device(*it, out))
            return std::nullopt;
        if (const auto it = json->find("nmea_tcp"); it != json->end() && !read_port(*it, out))
            return std::nullopt;
        return out;
    }
    if (json->is_array() && json->size() == 2) {
        if (!read_device((*json)[0], out) || !read_port((*json)[1], out)) return std::nullopt;
        return out;
    }
    return std::nullopt;
}

std::string display_text(std::string_view text, std::size_t max_chars) {
    std::string out;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = utf8::replacement;
        const std::size_t length = utf8::decode(text, i, cp);
        // A length of 0 marks bytes that do not decode. Stepping one byte keeps the loop moving,
        // and a replacement character stands in for that byte.
        i += length == 0 ? 1 : length;
        if (length == 0) cp = utf8::replacement;
        if (is_control(cp)) continue;
        // Tested after control characters are skipped, so they never cause a cut: with a limit of
        // 2, "ab" and a line feed gives "ab", while "abc" gives "ab…". The ellipsis comes on top
        // of the limit.
        if (chars == max_chars) {
            out += "…";
            break;
        }
        utf8::append(out, cp);
        ++chars;
    }
    return out;
}

} // namespace proxy::discovery
