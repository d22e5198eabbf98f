/*
 * Looks a parameter up under either side of a rename, using one static table that both functions
 * share. For a name in the table, held_name tries the asked side first, then its partner, and
 * returns a view of the table's own literal.
 */
#include "params/param_names.hpp"

namespace param_names {
namespace {

constexpr Renamed table[] = {
    {"GPS_TYPE", "GPS1_TYPE", "4.6"},
    {"GPS_TYPE2", "GPS2_TYPE", "4.6"},
};

} // namespace

std::span<const Renamed> renamed() {
    return table;
}

std::optional<std::string_view> held_name(const protocol::ParamTable& params,
                                          std::string_view name) {
    for (const Renamed& r : table) {
        if (name != r.older && name != r.newer) continue;
        const std::string_view asked = name == r.older ? r.older : r.newer;
        const std::string_view other = name == r.older ? r.newer : r.older;
        if (params.contains(std::string(asked))) return asked;
        if (params.contains(std::string(other))) return other;
        // The name belongs to this pair, so no later entry is tried.
        return std::nullopt;
    }
    if (params.contains(std::string(name))) return name;
    return std::nullopt;
}

} // namespace param_names
