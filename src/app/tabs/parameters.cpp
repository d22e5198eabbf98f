// The Parameters tab's own outcomes and their file work; the tab's outcomes applied in order, the
// file reads and writes on jobs.
#include "app/tabs/parameters.hpp"

#include "app/app.hpp"
#include "app/tab_outcomes.hpp"
#include "params/param_file.hpp"
#include "views/parameters/session.hpp"

#include <fmt/format.h>
#include <type_traits>
#include <utility>

namespace app {

using namespace views::parameters;

namespace param_files {

// Does the disk part of a planned job and touches nothing but the job it was given, so it can run
// on a worker. The job travels back inside the result, because `apply_file_result` needs its step,
// its path and the staged values that were sent.
FileJobResult run_file_job(FileJob job) {
    FileJobResult result{.job = std::move(job)};
    std::visit(
        [&]<class T>(const T& step) {
            // Loads and session opens fill `read`; the two saves write the rows captured at
            // planning time and fill `written`.
            if constexpr (std::is_same_v<T, LoadFile> || std::is_same_v<T, OpenSession>)
                result.read = param_file::parse_param_file(step.path);
            else
                result.written = param_file::write_param_file(step.path, result.job.rows);
        },
        result.job.step);
    return result;
}

// Stands in for a job that never ran. Both halves carry the failure, so whichever one the step's
// branch looks at reports the reason.
FileJobResult not_started(FileJob job, std::string reason) {
    FileJobResult result{.job = std::move(job)};
    result.read = fail_text(reason);
    result.written = fail_text(std::move(reason));
    return result;
}

// Reads and stages in one call on the caller's thread, ending in the same staging step as a queued
// load. A read failure comes back as a console line and leaves the staged values alone.
Outcomes load_with_migration(ParametersUiState& ui, const protocol::FcState& vehicle,
                             const param_meta::ParamDefs& defs, const std::filesystem::path& path) {
    auto loaded = param_file::parse_param_file(path);
    if (!loaded)
        return {
            protocol::ConsoleLine{LogLevel::Error, fmt::format("Load failed: {}", loaded.error())}};
    return stage_loaded_file(ui, vehicle, defs, path, std::move(*loaded));
}

Result<FileSession> open_file_session(const std::filesystem::path& path,
                                      std::span<const param_meta::BakedRow> baked) {
    auto loaded = param_file::parse_param_file(path);
    if (!loaded) return fail_text(loaded.error());
    return file_session_from(path, *loaded, baked);
}

// Writes the table with the staged values laid over it. `ui` is const, so the values stay staged
// after the save.
Result<std::size_t> save_to_file(const ParametersUiState& ui, const protocol::ParamTable& params,
                                 const std::filesystem::path& path) {
    return param_file::write_param_file(path, with_staged_values(ui, params));
}

// Merges the staged values into the session first, so the file holds them. The session is marked
// as saved only once the write has succeeded.
Result<std::size_t> save_file_session(FileSession& session, ParametersUiState& ui,
                                      const std::filesystem::path& path) {
    stage_into_session(session, ui);
    auto written = param_file::write_param_file(path, session.params);
    if (!written) return fail_text(written.error());
    session_saved(session, ui, path);
    return *written;
}

} // namespace param_files

namespace {

Outcomes said(LogLevel level, std::string text) {
    return {protocol::ConsoleLine{level, std::move(text)}};
}

// The staged values that changed while a session save was out: they were not written, so they
// stay staged after it.
ValueMap staged_since(const ValueMap& edits, const ValueMap& written) {
    // With A=1 and B=2 written and A=1, B=3, C=4 staged now, the result is B=3 and C=4. A value
    // unstaged in the meantime does not come back.
    ValueMap out;
    for (const auto& [name, value] : edits) {
        const auto it = written.find(name);
        if (it == written.end() || it->second != value) out.emplace(name, value);
    }
    return out;
}

} // namespace

// The first half of a step, run before any file is touched. It returns a job to run, something to
// say, or neither, and copies into the job all that the worker will need.
PlannedParamStep plan_param_step(ParamOutcomeContext& ctx, ParamFileOutcome outcome) {
    return std::visit(
        [&]<class T>(T& o) -> PlannedParamStep {
            if constexpr (std::is_same_v<T, SaveFile>) {
                // An open file session takes precedence over the vehicle's table. The rows are
                // built here as a snapshot, so the worker does not read a table that may change
                // under it.
                const auto& params = ctx.area.file_session ? ctx.area.file_session->params
                                                           : ctx.vehicle.params.get();
                return {.job = FileJob{.step = std::move(o),
                                       .rows = with_staged_values(ctx.area.ui, params)}};
            } else if constexpr (std::is_same_v<T, LoadFile> || std::is_same_v<T, OpenSession>) {
                return {.job = FileJob{.step = std::move(o)}};
            } else if constexpr (std::is_same_v<T, CloseSession>) {
                Outcomes out;
                if (ctx.area.file_session) {
                    // The message is built before the reset, since the path lives in the session.
                    out = said(LogLevel::Info,
                               fmt::format("Closed {}", ctx.area.file_session->path.string()));
                    ctx.area.file_session.reset();
                }
                // Runs even when no session was open; staged values are dropped either way, and
                // only the message depends on the session.
                clear_param_edits(ctx.area.ui);
                return {.said = std::move(out)};
            } else if constexpr (std::is_same_v<T, SaveSession>) {
                if (!ctx.area.file_session)
                    return {.said = said(LogLevel::Error, "Save failed: no file session open")};
                // Merged before the rows are copied, so the snapshot includes the staged values.
                // The copy in `staged` later tells which of them went to the file.
                stage_into_session(*ctx.area.file_session, ctx.area.ui);
                return {.job = FileJob{.step = std::move(o),
                                       .rows = ctx.area.file_session->params,
                                       .staged = ctx.area.ui.edits}};
            } else if constexpr (std::is_same_v<T, SetSessionDefinitions>) {
                if (ctx.area.file_session) {
                    ctx.area.file_session->vehicle = std::move(o.vehicle);
                    ctx.area.file_session->version = std::move(o.version);
                }
                param_meta::drop_job(ctx.area.defs);
                return {};
            } else {
                static_assert(views::unhandled<T>, "an outcome kind without a handler");
            }
        },
        outcome);
}

// The second half of a step, run once the file work is over. It uses the session, staged values
// and vehicle state as they are now, not as they were at planning.
Outcomes apply_file_result(ParamOutcomeContext& ctx, FileJobResult result) {
    using protocol::FeedbackLevel;
    return std::visit(
        [&]<class T>(T& o) -> Outcomes {
            if constexpr (std::is_same_v<T, LoadFile>) {
                if (!result.read)
                    return said(LogLevel::Error,
                                fmt::format("Load failed: {}", result.read.error()));
                return stage_loaded_file(ctx.area.ui, ctx.vehicle, ctx.area.defs.installed, o.path,
                                         std::move(*result.read));
            } else if constexpr (std::is_same_v<T, OpenSession>) {
                // A file that could not be read and one that could not be made into a session both
                // end up as an error in `opened`, so one check covers them.
                auto opened = result.read ? file_session_from(o.path, *result.read, ctx.baked)
                                          : Result<FileSession>(fail_text(result.read.error()));
                if (!opened)
                    return said(LogLevel::Error, fmt::format("Open failed: {}", opened.error()));
                // Reached only after a successful open, so a failed one keeps both the current
                // session and its staged values.
                clear_param_edits(ctx.area.ui);
                // Built before the session is moved away below, because the text reads its fields.
                Outcomes out = said(LogLevel::Info,
                                    fmt::format("Editing {} offline: {} params, {} {} definitions",
                                                opened->path.string(), opened->params.size(),
                                                opened->vehicle, opened->version));
                ctx.area.file_session = std::move(*opened);
                return out;
            } else if constexpr (std::is_same_v<T, SaveFile>) {
                if (!result.written)
                    return said(LogLevel::Error,
                                fmt::format("Save failed: {}", result.written.error()));
                return said(LogLevel::Info,
                            fmt::format("Saved {} params to {}", *result.written, o.path.string()));
            } else if constexpr (std::is_same_v<T, SaveSession>) {
                if (!result.written)
                    return said(LogLevel::Error,
                                fmt::format("Save failed: {}", result.written.error()));
                if (ctx.area.file_session) {
                    // Worked out before `session_saved` and put back after it. If A=5 was sent and
                    // A=6 was typed during the write, A=6 stays staged.
                    ValueMap typed = staged_since(ctx.area.ui.edits, result.job.staged);
                    session_saved(*ctx.area.file_session, ctx.area.ui, o.path);
                    ctx.area.ui.edits = std::move(typed);
                }
                Outcomes out = said(LogLevel::Info, fmt::format("Saved {} params to {}",
                                                                *result.written, o.path.string()));
                out.push_back(views::Status{FeedbackLevel::Ok,
                                            fmt::format("Saved {} params", *result.written)});
                return out;
            } else {
                static_assert(views::unhandled<T>, "a file job without a handler");
            }
        },
        result.job.step);
}

// Plans, runs and applies one step in a single call, with the file work on the caller's thread and
// no queue involved.
Outcomes apply_param_outcome(ParamOutcomeContext& ctx, ParamFileOutcome outcome) {
    PlannedParamStep step = plan_param_step(ctx, std::move(outcome));
    if (step.job)
        views::append(step.said,
                      apply_file_result(ctx, param_files::run_file_job(std::move(*step.job))));
    return std::move(step.said);
}

void App::process_param_outcomes(Outcomes outcomes, Frame& frame) {
    // The tab's own kinds wait their turn behind any file job; what they say is applied after the
    // rest of their batch, as it was queued behind it.
    apply_outcomes(*this, Tab::Parameters, frame, std::move(outcomes),
                   [&]<class T>(T& own) { parameters.file_steps.emplace_back(std::move(own)); });
    // Called even when the batch held no file step, so a result that has arrived in the meantime
    // is applied too.
    pump_param_jobs(frame);
}

// Works through the queued steps in order with at most one file job out. Steps that need no file
// finish within the loop; a job ends the loop until its result arrives through the channel.
void App::pump_param_jobs(Frame& frame) {
    if (!parameters.jobs) parameters.jobs = std::make_shared<ParamFileJobChannel>(wake);
    Outcomes out;
    ParamOutcomeContext ctx{.area = parameters, .vehicle = state};
    for (;;) {
        for (FileJobResult& result : parameters.jobs->drain()) {
            parameters.file_job_running = false;
            views::append(out, apply_file_result(ctx, std::move(result)));
        }
        if (parameters.file_job_running || parameters.file_steps.empty()) break;
        ParamFileOutcome next = std::move(parameters.file_steps.front());
        parameters.file_steps.pop_front();
        // Planned only when its turn comes, after earlier results were applied. For an open
        // followed by a session save, the save then sees the session that the open installed;
        // planned earlier, it would find none.
        PlannedParamStep step = plan_param_step(ctx, std::move(next));
        views::append(out, std::move(step.said));
        if (!step.job) continue;
        parameters.file_job_running = true;
        // Copied before the job is moved into the task. The rows are left out because a job that
        // did not start only reports its reason.
        FileJob kept{.step = step.job->step}; // what is said when no worker can start
        // Moves its job out when it runs, so it is good for one run only.
        std::function<void()> task = [channel = parameters.jobs,
                                      job = std::move(*step.job)]() mutable {
            channel->push(param_files::run_file_job(std::move(job)));
        };
        // The failure goes through the same channel as a real result. The next turn drains it,
        // clears the running flag and reports it, so the steps behind it still get their turn.
        if (auto failed = start_job(services.spawn, "param-file", std::move(task)))
            parameters.jobs->push(param_files::not_started(std::move(kept), std::move(*failed)));
    }
    // What was said may lead to further outcomes, so it goes back through the normal path, which
    // pumps again. The empty check ends this recursion.
    if (!out.empty()) process_param_outcomes(std::move(out), frame);
}

} // namespace app
