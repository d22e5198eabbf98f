#pragma once
// Parameter files in the Parameters tab: what loading a file against the vehicle stages (and the
// migration review it prepares when the file comes from another firmware release), and the
// offline editing of a file without a vehicle (`FileSession`). Pure rules over values already
// read: the application reads and writes the files (app/tabs/parameters.hpp).
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "params/param_meta_jobs.hpp"
#include "util/result.hpp"
#include "views/parameters/state.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace views::parameters {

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

// The migration vehicle of a MAVLink vehicle type: its family's label when the migration tables
// cover the family ("Plane", "Copter"), else none.
std::optional<std::string_view> migration_vehicle(std::uint8_t mav_type);

// A file's values loaded against the vehicle: stages those that differ (leaving out calibration
// and trims while `dismiss_cal_trims` is set), sets `migration` when the file's release differs
// from the vehicle's, and returns the messages to show. `path` names the file in the messages.
Outcomes stage_loaded_file(ParametersUiState& ui, const protocol::FcState& vehicle,
                           const param_meta::ParamDefs& defs, const std::filesystem::path& path,
                           ValueMap loaded);

// The definitions vehicle a file belongs to, by the first marker parameter it holds.
std::string_view session_vehicle_for(const ValueMap& params);

// The offline editing session of a file's values, with the definitions of its likely vehicle and
// release; fails for a file without parameters.
Result<FileSession>
file_session_from(const std::filesystem::path& path, const ValueMap& loaded,
                  std::span<const param_meta::BakedRow> baked = param_meta::builtin_rows());

// `params` with the staged values of the tab laid over them (staged names that `params` lacks are
// not added): what a save writes.
protocol::ParamTable with_staged_values(const ParametersUiState& ui,
                                        const protocol::ParamTable& params);

// Copies the staged values into the session (names it lacks are added), before it is written.
void stage_into_session(FileSession& session, const ParametersUiState& ui);
// After the session was written to `path`: the session takes the new path and the staged values
// and errors are emptied.
void session_saved(FileSession& session, ParametersUiState& ui, const std::filesystem::path& path);

// The definitions a file session asks for: (vehicle, version), or none without a session.
std::optional<param_meta::SessionDefs> session_defs(const std::optional<FileSession>& session);

} // namespace views::parameters
