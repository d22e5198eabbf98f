/*
 * Turns a flight log into a fixed-order list of findings, each with a severity, a summary and,
 * where useful, advice. The path starts in analyze_bytes, which has the parser decode just the
 * columns chosen by reads_column from the messages in wanted_messages, checks size and
 * plausibility, and passes the tables to analyze. The checks look data up by message and label,
 * and an absent table or column comes back as null or nullopt, which they must test before
 * reading. A label used by a check therefore also has to be accepted by reads_column, or the data
 * looks absent.
 */
#include "logs/log_health.hpp"

#include "util/text_format.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

namespace log_health {
namespace {

using dataflash::LogData;
using dataflash::Table;

constexpr double inf = std::numeric_limits<double>::infinity();

// Vibration limits in m/s², battery sag limits in percent.
constexpr double vibe_fail = 60;
// These limits are compared strictly, so a peak of exactly 60 is still a warning and exactly 30 is
// still fine.
constexpr double vibe_warn = 30;
// Satellite counts are bad when low: 5 fails, 6 to 8 warn, and 9 or more pass.
constexpr double sats_fail = 6;
constexpr double sats_warn = 9;
constexpr double hdop_fail = 2.5;
constexpr double hdop_warn = 1.5;
// Sag is the drop from the first logged voltage to the lowest one, as a share of the first.
constexpr double sag_fail = 20;
constexpr double sag_warn = 12;
constexpr double gps_3d_fix = 3;
// The two listing caps shorten only the text of a summary; the counts beside the names still cover
// everything.
constexpr std::size_t changes_listed = 8;
constexpr std::size_t non_default_listed = 6;

// Maximum and minimum that step over values that are not numbers; -inf / +inf when none is left.
double max_of(std::span<const double> values, double start = -inf) {
    // The start value acts as a floor, so passing an earlier maximum carries it across several
    // columns. A comparison with not-a-number is false, which is what steps over such values.
    double m = start;
    for (double v : values)
        if (v > m) m = v;
    return m;
}

double min_of(std::span<const double> values, double start = inf) {
    double m = start;
    for (double v : values)
        if (v < m) m = v;
    return m;
}

// The pointer refers into the log, so it is good only while the log lives and is not modified.
// Null means that no record of that message was decoded.
const Table* table_of(const LogData& log, std::string_view message) {
    const auto it = log.tables.find(message);
    return it == log.tables.end() ? nullptr : &it->second;
}

// Works on the values, text and summaries maps of a table alike. Their transparent comparison lets
// a string_view be looked up without building a string.
template <class Map>
const typename Map::mapped_type* column_of(const Map& columns, std::string_view label) {
    const auto it = columns.find(label);
    return it == columns.end() ? nullptr : &it->second;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0) out += separator;
        out += pieces[k];
    }
    return out;
}

// A number in its shortest decimal form. Values that are exactly 32-bit floats (parameter values
// are logged as such) are shown as the float they are: 0.15, not 0.15000000596046448.
std::string plain(double value) {
    // The range test has to come before the cast, because converting a double beyond the float
    // range is undefined. Infinities and not-a-number go straight to the double form.
    if (std::isfinite(value) && std::fabs(value) <= FLT_MAX) {
        const auto narrow = static_cast<float>(value);
        // Only a value that survives the round trip is printed as a float: 16777217 narrows to
        // 16777216, so it keeps its double form and no digit is lost.
        if (static_cast<double>(narrow) == value) return text::shortest_f32(narrow);
    }
    return text::shortest_f64(value);
}

// A whole number: fraction dropped, not-a-number as 0, saturated at the type's ends.
std::int64_t whole(double value) {
    // All three tests guard the cast at the end, which is undefined for not-a-number and for
    // values out of range. Not-a-number goes first since it would pass both range tests unnoticed.
    if (std::isnan(value)) return 0;
    if (value <= -0x1p63) return std::numeric_limits<std::int64_t>::min();
    // 2^63 itself is one more than the largest 64-bit integer, hence the inclusive comparison.
    if (value >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(value);
}

// Combines the highest level over three axes with the highest clipping counter. The severity stays
// Info when there is neither a level nor clipping to judge.
Finding vibration(const LogData& log) {
    Finding f{"Vibration", "", "", Severity::Info};
    const Table* vibe = table_of(log, "VIBE");
    if (!vibe) {
        f.summary = "no VIBE records in log";
        return f;
    }
    // The worst level and its axis: the first axis with a number, then any strictly higher.
    double worst = 0;
    std::string_view axis;
    constexpr std::pair<std::string_view, std::string_view> axes[] = {
        {"VibeX", "X"}, {"VibeY", "Y"}, {"VibeZ", "Z"}};
    for (const auto& [label, letter] : axes) {
        const auto s = summary(log, "VIBE", label);
        if (!s || s->count == 0 || s->max == -inf) continue; // no number in the column
        // The empty axis test lets the first usable axis win even at level 0. With X 12, Y 35 and
        // Z 35, Y is reported, because Z is not strictly higher.
        if (axis.empty() || s->max > worst) {
            worst = s->max;
            axis = letter;
        }
    }
    // Clipping is the largest value in any one Clip column, not a sum: peaks of 3 and 7 give 7.
    // Both maps are searched because a table may hold such a column in full or as a summary;
    // reads_column asks for summaries.
    double clipping = 0;
    for (const auto& [label, values] : vibe->values)
        if (label.starts_with("Clip")) clipping = max_of(values, clipping);
    for (const auto& [label, s] : vibe->summaries)
        if (label.starts_with("Clip") && s.max > clipping) clipping = s.max;

    // One clipping event is enough to fail, however low the vibration level is.
    if (worst > vibe_fail || clipping > 0) {
        f.severity = Severity::Fail;
        f.advice = "check prop balance, motor bearings, and FC mounting (soft-mount / isolate from "
                   "frame)";
    } else if (worst > vibe_warn) {
        f.severity = Severity::Warn;
        f.advice = "acceptable but trending high — check prop balance before it degrades EKF";
    } else if (!axis.empty()) {
        f.severity = Severity::Ok;
    }
    // Clipping can be found without a usable axis, so the level text and the clipping text are
    // built separately.
    f.summary = axis.empty() ? std::string("no vibration levels in VIBE records")
                             : fmt::format("peak {:.0f} m/s² on {} axis", worst, axis);
    if (clipping > 0) f.summary += fmt::format(", {:.0f} accel clipping events", clipping);
    return f;
}

// Judges the worst satellite count and the worst HDOP seen while a 3D fix was held. The two
// extremes may come from different records.
Finding gps(const LogData& log) {
    Finding f{"GPS", "", "", Severity::Info};
    const auto sats = col(log, "GPS", "NSats");
    const auto hdop = col(log, "GPS", "HDop");
    if (!sats || !hdop) {
        f.summary = "no GPS records in log";
        return f;
    }
    const auto status = col(log, "GPS", "Status");
    double min_sats = DBL_MAX;
    double worst_hdop = 0;
    bool any = false;
    for (std::size_t k = 0; k < sats->size(); ++k) {
        // The negated comparison also drops a status that is not a number. Without a Status
        // column, or past its end, every record counts as having a fix.
        if (status && k < status->size() && !((*status)[k] >= gps_3d_fix)) continue;
        any = true;
        const double s = (*sats)[k];
        if (s < min_sats) min_sats = s;
        // A row missing from HDop reads as 0, which can never raise the worst value.
        const double h = k < hdop->size() ? (*hdop)[k] : 0;
        if (h > worst_hdop) worst_hdop = h;
    }
    // Without this exit, min_sats would still hold its DBL_MAX starting value and be judged and
    // printed.
    if (!any) {
        f.severity = Severity::Warn;
        f.summary = "never achieved 3D fix";
        f.advice = "check antenna placement and sky view";
        return f;
    }
    // Either measure alone decides the level: 8 satellites with HDOP 1.2 warns because of the
    // satellites, and 12 satellites with HDOP 2.6 fails because of the HDOP.
    if (min_sats < sats_fail || worst_hdop > hdop_fail) {
        f.severity = Severity::Fail;
        f.advice =
            "position quality dropped hard — check antenna, interference from FPV gear/wiring";
    } else if (min_sats < sats_warn || worst_hdop > hdop_warn) {
        f.severity = Severity::Warn;
        f.advice = "usable but degraded at times — watch for interference sources";
    } else {
        f.severity = Severity::Ok;
    }
    f.summary = fmt::format("min {:.0f} sats, worst HDOP {:.2f}", min_sats, worst_hdop);
    return f;
}

// Needs just the first and lowest voltage and the highest current, which is why both columns can
// be read as summaries.
Finding battery(const LogData& log) {
    Finding f{"Battery", "", "", Severity::Info};
    const auto volts = summary(log, "BAT", "Volt");
    if (!volts) {
        f.summary = "no BAT records in log";
        return f;
    }
    if (volts->count == 0) {
        f.summary = "no battery samples";
        return f;
    }
    const double start = volts->first;
    const double lowest = volts->min;
    double peak_current = 0;
    if (const auto current = summary(log, "BAT", "Curr")) {
        // A maximum of -inf means the column held no number; the peak then stays 0 instead of
        // printing as -inf.
        if (current->max != -inf) peak_current = current->max;
    }
    double sag = 0;
    f.severity = Severity::Ok;
    // Guards the division and also rejects a first voltage that is not a number; sag is then 0 and
    // the finding stays Ok. As an example, 16.8 V falling to 14.0 V is 2.8 / 16.8, about 16.7%,
    // which is a warning.
    if (start > 0) {
        sag = (start - lowest) / start * 100;
        if (sag > sag_fail) {
            f.severity = Severity::Fail;
            f.advice = "severe sag — battery worn, undersized, or a poor connection heating up";
        } else if (sag > sag_warn) {
            f.severity = Severity::Warn;
            f.advice = "noticeable sag under load — check battery health and connector resistance";
        }
    }
    f.summary = fmt::format("{:.1f} V start, {:.1f} V min ({:.0f}% sag), {:.0f} A peak", start,
                            lowest, sag, peak_current);
    return f;
}

// Counts error events per subsystem name. Any event gives a warning, never a failure, and no ERR
// records at all is Ok.
Finding errors(const LogData& log) {
    Finding f{"Errors", "", "", Severity::Ok};
    const auto subsystems = col(log, "ERR", "Subsys");
    if (!subsystems) {
        f.summary = "no ERR records";
        return f;
    }
    const auto codes = col(log, "ERR", "ECode");
    std::map<std::string_view, std::size_t> events; // ascending byte order of the names
    for (std::size_t k = 0; k < subsystems->size(); ++k) {
        // When there is no ECode column, every record counts as an event.
        if (codes && k < codes->size() && (*codes)[k] == 0) continue; // condition cleared
        const double s = (*subsystems)[k];
        // The value is clamped before the cast, as converting not-a-number or an oversized double
        // to int is undefined. Not-a-number becomes 0, and 255 lies beyond the name table, so both
        // end up as "Unknown".
        const int id = s > 0 ? (s >= 255 ? 255 : static_cast<int>(s)) : 0;
        // Counting by name merges ids that share one: ids 4, 7 and 14 all add to "Unknown". The
        // keys may be views because the names are string literals.
        ++events[subsystem_name(id)];
    }
    if (events.empty()) {
        f.summary = "no error events";
        return f;
    }
    std::vector<std::string> pieces;
    for (const auto& [name, count] : events)
        pieces.push_back(fmt::format("{}×{}", name, count));
    f.severity = Severity::Warn;
    f.summary = join(pieces, ", ");
    f.advice = "review each subsystem event against the flight timeline";
    return f;
}

// The first `count` records of a name column (at most 2^32 - 1 of them), in name order and, for
// one name, in log order: the parameter checks' only working room, four bytes a record.
std::vector<std::uint32_t> by_name(const dataflash::TextColumn& names, std::size_t count) {
    // Capping the count keeps every index within 32 bits.
    count = std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint32_t> order(count);
    std::iota(order.begin(), order.end(), std::uint32_t{0});
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int c = names[a].compare(names[b]);
        // The index breaks ties, so the first entry of each name's run is its earliest record.
        // Both parameter checks depend on that.
        return c != 0 ? c < 0 : a < b;
    });
    return order;
}

// The PARM records, or nothing with the finding saying so.
const Table* parm_table(const LogData& log, Finding& f) {
    const Table* parm = table_of(log, "PARM");
    if (!parm) f.summary = "no PARM records in log";
    return parm;
}

// Reports each parameter whose value moved away from its first logged one. The shorter of the two
// columns sets how many records are used, so every index is valid in both.
Finding param_changes(const LogData& log) {
    Finding f{"Param changes", "", "", Severity::Info};
    const Table* parm = parm_table(log, f);
    if (!parm) return f;
    const auto* names = column_of(parm->text, "Name");
    const auto* values = column_of(parm->values, "Value");
    if (!names || !values) {
        f.summary = "PARM records lack Name/Value columns";
        return f;
    }
    // Each name's records, in name order: its first value, and the last value that differs from
    // it (a parameter changed and set back keeps its change).
    const auto order = by_name(*names, std::min(names->size(), values->size()));
    std::vector<std::string> pieces;
    std::size_t changes = 0;
    // On each turn g stands at the first record of a name, and e runs to the first record of the
    // next name.
    for (std::size_t g = 0; g < order.size();) {
        const std::string_view name = (*names)[order[g]];
        const double first = (*values)[order[g]];
        std::optional<double> latest;
        std::size_t e = g + 1;
        for (; e < order.size() && (*names)[order[e]] == name; ++e) {
            const double value = (*values)[order[e]];
            // A later differing value replaces an earlier one, while a return to the first value
            // does not clear it: 1, 2, 1 is shown as 1→2.
            if (value != first) latest = value;
        }
        // This must come before the continue below, or an unchanged parameter would keep the loop
        // on the same group for ever.
        g = e;
        if (!latest) continue;
        // The count goes on past the cap so that the remainder is right: 11 changes list 8 and add
        // "(+3 more)".
        if (++changes <= changes_listed)
            pieces.push_back(fmt::format("{} {}→{}", name, plain(first), plain(*latest)));
    }
    if (changes == 0) {
        f.severity = Severity::Ok;
        f.summary = "no parameters changed during the log";
        return f;
    }
    f.summary = join(pieces, ", ");
    if (changes > changes_listed)
        f.summary = fmt::format("{} (+{} more)", f.summary, changes - changes_listed);
    f.advice = "verify these were intentional";
    return f;
}

// Compares the first logged value of each parameter with the default logged in the same record. It
// gives no advice and stays Info, whatever the count.
Finding non_default_params(const LogData& log) {
    Finding f{"Non-default params", "", "", Severity::Info};
    const Table* parm = parm_table(log, f);
    if (!parm) return f;
    const auto* names = column_of(parm->text, "Name");
    const auto* values = column_of(parm->values, "Value");
    const auto* defaults = column_of(parm->values, "Default");
    if (!names || !values || !defaults) {
        f.summary = "defaults not logged (pre-2023 firmware)";
        return f;
    }
    // Only a name's first record counts. The records that differ are gathered at the front of
    // the order they were found in (never ahead of it), then put back in log order.
    auto order = by_name(*names, names->size());
    std::size_t counted = 0;
    std::size_t differing = 0;
    for (std::size_t g = 0; g < order.size();) {
        const std::uint32_t k = order[g];
        const std::string_view name = (*names)[k];
        // The empty body is intended: the loop only moves g past the other records of this name, k
        // having already been taken.
        for (++g; g < order.size() && (*names)[order[g]] == name; ++g) {
        }
        const double fallback =
            k < defaults->size() ? (*defaults)[k] : std::numeric_limits<double>::quiet_NaN();
        // A parameter without a finite default cannot be compared, so it is left out of both
        // numbers in the summary.
        if (!std::isfinite(fallback)) continue;
        ++counted;
        // Reusing the front of the order avoids a second buffer, which working_bytes counts on.
        // The write cannot hit an unread entry: at most one slot is filled per name, and g has
        // already moved beyond this name's first entry.
        if (k >= values->size() || (*values)[k] != fallback) order[differing++] = k;
    }
    order.resize(differing);
    // Record indexes ascend in log order, so sorting them makes the names listed the earliest in
    // the log, not the first in the alphabet.
    std::sort(order.begin(), order.end());
    std::vector<std::string> listed;
    for (std::size_t i = 0; i < std::min(differing, non_default_listed); ++i)
        listed.emplace_back((*names)[order[i]]);
    std::string tail;
    if (differing > non_default_listed) {
        tail = fmt::format(" ({}, +{} more)", join(listed, ", "), differing - non_default_listed);
    } else if (differing > 0) {
        tail = fmt::format(" ({})", join(listed, ", "));
    }
    f.summary =
        fmt::format("{} of {} params differ from firmware defaults{}", differing, counted, tail);
    return f;
}

// Collapses repeated modes into runs and prints the modes as numbers.
Finding flight_modes(const LogData& log) {
    Finding f{"Flight modes", "", "", Severity::Info};
    const auto modes = col(log, "MODE", "Mode");
    if (!modes || modes->empty()) {
        f.summary = "no MODE records";
        return f;
    }
    std::vector<std::string> runs;
    std::int64_t previous = 0;
    for (std::size_t k = 0; k < modes->size(); ++k) {
        const std::int64_t mode = whole((*modes)[k]);
        // The test on k keeps the first record even when its mode is 0, which is also the starting
        // value of previous.
        if (k > 0 && mode == previous) continue;
        runs.push_back(fmt::format("{}", mode));
        previous = mode;
    }
    // There is at least one run here because the column is not empty, so the subtraction cannot
    // wrap. Modes 0, 0, 5, 5, 0 give three runs and "2 mode change(s): 0 → 5 → 0".
    f.summary = fmt::format("{} mode change(s): {}", runs.size() - 1, join(runs, " → "));
    return f;
}

// Reads the parser's counters instead of a table, so it has a result for every log. Skipped bytes
// raise it to Info at most.
Finding integrity(const LogData& log) {
    Finding f{"Log integrity", "", "", Severity::Ok};
    f.summary =
        fmt::format("{} messages, {} corrupt bytes skipped", log.messages, log.corrupt_bytes);
    if (log.corrupt_bytes > 0) {
        f.severity = Severity::Info;
        f.advice = "corruption usually means SD card write pressure — consider a faster card";
    }
    return f;
}

// clang-format off
constexpr std::array<std::string_view, 30> subsystem_names = {
    "Unknown",
    "Main", "Radio", "Compass", "Unknown", "Radio failsafe",
    "Battery failsafe", "Unknown", "GCS failsafe", "Fence failsafe", "Flight mode",
    "GPS", "Crash check", "Flip", "Unknown", "Parachute",
    "EKF check", "EKF failsafe", "Baro", "CPU load", "ADSB failsafe",
    "Terrain", "Navigation", "Terrain failsafe", "EKF primary", "Thrust loss",
    "Sensor failsafe", "Leak failsafe", "Pilot input", "Vibration failsafe",
};
// clang-format on

} // namespace

// Records of other messages are only counted by the parser, so a check on a new message needs its
// name here as well as its columns in reads_column.
const dataflash::NameSet& wanted_messages() {
    // Never destroyed: a detached analysis may still be reading it while the program exits.
    static const auto* names = new dataflash::NameSet{"VIBE", "GPS", "BAT", "PARM", "ERR", "MODE"};
    return *names;
}

namespace {

// True when the description has a column of `label` of the kind given (the first field of the
// label is the one read).
bool has_column(const dataflash::Format& format, std::string_view label, bool text) {
    for (std::size_t j = 0; j < format.format.size(); ++j) {
        const char kind = format.format[j];
        // Array fields are passed over because they give no column, even if their label matches.
        if (!dataflash::gives_column(kind) || dataflash::column_label(format, j) != label) continue;
        // The first match settles the answer, even when it is of the wrong kind; a later field
        // with the same label would not be read anyway.
        return dataflash::is_text_field(kind) == text;
    }
    return false;
}

// The columns whose checks read them together: without all of them, none is of use.
bool has_companions(const dataflash::Format& format) {
    if (format.name == "PARM")
        return has_column(format, "Name", true) && has_column(format, "Value", false);
    if (format.name == "GPS")
        return has_column(format, "NSats", false) && has_column(format, "HDop", false);
    if (format.name == "ERR") return has_column(format, "Subsys", false);
    return true;
}

} // namespace

// The parser's column filter, asked once per label of a description. Columns that need just a
// first value or an extreme become summaries of fixed size; those whose rows are paired, grouped
// or followed in order are kept in full.
dataflash::Decode reads_column(const dataflash::Format& format, std::string_view label) {
    using dataflash::Decode;
    const std::string_view message = format.name;
    static constexpr std::string_view vibe[] = {"VibeX", "VibeY", "VibeZ"};
    if (message == "VIBE") {
        const bool read =
            label.starts_with("Clip") || std::ranges::find(vibe, label) != std::end(vibe);
        // The whole message is settled here, as the Clip columns are matched by prefix and could
        // not be found in the exact lists below.
        return read ? Decode::Summary : Decode::Skip;
    }
    static constexpr std::pair<std::string_view, std::string_view> summarised[] = {{"BAT", "Volt"},
                                                                                   {"BAT", "Curr"}};
    if (std::ranges::find(summarised, std::pair{message, label}) != std::end(summarised))
        return Decode::Summary;
    static constexpr std::pair<std::string_view, std::string_view> kept[] = {
        {"GPS", "Status"}, {"GPS", "NSats"},    {"GPS", "HDop"},
        {"ERR", "Subsys"}, {"ERR", "ECode"},    {"PARM", "Name"},
        {"PARM", "Value"}, {"PARM", "Default"}, {"MODE", "Mode"}};
    if (std::ranges::find(kept, std::pair{message, label}) == std::end(kept)) return Decode::Skip;
    return has_companions(format) ? Decode::Column : Decode::Skip;
}

// Must stay in step with by_name, which uses one 32-bit index per record: 1,000 PARM records need
// 4,000 bytes. The amount is counted once although two checks need it, because they run one after
// the other and each frees its order on return.
std::uint64_t working_bytes(const LogData& log) {
    const Table* parm = table_of(log, "PARM");
    if (!parm) return 0;
    const auto* names = column_of(parm->text, "Name");
    return names ? names->size() * sizeof(std::uint32_t) : 0;
}

// An absent message or column gives nullopt, which differs from a column that is present but
// empty. The span views the log's own storage and must not outlive it.
std::optional<std::span<const double>> col(const LogData& log, std::string_view message,
                                           std::string_view label) {
    const Table* table = table_of(log, message);
    if (!table) return std::nullopt;
    const auto* values = column_of(table->values, label);
    if (!values) return std::nullopt;
    return std::span<const double>(*values);
}

// Gives the same kind of answer whether the column was kept as a summary or in full, so callers
// need not know how it was decoded. An empty column yields a count of 0 with the minimum at +inf
// and the maximum at -inf.
std::optional<dataflash::Summary> summary(const LogData& log, std::string_view message,
                                          std::string_view label) {
    const Table* table = table_of(log, message);
    if (!table) return std::nullopt;
    if (const auto* s = column_of(table->summaries, label)) return *s;
    const auto* values = column_of(table->values, label);
    if (!values) return std::nullopt;
    dataflash::Summary s;
    s.count = values->size();
    if (!values->empty()) s.first = values->front();
    s.min = min_of(*values);
    s.max = max_of(*values);
    return s;
}

Report analyze_bytes(std::span<const std::uint8_t> bytes, std::uint64_t decoded_limit) {
    // Parsing fails solely when the tables would pass the limit, so one error message serves both
    // that case and the check below.
    const auto log = dataflash::parse(bytes, wanted_messages(), reads_column, decoded_limit);
    // The checks' own working room comes on top of the tables: it counts against the same limit.
    if (!log || log->decoded_bytes + working_bytes(*log) > decoded_limit) {
        return fail("file too large to analyse (its records decode to over {}; the limit is {})",
                    size_text(decoded_limit), size_text(decoded_limit));
    }
    // Stray bytes can look like a few records, so some descriptions and at least 10 messages are
    // asked for. The message count includes the FMT records themselves.
    if (log->formats.empty() || log->messages < 10) return fail_text(std::string(not_a_log));
    return analyze(*log);
}

// Whole GiB values print without a decimal, which keeps round limits tidy: 2^31 bytes is "2 GiB",
// while half a GiB more is "2.5 GiB". Anything below one MiB is given in bytes.
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    constexpr std::uint64_t gib = std::uint64_t{1} << 30;
    if (bytes >= gib && bytes % gib == 0) return fmt::format("{} GiB", bytes / gib);
    if (bytes >= gib) return fmt::format("{:.1f} GiB", static_cast<double>(bytes) / gib);
    if (bytes >= mib) return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / mib);
    return fmt::format("{} bytes", bytes);
}

// The order of this list is the order of the findings in the report. A braced list is evaluated
// left to right, so the checks run one at a time.
std::vector<Finding> analyze(const LogData& log) {
    return {vibration(log),    gps(log),           battery(log),
            errors(log),       param_changes(log), non_default_params(log),
            flight_modes(log), integrity(log)};
}

// Accepts any id: negative ones and those past the table give "Unknown". The view refers to static
// text and stays valid.
std::string_view subsystem_name(int id) {
    if (id < 0 || id >= static_cast<int>(subsystem_names.size())) return "Unknown";
    return subsystem_names[static_cast<std::size_t>(id)];
}

std::string_view badge_text(Severity severity) {
    switch (severity) {
    case Severity::Ok:
        return "OK";
    case Severity::Info:
        return "INFO";
    case Severity::Warn:
        return "WARN";
    case Severity::Fail:
        return "FAIL";
    }
    return "";
}

// Info has no colour of its own, so callers must handle an empty result.
std::optional<Rgb> badge_color(Severity severity) {
    switch (severity) {
    case Severity::Ok:
        return Rgb{60, 180, 60};
    case Severity::Info:
        return std::nullopt;
    case Severity::Warn:
        return Rgb{220, 180, 40};
    case Severity::Fail:
        return Rgb{220, 50, 50};
    }
    return std::nullopt;
}

} // namespace log_health
