// The add-marker dialog window: coordinate rows, the text rows of its kind, "Add" and "Cancel".
#include "ui/map/markers.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace map {
namespace {

constexpr float field_width = 60.0f;
constexpr float rows_gap = 4.0f;

// The first text field takes the keyboard focus while nothing else holds it.
void focus_first_field(bool first) {
    // Without the active-item test, focus would jump back to this field on every frame while the
    // user types in another. The focus call applies to the next widget, so this must run right
    // before the InputText.
    if (first && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
}

// One caption and its narrow field; true when Enter was pressed in it.
bool caption_row(const char* caption, const char* id, std::string& text, bool first) {
    ImGui::TextUnformatted(caption);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(field_width);
    focus_first_field(first);
    return ImGui::InputText(id, &text, ImGuiInputTextFlags_EnterReturnsTrue);
}

} // namespace

DialogOutcome ops_edit_window(OpsEdit& edit, std::optional<OpsAdd>& added) {
    const ImGuiIO& io = ImGui::GetIO();
    // Centred on every frame through the 0.5 pivot, so the window stays in the middle when
    // auto-resize changes its size.
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    const std::string title = std::string(dialog_title(edit)) + "##ops_edit";
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings;
    DialogOutcome outcome = DialogOutcome::Open;
    if (!ImGui::Begin(title.c_str(), nullptr, flags)) {
        // ImGui needs End even when Begin returns false.
        ImGui::End();
        return outcome;
    }
    bool enter = false;
    std::visit(
        [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            e.coords.ui();
            if constexpr (std::is_same_v<T, LabelEdit>) {
                focus_first_field(true);
                // The |= form still evaluates its right side when enter is already true, so the
                // rows after an Enter are drawn in that frame too.
                enter |=
                    ImGui::InputText("##ops_label", &e.text, ImGuiInputTextFlags_EnterReturnsTrue);
            } else if constexpr (std::is_same_v<T, ArrowEdit>) {
                enter |= caption_row("Bearing° (0 = north):", "##ops_bearing", e.bearing, true);
                enter |=
                    caption_row("Distance km (optional):", "##ops_distance", e.distance_km, false);
            } else {
                enter |= caption_row("Bearing° (0 = north):", "##ops_bearing", e.bearing, true);
                enter |= caption_row("FOV° (sector width):", "##ops_fov", e.fov, false);
                enter |= caption_row("Range km:", "##ops_range", e.range_km, false);
            }
        },
        edit);
    ImGui::Dummy(ImVec2(0.0f, rows_gap));

    // Evaluated after the rows are drawn, so it checks the text as edited in this frame, including
    // the edit that Enter confirms.
    std::optional<OpsAdd> request = ops_add_request(edit);
    const bool can_add = request.has_value();
    if (!can_add) ImGui::BeginDisabled();
    const bool add_clicked = ImGui::Button("Add");
    if (!can_add) ImGui::EndDisabled();
    ImGui::SameLine();
    const bool cancel_clicked = ImGui::Button("Cancel");
    const bool escape = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
    ImGui::End();

    // Enter does not pass through the disabled button, so can_add is needed here as well. Since
    // this comes before the cancel check, a valid "Add" wins over Escape in the same frame.
    if (can_add && (add_clicked || enter)) {
        added = std::move(request);
        return DialogOutcome::Added;
    }
    if (cancel_clicked || escape) return DialogOutcome::Cancelled;
    return outcome;
}

} // namespace map
