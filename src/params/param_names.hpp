#pragma once
// Parameters the tabs read that a firmware release renamed, and the lookup under either name: a
// vehicle holds one name or the other depending on its release.
#include "model/protocol.hpp"

#include <optional>
#include <span>
#include <string_view>

namespace param_names {

struct Renamed {
    std::string_view older;
    std::string_view newer;
    std::string_view release; // the first release with the newer name
};

std::span<const Renamed> renamed();

// The name under which `params` holds the parameter known as `name` or by its other name across a
// rename: `name` when held, else the other name when held; none when neither is held. The view
// refers to `name` for a parameter outside the renames.
std::optional<std::string_view> held_name(const protocol::ParamTable& params,
                                          std::string_view name);

} // namespace param_names
