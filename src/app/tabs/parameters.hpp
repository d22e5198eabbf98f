#pragma once
// The application's side of the Parameters tab: its own outcomes (parameter files read and
// written, the offline session opened, saved and closed, its definitions chosen) and the file work
// behind them. The common kinds (commands, console and status lines, the chooser, web addresses)
// are applied by `apply_outcomes` (app/tab_outcomes.hpp); `App::process_param_outcomes` queues
// each own kind as a step, and `App::pump_param_jobs` takes the steps in order: a step that reads
// or writes a file is planned here on the UI thread (`plan_param_step`), its file work runs as a
// job (`param_files::run_file_job`), and its result is applied on the UI thread a frame later
// (`apply_file_result`). Nothing here needs a window.
#include "app/areas.hpp"
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "params/param_meta_jobs.hpp"
#include "util/result.hpp"
#include "views/parameters/state.hpp"

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace app {

// What the Parameters tab's own outcomes read or change: the tab's area (view state, the open file
// session, the definitions and their job) and the newest vehicle state.
struct ParamOutcomeContext {
    ParametersArea& area;
    const protocol::FcState& vehicle;
    std::span<const param_meta::BakedRow> baked = param_meta::builtin_rows();
};

// One of the tab's own kinds.
using ParamFileOutcome = views::parameters::FileStep;

// A step planned on the UI thread: what it says at once, or the file job it needs (whose result
// says the rest).
struct PlannedParamStep {
    views::parameters::Outcomes said{};
    std::optional<views::parameters::FileJob> job{};
};

// Plans one of the tab's own outcomes without touching a file: the steps without file work are
// applied here; a save lays out the rows it writes (a session save first stages the edits into the
// session).
PlannedParamStep plan_param_step(ParamOutcomeContext& ctx, ParamFileOutcome outcome);

// Applies what a file job did: stages a loaded file, opens the session, says what was saved (a
// session save empties the staged values it wrote) or why the step failed ("Load failed: {}",
// "Open failed: {}", "Save failed: {}").
views::parameters::Outcomes apply_file_result(ParamOutcomeContext& ctx,
                                              views::parameters::FileJobResult result);

// Applies one of the tab's own outcomes with its file work in place on the calling thread (tests
// and tools without a worker). What it has to say (console and status lines, a load's messages)
// comes back as outcomes, which the application applies after the rest of the batch.
views::parameters::Outcomes apply_param_outcome(ParamOutcomeContext& ctx, ParamFileOutcome outcome);

// The file work of the outcomes.
namespace param_files {

// Reads or writes the job's file (blocking; any thread).
views::parameters::FileJobResult run_file_job(views::parameters::FileJob job);

// A job that could not start, as if its file work had failed for `reason`.
views::parameters::FileJobResult not_started(views::parameters::FileJob job, std::string reason);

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
