// The self-update's window and the steps its buttons start: the download of the offered package,
// its installation, and the relaunch into the installed release.
#include "app/app.hpp"
#include "app/services/log.hpp"
#include "app/tab_outcomes.hpp"
#include "update/manifest.hpp"
#include "views/update_window.hpp"

namespace app {

void App::run_update_window(Frame& frame) {
    // The flag is tested before window_open, so a requested relaunch closes the frame even while
    // the update window is hidden.
    if (self_update.relaunch_requested) frame.close = true;
    if (!self_update.window_open) return;
    namespace uw = views::update_window;
    // The window is drawn first and its outcomes are applied afterwards, so a status set in a
    // handler shows at the next draw.
    apply_outcomes(*this, shell.active_tab, frame, uw::draw(self_update.status, self_update.offer),
                   [&]<class T>(T&) {
                       if constexpr (std::is_same_v<T, uw::Download>) {
                           if (!self_update.offer) return;
                           const auto asset =
                               self_update.offer->assets.find(std::string(update::platform_key));
                           // An offer without a package for this platform ends here, before the
                           // channel and the status are replaced.
                           if (asset == self_update.offer->assets.end()) return;
                           // A fresh channel: whatever an older thread still sends is no longer
                           // heard.
                           self_update.events = std::make_shared<update::UpdateChannel>(wake);
                           self_update.status.value = update::UpdateStatus::Downloading{0};
                           services.update->download(asset->second, self_update.events);
                       } else if constexpr (std::is_same_v<T, uw::Hide>) {
                           // Hiding leaves status, offer and channel alone, so a running download
                           // can still report; Skip also resets the status to Idle.
                           self_update.window_open = false;
                       } else if constexpr (std::is_same_v<T, uw::Skip>) {
                           if (self_update.offer)
                               self_update.skip_version = self_update.offer->version;
                           self_update.status.value = update::UpdateStatus::Idle{};
                           self_update.window_open = false;
                       } else if constexpr (std::is_same_v<T, uw::Install>) {
                           self_update.status.value = update::UpdateStatus::Installing{};
                           // The installer reports through the stored channel, the one the
                           // Download branch last put there if it ran.
                           if (self_update.package && self_update.offer)
                               services.update->install(*self_update.package, *self_update.offer,
                                                        self_update.events);
                       } else {
                           // The condition depends on T, so it is checked only for an outcome type
                           // that no branch above names, and then stops the build.
                           static_assert(views::unhandled<T>,
                                         "an update window outcome without a handler");
                       }
                   });
}

// The installation succeeded: the new release starts once this window has closed.
void App::installed_update() {
    self_update.status.value = update::UpdateStatus::Installed{};
    if (auto ready = services.update->relaunch(); !ready) {
        app_log()->error("relaunch failed: {}", ready.error());
        return;
    }
    // Set only after relaunch() succeeded; the next run_update_window call turns it into
    // frame.close. After a failure the program keeps running with the status at Installed.
    self_update.relaunch_requested = true;
}

} // namespace app
