/*
 * Carries out the outcomes the parameter view returns: commands go to the backend, files are
 * parsed or written, the offline file session is opened, saved or closed, and text goes to the log
 * or status callbacks. `apply_param_outcomes` works through a queue, and a step may put further
 * outcomes at its back, which run in the same call. The functions in `param_files` do the disk
 * work and report failure as a `Result` or as an error outcome. Staged edits live in the view
 * state: saving lays them over a table, while opening or closing a session clears them.
 */
#include "app/parameter_outcomes.hpp"

#include "params/param_file.hpp"
#include "views/parameters/session.hpp"

#include <deque>
#include <fmt/format.h>
#include <type_traits>

namespace app {

using namespace views::parameters;

namespace param_files {

Outcomes load_with_migration(ParametersUiState& ui, const protocol::FcState& vehicle,
                             const param_meta::ParamDefs& defs, const std::filesystem::path& path) {
    auto loaded = param_file::parse_param_file(path);
    // A file that cannot be parsed ends here with one error outcome, before anything is staged, so
    // earlier edits stay as they were.
    if (!loaded) return {Outcome::Error{fmt::format("Load failed: {}", loaded.error())}};
    return stage_loaded_file(ui, vehicle, defs, path, std::move(*loaded));
}

Result<FileSession> open_file_session(const std::filesystem::path& path,
                                      std::span<const param_meta::BakedRow> baked) {
    // Builds a new session without touching the one that may be open; the caller swaps it in once
    // this has succeeded.
    auto loaded = param_file::parse_param_file(path);
    if (!loaded) return fail_text(loaded.error());
    return file_session_from(path, *loaded, baked);
}

Result<std::size_t> save_to_file(const ParametersUiState& ui, const protocol::ParamTable& params,
                                 const std::filesystem::path& path) {
    // Both inputs are const: the overlay is made for the write alone, so the edits are still
    // staged afterwards.
    return param_file::write_param_file(path, with_staged_values(ui, params));
}

Result<std::size_t> save_file_session(FileSession& session, ParametersUiState& ui,
                                      const std::filesystem::path& path) {
    // Must come before the write, which sees only `session.params`.
    stage_into_session(session, ui);
    auto written = param_file::write_param_file(path, session.params);
    if (!written) return fail_text(written.error());
    // Reached only after a good write, because this step empties the staged edits and a failed
    // save has to leave them for another try.
    session_saved(session, ui, path);
    return *written;
}

} // namespace param_files

using namespace param_files;

void apply_param_outcomes(ParamOutcomeContext& ctx, Outcomes outcomes) {
    // Moves the outcomes into a deque, which can be taken from at the front while branches add at
    // the back.
    std::deque<Outcome> queue(std::make_move_iterator(outcomes.begin()),
                              std::make_move_iterator(outcomes.end()));
    auto log = [&](std::uint8_t level, const std::string& text) {
        // Calling an empty `std::function` throws, so a context without this callback simply logs
        // nothing.
        if (ctx.log) ctx.log(level, text);
    };
    while (!queue.empty()) {
        Outcome outcome = std::move(queue.front());
        queue.pop_front();
        std::visit(
            [&](auto& o) {
                using T = std::decay_t<decltype(o)>;
                if constexpr (std::is_same_v<T, Outcome::Send>) {
                    // Without a backend the command is dropped and nothing is logged.
                    if (ctx.backend != nullptr) ctx.backend->send_command(std::move(o.command));
                } else if constexpr (std::is_same_v<T, Outcome::SaveFile>) {
                    // An open file session takes precedence over the vehicle's table as the base
                    // that the staged values are laid over.
                    const auto& params = ctx.area.file_session ? ctx.area.file_session->params
                                                               : ctx.vehicle.params.get();
                    auto saved = save_to_file(ctx.area.ui, params, o.path);
                    if (saved)
                        log(level_info,
                            fmt::format("Saved {} params to {}", *saved, o.path.string()));
                    else
                        log(level_error, fmt::format("Save failed: {}", saved.error()));
                } else if constexpr (std::is_same_v<T, Outcome::LoadFile>) {
                    // The load's messages join the back of the queue: with a Status already
                    // waiting behind this LoadFile, the Status is applied first and the messages
                    // after it.
                    for (auto& more : load_with_migration(ctx.area.ui, ctx.vehicle,
                                                          ctx.area.defs.installed, o.path))
                        queue.push_back(std::move(more));
                } else if constexpr (std::is_same_v<T, Outcome::OpenSession>) {
                    auto opened = open_file_session(o.path, ctx.baked);
                    if (!opened) {
                        log(level_error, fmt::format("Open failed: {}", opened.error()));
                        // Leaves only the visitor, so the loop goes on with the next outcome; the
                        // previous session and its edits are kept.
                        return;
                    }
                    // Waits until the open has succeeded, since the staged edits belong to the
                    // table being replaced.
                    clear_param_edits(ctx.area.ui);
                    log(level_info, fmt::format("Editing {} offline: {} params, {} {} definitions",
                                                opened->path.string(), opened->params.size(),
                                                opened->vehicle, opened->version));
                    // Comes after the log line, which still reads the path, table and versions
                    // from `opened`.
                    ctx.area.file_session = std::move(*opened);
                } else if constexpr (std::is_same_v<T, Outcome::CloseSession>) {
                    if (ctx.area.file_session) {
                        // Logged before the reset, which destroys the path being printed.
                        log(level_info,
                            fmt::format("Closed {}", ctx.area.file_session->path.string()));
                        ctx.area.file_session.reset();
                    }
                    // Runs without an open session too, so this outcome also discards edits staged
                    // against the vehicle.
                    clear_param_edits(ctx.area.ui);
                } else if constexpr (std::is_same_v<T, Outcome::SaveSession>) {
                    if (!ctx.area.file_session) {
                        log(level_error, "Save failed: no file session open");
                        return;
                    }
                    auto saved = save_file_session(*ctx.area.file_session, ctx.area.ui, o.path);
                    if (!saved) {
                        log(level_error, fmt::format("Save failed: {}", saved.error()));
                        return;
                    }
                    log(level_info, fmt::format("Saved {} params to {}", *saved, o.path.string()));
                    queue.push_back(
                        Outcome::Status{level_info, fmt::format("Saved {} params", *saved)});
                } else if constexpr (std::is_same_v<T, Outcome::SetSessionDefinitions>) {
                    if (ctx.area.file_session) {
                        ctx.area.file_session->vehicle = std::move(o.vehicle);
                        ctx.area.file_session->version = std::move(o.version);
                    }
                    // The job is dropped whether or not a session is open.
                    param_meta::drop_job(ctx.area.defs);
                } else if constexpr (std::is_same_v<T, Outcome::Info>) {
                    log(level_info, o.text);
                } else if constexpr (std::is_same_v<T, Outcome::Error>) {
                    log(level_error, o.text);
                } else if constexpr (std::is_same_v<T, Outcome::Status>) {
                    if (ctx.set_status) ctx.set_status(o.level, o.text);
                } else if constexpr (std::is_same_v<T, Outcome::ChooseFile>) {
                    // A second chooser while one is up is not stacked (`open` refuses it).
                    if (ctx.area.dialogs != nullptr) ctx.area.dialogs->open(std::move(o.request));
                } else if constexpr (std::is_same_v<T, Outcome::OpenUrl>) {
                    if (ctx.open_url) ctx.open_url(o.url);
                }
            },
            outcome.value);
    }
}

} // namespace app
