// The Parameters tab's own outcomes and their file work; the tab's outcomes applied in order.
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

Outcomes load_with_migration(ParametersUiState& ui, const protocol::FcState& vehicle,
                             const param_meta::ParamDefs& defs, const std::filesystem::path& path) {
    auto loaded = param_file::parse_param_file(path);
    if (!loaded)
        return {views::Log{LogLevel::Error, fmt::format("Load failed: {}", loaded.error())}};
    return stage_loaded_file(ui, vehicle, defs, path, std::move(*loaded));
}

Result<FileSession> open_file_session(const std::filesystem::path& path,
                                      std::span<const param_meta::BakedRow> baked) {
    auto loaded = param_file::parse_param_file(path);
    if (!loaded) return fail_text(loaded.error());
    return file_session_from(path, *loaded, baked);
}

Result<std::size_t> save_to_file(const ParametersUiState& ui, const protocol::ParamTable& params,
                                 const std::filesystem::path& path) {
    return param_file::write_param_file(path, with_staged_values(ui, params));
}

Result<std::size_t> save_file_session(FileSession& session, ParametersUiState& ui,
                                      const std::filesystem::path& path) {
    stage_into_session(session, ui);
    auto written = param_file::write_param_file(path, session.params);
    if (!written) return fail_text(written.error());
    session_saved(session, ui, path);
    return *written;
}

} // namespace param_files

using namespace param_files;

Outcomes apply_param_outcome(ParamOutcomeContext& ctx, ParamFileOutcome outcome) {
    using protocol::FeedbackLevel;
    const auto said = [](LogLevel level, std::string text) -> Outcomes {
        return {views::Log{level, std::move(text)}};
    };
    return std::visit(
        [&]<class T>(T& o) -> Outcomes {
            if constexpr (std::is_same_v<T, SaveFile>) {
                const auto& params = ctx.area.file_session ? ctx.area.file_session->params
                                                           : ctx.vehicle.params.get();
                auto saved = save_to_file(ctx.area.ui, params, o.path);
                if (!saved)
                    return said(LogLevel::Error, fmt::format("Save failed: {}", saved.error()));
                return said(LogLevel::Info,
                            fmt::format("Saved {} params to {}", *saved, o.path.string()));
            } else if constexpr (std::is_same_v<T, LoadFile>) {
                return load_with_migration(ctx.area.ui, ctx.vehicle, ctx.area.defs.installed,
                                           o.path);
            } else if constexpr (std::is_same_v<T, OpenSession>) {
                auto opened = open_file_session(o.path, ctx.baked);
                if (!opened)
                    return said(LogLevel::Error, fmt::format("Open failed: {}", opened.error()));
                clear_param_edits(ctx.area.ui);
                Outcomes out = said(LogLevel::Info,
                                    fmt::format("Editing {} offline: {} params, {} {} definitions",
                                                opened->path.string(), opened->params.size(),
                                                opened->vehicle, opened->version));
                ctx.area.file_session = std::move(*opened);
                return out;
            } else if constexpr (std::is_same_v<T, CloseSession>) {
                Outcomes out;
                if (ctx.area.file_session) {
                    out = said(LogLevel::Info,
                               fmt::format("Closed {}", ctx.area.file_session->path.string()));
                    ctx.area.file_session.reset();
                }
                clear_param_edits(ctx.area.ui);
                return out;
            } else if constexpr (std::is_same_v<T, SaveSession>) {
                if (!ctx.area.file_session)
                    return said(LogLevel::Error, "Save failed: no file session open");
                auto saved = save_file_session(*ctx.area.file_session, ctx.area.ui, o.path);
                if (!saved)
                    return said(LogLevel::Error, fmt::format("Save failed: {}", saved.error()));
                Outcomes out = said(LogLevel::Info,
                                    fmt::format("Saved {} params to {}", *saved, o.path.string()));
                out.push_back(
                    views::Status{FeedbackLevel::Ok, fmt::format("Saved {} params", *saved)});
                return out;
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

void App::process_param_outcomes(Outcomes outcomes, Frame& frame) {
    // What a file step says is applied after the rest of its batch, as it was queued behind it.
    while (!outcomes.empty()) {
        Outcomes said;
        ParamOutcomeContext ctx{.area = parameters, .vehicle = state};
        apply_outcomes(*this, Tab::Parameters, frame, std::move(outcomes), [&]<class T>(T& own) {
            views::append(said, apply_param_outcome(ctx, std::move(own)));
        });
        outcomes = std::move(said);
    }
}

} // namespace app
