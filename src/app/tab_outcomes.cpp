/*
 * Turns each common outcome of a tab into a call on the application or the frame, the overload
 * being picked by the outcome's type. Outcomes arrive by value, so their contents can be moved on;
 * only a file request depends on the tab.
 */
#include "app/tab_outcomes.hpp"

#include <utility>

namespace app {

void apply_common(App& app, Tab, Frame&, views::Send outcome) {
    app.send_cmd(std::move(outcome.command));
}

void apply_common(App& app, Tab, Frame&, protocol::ConsoleLine outcome) {
    app.log(outcome.level, std::move(outcome.text));
}

void apply_common(App& app, Tab, Frame&, views::Status outcome) {
    app.set_status(std::move(outcome.text), outcome.level);
}

void apply_common(App& app, Tab tab, Frame&, views::ChooseFile outcome) {
    if (file_dialog::FileDialogs* chooser = app.chooser_for(tab))
        chooser->open(std::move(outcome.request));
}

void apply_common(App& app, Tab, Frame&, views::OpenUrl outcome) {
    // Copied before the capture below moves the address out, since the order in which arguments
    // are evaluated is not fixed.
    std::string what = outcome.url;
    app.open_with_desktop(
        "open-url", std::move(what),
        [open = app.services.open_url, url = std::move(outcome.url)] { return open(url); });
}

void apply_common(App&, Tab, Frame& frame, views::RedrawAfter outcome) {
    frame.request_repaint_after(outcome.after);
}

} // namespace app

namespace app {

// The tab's area keeps ownership. Null means there is no chooser, and apply_common then drops the
// request.
file_dialog::FileDialogs* App::chooser_for(Tab tab) {
    switch (tab) {
    case Tab::Map:
        return map.dialogs.get();
    case Tab::Parameters:
        return parameters.dialogs.get();
    case Tab::Presets:
        return presets.dialog.get();
    case Tab::Ftp:
        return ftp.dialogs.get();
    case Tab::Logs:
        return logs.dialog.get();
    default:
        return nullptr;
    }
}

} // namespace app
