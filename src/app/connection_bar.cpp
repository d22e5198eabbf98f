/*
 * Draws the bar that sets up a link and, once a backend exists, sums up its state. Each frame
 * `draw_connection_bar` first collects answers of the file dialog, then draws either the connect
 * form or the link summary. The functions in `connection_bar` make the decisions (alarm, labels,
 * enabled buttons, port tracking), and the drawing functions below them show the results and pass
 * clicks on to `App`. What must last between frames lives in `App`, mostly in `app.link`, so a
 * choice made by one control is read by the next one in the same frame. Disconnecting and the ELRS
 * fix merely raise a dialog flag here.
 */
#include "app/connection_bar.hpp"

#include "app/chrome.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "views/logs_model.hpp"
#include "widgets/buttons.hpp"
#include "widgets/dropdown.hpp"
#include "widgets/hint.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace app {
namespace connection_bar {

theme::Rgba blink_colour(double t) {
    const auto quarter = static_cast<std::int64_t>(std::trunc(4.0 * t));
    return quarter % 2 == 0 ? alarm_red : alarm_red_dim;
}

// Both limits are strict, so a silence of exactly `lost_after_s` is not yet a loss. The longer
// limit is tested first, or a lost link would be reported as stale. Before the first packet there
// is no stale stage: the result goes from `None` straight to `NoLink`.
LinkAlarm link_alarm(std::uint64_t packets_rx, float secs_ago) {
    if (secs_ago > lost_after_s) return packets_rx > 0 ? LinkAlarm::Lost : LinkAlarm::NoLink;
    if (packets_rx > 0 && secs_ago > stale_after_s) return LinkAlarm::Stale;
    return LinkAlarm::None;
}

// Rounds to the nearest second, with halves going to the even neighbour. 2.5 has a fraction of
// 0.5, so it becomes 2 * round(1.25) = 2, while 3.5 becomes 2 * round(1.75) = 4. A float widens to
// double exactly, which makes the comparison with 0.5 reliable.
long whole_seconds_even(float secs) {
    const double x = secs;
    double r = std::round(x); // halves away from zero
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return static_cast<long>(r);
}

// Turns the link statistics into what the indicator shows. `acked` is both read and written: it
// belongs to the caller and has to survive from frame to frame.
IndicatorView evaluate_indicator(const protocol::LinkStats& stats, bool& acked, double t) {
    const float s = stats.last_rx_secs_ago;
    // An acknowledgement holds for one outage. Once packets are recent again it is dropped, so the
    // next loss blinks anew.
    if (s <= lost_after_s) acked = false;
    IndicatorView view;
    view.alarm = link_alarm(stats.packets_rx, s);
    const long shown = whole_seconds_even(s);
    switch (view.alarm) {
    case LinkAlarm::None:
        break;
    case LinkAlarm::Stale:
        view.text = fmt::format("! LINK STALE {}s", shown);
        view.colour = amber;
        break;
    case LinkAlarm::Lost:
    case LinkAlarm::NoLink:
        view.text =
            fmt::format("! {} {}s", view.alarm == LinkAlarm::Lost ? "LINK LOST" : "NO LINK", shown);
        view.colour = acked ? alarm_red : blink_colour(t);
        view.interactive = true;
        // Stays set after an acknowledgement: the blinking stops, but the count of seconds still
        // has to advance.
        view.repaint = true;
        break;
    }
    return view;
}

// Packs a speed into the integer key used by the dropdown. The negated test sends NaN to 0 along
// with zero and negative speeds. The upper clamp comes before the cast because converting a double
// that doesn't fit the integer type is undefined behaviour.
std::uint16_t speed_value(double speed) {
    if (!(speed > 0)) return 0;
    const double v = std::trunc(speed * speed_scale);
    return v >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

// Inverse of `speed_value`, except for digits finer than 1 / `speed_scale`, which were truncated
// there.
double speed_of(std::uint16_t value) {
    return static_cast<double>(value) / speed_scale;
}

std::string speed_face(double speed) {
    return fmt::format("{}x", text::shortest_f64(speed));
}

// Text made of blanks alone counts as empty, matching the trimming that the connect operations do
// themselves. The switch has no default, so a compiler can warn about a mode added without a rule;
// the final return covers values outside the enum.
bool connect_enabled(ConnMode mode, const FormFields& fields) {
    switch (mode) {
    case ConnMode::Serial:
    case ConnMode::Crsf:
        return fields.port_count > 0;
    case ConnMode::Tcp:
    case ConnMode::UdpIn:
    case ConnMode::UdpOut:
        return !text_parse::trim(fields.net_addr).empty();
    case ConnMode::Remote:
        return !text_parse::trim(fields.pair_code).empty();
    case ConnMode::Demo:
        return true;
    case ConnMode::LogFile:
        return fields.log_chosen;
    }
    return false;
}

FormFields form_fields(const App& app) {
    return {app.link.ports.size(), app.link.net_addr, app.link.remote_pair_code,
            app.link.tlog_path.has_value()};
}

// The selected index can lie outside the list, for instance when no port was found, so it is
// checked before use.
std::string port_label(const App& app, std::string_view fallback) {
    if (app.link.selected_port < app.link.ports.size())
        return app.link.ports[app.link.selected_port].label;
    return std::string(fallback);
}

// Keeps the selection on the same device when the list changes, by name because indices shift.
// With old ports A, B and B selected (1), a fresh list C, A, B gives 2. A port that has gone gives
// 0, which is out of range if the fresh list is empty, and an index already out of range comes
// back unchanged; callers must therefore still check the result.
std::size_t follow_port(const std::vector<serial::PortInfo>& old_ports, std::size_t selected,
                        const std::vector<serial::PortInfo>& fresh) {
    if (selected >= old_ports.size()) return selected;
    const std::string& name = old_ports[selected].name;
    const auto it = std::find_if(fresh.begin(), fresh.end(),
                                 [&](const serial::PortInfo& p) { return p.name == name; });
    return it == fresh.end() ? 0 : static_cast<std::size_t>(it - fresh.begin());
}

// The new index is worked out before the move, since `follow_port` needs the old list to learn the
// selected port's name.
void refresh_ports(App& app) {
    if (!app.services.list_ports) return;
    std::vector<serial::PortInfo> fresh = app.services.list_ports();
    app.link.selected_port = follow_port(app.link.ports, app.link.selected_port, fresh);
    app.link.ports = std::move(fresh);
}

// A path can lack a file name, as when it ends in a separator. File names needn't be valid UTF-8,
// so the name is converted before it is drawn as text.
std::string log_file_label(const std::optional<std::filesystem::path>& path) {
    if (!path || path->filename().empty()) return "no file";
    return text_parse::lossy_utf8(path->filename().native());
}

// The purpose is the tag by which `take_log_choice` later recognises the answer to this request.
file_dialog::Request log_dialog_request() {
    file_dialog::Request request;
    request.kind = file_dialog::Kind::Open;
    request.purpose = std::string(log_dialog_purpose);
    request.filter_name = "MAVLink tlog";
    request.extensions = {"tlog"};
    request.all_files_filter = true;
    return request;
}

// Called every frame, as the dialog's answer arrives some time after it was opened. An answer
// without a path leaves the earlier choice in place.
void take_log_choice(App& app) {
    if (!app.link.log_dialog) return;
    for (file_dialog::Answer& answer : app.link.log_dialog->poll()) {
        if (answer.purpose != log_dialog_purpose) continue;
        if (answer.error)
            app.set_status(fmt::format("File dialog failed: {}", *answer.error),
                           protocol::FeedbackLevel::Warn);
        if (answer.path) app.link.tlog_path = std::move(answer.path);
    }
}

// The label stored when the link was started wins; an empty one counts as none and falls through
// to the form's own fields.
std::string link_text(const App& app) {
    if (app.link.link_label && !app.link.link_label->empty()) return *app.link.link_label;
    if (app.link.conn_mode == ConnMode::Serial) return port_label(app, "?");
    return app.link.net_addr;
}

// A selected id of 0 means that no system has been chosen yet. Any other value is kept, even if
// that system is not among the detected ones.
std::optional<std::uint8_t> auto_pick(std::uint8_t selected, const protocol::SysidMap& detected) {
    if (selected != 0 || detected.empty()) return std::nullopt;
    return detected.begin()->first;
}

// An id that is not in the map still gets a text: 7 becomes "sysid 7".
std::string system_text(const protocol::SysidMap& detected, std::uint8_t id) {
    const auto it = detected.find(id);
    return it != detected.end() ? it->second : fmt::format("sysid {}", id);
}

// Switches to another vehicle. Unsaved parameter edits belong to the previous one, so they are
// cleared, and the parameter and FTP targets move to component 1 of the new system.
void select_system(App& app, std::uint8_t id) {
    app.link.selected_sysid = id;
    app.send_cmd(protocol::Command::SelectSysid{id});
    app.link.was_connected = false;
    app.clear_param_edits();
    app.parameters.ui.param_target_sysid = id;
    app.parameters.ui.param_target_compid = 1;
    app.ftp.ui.ftp_target = {id, 1};
}

// Runs on every frame in which the name field is not being edited; the comparison with the saved
// text lets each edit through once.
void commit_session_name(App& app) {
    if (app.session.session_name_text == app.session.session_name_saved) return;
    const std::string trimmed(text_parse::trim(app.session.session_name_text));
    // Stores the text as typed, not trimmed. With " a " in the field, a stored "a" would differ on
    // every frame and start a write each time. It is also set before the write ends, so a failure
    // is not retried frame after frame.
    app.session.session_name_saved = app.session.session_name_text;
    const std::filesystem::path dir(app.state.session_dir);
    // The loaded session list takes the new name at once, without waiting for the write.
    for (views::logs::SessionEntry& entry : app.logs.log_sessions)
        if (views::logs::same_folder(entry.path, dir)) entry.nickname = trimmed;
    // The status line reports the write when it has ended.
    app.save_session_nickname(dir, trimmed, NicknameReport::ConnectionBar);
}

// The stable sort keeps modes of equal name in their given order, so the list doesn't reshuffle
// between frames.
std::vector<mavlink::ModeEntry> sort_modes(std::vector<mavlink::ModeEntry> modes) {
    std::stable_sort(
        modes.begin(), modes.end(),
        [](const mavlink::ModeEntry& a, const mavlink::ModeEntry& b) { return a.name < b.name; });
    return modes;
}

std::vector<mavlink::ModeEntry> sorted_modes(std::uint8_t vehicle_type) {
    return sort_modes(mavlink::available_modes(vehicle_type));
}

std::optional<std::uint32_t> mode_number(const std::vector<mavlink::ModeEntry>& modes,
                                         std::string_view name) {
    for (const mavlink::ModeEntry& m : modes)
        if (m.name == name) return m.number;
    return std::nullopt;
}

// Looks the name up among the modes of the current vehicle type and sends nothing if it is not
// there. This is just a request: `flight_mode` is not touched here.
void request_mode(App& app, std::string_view name) {
    const auto number = mode_number(sorted_modes(app.state.vehicle_type), name);
    if (!number) return;
    app.send_cmd(protocol::Command::SetMode{*number});
    app.log(LogLevel::Info, fmt::format("Mode change requested: {}", name));
}

} // namespace connection_bar

namespace {

using namespace connection_bar;
using namespace std::chrono_literals;

constexpr float bar_spacing = 6;
constexpr float mode_width = 100;
constexpr float port_width = 300;
constexpr float port_list_height = 400;
constexpr float baud_width = 90;
constexpr float field_width = 160;
constexpr float speed_width = 70;
constexpr float system_width = 180;
constexpr float session_width = 130;
constexpr float flight_mode_width = 140;
// Width of the slot that `link_indicator` fills up, in the same units as the other sizes here.
constexpr float indicator_width = 150;
constexpr float disconnect_gap = 8;
constexpr float elrs_gap = 4;
// Half of a quarter-second blink phase, so that a repaint falls within each phase.
constexpr auto blink_repaint = 125ms;

// Shared by the dropdown and the check for its open popup in `port_selector`; the two must use the
// same id.
constexpr const char* port_id = "conn_port";

// ImGui's hover test refers to the last item submitted, so this has to follow its widget directly.
void tooltip_on_hover(std::string_view text) {
    if (ImGui::IsItemHovered()) hint::show_tooltip(text);
}

// The alignment call puts plain text on the same line as framed widgets such as buttons. The end
// pointer is passed because a `string_view` need not end in a zero byte. The colour is pushed and
// popped under the same condition to keep ImGui's style stack balanced.
void label(std::string_view text, std::optional<theme::Rgba> colour = std::nullopt) {
    ImGui::AlignTextToFramePadding();
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::to_vec4(*colour));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (colour) ImGui::PopStyleColor();
}

void weak_label(const App& app, std::string_view text) {
    label(text, theme::palette(app.shell.theme).text_dim);
}

// A weak "|" between two groups of the summary.
void separator(const App& app) {
    ImGui::SameLine();
    weak_label(app, "|");
    ImGui::SameLine();
}

bool green_button(std::string_view text, std::optional<std::string_view> tooltip, bool enabled) {
    return widgets::ActionButton{
        .label = text, .tooltip = tooltip, .enabled = enabled, .kind = widgets::ButtonKind::Green}
        .show()
        .clicked;
}

// A text field that connects when Enter takes the focus away from it.
bool field_with_enter(const char* id, const char* hint_text, std::string& value) {
    ImGui::SetNextItemWidth(field_width);
    ImGui::InputTextWithHint(id, hint_text, &value);
    // Deactivation is reported for a single frame. Requiring the key as well keeps a click
    // elsewhere or Tab from connecting, and passing false ignores key repeats.
    return ImGui::IsItemDeactivated() &&
           (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
}

void port_selector(App& app) {
    // Rebuilds the id of the dropdown's popup to learn whether it is open before the dropdown is
    // drawn.
    const ImGuiID id = widgets::IdSource(port_id).resolve();
    // While the list is open, ports plugged in or out show up in it.
    if (ImGui::IsPopupOpen(ImHashStr(widgets::dropdown::popup_key, 0, id), ImGuiPopupFlags_None))
        refresh_ports(app);
    // Items are keyed by their index in the port list, so the refresh has to come before they are
    // added.
    widgets::Dropdown<std::size_t> dropdown(port_id, app.link.selected_port);
    for (std::size_t i = 0; i < app.link.ports.size(); ++i)
        dropdown.item(i, app.link.ports[i].label);
    const auto shown = dropdown.selected_text(port_label(app, "No ports"))
                           .width(port_width)
                           .max_height(port_list_height)
                           .show();
    if (shown.picked) app.link.selected_port = *shown.picked;
}

void baud_selector(App& app) {
    widgets::Dropdown<std::uint32_t> dropdown("conn_baud", app.link.baud);
    for (std::uint32_t b : baud_items)
        dropdown.item(b, std::to_string(b));
    // The face shows the baud rate in force, even if it is not one of the listed items.
    if (auto picked =
            dropdown.selected_text(std::to_string(app.link.baud)).width(baud_width).show().picked)
        app.link.baud = *picked;
}

void log_file_controls(App& app) {
    if (widgets::ActionButton{.label = "CHOOSE .TLOG…",
                              .tooltip = "Pick a MAVLink telemetry log to replay",
                              .kind = widgets::ButtonKind::Plain}
            .show()
            .clicked &&
        app.link.log_dialog)
        app.link.log_dialog->open(log_dialog_request());
    ImGui::SameLine();
    label(log_file_label(app.link.tlog_path));
    ImGui::SameLine();
    // The dropdown matches on integer keys instead of doubles. Its face is made from the speed
    // itself, so a speed that is not in the list is still shown.
    const std::uint16_t current = speed_value(app.link.replay_speed);
    widgets::Dropdown<std::uint16_t> speed("replay_speed", current);
    for (const SpeedItem& item : speed_items)
        speed.item(item.value, item.label);
    if (auto picked =
            speed.selected_text(speed_face(app.link.replay_speed)).width(speed_width).show().picked)
        app.link.replay_speed = speed_of(*picked);
    ImGui::SameLine();
    ImGui::Checkbox("Loop", &app.link.replay_loop);
    tooltip_on_hover("Restart from the beginning at end of file");
    ImGui::SameLine();
    if (green_button("PLAY", "Replay the tlog at the selected speed",
                     connect_enabled(ConnMode::LogFile, form_fields(app))))
        app.connect_tlog();
}

void connect_form(App& app) {
    widgets::Dropdown<ConnMode> modes("conn_mode", app.link.conn_mode);
    for (const ModeItem& item : mode_items) {
        if (item.separator_before) modes.separator();
        modes.item(item.mode, item.label);
    }
    // A picked mode takes effect at once: the switch below already draws the controls of the new
    // mode.
    if (auto picked = modes.width(mode_width).show().picked) app.link.conn_mode = *picked;
    ImGui::SameLine();

    switch (app.link.conn_mode) {
    case ConnMode::Serial:
        port_selector(app);
        ImGui::SameLine();
        baud_selector(app);
        ImGui::SameLine();
        if (green_button("CONNECT", "Open serial connection to flight controller",
                         connect_enabled(app.link.conn_mode, form_fields(app))))
            app.connect();
        break;
    case ConnMode::Crsf:
        port_selector(app);
        ImGui::SameLine();
        weak_label(app, "Telem Mirror");
        tooltip_on_hover("Set the radio's USB mode to \"Telem Mirror\" (EdgeTX: SYS > Hardware > "
                         "USB). Read-only telemetry.");
        ImGui::SameLine();
        if (green_button("CONNECT",
                         "Read CRSF telemetry from the radio (EdgeTX Telem Mirror, read-only)",
                         connect_enabled(app.link.conn_mode, form_fields(app))))
            app.connect_crsf();
        break;
    case ConnMode::Tcp:
    case ConnMode::UdpIn:
    case ConnMode::UdpOut: {
        const char* hint_text =
            app.link.conn_mode == ConnMode::UdpIn ? "0.0.0.0:14550" : "127.0.0.1:5760";
        const bool enter = field_with_enter("##net_addr", hint_text, app.link.net_addr);
        ImGui::SameLine();
        // Evaluated after the field, so that it judges the text as edited in this frame.
        const bool ok = connect_enabled(app.link.conn_mode, form_fields(app));
        // The button stands first in the `||` so that it is drawn even when Enter was pressed.
        // `ok` applies to both ways, as Enter would otherwise connect with an empty address.
        if ((green_button("CONNECT", "Connect via network (MAVLink)", ok) || enter) && ok)
            app.connect_net();
        break;
    }
    case ConnMode::Remote: {
        const bool enter = field_with_enter("##pair_code", "pair code", app.link.remote_pair_code);
        tooltip_on_hover("Pair code from the field SkarnVelde (Sharing tab → P2P Remote row)");
        ImGui::SameLine();
        const bool ok = connect_enabled(app.link.conn_mode, form_fields(app));
        // Same order as for the network address: draw the button first, then let either trigger
        // pass if the code is not empty.
        if ((green_button("CONNECT",
                          "Connect to the field GCS peer-to-peer (WebRTC, DTLS-encrypted)", ok) ||
             enter) &&
            ok)
            app.connect_remote();
        break;
    }
    case ConnMode::Demo:
        label("DEMO-1 (synthetic MAVLink)");
        ImGui::SameLine();
        if (green_button("CONNECT", std::nullopt, true)) app.start_demo();
        break;
    case ConnMode::LogFile:
        log_file_controls(app);
        break;
    }
}

void system_selector(App& app) {
    const protocol::SysidMap& detected = app.state.detected_sysids;
    // The automatic choice just stores the id. A pick by the operator goes through
    // `select_system`, which also sends the command and resets the per-system state.
    if (auto pick = auto_pick(app.link.selected_sysid, detected)) app.link.selected_sysid = *pick;
    std::string text = system_text(detected, app.link.selected_sysid);
    // With a single system there is nothing to choose, so plain text replaces the dropdown.
    if (detected.size() == 1) {
        weak_label(app, text);
        return;
    }
    widgets::Dropdown<std::uint8_t> dropdown("conn_sysid", app.link.selected_sysid);
    for (const auto& [id, description] : detected)
        dropdown.item(id, description);
    if (auto picked = dropdown.selected_text(std::move(text)).width(system_width).show().picked)
        select_system(app, *picked);
}

void session_name_field(App& app) {
    ImGui::SetNextItemWidth(session_width);
    ImGui::InputTextWithHint("##session_name", "session name", &app.session.session_name_text);
    tooltip_on_hover("Log session name");
    // Waits until the field is left, so half-typed names are not written.
    if (!ImGui::IsItemActive()) commit_session_name(app);
}

void flight_mode_selector(App& app) {
    const std::vector<mavlink::ModeEntry> modes = sorted_modes(app.state.vehicle_type);
    widgets::Dropdown<std::string> dropdown("conn_flight_mode", app.state.flight_mode);
    for (const mavlink::ModeEntry& m : modes)
        dropdown.item(std::string(m.name), m.name);
    // Until the vehicle has reported a mode, the face reads "Mode" instead of being blank.
    dropdown.selected_text(app.state.flight_mode.empty() ? std::string("Mode")
                                                         : app.state.flight_mode);
    if (auto picked = dropdown.width(flight_mode_width).show().picked) request_mode(app, *picked);
}

// Draws the alarm and lets a click acknowledge it. `view` is computed before the click is seen, so
// the blinking stops with the next frame.
void link_indicator(App& app, float right_limit_x, Frame& frame) {
    const IndicatorView view =
        evaluate_indicator(app.state.link_stats, app.link.link_alarm_acked, ImGui::GetTime());
    ImGui::SameLine();
    const ImVec2 start = ImGui::GetCursorPos();
    const float height = ImGui::GetFrameHeight();
    // With no alarm the slot is held open as blank space, provided it fits before `right_limit_x`.
    // An alarm is drawn whatever room is left.
    if (view.alarm == LinkAlarm::None) {
        if (right_limit_x - start.x >= indicator_width)
            ImGui::Dummy(ImVec2(indicator_width, height));
        return;
    }
    weak_label(app, "|");
    ImGui::SameLine();
    label(view.text, view.colour);
    if (view.interactive) {
        if (ImGui::IsItemHovered())
            hint::show_tooltip("Click to acknowledge — stops blinking until the link recovers");
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) app.link.link_alarm_acked = true;
    }
    if (view.repaint) frame.request_repaint_after(blink_repaint);
    // Zero spacing puts the cursor exactly at the end of the text, so `used` is the width drawn so
    // far. With 90 used, 60 of the 150 are padded; a wider text gets no padding, as the maximum
    // keeps it from going negative.
    ImGui::SameLine(0, 0);
    const float used = ImGui::GetCursorPosX() - start.x;
    ImGui::Dummy(ImVec2(std::max(0.0f, indicator_width - used), height));
}

// Groups appear as the backend learns about the link: the system, session and flight mode controls
// each wait for their part of the state to be filled in.
void link_summary(App& app, float right_limit_x, Frame& frame) {
    const protocol::FcState& s = app.state;
    label("//", link_green);
    ImGui::SameLine();
    label(link_text(app));
    separator(app);
    if (protocol_pending(s.protocol))
        label("detecting...", amber);
    else
        label(s.protocol);
    if (app.link.conn_mode == ConnMode::Serial) {
        separator(app);
        label(std::to_string(app.link.baud));
    }
    if (!s.detected_sysids.empty()) {
        separator(app);
        system_selector(app);
    }
    if (!s.session_dir.empty()) {
        separator(app);
        session_name_field(app);
    }
    if (s.vehicle_type != 0) {
        separator(app);
        flight_mode_selector(app);
    }
    // The spacing given here replaces the style's, so the usual 6 is added back: 6 + 8 = 14 before
    // this button.
    ImGui::SameLine(0, bar_spacing + disconnect_gap);
    // Nothing is closed here; the click just asks for the confirmation dialog.
    if (widgets::ActionButton{.label = "DISCONNECT",
                              .tooltip = "Close serial connection",
                              .kind = widgets::ButtonKind::Red}
            .show()
            .clicked)
        app.dialogs.disconnect_confirm_open = true;
    if (s.elrs_detected) {
        ImGui::SameLine(0, bar_spacing + elrs_gap);
        if (widgets::ActionButton{.label = "Fix ELRS Link Mode…",
                                  .tooltip = "Port speaks CRSF, not MAVLink — switch the ELRS TX "
                                             "module's Link Mode to MAVLink (experimental)",
                                  .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked)
            app.dialogs.elrs_fix_confirm_open = true;
    }
    // The arming state is shown once a protocol is known. The blinking label asks for its own
    // repaints, because without input no new frame might come to change its colour.
    if (!s.protocol.empty()) {
        separator(app);
        if (s.armed) {
            label("ARMED", blink_colour(ImGui::GetTime()));
            frame.request_repaint_after(blink_repaint);
        } else {
            label("DISARMED", link_green);
        }
    }
    if (indicator_drawn(s.connected, app.shell.active_tab))
        link_indicator(app, right_limit_x, frame);
}

} // namespace

// The caller decides which half is drawn. A link started by a click in the form therefore doesn't
// switch the bar to the summary halfway through the frame.
void draw_connection_bar(App& app, bool had_backend, float right_limit_x, Frame& frame) {
    // Comes before the form, so that a log chosen just now shows its name and enables PLAY in this
    // frame.
    take_log_choice(app);
    // Replaces the horizontal spacing alone and keeps the style's vertical one. The matching pop
    // below has to be reached from both branches.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(bar_spacing, ImGui::GetStyle().ItemSpacing.y));
    if (had_backend)
        link_summary(app, right_limit_x, frame);
    else
        connect_form(app);
    ImGui::PopStyleVar();
}

} // namespace app
