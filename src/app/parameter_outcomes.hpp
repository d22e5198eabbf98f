#pragma once
// The application's side of the Parameters tab: applying its outcomes (commands to the link,
// parameter files read and written, file choosers opened, console and status lines) and the
// file work behind them. `App::process_param_outcomes` hands `apply_param_outcomes` the tab's
// area and the few other members the outcomes touch; nothing here needs a window.
#include "app/areas.hpp"
#include "model/backend.hpp"
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "params/param_meta_jobs.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "util/result.hpp"
#include "views/parameters/state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace app {

// What the Parameters tab's outcomes read or change: the tab's area (view state, the open file
// session, the definitions and their job, the chooser: absent, nothing opens) and the rest.
struct ParamOutcomeContext {
    ParametersArea& area;
    const protocol::FcState& vehicle;    // the newest vehicle state
    backend::Backend* backend = nullptr; // absent before connecting and after a disconnect
    std::function<void(const std::string& url)> open_url; // the platform's "open address"
    std::function<void(std::uint8_t level, const std::string& text)> log; // console + log
    std::function<void(std::uint8_t level, const std::string& text)>
        set_status; // stamped by the app
    std::span<const param_meta::BakedRow> baked = param_meta::builtin_rows();
};

// Applies the queue from the front; outcomes that steps append (a load's messages, a save's
// status) are applied in the same call.
void apply_param_outcomes(ParamOutcomeContext& ctx, views::parameters::Outcomes outcomes);

// The file work of the outcomes.
namespace param_files {

// Reads a parameter file and stages it against the vehicle (`stage_loaded_file`); a file that
// cannot be read gives the error message "Load failed: {}".
views::parameters::Outcomes load_with_migration(views::parameters::ParametersUiState& ui,
                                                const protocol::FcState& vehicle,
                                                const param_meta::ParamDefs& defs,
                                                const std::filesystem::path& path);

// Opens a file for offline editing with the definitions of its likely vehicle and release.
Result<views::parameters::FileSession>
open_file_session(const std::filesystem::path& path,
                  std::span<const param_meta::BakedRow> baked = param_meta::builtin_rows());

// Writes `params` with the staged values of the tab laid over them (staged names that `params`
// lacks are not added).
Result<std::size_t> save_to_file(const views::parameters::ParametersUiState& ui,
                                 const protocol::ParamTable& params,
                                 const std::filesystem::path& path);

// Copies the staged values into the session and writes it to `path`. On success the session
// takes the new path and the staged values and errors are emptied; on failure the session keeps
// the staged values and `edits` is left as it was.
Result<std::size_t> save_file_session(views::parameters::FileSession& session,
                                      views::parameters::ParametersUiState& ui,
                                      const std::filesystem::path& path);

} // namespace param_files

} // namespace app
