/*
 * Draws the tab anew each frame and collects what the operator asked for as a list of outcomes,
 * which the caller applies afterwards. The gates come first; past them the parameters are read
 * once, and the status row, grid, number fields and option popup all work from that one snapshot.
 * Nothing is changed on the vehicle from here, so a new setting shows in the status row and grid
 * only once the parameter table holds it. Between frames only the text of the two number fields is
 * kept, and a grid click rewrites the frequency one.
 */
#include "views/vtx/vtx.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace views::vtx {
namespace {

namespace table = ::vtx;

constexpr float grid_title_size = 15;
constexpr float hint_size = 11;
constexpr float cell_width = 48;
constexpr float cell_height = 22;
constexpr float grid_spacing = 2;
constexpr float field_width = 50;
constexpr theme::Rgba current_fill = {60, 180, 60, 77}; // green at 30 % opacity

void append(Outcomes& out, Outcomes more) {
    for (auto& o : more)
        out.push_back(std::move(o));
}

void status_row(const Values& v) {
    ImGui::AlignTextToFramePadding();
    toolkit::strong_text("Status:");
    ImGui::SameLine();
    const StatusWord word = status_word(v.enable);
    if (word.colour)
        toolkit::coloured_text(word.text, *word.colour);
    else
        toolkit::weak_text(word.text);
    // Band, channel, frequency and power are left out unless the transmitter is enabled, even when
    // the parameters hold values for them.
    if (v.enable != 1) return;
    for (const std::string& detail : status_details(v)) {
        ImGui::SameLine();
        toolkit::text(detail);
    }
}

void grid(const protocol::ParamTable& params, const Values& v, bool enabled, State& state,
          Outcomes& out) {
    // Empty when the stored band or channel is outside the table; no cell is marked then.
    const auto current = current_cell(v);
    // Each cell is padded by half the spacing, so two neighbours end up the full 2 points apart.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(grid_spacing / 2, grid_spacing / 2));
    // When BeginTable returns false, EndTable must not be called, but the padding pushed above
    // still has to be popped.
    if (!ImGui::BeginTable("vtx_grid", 9, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::PopStyleVar();
        return;
    }
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    toolkit::strong_text("Band");
    for (int c = 1; c <= 8; ++c) {
        ImGui::TableNextColumn();
        toolkit::strong_text(fmt::format("CH {}", c));
    }
    theme::ScopedFont mono(theme::Family::Monospace, theme::body_size);
    for (std::uint8_t b = 0; b < table::bands.size(); ++b) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        toolkit::strong_text(table::bands[b].name);
        for (std::uint8_t c = 0; c < 8; ++c) {
            ImGui::TableNextColumn();
            const std::uint16_t mhz = table::bands[b].mhz[c];
            const bool is_current = current && current->first == b && current->second == c;
            // A button's identity comes from its label, and the same frequency may stand in two
            // cells. The number is unique per cell: band 1, channel index 2 gives 10.
            ImGui::PushID(b * 8 + c);
            ImGui::BeginDisabled(!enabled);
            // Two pushes, undone by the two pops after the button; `is_current` stays fixed in
            // between, so they balance.
            if (is_current) {
                ImGui::PushStyleColor(ImGuiCol_Button, theme::to_vec4(current_fill));
                ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
            }
            const bool clicked =
                ImGui::Button(fmt::format("{}", mhz).c_str(), ImVec2(cell_width, cell_height));
            if (is_current) {
                ImGui::PopStyleVar();
                ImGui::PopStyleColor();
                // A disabled item does not normally count as hovered; the flag keeps the tooltip
                // working while editing is locked.
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    hint::show_tooltip("Current setting");
            }
            ImGui::EndDisabled();
            ImGui::PopID();
            if (clicked) {
                Outcomes writes = grid_click(params, b, c);
                // The list is never empty: it starts with a write, or holds only the warning when
                // a parameter is missing.
                const bool sent = std::holds_alternative<Send>(writes.front());
                // The field takes the vehicle's value only when it is empty, so without this it
                // would go on showing the previous frequency after the click.
                if (sent) state.freq_input = fmt::format("{}", mhz);
                append(out, std::move(writes));
            }
        }
    }
    ImGui::EndTable();
    ImGui::PopStyleVar();
}

// A number field that follows the vehicle's value until the operator types: empty and unfocused
// it takes `vehicle` (when above 0); focusing it clears it. Returns the value to apply this frame.
template <class Parse>
std::optional<std::uint16_t> number_row(const char* label, const char* unit, const char* id,
                                        std::string& input, std::int32_t vehicle, bool enabled,
                                        std::string_view hint, Parse parse) {
    ImGui::AlignTextToFramePadding();
    toolkit::strong_text(label);
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    ImGui::SetNextItemWidth(field_width);
    bool left_with_enter = false;
    {
        // The font ends with this block, before the unit and the button are drawn. The item
        // queries below still refer to the input field.
        theme::ScopedFont mono(theme::Family::Monospace, theme::body_size);
        ImGui::InputText(id, &input);
    }
    if (ImGui::IsItemActivated()) { // focusing the field clears it for typing
        input.clear();
        // While the field is active ImGui edits its own copy of the text, which would bring the
        // old number back if only `input` were cleared. The state is null when it does not belong
        // to this field.
        if (ImGuiInputTextState* typed = ImGui::GetInputTextState(ImGui::GetItemID()))
            typed->ClearText();
    }
    // Runs after the clearing above and skips an active field, so a field just clicked stays empty
    // for typing. With 5800 on the vehicle, clicking in and leaving without typing brings "5800"
    // back, while typed text stays, valid or not.
    if (!ImGui::IsItemActive() && input.empty() && vehicle > 0) input = fmt::format("{}", vehicle);
    // Leaving the field applies the number only when Enter was pressed; a click elsewhere just
    // keeps the text.
    left_with_enter = ImGui::IsItemDeactivated() && toolkit::enter_pressed();
    ImGui::EndDisabled();
    ImGui::SameLine();
    toolkit::text(unit);
    // Parsed after the refill, so the check also covers the vehicle's own value: a stored power of
    // 1200 shows the amber hint and disables SET, as the limit is 1000.
    const std::optional<std::uint16_t> value = parse(input);
    if (!input.empty() && !value) {
        ImGui::SameLine();
        theme::ScopedFont small(theme::Family::Proportional, hint_size);
        toolkit::coloured_text(hint, toolkit::amber);
    }
    ImGui::SameLine();
    ImGui::PushID(id); // both rows have a "SET" button
    const bool set = widgets::ActionButton{.label = "SET", .enabled = enabled && value.has_value()}
                         .show()
                         .clicked;
    ImGui::PopID();
    if (value && enabled && (set || left_with_enter)) return value;
    return std::nullopt;
}

void options_row(const protocol::ParamTable& params, const param_meta::ParamDefs& defs,
                 const Values& v, bool enabled, Outcomes& out) {
    // The same list names the bits in the summary, the popup and the console line, so the three
    // agree.
    const DefinedBits bits = option_bits(defs);
    ImGui::AlignTextToFramePadding();
    toolkit::strong_text("Options:");
    ImGui::SameLine();
    ImGui::BeginDisabled(!enabled);
    const std::string summary = table::format_bitmask_summary(v.options, bits);
    const auto changed = toolkit::bitmask_popup({.id = "vtx_options_popup",
                                                 .summary = summary,
                                                 .caption = "VTX_OPTIONS",
                                                 .bits = bits,
                                                 .current = v.options,
                                                 .numbered = false,
                                                 .wrap_width = std::nullopt});
    ImGui::EndDisabled();
    // The new mask is not kept here; the next frame starts again from the vehicle's value.
    if (changed) append(out, apply_options(params, *changed, bits));
}

} // namespace

Outcomes draw(State& state, const protocol::FcState& fc, const param_meta::ParamDefs& defs,
              theme::Theme theme, bool has_backend) {
    Outcomes out;
    if (const auto gate = gate_text(has_backend, fc.protocol)) {
        toolkit::centred_label(*gate);
        return out;
    }
    // The gate is handed `out`, so what it adds there reaches the caller through this return.
    if (toolkit::params_gate_shown(fc, out)) return out;
    const protocol::ParamTable& params = fc.params;
    // Checked only after the parameter gate, so that parameters not yet held are not mistaken for
    // firmware without VTX support.
    if (!reports_vtx(params)) {
        toolkit::space(40);
        toolkit::text(no_vtx_text);
        return out;
    }
    const Values v = read_values(params);
    const bool enabled = edit_enabled(params, v);

    // EndChild must be called whatever BeginChild returns. The early returns all lie above this
    // line, which keeps the pair balanced.
    ImGui::BeginChild("vtx_scroll", ImVec2(0, 0), false);
    theme::panel_header(theme::palette(theme), "Video Transmitter");
    toolkit::weak_text("VTX_* parameters — SmartAudio / Tramp / CRSF");
    toolkit::space(4);
    status_row(v);
    toolkit::space(8);
    {
        theme::ScopedFont title(theme::Family::Proportional, grid_title_size);
        toolkit::strong_text("5.8 GHz Band / Channel Grid");
    }
    toolkit::space(4);
    grid(params, v, enabled, state, out);
    toolkit::space(8);
    if (const auto mhz = number_row("Freq:", "MHz", "##vtx_freq", state.freq_input, v.freq, enabled,
                                    freq_hint, parse_freq)) {
        // Rewrites the text in plain form: a typed "+5800" becomes "5800".
        state.freq_input = fmt::format("{}", *mhz);
        append(out, apply_freq(params, *mhz));
    }
    toolkit::space(4);
    if (const auto mw = number_row("Power:", "mW", "##vtx_power", state.power_input, v.power,
                                   enabled, power_hint, parse_power)) {
        Outcomes writes = apply_power(params, *mw);
        // Unlike the frequency, which always yields at least a console line, a power without its
        // parameter yields nothing, and the text stays as typed.
        if (!writes.empty()) state.power_input = fmt::format("{}", *mw);
        append(out, std::move(writes));
    }
    toolkit::space(4);
    options_row(params, defs, v, enabled, out);
    ImGui::EndChild();
    return out;
}

} // namespace views::vtx
