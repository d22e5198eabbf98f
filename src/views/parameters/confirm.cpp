// The Confirm Write dialog: the staged changes that can be written, ticks, and the writes.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "util/text_format.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/parameters.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace views::parameters {
namespace {

using param_kit::Tone;
using param_kit::tone_text;
using toolkit::small_button;
using toolkit::strong_text;

constexpr float list_max_height = 300;
constexpr float gap = 4;
constexpr std::string_view uncheck_cal_tooltip =
    "Deselect per-vehicle params: accel/gyro/compass calibration, AHRS trim, baro ground pressure, "
    "RCn/SERVOn MIN/MAX/TRIM";

// Returns a pointer into the definitions map, or null when the name has no definition, so it stays
// valid just as long as that entry does.
const param_meta::ParamMeta* find_meta(const param_meta::ParamDefs& defs, const std::string& name) {
    const auto it = defs.find(name);
    return it == defs.end() ? nullptr : &it->second;
}

} // namespace

// Staged edits fall into three cases: a name the vehicle lacks is counted in not_on_vehicle, a
// read-only one is dropped without being counted, and the rest become rows. With five edits, one
// missing, one read-only and one unticked, the title reads 2 of 3.
ConfirmModel confirm_model(const ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
                           const param_meta::ParamDefs& definitions) {
    ConfirmModel model;
    for (const auto& [name, staged] : ui.edits) {
        const auto on_vehicle = vehicle_params.find(name);
        if (on_vehicle == vehicle_params.end()) {
            ++model.not_on_vehicle;
            continue;
        }
        if (is_param_readonly(name, definitions)) continue;
        const auto* meta = find_meta(definitions, name);
        // What will be sent: an integer parameter's staged value rounded to its type.
        ConfirmRow row{name, on_vehicle->second.value,
                       param_value_for_type(staged, on_vehicle->second.param_type),
                       meta && meta->reboot_required, !ui.write_unchecked.contains(name)};
        // write_unchecked stores the exceptions, so a newly staged name starts ticked. Reboot is
        // counted inside the ticked branch, so the reboot line covers just the rows that will be
        // sent.
        if (row.ticked) {
            ++model.ticked;
            if (row.reboot) ++model.reboot;
        }
        model.rows.push_back(std::move(row));
    }
    // Name order fixes both the order on screen and the order in which confirm_write queues its
    // sends.
    std::sort(model.rows.begin(), model.rows.end(),
              [](const ConfirmRow& a, const ConfirmRow& b) { return a.name < b.name; });
    return model;
}

std::string confirm_title_text(const ConfirmModel& model) {
    return fmt::format("Write {} of {} parameter(s) to the flight controller?", model.ticked,
                       model.rows.size());
}

// Empty when nothing is missing, which lets the dialog leave the line out instead of showing a
// zero.
std::optional<std::string> confirm_skipped_text(const ConfirmModel& model) {
    if (model.not_on_vehicle == 0) return std::nullopt;
    return fmt::format("{} parameter(s) not on FC will be skipped", model.not_on_vehicle);
}

std::optional<std::string> confirm_reboot_text(const ConfirmModel& model) {
    if (model.reboot == 0) return std::nullopt;
    return fmt::format("{} parameter(s) take effect only after reboot", model.reboot);
}

// Rebuilds the model from the current state rather than taking the one drawn, then queues one
// SetParam per ticked row. Unticked edits stay staged, as do those the model leaves out. With
// nothing ticked the result is empty, yet the dialog still closes.
Outcomes confirm_write(ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
                       const param_meta::ParamDefs& definitions) {
    Outcomes out;
    // The rows are exactly the writable staged names the vehicle holds, in name order.
    for (const ConfirmRow& row : confirm_model(ui, vehicle_params, definitions).rows) {
        if (!row.ticked) continue;
        // at() cannot throw here, since confirm_model makes rows just for names found in this same
        // table. The type comes from the vehicle's entry, matching the one used to round
        // row.staged.
        const auto& param = vehicle_params.at(row.name);
        out.push_back(
            views::Send{protocol::Command::SetParam{row.name, row.staged, param.param_type}});
        ui.edits[row.name] = row.staged; // the row shows what was sent
        record_write(ui, row.name, row.staged);
        if (row.reboot) ui.reboot_needed.insert(row.name);
    }
    // Doubles as the cleanup after a write: it closes the dialog and forgets the unticked names,
    // so the next opening starts with the rows ticked.
    cancel_confirm(ui);
    return out;
}

// Leaves ui.edits alone, so cancelling loses the tick choices but no staged change.
void cancel_confirm(ParametersUiState& ui) {
    ui.confirm_write_open = false;
    ui.write_unchecked.clear();
}

void uncheck_all(ParametersUiState& ui, const ConfirmModel& model) {
    for (const auto& row : model.rows)
        ui.write_unchecked.insert(row.name);
}

// Adds exceptions and removes none: rows unticked earlier stay unticked, and rows outside the
// calibration set keep their tick.
void uncheck_calibration(ParametersUiState& ui, const ConfirmModel& model) {
    for (const auto& row : model.rows)
        if (is_vehicle_calibration(row.name)) ui.write_unchecked.insert(row.name);
}

Outcomes confirm_write_dialog(ParametersUiState& state, const protocol::ParamTable& vehicle_params,
                              const param_meta::ParamDefs& definitions) {
    if (!state.confirm_write_open) return {};
    // One model serves the whole frame. A click below changes write_unchecked, and the title,
    // ticks and counts follow on the next frame.
    const ConfirmModel model = confirm_model(state, vehicle_params, definitions);

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    bool write = false;
    bool cancel = false;
    if (ImGui::Begin("Confirm Write", nullptr,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(confirm_title_text(model).c_str());
        if (const auto skipped = confirm_skipped_text(model)) tone_text(Tone::Amber, *skipped);
        ImGui::Dummy(ImVec2(0, gap));

        if (small_button("Check all")) state.write_unchecked.clear();
        ImGui::SameLine();
        if (small_button("Uncheck all")) uncheck_all(state, model);
        ImGui::SameLine();
        if (small_button("Uncheck cal & trims")) uncheck_calibration(state, model);
        if (ImGui::IsItemHovered()) hint::show_tooltip(uncheck_cal_tooltip);

        const float line = ImGui::GetFrameHeightWithSpacing();
        // Half a line of slack is added before the cap. With a 23 pixel line, 5 rows give 126.5,
        // while 13 rows give 310.5 and are held to 300, where the list scrolls. With no rows the
        // 11.5 is raised to one full line in the BeginChild call.
        const float height =
            std::min(list_max_height, line * static_cast<float>(model.rows.size()) + line * 0.5f);
        if (ImGui::BeginChild("##confirm_rows", ImVec2(0, std::max(height, line)), false)) {
            if (ImGui::BeginTable("##confirm_grid", 6,
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
                for (const ConfirmRow& row : model.rows) {
                    // The id scope keeps the ##tick boxes of different rows apart, since they
                    // share one label.
                    ImGui::PushID(row.name.c_str());
                    ImGui::TableNextRow();
                    ImGui::TableNextColumn();
                    bool ticked = row.ticked;
                    if (ImGui::Checkbox("##tick", &ticked)) {
                        if (ticked)
                            state.write_unchecked.erase(row.name);
                        else
                            state.write_unchecked.insert(row.name);
                    }
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted(row.name.c_str());
                    ImGui::TableNextColumn();
                    ImGui::TextDisabled("%s", text::shortest_f32(row.current).c_str());
                    ImGui::TableNextColumn();
                    ImGui::TextUnformatted("→");
                    ImGui::TableNextColumn();
                    strong_text(text::shortest_f32(row.staged));
                    ImGui::TableNextColumn();
                    if (row.reboot) tone_text(Tone::Amber, "reboot req");
                    ImGui::PopID();
                }
                ImGui::EndTable();
            }
        }
        // EndChild is required whatever BeginChild returned, whereas EndTable belongs just to a
        // BeginTable that returned true.
        ImGui::EndChild();

        if (const auto reboot = confirm_reboot_text(model)) tone_text(Tone::Amber, *reboot);
        ImGui::Dummy(ImVec2(0, gap));
        write = widgets::ActionButton{.label = "Write",
                                      .enabled = model.ticked > 0,
                                      .kind = widgets::ButtonKind::Amber}
                    .show()
                    .clicked;
        ImGui::SameLine();
        cancel = widgets::ActionButton{.label = "Cancel"}.show().clicked;
    }
    ImGui::End();

    if (write) return confirm_write(state, vehicle_params, definitions);
    if (cancel) cancel_confirm(state);
    return {};
}

} // namespace views::parameters
