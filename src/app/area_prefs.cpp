/*
 * Copies preferences between the saved AppPrefs record and the areas holding the running state, in
 * pairs of overloads chosen by the area's type. Restoring translates what an area cannot use as it
 * stands: a zoom out of range, a port name that must become an index, older web keys that become
 * an output row, marker text that becomes overlay items. Saving goes the other way and overwrites
 * its fields, so their earlier content does not survive. Two restores depend on state built
 * before: the port list for the link and the widget for the map.
 */
#include "app/area_prefs.hpp"

#include "app/app.hpp"
#include "util/text_format.hpp"

#include <algorithm>
#include <cmath>

namespace app {

// --- Window chrome -------------------------------------------------------------------------------

void restore_prefs(ShellArea& shell, const AppPrefs& prefs) {
    shell.theme = prefs.theme;
    // clamp lets a NaN through, because its comparisons with the limits are both false, so NaN is
    // handled first.
    shell.zoom = std::isnan(prefs.zoom) ? 1.0f : std::clamp(prefs.zoom, zoom_min, zoom_max);
    shell.left_panel_open = prefs.left_panel_open;
    shell.active_tab = prefs.active_tab;
}

void save_prefs(const ShellArea& shell, AppPrefs& prefs) {
    prefs.theme = shell.theme;
    prefs.zoom = shell.zoom;
    prefs.left_panel_open = shell.left_panel_open;
    prefs.active_tab = shell.active_tab;
}

// Only the open flag is kept; the panel's height and its lines are not part of the record.
void restore_prefs(ConsoleArea& console, const AppPrefs& prefs) {
    console.open = prefs.console_open;
}

void save_prefs(const ConsoleArea& console, AppPrefs& prefs) {
    prefs.console_open = console.open;
}

// --- Link ----------------------------------------------------------------------------------------

void restore_prefs(LinkArea& link, const AppPrefs& prefs) {
    // Index 0 stands when no name was saved or the name is not in the list. With an empty list it
    // points at nothing, so readers must compare it with the list size, as save_prefs does.
    link.selected_port = 0;
    if (!prefs.last_port.empty()) {
        const auto saved =
            std::find_if(link.ports.begin(), link.ports.end(),
                         [&](const auto& port) { return port.name == prefs.last_port; });
        // The port is saved by name because its index can change between runs: a port saved from
        // position 0 is found at 2 if two others are now listed before it.
        if (saved != link.ports.end())
            link.selected_port = static_cast<std::size_t>(saved - link.ports.begin());
    }
    link.baud = prefs.baud;
    // This is the mode chosen in the form. link_mode, which describes the active link, is neither
    // restored nor saved.
    link.conn_mode = prefs.conn_mode;
    link.net_addr = prefs.net_addr;
    link.remote_pair_code = prefs.remote_pair_code;
    link.stream_preset = prefs.stream_preset;
    link.stream_rates = prefs.stream_rates;
}

void save_prefs(const LinkArea& link, AppPrefs& prefs) {
    prefs.last_port = link.selected_port < link.ports.size() ? link.ports[link.selected_port].name
                                                             : std::string();
    prefs.baud = link.baud;
    prefs.conn_mode = link.conn_mode;
    prefs.net_addr = link.net_addr;
    prefs.remote_pair_code = link.remote_pair_code;
    prefs.stream_preset = link.stream_preset;
    prefs.stream_rates = link.stream_rates;
}

// --- Services ------------------------------------------------------------------------------------

void restore_prefs(UpdateArea& update, const AppPrefs& prefs) {
    update.skip_version = prefs.skip_version;
}

void save_prefs(const UpdateArea& update, AppPrefs& prefs) {
    prefs.skip_version = update.skip_version;
}

void restore_prefs(SharingArea& sharing, const AppPrefs& prefs) {
    // Cleared first so that a second restore does not add the rows twice.
    sharing.outputs.clear();
    for (const auto& row : prefs.proxy_outputs)
        sharing.outputs.push_back(row.to_proxy());
    // Checked only after the saved rows are in, because a saved web row takes precedence and the
    // older api_ keys are then ignored.
    if (web_row(sharing.outputs) == nullptr) {
        proxy::ProxyOutputConfig web;
        web.kind = proxy::ProxyKind::SkarnVeldeWeb;
        // The older record knew only a yes or no for the network: yes becomes all interfaces, no
        // becomes this machine alone.
        web.host = prefs.api_lan ? "0.0.0.0" : "127.0.0.1";
        web.port = prefs.http_port;
        web.token = prefs.api_token;
        web.enabled = prefs.api_enabled;
        sharing.outputs.insert(sharing.outputs.begin(), std::move(web));
    }
    sharing.proxy_running = prefs.proxy_running;
}

void save_prefs(const SharingArea& sharing, AppPrefs& prefs) {
    prefs.proxy_outputs.clear();
    for (const auto& row : sharing.outputs)
        prefs.proxy_outputs.push_back(ProxyOutputPref::from_proxy(row));
    prefs.proxy_running = sharing.proxy_running;
    // Taken from the server's running state, not from the row's own enabled flag, which is saved
    // with the row above.
    prefs.api_enabled = sharing.http_running;
    if (const auto* web = web_row(sharing.outputs)) {
        prefs.http_port = web->port;
        // The WebSocket port is the one after the HTTP port, so 9000 gives 9001. 65535 has no
        // successor in 16 bits and would wrap to 0, so it is kept as it is.
        prefs.ws_port =
            web->port == 65535 ? std::uint16_t{65535} : static_cast<std::uint16_t>(web->port + 1);
        const std::string_view host = text::trim(web->host);
        // A blank host counts as local, as does the default one; other hosts are saved as shared
        // on the network. The exact host is not lost, since it is also in the saved row.
        prefs.api_lan = !host.empty() && host != web_share_default_host;
        prefs.api_token = web->token;
    } else {
        // Without a web row the older keys go back to defaults, so a removed row's port and token
        // do not linger in the record.
        prefs.http_port = default_http_port;
        prefs.ws_port = default_http_port + 1;
        prefs.api_lan = false;
        prefs.api_token.clear();
    }
}

void restore_prefs(GamepadArea& gamepad, const AppPrefs& prefs) {
    // The values are matched by position, so their order here must follow the order of the fields
    // in JoystickSettings.
    gamepad.joystick = input::JoystickSettings{
        prefs.joy_mode,       prefs.joy_throttle_style, prefs.joy_rate_hz, prefs.joy_wide,
        prefs.joy_axis_codes, prefs.joy_button_codes,   prefs.joy_presets};
}

void save_prefs(const GamepadArea& gamepad, AppPrefs& prefs) {
    const input::JoystickSettings& joy = gamepad.joystick;
    prefs.joy_mode = joy.mode;
    prefs.joy_throttle_style = joy.throttle_style;
    prefs.joy_rate_hz = joy.rate_hz;
    prefs.joy_wide = joy.wide;
    prefs.joy_axis_codes = joy.axis_codes;
    prefs.joy_button_codes = joy.button_codes;
    // Compares the codes alone. With the stable sort, entries sharing a code keep their relative
    // order; codes 5, 1, 3 are saved as 1, 3, 5. The sort works on the record's copies and leaves
    // the area's lists as they were.
    auto by_code = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::stable_sort(prefs.joy_axis_codes.begin(), prefs.joy_axis_codes.end(), by_code);
    std::stable_sort(prefs.joy_button_codes.begin(), prefs.joy_button_codes.end(), by_code);
    prefs.joy_presets = joy.presets;
}

void restore_prefs(VideoArea& video, const AppPrefs& prefs) {
    video.ffmpeg_path = prefs.ffmpeg_path;
}

void save_prefs(const VideoArea& video, AppPrefs& prefs) {
    prefs.ffmpeg_path = video.ffmpeg_path;
}

// --- Tabs ----------------------------------------------------------------------------------------

void restore_prefs(ParametersArea& parameters, const AppPrefs& prefs) {
    // Replaces the whole collection, so favourites held before the restore are gone.
    parameters.ui.favourites = {prefs.param_favourites.begin(), prefs.param_favourites.end()};
}

void save_prefs(const ParametersArea& parameters, AppPrefs& prefs) {
    prefs.param_favourites = {parameters.ui.favourites.begin(), parameters.ui.favourites.end()};
}

void restore_prefs(MapArea& map, const AppPrefs& prefs) {
    // Dereferenced without a check: the widget must be built before either function of this pair
    // runs.
    map::MapWidget& widget = *map.widget;
    widget.kind = prefs.map_kind;
    widget.show_heading_line = prefs.show_heading_line;
    widget.show_mgrs = prefs.show_mgrs;
    widget.show_ucs = prefs.show_ucs;
    widget.show_feed = prefs.show_feed;
    // Markers are kept in the record as JSON text. Both kinds use the same parser but go to
    // separate restore calls, matching the two fields they are saved in.
    widget.restore_ops_markers(overlay_api::ops_items_from_json(prefs.ops_markers));
    widget.restore_range_markers(overlay_api::ops_items_from_json(prefs.range_markers));
    map.ui.favourites = prefs.map_favourites;
    map.ui.kml_paths = prefs.kml_layers;
    map.fly_to_alt = prefs.fly_to_alt;
    map.last_fix_lat = prefs.last_fix_lat;
    map.last_fix_lon = prefs.last_fix_lon;
}

void save_prefs(const MapArea& map, AppPrefs& prefs) {
    const map::MapWidget& widget = *map.widget;
    // Centre and zoom are only written here; the restoring half leaves them alone because the
    // widget is built with its start view.
    prefs.map_lat = widget.center_lat;
    prefs.map_lon = widget.center_lon;
    prefs.map_zoom = widget.zoom;
    prefs.map_kind = widget.kind;
    prefs.show_heading_line = widget.show_heading_line;
    prefs.show_mgrs = widget.show_mgrs;
    prefs.show_ucs = widget.show_ucs;
    prefs.show_feed = widget.show_feed;
    const auto& store = widget.overlay_store;
    // The store is optional. Without one both marker fields become empty text, replacing what the
    // record held.
    prefs.ops_markers = store ? overlay_api::ops_items_json(*store) : std::string();
    prefs.range_markers =
        store ? overlay_api::layer_items_json(*store, overlay_api::range_layer_id) : std::string();
    prefs.map_favourites = map.ui.favourites;
    prefs.kml_layers = map.ui.kml_paths;
    prefs.fly_to_alt = map.fly_to_alt;
    prefs.last_fix_lat = map.last_fix_lat;
    prefs.last_fix_lon = map.last_fix_lon;
}

} // namespace app
