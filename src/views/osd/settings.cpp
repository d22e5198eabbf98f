// The OSD tab's settings sections: the global OSD parameters as rows of a form that stage what
// the operator enters.
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "util/saturate.hpp"
#include "views/osd/osd.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace views::osd {
namespace {

// Draws the settings as immediate-mode tables and tick boxes that are rebuilt each frame. Every
// row asks effective() for its value, which prefers a staged number to the vehicle's, and a
// changed widget hands the new number to stage(), so the next frame shows it. settings_panels()
// bundles the inputs into a RowContext and passes it to grid(), which picks a drop-down or a
// number field for each row. Nothing is sent to the vehicle from here; edits stay in
// OsdUiState::staged.
constexpr float combo_width = 170;
constexpr float grid_spacing_x = 8, grid_spacing_y = 4;
constexpr float numeric_speed = 0.1f;

// Holds references, so it must not outlive the settings_panels() call that builds it. The row
// functions take it as const and can still stage values, because the const does not reach through
// the reference to state.
struct RowContext {
    OsdUiState& state;
    const protocol::ParamTable& params;
    const param_meta::ParamDefs& definitions;
    theme::Rgba accent;
};

// The row's label: accent while staged; hover "{name}\n{documentation}".
void label_cell(const RowContext& c, const std::string& name, const std::string& label) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    toolkit::coloured_text(
        label, c.state.staged.contains(name) ? std::optional<theme::Rgba>(c.accent) : std::nullopt);
    if (ImGui::IsItemHovered()) {
        // A parameter without a definition still gets a tooltip, with its name and an empty second
        // line.
        const auto it = c.definitions.find(name);
        hint::show_tooltip(
            fmt::format("{}\n{}", name, it != c.definitions.end() ? it->second.documentation : ""));
    }
}

void reboot_cell(const std::string& name) {
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    if (!needs_reboot(name)) {
        toolkit::text("");
        return;
    }
    toolkit::weak_text("reboot");
    if (ImGui::IsItemHovered())
        hint::show_tooltip("Takes effect after the flight controller reboots");
}

void combo_row(const RowContext& c, const SettingRow& row) {
    const auto value = effective(c.state.staged, c.params, row.name);
    // Leaving before TableNextRow() means a parameter without a value takes no row, rather than a
    // blank one.
    if (!value) return;
    ImGui::TableNextRow();
    label_cell(c, row.name, row.label);
    ImGui::TableNextColumn();
    // Options are matched as whole numbers, so a stored 2.7 selects the option with value 2.
    const std::int32_t current = numeric::saturating_cast<std::int32_t>(*value);
    widgets::Dropdown<std::int32_t> dropdown(std::string_view(row.name), current);
    bool known = false;
    for (const Option& o : row.options) {
        dropdown.item(o.value, o.label);
        known = known || o.value == current;
    }
    // A value that matches no option is shown as its bare number: with options 0 and 1 and a value
    // of 7 the closed drop-down reads "7".
    if (!known) dropdown.selected_text(fmt::format("{}", current));
    if (const auto picked = dropdown.width(combo_width).show().picked)
        stage(c.state, c.params, row.name, static_cast<float>(*picked));
    reboot_cell(row.name);
}

// "%g" and the suffix, with the suffix's percent signs escaped for printf.
std::string numeric_format(std::string_view suffix) {
    // A suffix of " %" gives "%g %%", which prints 50 as "50 %". Left single, the percent sign
    // would start a second conversion that has no argument.
    std::string f = "%g";
    for (const char ch : suffix) {
        f += ch;
        if (ch == '%') f += '%';
    }
    return f;
}

void num_row(const RowContext& c, const SettingRow& row) {
    const auto value = effective(c.state.staged, c.params, row.name);
    if (!value) return;
    ImGui::TableNextRow();
    label_cell(c, row.name, row.label);
    ImGui::TableNextColumn();
    // The drag limits depend on the current value as well as on the row's own lo and hi, so they
    // are worked out again each frame.
    const FloatRange range = widened(row.lo, row.hi, *value);
    float v = *value;
    ImGui::SetNextItemWidth(combo_width);
    // Each number field has the label "##value"; the parameter name on the ID stack is what keeps
    // the rows apart.
    ImGui::PushID(row.name.c_str());
    // The widget edits the copy v, and comparing it with the value shown keeps an edit that ends
    // on the same number from being staged.
    if (ImGui::DragFloat("##value", &v, numeric_speed, range.lo, range.hi,
                         numeric_format(row.suffix).c_str()) &&
        v != *value)
        stage(c.state, c.params, row.name, v);
    ImGui::PopID();
    reboot_cell(row.name);
}

void grid(const RowContext& c, const char* id, const std::vector<SettingRow>& rows) {
    // ImGui puts the cell padding on both sides of a cell, so half the spacing is pushed: 4 + 4
    // gives 8 between columns and 2 + 2 gives 4 between rows. The push comes before BeginTable(),
    // which reads the padding, and the pop runs whether or not the table opened.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(grid_spacing_x / 2, grid_spacing_y / 2));
    if (ImGui::BeginTable(id, 3, ImGuiTableFlags_SizingFixedFit)) {
        for (const SettingRow& row : rows) {
            if (row.options.empty())
                num_row(c, row);
            else
                combo_row(c, row);
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

void options_checkboxes(const RowContext& c) {
    const auto value = effective(c.state.staged, c.params, "OSD_OPTIONS");
    if (!value) return;
    // All tick boxes edit one mask, and each change stages the whole of it. With bits at 5, bits 0
    // and 2 are ticked; clearing bit 2 stages 1. Updating bits inside the loop lets a later box
    // build on an earlier change.
    std::uint32_t bits = option_mask(*value);
    for (const OptionBit& b : option_bits()) {
        bool on = ((bits >> b.bit) & 1u) != 0;
        const std::string label(b.label);
        if (ImGui::Checkbox(label.c_str(), &on)) {
            bits = with_bit(bits, b.bit, on);
            stage(c.state, c.params, "OSD_OPTIONS", static_cast<float>(bits));
        }
    }
}

} // namespace

void settings_panels(OsdUiState& state, const protocol::FcState& fc,
                     const param_meta::ParamDefs& definitions, const theme::Palette& palette) {
    const RowContext c{state, fc.params, definitions, palette.accent};
    if (ImGui::CollapsingHeader("Display settings", ImGuiTreeNodeFlags_DefaultOpen)) {
        grid(c, "osd_display", display_rows());
        toolkit::space(4);
        toolkit::text("Options");
        options_checkboxes(c);
    }
    if (ImGui::CollapsingHeader("Screen switching")) {
        // The rows depend on the screen being edited, so changing state.screen swaps the
        // parameters shown here.
        grid(c, "osd_switching", switching_rows(state.screen));
        // The check reads the staged values too, so the warning follows edits before they are
        // written.
        if (const auto warning = overlap_warning(state.staged, fc.params))
            toolkit::coloured_text(*warning, toolkit::amber);
    }
    if (ImGui::CollapsingHeader("Warnings")) grid(c, "osd_warnings", warning_rows());
}

} // namespace views::osd
