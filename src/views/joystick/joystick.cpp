/*
 * Draws the joystick tab each frame: the send mode, throttle style, connection, presets, axis and
 * button mappings, and a view of the outgoing packet. The rows edit the shared `JoystickState`,
 * either directly or through the input engine, whose outcomes are collected by `take` and returned
 * to the caller. The throttle channel and channel labels are derived once per frame from the
 * vehicle's parameters and handed down. Rows run from top to bottom on the same state, so a change
 * made in one row is seen by the rows after it in that frame.
 */
#include "views/joystick/joystick.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "util/text_format.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::joystick {
namespace {

using input::AxisDest;
using input::ButtonDest;
using input::JoystickMode;
using input::ThrottleStyle;

constexpr float header_row = 18;
constexpr float axis_row = 22;
constexpr float button_row = 20;

// Appends the engine's outcomes behind those already collected, so the caller gets them in the
// order the rows produced them.
void take(Outcomes& out, input::Outcomes engine) {
    for (auto& o : engine)
        out.emplace_back(std::move(o));
}

using hint::tooltip_on_hover;

// The choice goes through `input::set_mode` rather than a plain assignment, because a switch of
// mode can produce outcomes that must reach the caller.
void mode_row(input::JoystickState& s, const Inputs& in, std::uint8_t throttle, Outcomes& out) {
    struct Choice {
        JoystickMode mode;
        const char* label;
        std::string_view tip;
    };
    static constexpr std::array<Choice, 3> choices = {{
        {JoystickMode::RcOverride, "RC_CHANNELS_OVERRIDE",
         "PWM 1000..2000 per channel — full per-channel RC takeover"},
        {JoystickMode::ManualControl, "MANUAL_CONTROL",
         "Normalized -1000..1000 axes + button bitmask — recommended for manual modes"},
        {JoystickMode::CrsfOut, "CRSF out",
         "CRSF RC_CHANNELS_PACKED frames to the Sharing tab's RC LINK rows (UDP to an air-side "
         "companion, or a USB-UART) — bypasses the throttled MAVLink link; the FC sees a real RC "
         "receiver"},
    }};
    toolkit::text("Send as:");
    for (const Choice& c : choices) {
        ImGui::SameLine();
        // A Selectable without a size stretches over the remaining width; the label's own size
        // lets the three choices share one line.
        const ImVec2 size = ImGui::CalcTextSize(c.label);
        // Clicking the choice that is already selected also returns true, so `set_mode` can be
        // called with the current mode.
        if (ImGui::Selectable(c.label, s.mode == c.mode, 0, size))
            take(out, input::set_mode(s, c.mode, in.now, throttle));
        // Names no item, so it has to follow directly on the Selectable it explains.
        tooltip_on_hover(c.tip);
    }
}

void style_row(input::JoystickState& s) {
    struct Choice {
        ThrottleStyle style;
        const char* label;
        std::string_view tip;
    };
    static constexpr std::array<Choice, 3> choices = {{
        {ThrottleStyle::FullRange, "Radio (full range)",
         "Throttle stick holds its position: full down → 1000, full up → 2000"},
        {ThrottleStyle::HalfCentered, "Gamepad (half range)",
         "Spring-centered stick: center → 1000 (idle), full up → 2000.\nLetting go cuts throttle "
         "to idle."},
        {ThrottleStyle::IncrCentered, "Gamepad (incremental)",
         "Spring-centered stick: deflection changes throttle, center holds it.\nFull deflection "
         "sweeps the range in 2 s. Letting go keeps the current throttle."},
    }};
    toolkit::text("Throttle stick:");
    for (const Choice& c : choices) {
        ImGui::SameLine();
        const ImVec2 size = ImGui::CalcTextSize(c.label);
        // Unlike the mode switch, this yields nothing to pass on, so the row needs no outcome
        // list.
        if (ImGui::Selectable(c.label, s.throttle_style == c.style, 0, size))
            input::set_throttle_style(s, c.style);
        tooltip_on_hover(c.tip);
    }
}

void rate_rows(input::JoystickState& s, const protocol::FcState& vehicle) {
    toolkit::text("Rate:");
    ImGui::SameLine();
    // `picked` holds a value only in the frame of a choice; in other frames the stored rate stays
    // untouched.
    if (auto r = widgets::Dropdown<std::uint8_t>("joy_rate_dd", s.rate_hz)
                     .item(10, "10 Hz")
                     .item(50, "50 Hz")
                     .width(80)
                     .show()
                     .picked)
        s.rate_hz = *r;
    ImGui::SameLine();
    toolkit::text("Channels:");
    ImGui::SameLine();
    if (auto w = widgets::Dropdown<bool>("joy_wide_dd", s.wide)
                     .item(false, "8ch (MAVLink v1)")
                     .item(true, "16ch (MAVLink v2)")
                     .width(150)
                     .show()
                     .picked)
        s.wide = *w;
    toolkit::weak_text(rate_note(vehicle));
    // Both maps are handed over because an axis as well as a button can be given a channel. At the
    // 16-channel width the question is not asked.
    if (!s.wide)
        if (const auto warning = ch9_warning(s.axis_map, s.button_map))
            toolkit::coloured_text(*warning, toolkit::amber);
}

void connection_row(input::JoystickState& s, const Inputs& in, std::uint8_t throttle,
                    bool searching, Outcomes& out) {
    // A pad in use decides which button is drawn, so connecting and disconnecting are never
    // offered together.
    if (s.active_pad) {
        if (widgets::ActionButton{.label = "Disconnect Joystick"}.show().clicked)
            take(out, input::disconnect(s));
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        toolkit::text(s.pad_name);
    } else {
        // Disabled while a search has a deadline, so a second click cannot start another search on
        // top of it.
        if (widgets::ActionButton{.label = "Connect Joystick", .enabled = !s.search_until}
                .show()
                .clicked)
            take(out, input::connect(s, in.now));
        // `searching` was read at the start of the frame, so the note does not appear in the frame
        // of the click itself.
        if (searching) {
            ImGui::SameLine();
            toolkit::weak_text("searching…");
        }
    }
    ImGui::SameLine();
    // Stopping has no gate: the button stays usable when the pad or the link is gone.
    if (s.sending) {
        if (widgets::ActionButton{.label = "STOP Sending", .kind = widgets::ButtonKind::Red}
                .show()
                .clicked)
            take(out, input::stop_sending(s));
    } else {
        // Worked out after the connect and disconnect buttons, so a disconnect in this frame
        // already counts. The same gate supplies both the enabled flag and the tooltip that
        // explains it.
        const Gate gate = start_gate(s.active_pad.has_value(), s.mode, in.crsf, in.mavlink);
        const widgets::Response start = widgets::ActionButton{.label = "Start Sending",
                                                              .tooltip = gate.tooltip,
                                                              .enabled = gate.enabled,
                                                              .kind = widgets::ButtonKind::Green}
                                            .show();
        if (start.clicked) input::start_sending(s, in.now, throttle);
        // The button keeps its colour while disabled; the tooltip says why it cannot act.
        if (!gate.enabled && start.hovered) hint::show_tooltip(gate.tooltip);
    }
}

void preset_row(input::JoystickState& s, const Inputs& in, std::uint8_t throttle, Outcomes& out) {
    toolkit::text("Preset:");
    ImGui::SameLine();
    // One past the last index, so it equals no item and no preset is marked as current: with 3
    // presets the items are 0 to 2 and this is 3.
    const std::size_t none = s.presets.size();
    widgets::Dropdown<std::size_t> list("joy_preset_dd", none);
    for (std::size_t i = 0; i < s.presets.size(); ++i)
        list.item(i, s.presets[i].name);
    // The picked value is an index into `s.presets`, valid because the list was filled from it in
    // this same call.
    if (auto picked = list.selected_text("Load…").width(140).show().picked)
        take(out, input::load_preset(s, *picked, in.now, throttle));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    ImGui::InputTextWithHint("##joy_preset_name", "preset name", &s.preset_name);
    // Save, Delete and the existence check all use this trimmed copy, while the field keeps what
    // was typed. " quad " is saved as "quad", and a name of blanks alone leaves Save disabled.
    const std::string name(text::trim(s.preset_name));
    ImGui::SameLine();
    if (widgets::ActionButton{.label = "Save",
                              .tooltip = "Save the current mapping under this name",
                              .enabled = !name.empty()}
            .show()
            .clicked)
        take(out, input::save_preset(s, name));
    ImGui::SameLine();
    // Looked up after the Save button, so it sees the preset list as Save left it. The comparison
    // is exact, including case. It governs Delete alone; Save also accepts a name that is already
    // in the list.
    const bool exists = std::any_of(s.presets.begin(), s.presets.end(),
                                    [&](const input::JoyPreset& p) { return p.name == name; });
    if (widgets::ActionButton{.label = "Delete", .enabled = exists}.show().clicked)
        take(out, input::delete_preset(s, name));
}

void axis_table(input::JoystickState& s, const Inputs& in,
                const std::array<std::string, 16>& labels, const theme::Palette& palette) {
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("joy_axis_map", 4,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit))
        return;
    ImGui::TableSetupColumn("Axis", ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn("Raw", ImGuiTableColumnFlags_WidthFixed, 60);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Destination", ImGuiTableColumnFlags_WidthFixed, 190);
    // The header cells are submitted one by one because the row is given its own minimum height,
    // which TableHeadersRow does not accept.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_row);
    for (int c = 0; c < 4; ++c) {
        ImGui::TableSetColumnIndex(c);
        ImGui::TableHeader(ImGui::TableGetColumnName(c));
    }
    // Follows mode and width, so the destination lists offer just the channels that the current
    // setting has.
    const int count = channel_count(s.mode, s.wide);
    for (const input::AxisEntry& a : s.axes) {
        ImGui::TableNextRow(0, axis_row);
        const bool active = recently_active(a.moved_at, in.now);
        ImGui::TableSetColumnIndex(0);
        toolkit::coloured_text(axis_name(a.axis_id, a.code),
                               active ? std::optional(palette.accent) : std::nullopt);
        ImGui::TableSetColumnIndex(1);
        toolkit::mono_text(fmt::format("{:+.2f}", a.value));
        ImGui::TableSetColumnIndex(2);
        // Push and pop hang on the same constant, which keeps ImGui's style stack balanced for
        // each row.
        if (active) ImGui::PushStyleColor(ImGuiCol_PlotHistogram, theme::to_vec4(palette.accent));
        // Maps -1..1 onto the bar's 0..1: a centred stick fills half, -0.5 fills a quarter. The
        // clamp holds values beyond the range at the ends.
        ImGui::ProgressBar(std::clamp(a.value * 0.5F + 0.5F, 0.0F, 1.0F), ImVec2(-1, 0), "");
        if (active) ImGui::PopStyleColor();
        ImGui::TableSetColumnIndex(3);
        const auto it = s.axis_map.find(a.code);
        // An axis without an entry gets the default destination, the same value as the "Off" item,
        // so unmapped axes read as Off.
        const AxisDest current = it == s.axis_map.end() ? AxisDest{} : it->second;
        // The axis code is part of the widget id, so each row's dropdown stays distinct and keeps
        // its id when further axes appear.
        widgets::Dropdown<AxisDest> dd(fmt::format("joy_axis_dd_{}", a.code), current);
        dd.item({}, "Off");
        // The two families of destinations do not mix: manual control offers its four axes, the
        // other modes numbered channels. A stored destination of the other family equals none of
        // the items listed.
        if (s.mode == JoystickMode::ManualControl) {
            dd.item({AxisDest::Kind::Mx, 0}, "X (pitch)")
                .item({AxisDest::Kind::My, 0}, "Y (roll)")
                .item({AxisDest::Kind::Mz, 0}, "Z (throttle)")
                .item({AxisDest::Kind::Mr, 0}, "R (yaw)");
        } else {
            // Channels count from 1 and labels from 0, so channel 3 takes labels[2]. `count` must
            // not exceed the 16 labels.
            for (int n = 1; n <= count; ++n)
                dd.item({AxisDest::Kind::RcCh, static_cast<std::uint8_t>(n)},
                        labels[static_cast<std::size_t>(n - 1)]);
        }
        // The map is written only on a pick, so drawing the table alone changes no mapping.
        if (auto picked = dd.width(180).show().picked) choose_axis(s.axis_map, a.code, *picked);
    }
    ImGui::EndTable();
}

// Works like the axis table, but a button's destination is split over two columns: which channel
// it drives, and how a press acts on it. In manual control a bit number is all there is to choose,
// so the last column stays empty.
void button_table(input::JoystickState& s, const Inputs& in,
                  const std::array<std::string, 16>& labels, const theme::Palette& palette) {
    if (!ImGui::BeginTable("joy_btn_map", 4,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit))
        return;
    ImGui::TableSetupColumn("Button", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthFixed, 60);
    ImGui::TableSetupColumn("Destination", ImGuiTableColumnFlags_WidthFixed, 190);
    ImGui::TableSetupColumn("Behavior", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_row);
    for (int c = 0; c < 4; ++c) {
        ImGui::TableSetColumnIndex(c);
        ImGui::TableHeader(ImGui::TableGetColumnName(c));
    }
    const int count = channel_count(s.mode, s.wide);
    const bool manual = s.mode == JoystickMode::ManualControl;
    for (const input::ButtonEntry& b : s.buttons) {
        ImGui::TableNextRow(0, button_row);
        const bool active = recently_active(b.changed_at, in.now);
        ImGui::TableSetColumnIndex(0);
        toolkit::coloured_text(button_name(b.button_id, b.code),
                               active ? std::optional(palette.accent) : std::nullopt);
        ImGui::TableSetColumnIndex(1);
        const std::string state = button_state_text(s.button_map, b);
        // The dash is compared as text with the result of `button_state_text`, so both places must
        // keep the same character; any other text is drawn in the accent colour.
        toolkit::coloured_text(state, state == "—" ? std::nullopt : std::optional(palette.accent));
        ImGui::TableSetColumnIndex(2);
        const auto it = s.button_map.find(b.code);
        const ButtonDest current = it == s.button_map.end() ? ButtonDest{} : it->second;
        if (manual) {
            // This list compares whole destinations, kind and bit together, so a button still
            // mapped to a channel matches none of the bits.
            widgets::Dropdown<ButtonDest> dd(fmt::format("joy_btn_dd_{}", b.code), current);
            dd.item({}, "Off");
            for (std::uint8_t bit = 0; bit < 16; ++bit)
                dd.item({ButtonDest::Kind::Bit, bit}, fmt::format("Bit {}", bit));
            if (auto picked = dd.width(180).show().picked)
                choose_button(s.button_map, b.code, *picked);
            // Skips the channel list and the Behavior column, which belong to the other two modes.
            continue;
        }
        // The list below works on the bare channel number, with 0 for Off, so one item fits a
        // channel whether the button is momentary or latched. The kind is chosen separately in the
        // next column.
        const std::uint8_t channel = button_channel(s.button_map, b.code);
        widgets::Dropdown<std::uint8_t> dd(fmt::format("joy_btn_dd_{}", b.code), channel);
        dd.item(0, "Off");
        for (int n = 1; n <= count; ++n)
            dd.item(static_cast<std::uint8_t>(n), labels[static_cast<std::size_t>(n - 1)]);
        // Takes effect in the map at once, but `channel` and `current` keep the values read before
        // the pick until the next frame.
        if (auto picked = dd.width(180).show().picked)
            choose_button_channel(s.button_map, b.code, *picked);
        // A button without a channel has no behaviour to choose. As `channel` is the value from
        // before the pick, the Behavior list appears one frame after a channel is first given.
        if (channel == 0) continue;
        ImGui::TableSetColumnIndex(3);
        if (auto kind = widgets::Dropdown<ButtonDest::Kind>(fmt::format("joy_btn_beh_{}", b.code),
                                                            current.kind)
                            .item(ButtonDest::Kind::RcCh, "Momentary")
                            .item(ButtonDest::Kind::RcChLatch2, "2-pos latch")
                            .item(ButtonDest::Kind::RcChLatch3, "3-pos latch")
                            .width(110)
                            .show()
                            .picked)
            choose_behaviour(s, b.code, *kind);
    }
    ImGui::EndTable();
}

// Lays the cells out from left to right and starts a new line when the next one would not fit
// before the window's content edge.
void wrapped_cells(const std::vector<std::string>& cells) {
    // The content region is relative to the window, while item rectangles are in screen
    // coordinates; adding the window position makes the two comparable.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            // Where this cell would end if it stayed on the line. With the last cell ending at
            // 500, a spacing of 8 and a width of 60, that is 500 + 24 + 60 = 584: it stays when
            // the edge is at 600 and wraps at 580.
            const float next = ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x * 3 +
                               ImGui::CalcTextSize(cells[i].c_str()).x;
            // The gap must equal the one in the estimate above, or cells would wrap too early or
            // run past the edge.
            if (next < right) ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x * 3);
        }
        toolkit::mono_text(cells[i]);
    }
}

void outgoing(const input::JoystickState& s) {
    ImGui::Separator();
    toolkit::strong_text("Outgoing packet");
    // The last packet's values may still be in the state after a stop; returning here keeps them
    // from looking like live output.
    if (!s.sending) {
        toolkit::weak_text("(not transmitting)");
        return;
    }
    switch (s.mode) {
    case JoystickMode::RcOverride:
        // Shows as many channels as the chosen width has, whereas the CRSF case below always shows
        // 16.
        wrapped_cells(channel_cells(s.last_override, s.wide ? 16 : 8));
        break;
    case JoystickMode::ManualControl:
        toolkit::mono_text(manual_line(s.last_manual, s.last_buttons));
        break;
    case JoystickMode::CrsfOut:
        wrapped_cells(channel_cells(s.crsf_channels, 16));
        break;
    }
}

} // namespace

Outcomes draw(input::JoystickState& s, const Inputs& in) {
    Outcomes out;
    // Taken before any row runs, so a search started by this frame's click is not in it yet.
    const bool searching = s.search_until.has_value();
    // Derived anew each frame, so newly loaded parameters change the throttle channel and the
    // labels without further steps.
    const std::uint8_t throttle = input::throttle_channel(in.fc.params);
    const theme::Palette& palette = theme::palette(in.theme);
    const std::array<std::string, 16> labels = channel_labels(in.fc.params);
    ImGui::BeginChild("joy_scroll", ImVec2(0, 0), false);

    theme::panel_header(palette, "Joystick → UAV");
    // Zero wraps at the edge of the content region. The setting lasts until it is popped, so the
    // pop must follow before the rows below.
    ImGui::PushTextWrapPos(0);
    toolkit::text(mode_description(s.mode));
    ImGui::PopTextWrapPos();
    toolkit::space(4);
    mode_row(s, in, throttle, out);
    // Tested after `mode_row`, so the lines that belong to a newly picked mode appear in the same
    // frame.
    if (s.mode == JoystickMode::CrsfOut)
        for (const Line& line : crsf_lines(in.crsf))
            toolkit::coloured_text(line.text, line.colour);
    if (s.mode == JoystickMode::RcOverride) rate_rows(s, in.fc);
    toolkit::space(4);
    style_row(s);
    if (const auto note = throttle_note(s.mode, s.throttle_style, throttle))
        toolkit::weak_text(*note);
    // The virtual throttle is shown just for the incremental style, where the stick changes a
    // stored value instead of giving it directly, and only with a pad in use.
    if (s.throttle_style == ThrottleStyle::IncrCentered && s.active_pad) {
        toolkit::text("Virtual throttle:");
        ImGui::SameLine();
        ImGui::ProgressBar(virtual_throttle_fill(s.virtual_throttle), ImVec2(200, 0),
                           fmt::format("{}", virtual_throttle_pwm(s.virtual_throttle)).c_str());
        ImGui::SameLine();
        if (widgets::ActionButton{.label = "Idle", .tooltip = "Reset the virtual throttle to 1000"}
                .show()
                .clicked)
            input::reset_virtual_throttle(s);
    }
    connection_row(s, in, throttle, searching, out);
    // CRSF output bypasses the MAVLink link, so a missing vehicle is no obstacle in that mode and
    // the note is left out.
    if (!in.mavlink && s.mode != JoystickMode::CrsfOut)
        toolkit::weak_text("No MAVLink vehicle — you can still connect the joystick and map axes");
    toolkit::space(6);
    preset_row(s, in, throttle, out);
    toolkit::space(6);

    toolkit::strong_text("Axis mapping");
    // Three stages: no pad, a pad whose axes have not shown up yet, and the table. The hint
    // changes with them to name the next step.
    if (!s.active_pad) {
        toolkit::weak_text("Connect a joystick to see its axes");
    } else if (s.axes.empty()) {
        toolkit::weak_text("Move sticks and switches — axes appear as they move");
    } else {
        toolkit::weak_text("Move a stick — its row lights up, then pick a destination");
        // Without parameters the channel labels cannot reflect the vehicle's own mapping. Manual
        // control uses no channel labels, so it gets no warning.
        if (in.fc.params.empty() && s.mode != JoystickMode::ManualControl)
            toolkit::coloured_text(
                "Channel roles are ArduPilot defaults (AETR) — fetch params to see the FC's "
                "actual mapping",
                toolkit::amber);
        axis_table(s, in, labels, palette);
    }
    toolkit::strong_text("Button mapping");
    if (!s.active_pad) {
        toolkit::weak_text("Connect a joystick to see its buttons");
    } else if (s.buttons.empty()) {
        toolkit::weak_text("Flip switches — buttons appear as they change (radio channels 9+ "
                           "arrive as buttons)");
    } else {
        // The explanation covers channel behaviour, which the table offers only outside manual
        // control.
        if (s.mode != JoystickMode::ManualControl)
            toolkit::weak_text("Momentary: released → 1000, pressed → 2000. Latched: each press "
                               "moves the virtual switch (2-pos: 1000↔2000, 3-pos: "
                               "1000→1500→2000)");
        button_table(s, in, labels, palette);
    }
    outgoing(s);
    ImGui::EndChild();
    // Asked last, so it judges the state after all clicks of this frame. No value means that no
    // redraw is requested here.
    if (const auto after = redraw_after(s)) out.emplace_back(views::RedrawAfter{*after});
    return out;
}

} // namespace views::joystick
