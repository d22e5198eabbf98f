#pragma once
// The window chrome the frame loop lays out: the header row (connection bar on the left, zoom,
// theme and update indicator on the right), the tab strip, the telemetry-only banner, the HUD side
// panel, the status bar and the console (the modal windows over them: modals.hpp). Each is a draw
// function called inside its panel's window, over the areas of the application it shows and
// read-only inputs the frame loop prepares; a panel that acts returns what the operator asked for
// as outcomes, which the application applies right after drawing (`App::show_connection_bar`,
// `App::show_hud_panel`). None sees the application object; the central panel's tab dispatcher,
// the application's own routing over every tab, is `draw_active_tab` (app/app.hpp).
#include "app/areas.hpp"
#include "app/chrome/connection_bar.hpp"
#include "app/chrome/hud_panel.hpp"
#include "app/types.hpp"
#include "ui/theme.hpp"

namespace app {

// Whether a tab can be used: on a telemetry-only link only the tabs that only read
// (`TabRow::on_telemetry_only`).
constexpr bool tab_usable(Tab tab, bool telemetry_only) {
    const auto i = static_cast<std::size_t>(tab);
    return !telemetry_only || (i < tab_count && tab_table[i].on_telemetry_only);
}

// connection_bar.cpp: the left part of the header row: the connect form before a link, the link
// summary while one exists. It edits the form's fields, the port and system selection, the alarm
// acknowledgement and the session-name field in place; repaints for blinking go to `frame`.
connection_bar::Outcomes draw_connection_bar(LinkArea& link, SessionArea& session,
                                             connection_bar::Inputs inputs, Frame& frame);

// header.cpp: the header's right side (zoom, theme, update indicator), laid out from the right
// edge of the current row. The cursor is left where it was.
struct HeaderRight {
    float x = 0;               // where it begins (window coordinates)
    bool look_changed = false; // `shell.zoom` or `shell.theme` changed: the look is applied again
};
HeaderRight draw_header_right(ShellArea& shell, UpdateArea& update);
// header.cpp: the tab strip (HUD button, group selector, the group's tab labels; the gamepad
// tab's dot when a gamepad service exists).
void draw_tab_strip(ShellArea& shell, bool telemetry_only, const JoystickService* joystick);
// header.cpp: the amber banner of a telemetry-only link.
void draw_telemetry_banner();

// hud_panel.cpp: the HUD side panel; its hide button closes it in `shell`.
hud_panel::Outcomes draw_hud_panel(ShellArea& shell, const hud_panel::Inputs& inputs);

// status_console.cpp: the status bar and the console panel.
// `activity` is the link's current activity text, shown while no status message is.
void draw_status_bar(ConsoleArea& console, std::string_view activity, bool status_visible,
                     Frame& frame);
void draw_console(ConsoleArea& console);

} // namespace app
