/*
 * Draws the receiver's channels, their option editors and the flight-mode slots in immediate mode,
 * rebuilding the widgets each frame from the vehicle state passed in. draw either shows the gate
 * text or opens a scrolling child and hands over to draw_connected, which reads the channel
 * mapping once and passes it on. An edit leaves the parameter table alone: it goes through
 * request, which adds its outcomes to one shared list in drawing order. Checklist ticks and
 * half-typed raw codes survive between frames under ImGui ids, so renaming such an id loses them.
 */
#include "views/rcin/rcin.hpp"

#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "util/saturate.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cfloat>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <string>

namespace views::rcin {
namespace {

// Layout sizes in ImGui units. The option cell holds the raw field and the list side by side, 34 +
// 140 = 174, so the 200 wide column leaves 26 for the gap between them.
constexpr float ch_width = 30;
constexpr float role_width = 70;
constexpr float option_width = 200;
constexpr float header_height = 18;
constexpr float row_height = 24;
constexpr float bar_height = 11;
constexpr float raw_field_width = 34;
constexpr float option_combo_width = 140;
constexpr float mode_channel_width = 90;
constexpr float slot_combo_width = 140;
// Bounds both the channel table and the mode-channel list. Channel numbers run from 1 to 16 and
// are used as ch - 1 into rc_raw, so that array needs at least this many entries.
constexpr int channels = 16;

// Appends the outcomes of one write.
void request(Outcomes& out, Write write) {
    // The returned list lives until the loop ends, so its elements can be moved out instead of
    // copied.
    for (auto& o : outcomes_of(std::move(write)))
        out.push_back(std::move(o));
}

void tooltip_on(bool hovered, std::string_view tip) {
    if (hovered) hint::show_tooltip(tip);
}

// The ticks live in the state storage of the current window. Each step gets its own key by hashing
// its index with the salt, so the ticks belong to step positions: reordering checklist_steps would
// attach an existing tick to another step.
void draw_checklist() {
    ImGuiStorage& memory = *ImGui::GetStateStorage();
    const ImGuiID salt = ImGui::GetID("rcin_manual_check");
    const auto key = [salt](int step) { return ImHashData(&step, sizeof step, salt); };

    toolkit::text("Surface direction check — switch to MANUAL, props clear, move each stick:");
    bool all = true;
    for (int i = 0; i < static_cast<int>(checklist_steps.size()); ++i) {
        const ChecklistStep& step = checklist_steps[static_cast<std::size_t>(i)];
        // The pointer holds only until the storage gains another entry, so it is fetched anew for
        // each step and used at once.
        bool* ticked = memory.GetBoolRef(key(i), false);
        const std::string label =
            fmt::format("{}  →  {}##rcin_check{}", step.action, step.expected, i);
        ImGui::Checkbox(label.c_str(), ticked);
        // Read after the checkbox has run, so the last tick brings up the verified line in the
        // same frame.
        all = all && *ticked;
    }
    if (all) {
        toolkit::coloured_text("✔ surfaces verified", toolkit::green);
        ImGui::SameLine();
    }
    // The boxes above are already drawn when the button reports a click, so they appear cleared
    // from the next frame on.
    if (ImGui::Button("Reset##rcin_check"))
        for (int i = 0; i < static_cast<int>(checklist_steps.size()); ++i)
            memory.SetBool(key(i), false);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", "Memory hook: the elevon on the side you're rolling toward goes up — "
                             "it kills lift on that wing to drop it. Pulling the stick raises "
                             "both, like an elevator would.");
    ImGui::PopStyleColor();
    toolkit::space(8);
}

// The raw code field of one channel's option: a write when Enter ends an edit with a new code.
std::optional<std::int32_t> raw_option_field(int channel, std::int32_t current,
                                             const std::string& param) {
    // Both ids must be pushed before GetID: the buffer key then matches this channel's field and
    // differs from the other fifteen, which use the same label.
    ImGui::PushID("rc_opt_raw");
    ImGui::PushID(channel);
    const ImGuiID id = ImGui::GetID("##raw");
    // A kept buffer exists only while the field is being edited. Without one the text is rebuilt
    // from the current parameter value, so an idle field follows the vehicle and a typed one is
    // not overwritten.
    std::string* kept = toolkit::find_text_buffer(id);
    std::string shown = kept ? *kept : fmt::format("{}", current);
    ImGui::SetNextItemWidth(raw_field_width);
    ImGui::InputText("##raw", kept ? kept : &shown);
    const bool active = ImGui::IsItemActive();
    // Losing focus by a click elsewhere also deactivates the field, so the Enter check is what
    // separates applying the text from abandoning it. Both queries refer to the last item and must
    // directly follow the input.
    const bool ended_with_enter = ImGui::IsItemDeactivated() && toolkit::enter_pressed();
    tooltip_on(ImGui::IsItemHovered(), fmt::format("Raw {} id — Enter applies immediately", param));
    std::optional<std::int32_t> write;
    // Must come before the buffer is dropped below, because kept points into it.
    if (ended_with_enter) write = raw_option_write(kept ? *kept : shown, current);
    // The first active frame starts the buffer from the shown text; the first inactive one
    // discards it, whether or not the edit was applied.
    if (active && !kept)
        toolkit::text_buffer(id, shown);
    else if (!active && kept)
        toolkit::drop_text_buffer(id);
    ImGui::PopID();
    ImGui::PopID();
    return write;
}

// Built on the first call and reused afterwards, so the sixteen lists do not rebuild their entries
// each frame. The returned reference stays valid for the rest of the program.
const std::vector<std::pair<std::int32_t, std::string>>& option_entries() {
    static const auto entries = [] {
        std::vector<std::pair<std::int32_t, std::string>> e;
        for (const RcOption& option : rc_options())
            e.emplace_back(option.code, rc_option_entry(option));
        return e;
    }();
    return entries;
}

// Offers two ways to set the same parameter, the raw field for codes that the list may lack and
// the list for named ones. Both start from the integer form of the value and convert the new code
// back to float, the form in which parameters are written.
void option_editor(const protocol::ParamTable& params, int channel, float value, Outcomes& out) {
    const std::string param = fmt::format("RC{}_OPTION", channel);
    const std::int32_t current = toolkit::as_i32(value);
    if (const auto raw = raw_option_field(channel, current, param))
        request(out, write_of(params, param, static_cast<float>(*raw)));
    ImGui::SameLine();
    auto picked = widgets::Dropdown<std::int32_t>({"rc_option", channel}, current)
                      .items(option_entries())
                      .selected_text(rc_option_face(current))
                      .width(option_combo_width)
                      .show();
    tooltip_on(picked.face.hovered, fmt::format("Writes {} immediately", param));
    if (picked.picked) request(out, write_of(params, param, static_cast<float>(*picked.picked)));
}

void pwm_cell(std::uint16_t pwm) {
    const PwmBar bar = pwm_bar(pwm);
    theme::ScopedFont font(theme::Family::Proportional, theme::small_size);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    // A width of -FLT_MIN stretches the bar to the right edge of the column. The small font and
    // the zero frame padding set above let the text fit a bar only 11 high.
    ImGui::ProgressBar(bar.fraction, ImVec2(-FLT_MIN, bar_height), bar.text.c_str());
    ImGui::PopStyleVar();
}

void draw_channels(const protocol::FcState& fc, const RcMap& map, bool loaded, Outcomes& out) {
    const protocol::ParamTable& params = fc.params;
    const ImGuiTableFlags flags = ImGuiTableFlags_SizingFixedFit;
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("rcin_channels", 4, flags)) return;
    ImGui::TableSetupColumn("CH", ImGuiTableColumnFlags_WidthFixed, ch_width);
    ImGui::TableSetupColumn("Role", ImGuiTableColumnFlags_WidthFixed, role_width);
    ImGui::TableSetupColumn("Option", ImGuiTableColumnFlags_WidthFixed, option_width);
    ImGui::TableSetupColumn("PWM", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
    for (const char* header : {"CH", "Role", "Option", "PWM"}) {
        ImGui::TableNextColumn();
        toolkit::text(header);
    }
    for (int ch = 1; ch <= channels; ++ch) {
        ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
        ImGui::TableNextColumn();
        toolkit::text(fmt::format("{}", ch));
        ImGui::TableNextColumn();
        const auto role = role_of(ch, map);
        if (role)
            toolkit::text(*role);
        else
            toolkit::weak_text("—");
        ImGui::TableNextColumn();
        // A channel with a primary role gets no option editor, so its auxiliary function cannot be
        // changed here. Before parameters are held the cell stays blank; afterwards a dash marks a
        // missing option parameter.
        if (!role && loaded) {
            const auto value = toolkit::param_value(params, fmt::format("RC{}_OPTION", ch));
            if (value)
                option_editor(params, ch, *value, out);
            else
                toolkit::weak_text("—");
        }
        ImGui::TableNextColumn();
        // The array counts from 0: CH1 reads entry 0 and CH16 entry 15.
        pwm_cell(fc.rc_raw[static_cast<std::size_t>(ch - 1)]);
    }
    ImGui::EndTable();
}

void draw_flight_modes(const protocol::FcState& fc, const theme::Palette& palette,
                       const FlightModeParams& names, Outcomes& out) {
    const protocol::ParamTable& params = fc.params;
    const auto channel_value = toolkit::param_i32(params, names.channel_param);
    // A missing channel parameter is treated like 0, the value listed as "Disabled". The resulting
    // PWM decides both the highlighted slot and whether a reading is shown.
    const std::uint16_t pwm = mode_channel_pwm(channel_value.value_or(0), fc.rc_raw);
    const auto active = active_slot(pwm);
    const auto modes = vehicle::available_modes(fc.vehicle_type);

    toolkit::space(12);
    theme::panel_header(palette, "Flight Modes");
    toolkit::text("Mode channel:");
    if (channel_value) {
        ImGui::SameLine();
        widgets::Dropdown<std::int32_t> combo("fltmode_ch", *channel_value);
        combo.item(0, "Disabled");
        for (int ch = 1; ch <= channels; ++ch)
            combo.item(ch, fmt::format("CH{}", ch));
        // The face text is built from the value itself, not from the list, so a value outside 0 to
        // 16 still shows its number: 18 reads "CH18".
        auto result = combo
                          .selected_text(*channel_value == 0 ? std::string("Disabled")
                                                             : fmt::format("CH{}", *channel_value))
                          .width(mode_channel_width)
                          .show();
        tooltip_on(result.face.hovered, fmt::format("Writes {} immediately", names.channel_param));
        if (result.picked)
            request(out, write_of(params, names.channel_param, static_cast<float>(*result.picked)));
    }
    if (pwm != 0) {
        ImGui::SameLine();
        toolkit::text(fmt::format("PWM {}", pwm));
    }
    toolkit::space(4);

    if (!ImGui::BeginTable("rcin_slots", 4, ImGuiTableFlags_SizingFixedFit)) return;
    for (int slot = 1; slot <= 6; ++slot) {
        const std::string param = fmt::format("{}{}", names.prefix, slot);
        const auto value = toolkit::param_value(params, param);
        // A slot whose parameter is not held is left out, so the table can have fewer than six
        // rows.
        if (!value) continue;
        // active may hold no slot; the comparison is then false for each row and nothing is
        // highlighted.
        const bool is_active = active == slot;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        toolkit::coloured_text(param, is_active ? std::optional(toolkit::green) : std::nullopt);
        ImGui::TableNextColumn();
        toolkit::text(slot_bands[static_cast<std::size_t>(slot - 1)]);
        ImGui::TableNextColumn();
        // Converting a float outside the target range directly to an unsigned integer is undefined
        // in C++, so the value goes through the saturating conversion first.
        const auto number = numeric::saturating_cast<std::uint32_t>(*value);
        widgets::Dropdown<std::uint32_t> combo({"fltmode_slot", slot - 1}, number);
        for (const vehicle::ModeEntry& mode : modes)
            combo.item(mode.number, mode.name);
        auto result = combo.selected_text(mode_face(modes, number)).width(slot_combo_width).show();
        tooltip_on(result.face.hovered, fmt::format("Writes {} immediately", param));
        if (result.picked)
            request(out, write_of(params, param, static_cast<float>(*result.picked)));
        ImGui::TableNextColumn();
        if (is_active) toolkit::coloured_text("● active", toolkit::green);
    }
    ImGui::EndTable();
}

} // namespace

void draw_connected(const protocol::FcState& fc, const theme::Palette& palette, Outcomes& out) {
    const protocol::ParamTable& params = fc.params;
    const RcMap map = read_rcmap(params);
    // An empty table means that no parameters are held yet. Live PWM is still drawn then, while
    // option editing, the mapping line and the flight modes wait.
    const bool loaded = !params.empty();

    if (shows_checklist(fc.board)) {
        theme::panel_header(palette, "Manual Mode Checklist");
        draw_checklist();
    }

    theme::panel_header(palette, "RC Input Channels");
    toolkit::text("RC_CHANNELS — live PWM from receiver");
    if (const auto rssi = rssi_text(fc.rc_rssi)) {
        ImGui::SameLine();
        toolkit::coloured_text(rssi->text, rssi->colour);
    }
    toolkit::space(4);

    if (loaded) {
        toolkit::text("Mapping:");
        for (const std::string& part :
             {fmt::format("Roll→CH{}", map.roll), fmt::format("Pitch→CH{}", map.pitch),
              fmt::format("Thr→CH{}", map.throttle), fmt::format("Yaw→CH{}", map.yaw)}) {
            ImGui::SameLine();
            toolkit::text(part);
        }
    } else {
        toolkit::text("Fetch parameters to view/edit RCn_OPTION assignments.");
    }
    toolkit::space(4);

    draw_channels(fc, map, loaded, out);

    if (loaded)
        if (const auto names = flight_mode_params(params))
            draw_flight_modes(fc, palette, *names, out);
}

Outcomes draw(const protocol::FcState& fc, theme::Theme theme, bool has_backend) {
    Outcomes out;
    // Returns before the child window is opened, so the gate label needs no matching EndChild.
    if (const auto gate = gate_text(has_backend, fc.protocol)) {
        toolkit::centred_label(*gate);
        return out;
    }
    ImGui::BeginChild("rcin_scroll", ImVec2(0, 0), false);
    draw_connected(fc, theme::palette(theme), out);
    // ImGui requires EndChild after every BeginChild, whatever BeginChild returned.
    ImGui::EndChild();
    return out;
}

} // namespace views::rcin
