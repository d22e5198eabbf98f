// Files, folders and web addresses opened with the desktop's opener. The opener waits for the
// program that opens what it was given (on a computer without a desktop it may start a browser and
// wait for that), so it runs on a worker of its own: the request is answered at once, and a
// refusal comes back through a channel that the frame loop drains into the status bar.
#include "app/app.hpp"
#include "app/services/log.hpp"
#include "util/channel.hpp"

#include <fmt/format.h>
#include <memory>
#include <utility>

namespace app {

namespace {

struct Refusal {
    std::string what;
    std::string why;
};

} // namespace

struct DesktopRefusals {
    explicit DesktopRefusals(const std::function<void()>& wake) : channel(wake) {}
    chan::Channel<Refusal> channel;
};

namespace {

std::shared_ptr<DesktopRefusals> refusals_of(App& app) {
    if (!app.desktop.refusals) app.desktop.refusals = std::make_shared<DesktopRefusals>(app.wake);
    return app.desktop.refusals;
}

} // namespace

void App::open_with_desktop(std::string_view job, std::string what,
                            std::function<Result<void>()> open) {
    set_status(fmt::format("Opening {}…", what), protocol::FeedbackLevel::Ok);
    std::shared_ptr<DesktopRefusals> refusals = refusals_of(*this);
    auto run = [refusals, what, open = std::move(open)] {
        if (auto opened = open(); !opened)
            refusals->channel.push(Refusal{what, std::move(opened.error())});
    };
    // The UI thread never waits for the opener: without a worker the request is refused.
    if (auto not_started = start_job(services.spawn, job, std::move(run)))
        refusals->channel.push(
            Refusal{std::move(what), fmt::format("no worker thread ({})", *not_started)});
    pump_desktop_refusals();
}

void App::pump_desktop_refusals() {
    if (!desktop.refusals) return;
    for (Refusal& refusal : desktop.refusals->channel.drain()) {
        app_log()->error("could not open {}: {}", refusal.what, refusal.why);
        set_status(fmt::format("Could not open {}: {}", refusal.what, refusal.why),
                   protocol::FeedbackLevel::Error);
    }
}

} // namespace app
