// The text functions of the Logs tab's tables: sizes, local times of session folders and cloud
// flights, stamp parsing and session durations.
#include "util/calendar.hpp"
#include "util/log.hpp"
#include "views/logs/model.hpp"

#include <ctime>
#include <fmt/format.h>

namespace views::logs {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::views::logs");
    return logger;
}

constexpr std::int64_t secs_per_day = 86'400;

// Days since 1970-01-01 of a date on the proleptic Gregorian calendar (any month and day numbers:
// the day is counted on from the first of the month).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = m > 2 ? m - 3 : m + 9;
    const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// The decimal number of `text` when it is made of ASCII digits only (and not empty).
std::optional<std::int64_t> digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The local time of `secs` since the epoch in the strftime form `format`; nothing when the system
// cannot convert it.
std::optional<std::string> local_text(std::int64_t secs, const char* format) {
    const auto t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    if (n == 0) return std::nullopt;
    return std::string(buffer, n);
}

struct Civil {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The date and time fields of a stamp whose year, month, day and hour stand at 0, 5, 8 and 11 and
// whose minute and second stand at the given offsets; nothing unless every field is made of
// decimal digits. `s` holds at least `second_at` + 2 characters.
std::optional<Civil> read_fields(std::string_view s, std::size_t minute_at, std::size_t second_at) {
    const auto year = digits(s.substr(0, 4));
    const auto month = digits(s.substr(5, 2));
    const auto day = digits(s.substr(8, 2));
    const auto hour = digits(s.substr(11, 2));
    const auto minute = digits(s.substr(minute_at, 2));
    const auto second = digits(s.substr(second_at, 2));
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return Civil{*year, *month, *day, *hour, *minute, *second};
}

// A real calendar date and time of day (a leap second allowed).
bool in_range(const Civil& c) {
    return c.month >= 1 && c.month <= 12 && c.day >= 1 &&
           c.day <= calendar::days_in_month(c.year, static_cast<int>(c.month)) && c.hour <= 23 &&
           c.minute <= 59 && c.second <= 60;
}

// Seconds since the epoch of UTC calendar fields (day, hour, minute and second counted on as they
// are).
std::int64_t utc_seconds(const Civil& c) {
    return (days_from_civil(c.year, c.month, 1) + c.day - 1) * secs_per_day + c.hour * 3600 +
           c.minute * 60 + c.second;
}

} // namespace

std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024;
    constexpr std::uint64_t mib = kib * 1024;
    constexpr std::uint64_t gib = mib * 1024;
    const auto n = static_cast<double>(bytes);
    if (bytes >= gib) return fmt::format("{:.1f} GB", n / static_cast<double>(gib));
    if (bytes >= mib) return fmt::format("{:.1f} MB", n / static_cast<double>(mib));
    if (bytes >= kib) return fmt::format("{:.1f} KB", n / static_cast<double>(kib));
    return fmt::format("{} B", bytes);
}

std::optional<LocalDateTime> local_date_time(std::string_view dir_name) {
    constexpr std::size_t stamp_length = 17; // "2025-06-01_142233"
    if (dir_name.size() < folder_prefix.size() + stamp_length ||
        !dir_name.starts_with(folder_prefix))
        return std::nullopt;
    const std::string_view s = dir_name.substr(folder_prefix.size(), stamp_length);
    if (s[4] != '-' || s[7] != '-' || s[10] != '_') return std::nullopt;
    const auto fields = read_fields(s, 13, 15);
    if (!fields || !in_range(*fields)) return std::nullopt;
    const std::int64_t secs = utc_seconds(*fields);
    auto date = local_text(secs, "%Y-%m-%d");
    auto time = local_text(secs, "%H:%M:%S %z");
    if (!date || !time) return std::nullopt;
    return LocalDateTime{std::move(*date), std::move(*time)};
}

std::optional<std::int64_t> parse_stamp_secs(std::string_view stamp) {
    if (stamp.size() < 17) {
        log()->debug("Timestamp too short: {}", stamp);
        return std::nullopt;
    }
    const bool iso = stamp[10] == 'T';
    if (iso && stamp.size() < 19) return std::nullopt;
    const auto fields = read_fields(stamp, iso ? 14 : 13, iso ? 17 : 15);
    if (!fields) return std::nullopt;
    // Only the month is checked: day and time are counted on as they are.
    if (fields->month < 1 || fields->month > 12) {
        log()->warn("Invalid month in timestamp: {}", stamp);
        return std::nullopt;
    }
    return utc_seconds(*fields);
}

std::string format_uploaded_at(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    const auto unchanged = [&] { return std::string(text); };
    if (text.size() < 20) return unchanged();
    const std::string_view s = text;
    if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return unchanged();
    const auto fields = read_fields(s, 14, 17);
    if (!fields || !in_range(*fields)) return unchanged();
    std::size_t i = 19;
    if (i < s.size() && s[i] == '.') {
        ++i;
        const std::size_t from = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i;
        if (i == from) return unchanged();
    }
    if (i >= s.size()) return unchanged();
    std::int64_t offset = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        if (s.size() - i < 6 || s[i + 3] != ':') return unchanged();
        const auto oh = digits(s.substr(i + 1, 2));
        const auto om = digits(s.substr(i + 4, 2));
        if (!oh || !om || *oh > 23 || *om > 59) return unchanged();
        offset = (*oh * 3600 + *om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return unchanged();
    }
    if (i != s.size()) return unchanged();
    const std::int64_t secs = utc_seconds(*fields) - offset;
    auto local = local_text(secs, "%Y-%m-%d %H:%M %z");
    return local ? std::move(*local) : unchanged();
}

std::string format_session_duration(std::string_view start, std::string_view end) {
    const auto from = parse_stamp_secs(start);
    const auto to = parse_stamp_secs(end);
    if (!from || !to) {
        if (!start.empty() || !end.empty())
            log()->debug("Failed to parse timestamps for duration: start='{}', end='{}'", start,
                         end);
        return {};
    }
    if (*to <= *from) {
        log()->debug("Invalid duration: end timestamp {} <= start timestamp {}", *to, *from);
        return {};
    }
    const std::int64_t d = *to - *from;
    if (d < 60) return fmt::format("{}s", d);
    if (d < 3600) return fmt::format("{}m {:02}s", d / 60, d % 60);
    return fmt::format("{}h {:02}m", d / 3600, d % 3600 / 60);
}

std::string format_flight_duration(std::uint64_t seconds) {
    if (seconds <= 3599) return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

} // namespace views::logs
