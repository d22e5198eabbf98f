#pragma once
// Parameter files in the Parameters tab: loading a file against the vehicle (staging what differs
// and preparing a migration review when the file comes from another firmware release), and the
// offline editing of a file without a vehicle (`FileSession`).
#include "params/param_meta.hpp"
#include "protocol.hpp"
#include "util/result.hpp"
#include "views/parameters_state.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace views::parameters {

// A loaded value is staged when it differs from the reference by more than this (2^-23).
inline constexpr float stage_epsilon = 1.1920929e-7f;
// Definitions version of a session when no built-in row fits.
inline constexpr std::string_view fallback_session_version = "4.7";

struct StageCount {
    std::size_t changed = 0;
    std::size_t missing = 0; // staged names the reference lacks
    bool operator==(const StageCount&) const = default;
};

// Stages every loaded value that differs from the reference or that the reference lacks;
// read-only names are skipped. Earlier staged values of other names stay.
StageCount apply_loaded_params(ParametersUiState& ui, const protocol::ParamTable& reference,
                               const param_meta::ParamDefs& defs, const ValueMap& loaded);

// The migration vehicle of a MAVLink vehicle type: "Plane", "Copter" or none.
std::optional<std::string_view> migration_vehicle(std::uint8_t mav_type);

// Loads a file against the vehicle: stages its differing values (leaving out calibration and
// trims while `dismiss_cal_trims` is set), sets `migration` when the file's release differs from
// the vehicle's, and returns the messages to show.
Outcomes load_with_migration(ParametersUiState& ui, const protocol::FcState& vehicle,
                             const param_meta::ParamDefs& defs, const std::filesystem::path& path);

// The definitions vehicle a file belongs to, by the first marker parameter it holds.
std::string_view session_vehicle_for(const ValueMap& params);

// Opens a file for offline editing with the definitions of its likely vehicle and release.
Result<FileSession>
open_file_session(const std::filesystem::path& path,
                  std::span<const param_meta::BakedRow> baked = param_meta::builtin_rows());

// Writes `params` with the staged values of the tab laid over them (staged names that `params`
// lacks are not added).
Result<std::size_t> save_to_file(const ParametersUiState& ui, const protocol::ParamTable& params,
                                 const std::filesystem::path& path);

// Copies the staged values into the session and writes it to `path`. On success the session
// takes the new path and the staged values and errors are emptied; on failure the session keeps
// the staged values and `edits` is left as it was.
Result<std::size_t> save_file_session(FileSession& session, ParametersUiState& ui,
                                      const std::filesystem::path& path);

} // namespace views::parameters
