/*
 * Decides and draws the left part of the header row, which is a connect form or, when a backend
 * existed, a summary of the link. The first half holds small functions that turn link and vehicle
 * state into alarms, labels, selector values and requests without drawing. The second half calls
 * them from ImGui code that runs once per drawing. A `Bar` carries the areas, the inputs and a
 * growing list of outcomes through the drawing helpers. Form fields are edited in place, while
 * actions such as connecting or changing flight mode are only queued as outcomes for the caller,
 * in the order they arose.
 */
#include "app/chrome/connection_bar.hpp"

#include "app/chrome/chrome.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace app {
namespace connection_bar {

// The result depends only on `t`, so everything drawn with the same time blinks in step. At t =
// 1.30 the product is 5.2, which truncates to 5 and gives the dim red; at t = 1.00 it is 4 and
// gives the bright one.
theme::Rgba blink_colour(double t) {
    const auto quarter = static_cast<std::int64_t>(std::trunc(4.0 * t));
    return quarter % 2 == 0 ? alarm_red : alarm_red_dim;
}

// Both limits are strict: with packets received, exactly 3.0 s is still `Stale` and exactly 1.5 s
// is `None`. The longer limit must be tested first, or a lost link would be reported as stale.
// Without any packet there is no stale stage, so 2 s of silence gives `None` and 3.1 s gives
// `NoLink`.
LinkAlarm link_alarm(std::uint64_t packets_rx, float secs_ago) {
    if (secs_ago > lost_after_s) return packets_rx > 0 ? LinkAlarm::Lost : LinkAlarm::NoLink;
    if (packets_rx > 0 && secs_ago > stale_after_s) return LinkAlarm::Stale;
    return LinkAlarm::None;
}

long whole_seconds_even(float secs) {
    const double x = secs;
    double r = std::round(x); // halves away from zero
    // `std::round` alone would send 2.5 to 3. For a tie, half the value is rounded and doubled:
    // 2.5 gives 2 * round(1.25) = 2, and 3.5 gives 2 * round(1.75) = 4. The comparison with 0.5 is
    // exact because widening a float to double loses nothing.
    if (std::fabs(x - std::trunc(x)) == 0.5) r = 2.0 * std::round(x / 2.0);
    return static_cast<long>(r);
}

IndicatorView evaluate_indicator(const protocol::LinkStats& stats, bool& acked, double t) {
    const float s = stats.last_rx_secs_ago;
    // An acknowledgement covers one outage: contact within the limit drops it, so the next loss
    // blinks again. This uses the same limit as `link_alarm`, so the flag can stay set only in the
    // `Lost` and `NoLink` states.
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
        // Set for an acknowledged alarm too: the colour is then steady, but the seconds in the
        // text still have to advance without input.
        view.repaint = true;
        break;
    }
    return view;
}

std::uint16_t speed_value(double speed) {
    // Written as a negated comparison so that NaN also ends up at 0, along with zero and negative
    // speeds.
    if (!(speed > 0)) return 0;
    const double v = std::trunc(speed * speed_scale);
    // The limit is checked on the double, before the cast, because converting an out-of-range
    // double to a 16-bit integer is undefined. In normal use 0.25 becomes 5 and 10 becomes 200,
    // while 0.99 becomes 19.8 and truncates to 19, which matches none of `speed_items`.
    return v >= 65535.0 ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

double speed_of(std::uint16_t value) {
    return static_cast<double>(value) / speed_scale;
}

// Takes the real speed rather than the selector value, so a speed between the listed ones is shown
// as it is and not as its truncated twentieth.
std::string speed_face(double speed) {
    return fmt::format("{}x", text::shortest_f64(speed));
}

// Only checks that the field the mode needs is filled in; the format of an address or pair code is
// not examined. Text made of blanks counts as empty. The switch has no default, so compilers that
// check enum switches can point out a newly added mode; the final return covers values outside the
// enum.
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

// The returned address and pair code are views into `link`, so use the result before those strings
// are edited or destroyed. The callers here build it afresh for each check.
FormFields form_fields(const LinkArea& link) {
    return {link.ports.size(), link.net_addr, link.remote_pair_code, link.tlog_path.has_value()};
}

std::string port_label(const LinkArea& link, std::string_view fallback) {
    if (link.selected_port < link.ports.size()) return link.ports[link.selected_port].label;
    return std::string(fallback);
}

// Returns the first match. A missing port is appended at the end, so existing indices keep their
// meaning, but references into the vector may be invalidated.
std::size_t select_port(std::vector<transport::PortInfo>& ports, std::string_view name) {
    for (std::size_t i = 0; i < ports.size(); ++i)
        if (ports[i].name == name) return i;
    ports.push_back({std::string(name), std::string(name)});
    return ports.size() - 1;
}

// Matches by name because positions shift when ports come and go. With old ports A, B and B
// selected (1), a fresh list B, C gives 0. A fresh list without B also gives 0, even when it is
// empty, and `port_label` then uses its fallback. An out-of-range selection is returned untouched.
std::size_t follow_port(const std::vector<transport::PortInfo>& old_ports, std::size_t selected,
                        const std::vector<transport::PortInfo>& fresh) {
    if (selected >= old_ports.size()) return selected;
    const std::string& name = old_ports[selected].name;
    const auto it = std::find_if(fresh.begin(), fresh.end(),
                                 [&](const transport::PortInfo& p) { return p.name == name; });
    return it == fresh.end() ? 0 : static_cast<std::size_t>(it - fresh.begin());
}

std::string log_file_label(const std::optional<std::filesystem::path>& path) {
    // A path that ends in a separator has an empty filename and is treated like no path at all.
    if (!path || path->filename().empty()) return "no file";
    return text_parse::lossy_utf8(path->filename().native());
}

file_dialog::Request log_dialog_request() {
    file_dialog::Request request;
    request.kind = file_dialog::Kind::Open;
    // The tag that `take_log_answers` compares against: an answer carrying another purpose is
    // ignored there, so both must use the same constant.
    request.purpose = std::string(log_dialog_purpose);
    request.filter_name = "MAVLink tlog";
    request.extensions = {"tlog"};
    request.all_files_filter = true;
    return request;
}

// Answers are handled in order, so when several carry a path the last one wins. An answer with
// neither an error nor a path changes nothing and adds no outcome.
Outcomes take_log_answers(LinkArea& link, std::vector<file_dialog::Answer> answers) {
    Outcomes out;
    for (file_dialog::Answer& answer : answers) {
        if (answer.purpose != log_dialog_purpose) continue;
        if (answer.error)
            out.emplace_back(Status{fmt::format("File dialog failed: {}", *answer.error),
                                    protocol::FeedbackLevel::Warn});
        if (answer.path) link.tlog_path = std::move(answer.path);
    }
    return out;
}

// Switches on `link_mode`, not on the form's `conn_mode`, which is the selector's value. The
// network modes leave the switch and share the final return; an empty label is treated like a
// missing one.
std::string link_text(const LinkArea& link) {
    if (link.link_label && !link.link_label->empty()) return *link.link_label;
    switch (link.link_mode) {
    case ConnMode::Serial:
    case ConnMode::Crsf:
        return port_label(link, "?");
    case ConnMode::Demo:
        return "Demo vehicle";
    case ConnMode::LogFile:
        return log_file_label(link.tlog_path);
    case ConnMode::Tcp:
    case ConnMode::UdpIn:
    case ConnMode::UdpOut:
    case ConnMode::Remote:
        break;
    }
    return link.net_addr;
}

std::optional<std::uint32_t> link_baud(const LinkArea& link) {
    if (link.link_mode == ConnMode::Serial) return link.baud;
    return std::nullopt;
}

std::string_view disconnect_tooltip(ConnMode link_mode) {
    switch (link_mode) {
    case ConnMode::Serial:
        return "Close serial connection";
    case ConnMode::Crsf:
        return "Stop reading CRSF telemetry";
    case ConnMode::Tcp:
        return "Close TCP connection";
    case ConnMode::UdpIn:
    case ConnMode::UdpOut:
        return "Close UDP connection";
    case ConnMode::Remote:
        return "Close P2P connection";
    case ConnMode::Demo:
        return "Stop the demo vehicle";
    case ConnMode::LogFile:
        return "Stop the replay";
    }
    return "Disconnect";
}

PortTarget port_target(std::string_view port) {
    constexpr std::pair<std::string_view, ConnMode> words[] = {
        {"tcp:", ConnMode::Tcp},       {"udpin:", ConnMode::UdpIn},  {"udpout:", ConnMode::UdpOut},
        {"remote:", ConnMode::Remote}, {"tlog:", ConnMode::LogFile}, {"crsf:", ConnMode::Crsf},
    };
    for (const auto& [word, mode] : words)
        if (port.starts_with(word)) return {mode, std::string(port.substr(word.size()))};
    return {ConnMode::Serial, std::string(port)};
}

// A selected id of 0 means that none is chosen. Taking the first entry relies on the map iterating
// in ascending id order.
std::optional<std::uint8_t> auto_pick(std::uint8_t selected, const protocol::SysidMap& detected) {
    if (selected != 0 || detected.empty()) return std::nullopt;
    return detected.begin()->first;
}

std::string system_text(const protocol::SysidMap& detected, std::uint8_t id) {
    const auto it = detected.find(id);
    return it != detected.end() ? it->second : fmt::format("sysid {}", id);
}

std::optional<SaveSessionName> commit_session_name(SessionArea& session) {
    if (session.session_name_text == session.session_name_saved) return std::nullopt;
    // The saved copy keeps the text untrimmed because the comparison above is with the raw field.
    // If the trimmed form were stored, a name such as " test " would differ on every call and
    // produce a save request each frame.
    session.session_name_saved = session.session_name_text;
    return SaveSessionName{std::string(text_parse::trim(session.session_name_text))};
}

std::vector<vehicle::ModeEntry> sort_modes(std::vector<vehicle::ModeEntry> modes) {
    // Stability matters for duplicates: `mode_number` returns the first entry with a name, so
    // equal names must keep the table's order for the same number to be picked each time.
    std::stable_sort(
        modes.begin(), modes.end(),
        [](const vehicle::ModeEntry& a, const vehicle::ModeEntry& b) { return a.name < b.name; });
    return modes;
}

std::vector<vehicle::ModeEntry> sorted_modes(std::uint8_t vehicle_type) {
    return sort_modes(vehicle::available_modes(vehicle_type));
}

std::optional<std::uint32_t> mode_number(const std::vector<vehicle::ModeEntry>& modes,
                                         std::string_view name) {
    for (const vehicle::ModeEntry& m : modes)
        if (m.name == name) return m.number;
    return std::nullopt;
}

// Looks the name up again in the current vehicle type's list instead of trusting the caller, so a
// name that type does not offer produces no request.
std::optional<SetMode> mode_request(std::uint8_t vehicle_type, std::string_view name) {
    const auto number = mode_number(sorted_modes(vehicle_type), name);
    if (!number) return std::nullopt;
    return SetMode{*number, std::string(name)};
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
constexpr float indicator_width = 150;
constexpr float disconnect_gap = 8;
constexpr float elrs_gap = 4;
// Half of the quarter-second blink period of `blink_colour`, so a colour change appears about 125
// ms late at most when nothing else triggers a repaint.
constexpr auto blink_repaint = 125ms;

// Shared by the dropdown and by the check whether its list is open; the check finds the popup only
// while both resolve the same id.
constexpr const char* port_id = "conn_port";

// One drawing of the bar: its areas, its inputs and the outcomes collected so far.
struct Bar {
    // Holds references only, so it must not outlive the `draw_connection_bar` call whose
    // parameters it refers to.
    LinkArea& link;
    SessionArea& session;
    const Inputs& in;
    Frame& frame;
    Outcomes out;
};

using hint::tooltip_on_hover;

void label(std::string_view text, std::optional<theme::Rgba> colour = std::nullopt) {
    ImGui::AlignTextToFramePadding();
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(*colour));
    // The end pointer is passed because a `string_view` need not be zero-terminated.
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    if (colour) ImGui::PopStyleColor();
}

void weak_label(const Bar& bar, std::string_view text) {
    label(text, theme::palette(bar.in.theme).text_dim);
}

// A weak "|" between two groups of the summary.
void separator(const Bar& bar) {
    ImGui::SameLine();
    weak_label(bar, "|");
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
    // The field is also deactivated by a click elsewhere or by Tab, so the key test is what
    // singles out Enter. Both Enter keys count, and key repeat is excluded. The result says
    // nothing about whether the text is usable, so callers must check that themselves.
    return ImGui::IsItemDeactivated() &&
           (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false) ||
            ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter), false));
}

void port_selector(Bar& bar) {
    LinkArea& link = bar.link;
    const ImGuiID id = widgets::IdSource(port_id).resolve();
    // While the list is open, ports plugged in or out show up in it.
    if (ImGui::IsPopupOpen(ImHashStr(widgets::dropdown::popup_key, 0, id), ImGuiPopupFlags_None))
        bar.out.emplace_back(RefreshPorts{});
    // Items are keyed by list index. The refresh above is only queued, so the list does not change
    // during this drawing and a picked index still fits it.
    widgets::Dropdown<std::size_t> dropdown(port_id, link.selected_port);
    for (std::size_t i = 0; i < link.ports.size(); ++i)
        dropdown.item(i, link.ports[i].label);
    const auto shown = dropdown.selected_text(port_label(link, "No ports"))
                           .width(port_width)
                           .max_height(port_list_height)
                           .show();
    if (shown.picked) link.selected_port = *shown.picked;
}

void baud_selector(LinkArea& link) {
    widgets::Dropdown<std::uint32_t> dropdown("conn_baud", link.baud);
    for (std::uint32_t b : baud_items)
        dropdown.item(b, std::to_string(b));
    // The face shows `link.baud` itself, so a rate that is not in `baud_items` is still displayed
    // and stays in force until another is picked.
    if (auto picked =
            dropdown.selected_text(std::to_string(link.baud)).width(baud_width).show().picked)
        link.baud = *picked;
}

void log_file_controls(Bar& bar) {
    LinkArea& link = bar.link;
    if (widgets::ActionButton{.label = "CHOOSE .TLOG…",
                              .tooltip = "Pick a MAVLink telemetry log to replay",
                              .kind = widgets::ButtonKind::Plain}
            .show()
            .clicked)
        bar.out.emplace_back(ChooseLogFile{log_dialog_request()});
    ImGui::SameLine();
    label(log_file_label(link.tlog_path));
    ImGui::SameLine();
    // The dropdown compares integers instead of doubles: 0.5 maps to 10, which equals the "0.5x"
    // item, and picking that item writes 10 / 20 = 0.5 back. The stored speed is rewritten only on
    // a pick, so one between the items is not truncated by being drawn.
    const std::uint16_t current = speed_value(link.replay_speed);
    widgets::Dropdown<std::uint16_t> speed("replay_speed", current);
    for (const SpeedItem& item : speed_items)
        speed.item(item.value, item.label);
    if (auto picked =
            speed.selected_text(speed_face(link.replay_speed)).width(speed_width).show().picked)
        link.replay_speed = speed_of(*picked);
    ImGui::SameLine();
    ImGui::Checkbox("Loop", &link.replay_loop);
    tooltip_on_hover("Restart from the beginning at end of file");
    ImGui::SameLine();
    if (green_button("PLAY", "Replay the tlog at the selected speed",
                     connect_enabled(ConnMode::LogFile, form_fields(link))))
        bar.out.emplace_back(Connect{ConnMode::LogFile});
}

void connect_form(Bar& bar) {
    LinkArea& link = bar.link;
    widgets::Dropdown<ConnMode> modes("conn_mode", link.conn_mode);
    for (const ModeItem& item : mode_items) {
        if (item.separator_before) modes.separator();
        modes.item(item.mode, item.label);
    }
    if (auto picked = modes.width(mode_width).show().picked) link.conn_mode = *picked;
    ImGui::SameLine();

    // Read after the selector has been handled, so a newly picked mode shows its own controls in
    // the same frame.
    const ConnMode mode = link.conn_mode;
    switch (mode) {
    case ConnMode::Serial:
        port_selector(bar);
        ImGui::SameLine();
        baud_selector(link);
        ImGui::SameLine();
        if (green_button("CONNECT", "Open serial connection to flight controller",
                         connect_enabled(mode, form_fields(link))))
            bar.out.emplace_back(Connect{mode});
        break;
    case ConnMode::Crsf:
        port_selector(bar);
        ImGui::SameLine();
        weak_label(bar, "Telem Mirror");
        tooltip_on_hover("Set the radio's USB mode to \"Telem Mirror\" (EdgeTX: SYS > Hardware > "
                         "USB). Read-only telemetry.");
        ImGui::SameLine();
        if (green_button("CONNECT",
                         "Read CRSF telemetry from the radio (EdgeTX Telem Mirror, read-only)",
                         connect_enabled(mode, form_fields(link))))
            bar.out.emplace_back(Connect{mode});
        break;
    case ConnMode::Tcp:
    case ConnMode::UdpIn:
    case ConnMode::UdpOut: {
        const char* hint_text = mode == ConnMode::UdpIn ? "0.0.0.0:14550" : "127.0.0.1:5760";
        // The three network modes edit the same `net_addr`, so an address typed for one is still
        // there after switching to another; only the hint differs.
        const bool enter = field_with_enter("##net_addr", hint_text, link.net_addr);
        ImGui::SameLine();
        // Evaluated after the field has been drawn, so it reflects text typed in this very frame.
        const bool ok = connect_enabled(mode, form_fields(link));
        // The button call has to stand before `enter`: with the operands swapped, the short
        // circuit would skip drawing the button in the frame Enter is pressed. The trailing `ok`
        // is needed because Enter does not pass through the button's enabled state.
        if ((green_button("CONNECT", "Connect via network (MAVLink)", ok) || enter) && ok)
            bar.out.emplace_back(Connect{mode});
        break;
    }
    case ConnMode::Remote: {
        const bool enter = field_with_enter("##pair_code", "pair code", link.remote_pair_code);
        tooltip_on_hover("Pair code from the field SkarnVelde (Sharing tab → P2P Remote row)");
        ImGui::SameLine();
        const bool ok = connect_enabled(mode, form_fields(link));
        // Same operand order as for the network modes: the button is drawn first, and `ok` also
        // holds back Enter on a blank pair code.
        if ((green_button("CONNECT",
                          "Connect to the field GCS peer-to-peer (WebRTC, DTLS-encrypted)", ok) ||
             enter) &&
            ok)
            bar.out.emplace_back(Connect{mode});
        break;
    }
    case ConnMode::Demo:
        label("DEMO-1 (synthetic MAVLink)");
        ImGui::SameLine();
        if (green_button("CONNECT", std::nullopt, true)) bar.out.emplace_back(Connect{mode});
        break;
    case ConnMode::LogFile:
        log_file_controls(bar);
        break;
    }
}

void system_selector(Bar& bar) {
    LinkArea& link = bar.link;
    const protocol::SysidMap& detected = bar.in.vehicle.detected_sysids;
    // Must run before the text is built, so the first detected system is named at once instead of
    // "sysid 0". This automatic choice is written directly and queues no outcome.
    if (auto pick = auto_pick(link.selected_sysid, detected)) link.selected_sysid = *pick;
    std::string text = system_text(detected, link.selected_sysid);
    // With a single system there is nothing to choose, so plain text replaces the dropdown.
    if (detected.size() == 1) {
        weak_label(bar, text);
        return;
    }
    widgets::Dropdown<std::uint8_t> dropdown("conn_sysid", link.selected_sysid);
    for (const auto& [id, description] : detected)
        dropdown.item(id, description);
    // An operator's pick is only queued; `selected_sysid` is not changed here, unlike the
    // automatic pick above.
    if (auto picked = dropdown.selected_text(std::move(text)).width(system_width).show().picked)
        bar.out.emplace_back(SelectSystem{*picked});
}

void session_name_field(Bar& bar) {
    ImGui::SetNextItemWidth(session_width);
    ImGui::InputTextWithHint("##session_name", "session name", &bar.session.session_name_text);
    tooltip_on_hover("Log session name");
    // Runs on every frame in which the field is not being edited. `commit_session_name` marks the
    // text as saved, so leaving the field after an edit yields one request and later frames yield
    // none. Without the activity test, each keystroke would request a save.
    if (!ImGui::IsItemActive())
        if (auto save = commit_session_name(bar.session)) bar.out.emplace_back(std::move(*save));
}

void flight_mode_selector(Bar& bar) {
    const protocol::FcState& s = bar.in.vehicle;
    const std::vector<vehicle::ModeEntry> modes = sorted_modes(s.vehicle_type);
    widgets::Dropdown<std::string> dropdown("conn_flight_mode", s.flight_mode);
    for (const vehicle::ModeEntry& m : modes)
        dropdown.item(std::string(m.name), m.name);
    // The face shows the mode the vehicle state reports, not the one just picked, so a request
    // alone does not change the display.
    dropdown.selected_text(s.flight_mode.empty() ? std::string("Mode") : s.flight_mode);
    if (auto picked = dropdown.width(flight_mode_width).show().picked)
        if (auto request = mode_request(s.vehicle_type, *picked))
            bar.out.emplace_back(std::move(*request));
}

void link_indicator(Bar& bar) {
    // The view is fixed before the click is handled below, so an acknowledgement changes the
    // colour from the next drawing on.
    const IndicatorView view =
        evaluate_indicator(bar.in.vehicle.link_stats, bar.link.link_alarm_acked, ImGui::GetTime());
    ImGui::SameLine();
    const ImVec2 start = ImGui::GetCursorPos();
    const float height = ImGui::GetFrameHeight();
    if (view.alarm == LinkAlarm::None) {
        // With no alarm the slot is kept free only if it fits before the header's right side. With
        // the limit at 900 and the cursor at 760 only 140 remain, less than 150, so nothing is
        // reserved.
        if (bar.in.right_limit_x - start.x >= indicator_width)
            ImGui::Dummy(ImVec2(indicator_width, height));
        return;
    }
    weak_label(bar, "|");
    ImGui::SameLine();
    label(view.text, view.colour);
    if (view.interactive) {
        if (ImGui::IsItemHovered())
            hint::show_tooltip("Click to acknowledge — stops blinking until the link recovers");
        if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) bar.link.link_alarm_acked = true;
    }
    if (view.repaint) bar.frame.request_repaint_after(blink_repaint);
    // Zero spacing puts the cursor right behind the text, so `used` is the true width. A text
    // ending 110 units after the start is padded by 40 to fill the 150-unit slot; a wider one gets
    // no padding, since `std::max` keeps the width from going negative.
    ImGui::SameLine(0, 0);
    const float used = ImGui::GetCursorPosX() - start.x;
    ImGui::Dummy(ImVec2(std::max(0.0f, indicator_width - used), height));
}

void link_summary(Bar& bar) {
    const protocol::FcState& s = bar.in.vehicle;
    label("//", link_green);
    ImGui::SameLine();
    label(link_text(bar.link));
    separator(bar);
    if (protocol_pending(s.protocol))
        label("detecting...", amber);
    else
        label(s.protocol);
    if (const auto baud = link_baud(bar.link)) {
        separator(bar);
        label(std::to_string(*baud));
    }
    if (!s.detected_sysids.empty()) {
        separator(bar);
        system_selector(bar);
    }
    if (!s.session_dir.empty()) {
        separator(bar);
        session_name_field(bar);
    }
    if (s.vehicle_type != 0) {
        separator(bar);
        flight_mode_selector(bar);
    }
    // An explicit spacing replaces the style's item spacing instead of adding to it, which is why
    // `bar_spacing` is included: 6 + 8 = 14.
    ImGui::SameLine(0, bar_spacing + disconnect_gap);
    if (widgets::ActionButton{.label = "DISCONNECT",
                              .tooltip = disconnect_tooltip(bar.link.link_mode),
                              .kind = widgets::ButtonKind::Red}
            .show()
            .clicked)
        bar.out.emplace_back(AskDisconnect{});
    if (s.elrs_detected) {
        ImGui::SameLine(0, bar_spacing + elrs_gap);
        if (widgets::ActionButton{.label = "Fix ELRS Link Mode…",
                                  .tooltip = "Port speaks CRSF, not MAVLink — switch the ELRS TX "
                                             "module's Link Mode to MAVLink (experimental)",
                                  .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked)
            bar.out.emplace_back(AskElrsFix{});
    }
    if (!s.protocol.empty()) {
        separator(bar);
        if (s.armed) {
            label("ARMED", blink_colour(ImGui::GetTime()));
            // Without this request the blinking would stop whenever no input causes a new frame.
            bar.frame.request_repaint_after(blink_repaint);
        } else {
            label("DISARMED", link_green);
        }
    }
    // Comes last because the indicator measures the space left between the cursor and the header's
    // right side.
    if (indicator_drawn(s.connected, bar.in.active_tab)) link_indicator(bar);
}

} // namespace

connection_bar::Outcomes draw_connection_bar(LinkArea& link, SessionArea& session,
                                             connection_bar::Inputs inputs, Frame& frame) {
    // The chooser's answers are taken before anything is drawn, so a newly chosen log already
    // appears in this frame, and failure messages precede the other outcomes. This happens whether
    // the form or the summary follows. `in` refers to the local `inputs`, whose `log_answers` have
    // been moved out by then.
    Bar bar{link, session, inputs, frame, take_log_answers(link, std::move(inputs.log_answers))};
    // Only the horizontal spacing is overridden. The push must be matched by the pop below on
    // every path, so an early return between them would leak the style into later drawing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing,
                        ImVec2(bar_spacing, ImGui::GetStyle().ItemSpacing.y));
    if (inputs.had_backend)
        link_summary(bar);
    else
        connect_form(bar);
    ImGui::PopStyleVar();
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the vector would be copied.
    return std::move(bar.out);
}

} // namespace app
