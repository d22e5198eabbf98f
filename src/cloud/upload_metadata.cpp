// Session stamps and the upload's metadata record.
#include "cloud/json_read.hpp"
#include "cloud/upload.hpp"
#include "util/calendar.hpp"
#include "util/text_parse.hpp"

namespace cloud::upload {
namespace {

using json_util::Json;

// Leap years among 1..year.
std::uint64_t leaps_through(std::uint64_t year) {
    // Every fourth year counts, bar centuries not divisible by 400: 1969 gives 492 - 19 + 4 = 477
    // and 2023 gives 505 - 20 + 5 = 490.
    return year / 4 - year / 100 + year / 400;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

} // namespace

std::optional<std::uint64_t> ymd_to_days(std::uint64_t year, std::uint64_t month,
                                         std::uint64_t day) {
    // Far beyond any stamp, and keeps the sums below in range.
    if (year < 1970 || year > 1'000'000'000 || month < 1 || month > 12 || day < 1)
        return std::nullopt;
    const auto y = static_cast<std::int64_t>(year);
    // Must follow the month test above, so that days_in_month is asked only about months 1 to 12.
    if (day > static_cast<std::uint64_t>(calendar::days_in_month(y, static_cast<int>(month))))
        return std::nullopt;
    // Whole years, then whole months, then the day. For 2024-05-01, 365 * 54 + 490 - 477 = 19723,
    // and 121 days for January to April of a leap year make 19844.
    std::uint64_t days = 365 * (year - 1970) + leaps_through(year - 1) - leaps_through(1969);
    for (std::uint64_t m = 1; m < month; ++m)
        days += static_cast<std::uint64_t>(calendar::days_in_month(y, static_cast<int>(m)));
    return days + day - 1;
}

std::optional<std::uint64_t> parse_stamp_secs(std::string_view text) {
    if (text.size() < 11) return std::nullopt;
    std::size_t hour_at = 11, minute_at = 0, second_at = 0;
    if (text[10] == '_') {
        // 17 bytes reach the end of the seconds, so the closing "z" may be missing; the ISO form
        // needs 19 because of its two colons.
        if (text.size() < 17) return std::nullopt;
        minute_at = 13;
        second_at = 15;
    } else if (text[10] == 'T') {
        if (text.size() < 19) return std::nullopt;
        minute_at = 14;
        second_at = 17;
    } else {
        return std::nullopt;
    }
    const auto year = text_parse::u64(text.substr(0, 4));
    const auto month = text_parse::u64(text.substr(5, 2));
    const auto day = text_parse::u64(text.substr(8, 2));
    const auto hours = text_parse::u64(text.substr(hour_at, 2));
    const auto minutes = text_parse::u64(text.substr(minute_at, 2));
    const auto seconds = text_parse::u64(text.substr(second_at, 2));
    if (!year || !month || !day || !hours || !minutes || !seconds) return std::nullopt;
    const auto days = ymd_to_days(*year, *month, *day);
    if (!days) return std::nullopt;
    // "2024-05-01_123456z" gives 19844 * 86400 + 45296 = 1714566896.
    return *days * 86400 + *hours * 3600 + *minutes * 60 + *seconds;
}

std::string metadata_json(std::string_view session_json) {
    auto parsed = json_util::parse(session_json);
    // A named object, because session below refers either to it or into parsed, and both must live
    // until the last lookup.
    const Json empty = Json::object();
    const Json& session = parsed && parsed->is_object() ? *parsed : empty;
    const auto protocol = text_member(session, "protocol");
    const auto vehicle = text_member(session, "vehicle");
    const auto firmware = text_member(session, "firmware");
    const auto fw_version = text_member(session, "fw_version");
    const auto start = text_member(session, "start");
    const auto end = text_member(session, "end");

    std::optional<std::string> firmware_version;
    // "ArduCopter" with "4.5.1" gives "ArduCopter 4.5.1", and an empty or missing version leaves
    // the name alone. Without a name the value stays null, even if there is a version.
    if (firmware) {
        firmware_version =
            fw_version && !fw_version->empty() ? *firmware + " " + *fw_version : *firmware;
    }
    Json duration = nullptr;
    if (start && end) {
        const auto from = parse_stamp_secs(*start);
        const auto to = parse_stamp_secs(*end);
        // An end before the start gives 0, since the unsigned difference would wrap to a huge
        // number. If either stamp does not parse, the duration stays null while the stamp texts
        // are still written out.
        if (from && to) duration = *to > *from ? *to - *from : std::uint64_t{0};
    }
    Json out = Json::object();
    out["duration_seconds"] = duration;
    out["firmware_version"] = text_or_null(firmware_version);
    out["protocol"] = text_or_null(protocol);
    out["session_end"] = text_or_null(end);
    out["session_start"] = text_or_null(start);
    out["vehicle_type"] = text_or_null(vehicle);
    return json_util::to_text(out);
}

Result<std::string> parse_response(std::string_view body) {
    auto parsed = json_read::parse_unique(body);
    if (!parsed) return Unexpected(std::move(parsed.error()));
    if (!parsed->is_object()) return fail("the answer is not a JSON object");
    return json_read::required_text(*parsed, "flight_id");
}

} // namespace cloud::upload
