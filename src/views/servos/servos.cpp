/*
 * Draws the servo tab and turns clicks into commands for the vehicle. After the link gate, draw
 * lays out the output table, the test row, the note and the trim reset in one scrolling area. They
 * share ServoTabState: the text typed in the test row is also what a row's TEST button sends, and
 * a flag keeps the trim dialog open from frame to frame. Outputs are read anew from the snapshot
 * in each frame, so an edit shows in the table once the snapshot contains it, not when it is sent.
 */
#include "views/servos/servos.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::servos {
namespace {

constexpr float function_width = 140;
constexpr float caption_size = 11;
// Floor for the bar in a narrow window, where the stretched column may get less than this.
constexpr float bar_min_width = 80;
constexpr float channel_combo_width = 60;
constexpr float test_field_width = 55;

// A parameter change held back until the table is finished; the type is the one read_output found
// with the value.
struct Write {
    std::string name;
    float value = 0;
    std::uint8_t param_type = 0;
};

const std::vector<std::pair<std::int32_t, std::string_view>>& function_entries() {
    // Built on the first call and reused in later frames. The names are views into the table
    // behind servo_functions, which outlives this list.
    static const auto entries = [] {
        std::vector<std::pair<std::int32_t, std::string_view>> e;
        for (const ServoFunction& f : servo_functions())
            e.emplace_back(f.code, f.name);
        return e;
    }();
    return entries;
}

void output_row(ServoTabState& state, const Output& o, bool params_present,
                std::vector<Write>& writes, Outcomes& out) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    if (number_dimmed(o))
        toolkit::weak_text(fmt::format("{}", o.channel));
    else
        toolkit::text(fmt::format("{}", o.channel));

    ImGui::TableNextColumn();
    // An unreported function gets a dash instead of a dropdown, so no write can be made for a
    // parameter the vehicle did not report.
    if (params_present && o.function) {
        // The channel is part of the id; with "sf" alone the dropdowns of the 16 rows would share
        // one.
        const auto picked = widgets::Dropdown<std::int32_t>({"sf", o.channel}, *o.function)
                                .items(function_entries())
                                .selected_text(function_face(*o.function))
                                .width(function_width)
                                .show()
                                .picked;
        if (picked)
            writes.push_back({fmt::format("SERVO{}_FUNCTION", o.channel),
                              static_cast<float>(*picked), o.function_type});
    } else {
        ImGui::AlignTextToFramePadding();
        toolkit::weak_text("—");
    }

    ImGui::TableNextColumn();
    if (params_present && o.reversed) {
        // The checkbox flips this copy, not the snapshot. The next frame starts from the snapshot
        // again, so the tick falls back until the vehicle's new value is there.
        bool ticked = *o.reversed;
        const std::string id = fmt::format("##rev{}", o.channel);
        if (ImGui::Checkbox(id.c_str(), &ticked))
            writes.push_back({fmt::format("SERVO{}_REVERSED", o.channel), ticked ? 1.0f : 0.0f,
                              o.reversed_type});
    } else {
        ImGui::AlignTextToFramePadding();
        toolkit::weak_text("—");
    }

    ImGui::TableNextColumn();
    // The bar's column takes what the other columns leave.
    const float width = std::max(bar_min_width, ImGui::GetContentRegionAvail().x);
    // A height of 0 lets ImGui use its normal frame height. At 1500 µs the bar is half full.
    ImGui::ProgressBar(bar_fraction(o.pwm), ImVec2(width, 0), "");

    ImGui::TableNextColumn();
    const ValueCell value = value_cell(o);
    ImGui::AlignTextToFramePadding();
    toolkit::mono_text(value.text, value.dimmed);

    ImGui::TableNextColumn();
    const std::string test = fmt::format("TEST##{}", o.channel);
    // The click selects the channel for the test row even when the test text is not valid; in that
    // case nothing is sent. The test row is drawn later in the frame and already shows the new
    // channel.
    if (toolkit::small_button(test.c_str())) {
        state.test_channel = static_cast<std::uint8_t>(o.channel);
        if (const auto pwm = parse_test_pwm(state.test_pwm))
            out.push_back(Send{protocol::Command::SetServo{state.test_channel, *pwm}});
    }
    if (ImGui::IsItemHovered())
        hint::show_tooltip(fmt::format("Send SERVO{} to PWM from test box below", o.channel));
}

void output_table(ServoTabState& state, const protocol::FcState& fc, Outcomes& out) {
    const bool params_present = !fc.params->empty();
    // Parameter writes wait here until the table has ended, while a TEST click goes straight to
    // out. If one frame held both, the servo command would come first.
    std::vector<Write> writes;
    // Pushed before BeginTable so that the whole table uses it, and popped outside the if so that
    // the style stack balances even when the table is not drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 2));
    if (ImGui::BeginTable("servo_outputs", 6, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("#");
        ImGui::TableSetupColumn("Function");
        ImGui::TableSetupColumn("Rev");
        ImGui::TableSetupColumn("PWM", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("Value");
        ImGui::TableSetupColumn("Test");
        ImGui::TableNextRow();
        // The names given at column setup are not displayed by themselves, so the titles are
        // written as an ordinary first row. They have to follow the same column order.
        for (const char* header : {"#", "Function", "Rev", "PWM (800–2200 µs)", "Value", ""}) {
            ImGui::TableNextColumn();
            toolkit::text(header);
        }
        // The 16 channels get a row each whether or not the vehicle reported them; missing values
        // appear as dashes.
        for (int n = 1; n <= channel_count; ++n)
            output_row(state, read_output(fc, n), params_present, writes, out);
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    for (Write& w : writes)
        out.push_back(Send{protocol::Command::SetParam{std::move(w.name), w.value, w.param_type}});
}

void test_row(ServoTabState& state, Outcomes& out) {
    toolkit::text("Servo Test:");
    ImGui::SameLine();
    toolkit::text("Ch");
    ImGui::SameLine();
    widgets::Dropdown<std::uint8_t> channel("servo_ch", state.test_channel);
    for (int n = 1; n <= channel_count; ++n)
        channel.item(static_cast<std::uint8_t>(n), fmt::format("{}", n));
    // The pick is stored before the send below, so a send in the same frame goes to the new
    // channel.
    if (const auto picked = channel.width(channel_combo_width).show().picked)
        state.test_channel = *picked;
    ImGui::SameLine();
    toolkit::text("PWM");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(test_field_width);
    ImGui::InputText("##servo_test_pwm", &state.test_pwm);
    // Has to come right after the input field, since it asks about the last item. Leaving the
    // field by a click elsewhere also deactivates it; the Enter check keeps that from sending.
    const bool entered = ImGui::IsItemDeactivated() && toolkit::enter_pressed();
    // Parsed after the field was drawn, so text typed in this frame counts for the button and for
    // Enter.
    const auto pwm = parse_test_pwm(state.test_pwm);
    if (shows_range_hint(state.test_pwm)) {
        ImGui::SameLine();
        toolkit::coloured_text("800–2200", toolkit::amber);
    }
    ImGui::SameLine();
    const bool send =
        widgets::ActionButton{.label = "SEND", .enabled = pwm.has_value()}.show().clicked;
    // Enter does not pass through the disabled button, so the value is checked again before it is
    // read. Button and Enter together still give one command.
    if (pwm && (send || entered))
        out.push_back(Send{protocol::Command::SetServo{state.test_channel, *pwm}});
}

void trim_confirmation(ServoTabState& state, const std::vector<TrimResetEntry>& entries,
                       Outcomes& out) {
    const ImVec2 centre(ImGui::GetIO().DisplaySize.x / 2, ImGui::GetIO().DisplaySize.y / 2);
    // The pivot of 0.5 puts the window's middle, not its corner, at the centre. Setting it in each
    // frame keeps the dialog centred as its size follows the list.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings;
    // The null pointer leaves out the close button, so the operator answers with Reset or Cancel.
    // End has to be called even when Begin returns false, unlike EndTable, which belongs inside
    // the if.
    if (ImGui::Begin("Reset All Trims", nullptr, flags)) {
        toolkit::text(fmt::format("Reset {} servo trim(s) to 1500?", entries.size()));
        toolkit::space(4);
        if (ImGui::BeginTable("servo_trim_reset", 4,
                              ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
            // The entries are worked out again in each frame, so a trim that reaches 1500 while
            // the dialog is open drops out of the list and of the reset.
            for (const TrimResetEntry& e : entries) {
                ImGui::TableNextRow();
                ImGui::TableNextColumn();
                toolkit::mono_text(fmt::format("SERVO{}_TRIM", e.channel));
                ImGui::TableNextColumn();
                toolkit::text(e.function_name.empty() ? "?" : e.function_name);
                ImGui::TableNextColumn();
                toolkit::weak_text(fmt::format("{}", e.trim));
                ImGui::TableNextColumn();
                toolkit::text("→ 1500");
            }
            ImGui::EndTable();
        }
        toolkit::space(4);
        toolkit::coloured_text("Control surfaces will move to their new neutral. Re-trim before "
                               "flight.",
                               toolkit::amber);
        toolkit::space(4);
        if (widgets::ActionButton{.label = "Reset", .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked) {
            // Sends one write for each entry listed above, then clears the flag so that the dialog
            // is gone in the next frame and the reset is not repeated.
            for (protocol::Command& c : trim_reset_commands(entries))
                out.push_back(Send{std::move(c)});
            state.confirm_trim_reset = false;
        }
        ImGui::SameLine();
        if (widgets::ActionButton{.label = "Cancel"}.show().clicked)
            state.confirm_trim_reset = false;
    }
    ImGui::End();
}

void trim_reset(ServoTabState& state, const protocol::FcState& fc, Outcomes& out) {
    // One list per frame feeds both the button and the dialog, so the count on the button matches
    // the rows and the writes.
    const auto entries = trim_reset_entries(fc.params);
    const TrimButton button = trim_button(entries.size(), !fc.params->empty());
    const std::string label = button.label + "##trim_reset";
    // The click sends nothing; it just raises the flag, and the writes wait for Reset in the
    // dialog.
    if (widgets::ActionButton{.label = label,
                              .tooltip = button.tooltip,
                              .enabled = button.enabled,
                              .kind = widgets::ButtonKind::Amber}
            .show()
            .clicked)
        state.confirm_trim_reset = true;
    // A disabled button says why.
    if (!button.enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip(button.tooltip);
    // Tested after the button, so the dialog opens in the same frame as the click.
    if (state.confirm_trim_reset) trim_confirmation(state, entries, out);
}

} // namespace

Outcomes draw(ServoTabState& state, const protocol::FcState& fc, theme::Theme theme,
              bool has_backend) {
    Outcomes out;
    // Returns before BeginChild, so there is no child window to close on this path, and the tab's
    // state stays as it was.
    if (const auto gate = gate_text(has_backend, fc.protocol)) {
        toolkit::centred_label(*gate);
        return out;
    }
    ImGui::BeginChild("servos_scroll", ImVec2(0, 0), false);
    theme::panel_header(theme::palette(theme), "Servo Outputs");
    toolkit::weak_text("SERVO_OUTPUT_RAW — live PWM from flight controller");
    toolkit::space(4);
    output_table(state, fc, out);
    toolkit::space(12);
    toolkit::spaced_separator();
    toolkit::space(4);
    test_row(state, out);
    toolkit::space(4);
    {
        // The scope limits the small font to the note; the trim button below uses the normal one
        // again.
        theme::ScopedFont font(theme::Family::Proportional, caption_size);
        toolkit::weak_text(note_text(!fc.params->empty()));
    }
    toolkit::space(8);
    trim_reset(state, fc, out);
    ImGui::EndChild();
    return out;
}

} // namespace views::servos
