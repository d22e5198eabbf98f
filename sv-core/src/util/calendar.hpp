#pragma once
// The Gregorian calendar's rules, for the dates the station reads from stamps and writes into
// them.
#include <array>
#include <cstddef>
#include <cstdint>

namespace calendar {

constexpr bool is_leap_year(std::int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr int days_in_year(std::int64_t year) {
    return is_leap_year(year) ? 366 : 365;
}

// The days of `month` (1 to 12) in `year`.
constexpr int days_in_month(std::int64_t year, int month) {
    constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : days[static_cast<std::size_t>(month - 1)];
}

} // namespace calendar
