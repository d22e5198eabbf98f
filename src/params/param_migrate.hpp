#pragma once
// Migration of parameter files between firmware releases.
//
// Between releases the firmware renames parameters, changes their units and drops some. Built-in
// rename tables, one per vehicle and pair of neighbouring releases, turn a file's parameters into
// a plan: the name each has in the target release, its converted value, or that it was removed.
// The module also guesses from which release a file was saved. It is pure: no state, no I/O.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace param_migrate {

// The releases the tables connect, oldest first.
inline constexpr std::array<std::string_view, 6> releases = {"4.2", "4.3", "4.4",
                                                             "4.5", "4.6", "4.7"};

enum class RenameKind : std::uint8_t {
    Scale,               // value x scale
    InvertBool,          // 0 -> 1, anything else -> 0
    ArmingCheckToSkipchk // the checks to run become the checks to skip
};

struct RenameEntry {
    std::string new_name;
    float scale = 1.0f;
    RenameKind kind = RenameKind::Scale;
    bool verified = false;
    std::optional<std::string> note{};
    bool operator==(const RenameEntry&) const = default;
};

struct VersionTable {
    std::unordered_map<std::string, RenameEntry> renames; // by old name
    std::vector<std::string> removed;                     // in table order
    bool operator==(const VersionTable&) const = default;
};

// One entry of the built-in table index.
struct TableInfo {
    std::string_view vehicle; // "Copter" or "Plane"
    std::string_view from;
    std::string_view to;
};

// The ten built-in tables: Copter 4.2->4.3 ... 4.6->4.7, then Plane likewise.
std::span<const TableInfo> table_index();
// The built-in table at a position of the index.
const VersionTable& builtin_table(std::size_t index);

// One parameter of a file that the plan changes.
struct PlanRow {
    std::string old_name;
    std::optional<std::string> new_name; // none: removed
    float old_value = 0;
    float new_value = 0;
    std::vector<std::pair<RenameKind, float>> steps; // one per rule applied, oldest first
    std::vector<std::string> notes;
    std::optional<std::string> removed_in; // "4.5→4.6"
    bool verified = true;
    bool operator==(const PlanRow&) const = default;
};

using FileParams = std::unordered_map<std::string, float>;

// "4.6.3" -> "4.6", "4.6rc1" -> "4.6"; only the six releases come back ("4.10", "V4.6" -> none).
std::optional<std::string> parse_major_minor(std::string_view version);

// Reads a table's JSON text (renames, removed); members it does not know are ignored.
VersionTable parse_table(std::string_view json);

// The value after one rule.
float convert(const RenameEntry& rule, float value);

// The release a file was most likely saved by; "4.2" when nothing tells.
std::string detect_version_for_vehicle(const FileParams& params, std::string_view vehicle);

// The plan from one release to a later one; none without a forward chain of tables.
std::optional<std::vector<PlanRow>> plan_migration(const FileParams& params,
                                                   std::string_view vehicle, std::string_view from,
                                                   std::string_view to);

} // namespace param_migrate
