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

// How the checks read a column of one of those messages, by the description it comes in. The
// columns whose checks need only a peak, a low or the first value are summarised (VIBE: VibeX/Y/Z
// and Clip…, BAT: Volt, Curr); those whose records are compared with each other are kept whole
// (GPS: Status, NSats, HDop, ERR: Subsys, ECode, PARM: Name, Value, Default, MODE: Mode), but
// only from a description that also has the columns their check cannot do without (GPS: NSats
// and HDop, ERR: Subsys, PARM: the text Name and the number Value); the others are left
// undecoded. A log full of vibration and battery records, or of parameter names without values,
// costs no memory beyond the file.
dataflash::Decode reads_column(const dataflash::Format& format, std::string_view label);

// The numbers of one column of one message; nothing when the message has no table or no such
// numeric column (text columns and summaries are never returned).
std::optional<std::span<const double>> col(const dataflash::LogData& log, std::string_view message,
                                           std::string_view label);

// The summary of one number column: the parse's own, or one made from the whole column.
std::optional<dataflash::Summary> summary(const dataflash::LogData& log, std::string_view message,
                                          std::string_view label);

// What the analysis of one log may hold in decoded records and the checks' working room besides
// the file itself. A real flight needs a few MiB an hour; a valid log that repeats the kept
// records needs about eight bytes for every byte of theirs, and is refused before the tables are
// made.
inline constexpr std::uint64_t max_decoded_bytes = std::uint64_t{256} << 20; // 256 MiB

// The checks' working room on top of the parsed tables: an order of the PARM records, four bytes
// a record.
std::uint64_t working_bytes(const dataflash::LogData& log);

// Parses a whole log and analyses it; a result with no valid format description or fewer than
// ten records is refused with `not_a_log`, one whose records decode to more than
// `decoded_limit` bytes (with the checks' working room) with "file too large to analyse (its
// records decode to over {}; the limit is {})".
Report analyze_bytes(std::span<const std::uint8_t> bytes,
                     std::uint64_t decoded_limit = max_decoded_bytes);

// A size as the refusals give it: "2 GiB", "1.5 GiB", "3.0 MiB", "693 bytes".
std::string size_text(std::uint64_t bytes);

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
