/*
 * Plans how a file's parameters change between two releases and guesses the release a file came
 * from. Both jobs look releases up by their position in the ordered list, and both read the
 * built-in tables through the index. Planning first collects the tables for each neighbouring pair
 * of releases, then carries each parameter's name and value through them in order, with convert
 * doing the arithmetic. Guessing instead counts which side of each table's renames the file's
 * names match.
 */
#include "params/param_migrate.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <unordered_set>

namespace param_migrate {
namespace {

// Positions give releases an order that can be compared and stepped through; "4.2" is 0 and "4.7"
// is 5. The text must match exactly.
std::optional<std::size_t> release_position(std::string_view release) {
    const auto it = std::ranges::find(releases, release);
    if (it == releases.end()) return std::nullopt;
    return static_cast<std::size_t>(it - releases.begin());
}

std::optional<std::size_t> find_table(std::string_view vehicle, std::string_view from,
                                      std::string_view to) {
    const auto index = table_index();
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i].vehicle == vehicle && index[i].from == from && index[i].to == to) return i;
    }
    return std::nullopt;
}

// Float to i32 truncating toward zero, saturating, NaN -> 0.
std::int32_t saturating_i32(float value) {
    // NaN fails both comparisons below and would reach the cast, where the behaviour is undefined.
    if (std::isnan(value)) return 0;
    // The bound is 2^31, which a float holds exactly; the largest int32 is not representable as a
    // float.
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<std::string> parse_major_minor(std::string_view version) {
    const auto dot = version.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    std::size_t end = dot + 1;
    // Takes the whole run of digits, so "4.10" is looked up as "4.10" and not mistaken for a
    // shorter release.
    while (end < version.size() && version[end] >= '0' && version[end] <= '9')
        ++end;
    const auto release = version.substr(0, end);
    if (!release_position(release)) return std::nullopt;
    return std::string(release);
}

float convert(const RenameEntry& rule, float value) {
    switch (rule.kind) {
    case RenameKind::Scale:
        return value * rule.scale;
    case RenameKind::InvertBool:
        return value == 0.0f ? 1.0f : 0.0f;
    case RenameKind::ArmingCheckToSkipchk: {
        // ARMING_CHECK lists the checks to run (bit 0: all of them); ARMING_SKIPCHK lists the
        // checks to skip (-1: skip all).
        const std::int32_t old = saturating_i32(value);
        // Zero has to be handled before the mask: no checks to run means skip all of them.
        if (old == 0) return -1.0f;
        if ((old & 1) != 0) return 0.0f;
        // Inverts bits 1 to 20. For old = 6 (bits 1 and 2) the result is 0x1FFFF8, or 2097144,
        // which is below 2^24 and so exact as a float.
        const auto skipped = ~static_cast<std::uint32_t>(old) & 0x1FFFFEu;
        return static_cast<float>(skipped);
    }
    }
    return value;
}

std::string detect_version_for_vehicle(const FileParams& params, std::string_view vehicle) {
    std::optional<std::size_t> earliest_from;
    std::optional<std::size_t> latest_to;
    const auto index = table_index();
    for (std::size_t i = 0; i < index.size(); ++i) {
        if (index[i].vehicle != vehicle) continue;
        const auto& table = builtin_table(i);
        std::size_t old_count = 0;
        std::size_t new_count = 0;
        for (const auto& [old_name, rule] : table.renames) {
            if (params.contains(old_name)) ++old_count;
            if (params.contains(rule.new_name)) ++new_count;
        }
        // Dereferenced unchecked: the index may name only releases found in the list.
        const auto from = *release_position(index[i].from);
        const auto to = *release_position(index[i].to);
        // A table counts only with at least three matches and a strict majority. Five old and one
        // new name for 4.6 to 4.7 propose "4.6".
        if (old_count > new_count && old_count > 2) {
            if (!earliest_from || from < *earliest_from) earliest_from = from;
        } else if (new_count > old_count && new_count > 2) {
            if (!latest_to || to > *latest_to) latest_to = to;
        }
    }
    // Old names outweigh new ones: a file still using them has not passed that table's change.
    if (earliest_from) return std::string(releases[*earliest_from]);
    if (latest_to) return std::string(releases[*latest_to]);
    return std::string(releases.front());
}

std::optional<std::vector<PlanRow>> plan_migration(const FileParams& params,
                                                   std::string_view vehicle, std::string_view from,
                                                   std::string_view to) {
    const auto first = release_position(from);
    const auto last = release_position(to);
    // Equal releases and downgrades give no plan, not an empty one.
    if (!first || !last || *last <= *first) return std::nullopt;

    struct Step {
        const VersionTable* table;
        std::string label;
    };
    std::vector<Step> chain;
    // One table per neighbouring pair, so 4.4 to 4.7 needs three. A single gap cancels the whole
    // plan.
    for (auto pos = *first; pos < *last; ++pos) {
        const auto table = find_table(vehicle, releases[pos], releases[pos + 1]);
        if (!table) return std::nullopt;
        chain.push_back(
            {&builtin_table(*table), fmt::format("{}→{}", releases[pos], releases[pos + 1])});
    }

    std::vector<PlanRow> rows;
    for (const auto& [name, value] : params) {
        PlanRow row;
        row.old_name = name;
        row.old_value = value;
        std::string current = name;
        float current_value = value;
        for (const auto& step : chain) {
            // Looks up the name as the previous steps left it: from 4.3 to 4.6 in Copter,
            // H_RSC_AROT_PCT becomes H_RSC_AROT_ENG_T, then H_RSC_AROT_ENBL. A rename takes
            // precedence over a removal in the same table.
            if (const auto rule = step.table->renames.find(current);
                rule != step.table->renames.end()) {
                current_value = convert(rule->second, current_value);
                row.steps.emplace_back(rule->second.kind, rule->second.scale);
                if (rule->second.note) row.notes.push_back(*rule->second.note);
                // One unverified rule marks the whole row, whatever the other steps say.
                if (!rule->second.verified) row.verified = false;
                current = rule->second.new_name;
            } else if (std::ranges::find(step.table->removed, current) !=
                       step.table->removed.end()) {
                row.removed_in = step.label;
                // Later tables no longer apply, but steps and value gathered so far stay in the
                // row.
                break;
            }
        }
        if (row.steps.empty() && !row.removed_in) continue;
        if (!row.removed_in) row.new_name = current;
        row.new_value = current_value;
        rows.push_back(std::move(row));
    }
    // The input map has no fixed order; sorting by its unique keys makes the plan repeatable.
    std::ranges::sort(rows, {}, &PlanRow::old_name);
    return rows;
}

} // namespace param_migrate
