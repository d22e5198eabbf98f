// The Presets tab's file work: queued preset actions (an import picked in the tab among them)
// become file jobs on a worker; their results come back through a channel and are applied on the
// UI thread, and what they say goes out as the tab's outcomes.
#include "params/presets.hpp"

#include "app/app.hpp"
#include "app/tab_outcomes.hpp"
#include "views/presets/presets.hpp"

#include <fmt/format.h>

namespace app {

const protocol::ParamTable& App::preset_reference() const {
    return parameters.file_session ? parameters.file_session->params : state.params.get();
}

void App::pump_preset_jobs(Frame& frame) {
    namespace tab = views::presets;
    if (!presets.jobs) presets.jobs = std::make_shared<PresetJobChannel>(wake);
    tab::Outcomes out;
    for (;;) {
        for (auto& result : presets.jobs->drain())
            tab::apply_job_result(presets.ui, std::move(result), out);
        auto job = tab::next_job(presets.ui, preset_reference(), parameters.defs.installed, out);
        if (!job) break;
        std::function<void()> task = [channel = presets.jobs, dir = param_presets::presets_dir(),
                                      job = std::move(*job)]() mutable {
            channel->push(tab::run_job(dir, std::move(job)));
        };
        if (auto failed = start_job(services.spawn, "preset-file", std::move(task))) {
            // The action is dropped; the next one may start.
            presets.ui.job_running = false;
            out.push_back(
                views::Status{protocol::FeedbackLevel::Error,
                              fmt::format("Preset file job could not start: {}", *failed)});
            break;
        }
    }
    if (!out.empty()) apply_outcomes(*this, Tab::Presets, frame, std::move(out));
}

} // namespace app
