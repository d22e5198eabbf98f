// The Presets tab's file work: import picks and queued preset actions become file jobs on a
// worker; their results come back through a channel and are applied on the UI thread.
#include "app/app.hpp"
#include "params/presets.hpp"
#include "views/presets/presets.hpp"

#include <fmt/format.h>

namespace app {

const protocol::ParamTable& App::preset_reference() const {
    return parameters.file_session ? parameters.file_session->params : state.params.get();
}

void App::pump_preset_jobs() {
    namespace tab = views::presets;
    if (!presets.jobs) presets.jobs = std::make_shared<PresetJobChannel>(wake);
    views::parameters::Outcomes out;
    if (presets.dialog) {
        for (auto& answer : presets.dialog->poll()) {
            if (answer.purpose != tab::import_dialog_purpose) continue;
            if (answer.error)
                out.push_back(views::parameters::Outcome::Status{
                    views::parameters::level_warning,
                    fmt::format("File dialog failed: {}", *answer.error)});
            else if (answer.path)
                presets.ui.queued.push_back(tab::Action::Import{*answer.path});
        }
    }
    for (;;) {
        for (auto& result : presets.jobs->drain())
            tab::apply_job_result(presets.ui, std::move(result), out);
        auto job = tab::next_job(presets.ui, preset_reference(), parameters.defs.installed, out);
        if (!job) break;
        std::function<void()> task = [channel = presets.jobs, dir = ::presets::presets_dir(),
                                      job = std::move(*job)]() mutable {
            channel->push(tab::run_job(dir, std::move(job)));
        };
        if (auto failed = start_job(services.spawn, "preset-file", std::move(task))) {
            // The action is dropped; the next one may start.
            presets.ui.job_running = false;
            out.push_back(views::parameters::Outcome::Status{
                views::parameters::level_error,
                fmt::format("Preset file job could not start: {}", *failed)});
            break;
        }
    }
    if (!out.empty()) process_param_outcomes(std::move(out));
}

} // namespace app
