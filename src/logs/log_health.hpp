#pragma once
// Health report of a flight from its onboard log: eight findings (vibration, GPS, battery, errors,
// parameter changes, non-default parameters, flight modes, log integrity), each graded with a
// one-line result and, where something needs attention, a piece of advice. Fixed thresholds over a
// handful of messages; nothing specific to a vehicle type or firmware version. Pure functions;
// the worker that reads a file and runs them is in log_health_job.hpp.
#include "logs/dataflash.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace log_health {

// In this order, which is also the numeric order.
enum class Severity : std::uint8_t { Ok, Info, Warn, Fail };

struct Finding {
    std::string title;   // the name of the check
    std::string summary; // the result in one line
    std::string advice;  // what to do; empty when there is nothing to do
    Severity severity = Severity::Ok;
};

// Exactly eight findings in check order, or the reason there is no report.
using Report = Result<std::vector<Finding>>;

inline constexpr std::size_t finding_count = 8;
inline constexpr std::string_view not_a_log = "not a dataflash log (no FMT records found)";

// The messages the checks read: VIBE, GPS, BAT, PARM, ERR, MODE.
const dataflash::NameSet& wanted_messages();

// Whether the checks read this column of one of those messages (VIBE: VibeX/Y/Z and Clip…, GPS:
// Status, NSats, HDop, BAT: Volt, Curr, ERR: Subsys, ECode, PARM: Name, Value, Default, MODE:
// Mode); the others are left undecoded, so a log full of GPS and battery records costs no more
// than the columns the report looks at.
bool reads_column(std::string_view message, std::string_view label);

// The numbers of one column of one message; nothing when the message has no table or no such
// numeric column (text columns are never returned).
std::optional<std::span<const double>> col(const dataflash::LogData& log, std::string_view message,
                                           std::string_view label);

// Parses a whole log and analyses it; a result with no valid format description or fewer than
// ten records is refused with `not_a_log`.
Report analyze_bytes(std::span<const std::uint8_t> bytes);

// The eight findings of a parsed log.
std::vector<Finding> analyze(const dataflash::LogData& log);

// Name of an ERR record's subsystem number ("Unknown" outside 1..29 and for unused numbers).
std::string_view subsystem_name(int id);

// The report's badge of a grade: its text, and its colour (nothing for the theme's text colour).
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};
std::string_view badge_text(Severity severity);
std::optional<Rgb> badge_color(Severity severity);

} // namespace log_health
