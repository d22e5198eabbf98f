// Drawing of the Compass section (decisions in compass_model.cpp).
#include "views/calibration/compass.hpp"

#include "ui/widgets/dropdown.hpp"
#include "views/calibration/draw.hpp"
#include "views/toolkit.hpp"

#include <cfloat>
#include <fmt/format.h>
#include <imgui.h>

namespace views::calibration {
namespace {

using draw_detail::button;
using widgets::ButtonKind;

// Widths in ImGui pixels; only the width is fixed, since the progress bar passes 0 for its height
// and so takes ImGui's default.
constexpr float priority_combo_width = 240;
constexpr float progress_width = 220;
constexpr float yaw_field_width = 90;

// Draws one compass as a single ImGui group, because the frame is added afterwards around the
// group's finished rectangle. The compass number is pushed as the ID, which keeps the items of
// several compasses apart.
void compass_group(const theme::Palette& palette, const CompassGroup& g) {
    ImGui::PushID(g.compass);
    ImGui::BeginGroup();
    toolkit::text(fmt::format("COMPASS {}", g.compass));
    if (g.dev_id) {
        ImGui::SameLine();
        toolkit::weak_text(dev_id_text(*g.dev_id));
    }
    toolkit::text("Offsets:");
    {
        // The fixed-width font makes the 8-character fields of `offset_text` line up from one
        // compass to the next. The braces end the font's scope before the magnitude is drawn.
        theme::ScopedFont mono(theme::Family::Monospace, theme::body_size);
        for (const auto& offset : g.offsets) {
            ImGui::SameLine();
            toolkit::text(offset_text(offset));
        }
    }
    // Empty unless all three offsets are present, so a partly loaded compass shows its offsets
    // without a magnitude.
    if (const auto magnitude = offset_magnitude(g)) {
        ImGui::SameLine();
        toolkit::coloured_text(fmt::format("|ofs|={:.0f}", *magnitude),
                               toolkit::colour_of(magnitude_severity(*magnitude)));
    }
    ImGui::EndGroup();
    // The frame around the group.
    const ImVec2 pad = ImGui::GetStyle().FramePadding;
    // After `EndGroup` the last item is the whole group, so these calls return its bounds. They
    // must come before another item is submitted, or the frame would surround that item instead.
    const ImVec2 min(ImGui::GetItemRectMin().x - pad.x, ImGui::GetItemRectMin().y - pad.y);
    const ImVec2 max(ImGui::GetItemRectMax().x + pad.x, ImGui::GetItemRectMax().y + pad.y);
    ImGui::GetWindowDrawList()->AddRect(min, max, theme::to_u32(palette.border), 3);
    ImGui::PopID();
    toolkit::space(6);
}

// Draws nothing, not even the spacing, when there are no rows. The early return cannot hide the
// rotate hint below, because `progress_rows` gives a row for every compass while a calibration is
// active.
void progress(const protocol::FcState& fc) {
    const std::vector<ProgressRow> rows = progress_rows(fc);
    if (rows.empty()) return;
    toolkit::space(6);
    for (const ProgressRow& row : rows) {
        toolkit::text(fmt::format("Compass {}:", row.compass));
        ImGui::SameLine();
        const std::string pct = fmt::format("{}%", row.pct);
        // ImGui expects a fraction here: 45 percent fills 0.45 of the bar and is labelled "45%".
        ImGui::ProgressBar(static_cast<float>(row.pct) / 100.0f, ImVec2(progress_width, 0),
                           pct.c_str());
        // Present only while the calibration runs; the finished rows show just their percentage.
        if (row.directions) {
            ImGui::SameLine();
            toolkit::weak_text(fmt::format("  coverage: {}/80 directions", *row.directions));
        }
    }
    if (fc.mag_cal_active)
        toolkit::coloured_text("Rotate vehicle slowly in all directions...", toolkit::amber);
}

void fixed_yaw(CalibrationUi& cal, const protocol::FcState& fc, timebase::SteadyTime now,
               std::vector<Action>& actions) {
    toolkit::space(6);
    // With the header closed the field is neither drawn nor clamped, which is one reason why the
    // action clamps the heading again when it is applied.
    if (!ImGui::CollapsingHeader("Fixed-yaw cal (large vehicles)")) return;
    ImGui::SetNextItemWidth(yaw_field_width);
    ImGui::DragFloat("##fixed_yaw", &cal.fixed_yaw_deg, 1.0f, 0.0f, 359.9f, "%.1f °",
                     ImGuiSliderFlags_AlwaysClamp);
    // The slider flag limits what the user enters. This also corrects a stored value that was out
    // of range, or NaN, before any edit.
    cal.fixed_yaw_deg = clamp_yaw(cal.fixed_yaw_deg);
    ImGui::SameLine();
    // Disabled, the button's hover text says why (`fixed_yaw_blocked`).
    button(cal, fc, now, actions, act::FixedYaw{}, "Apply##fixed_yaw", ButtonKind::Green,
           fixed_yaw_tooltip);
    toolkit::weak_text("Requires GPS 3D fix; yaw is true heading.");
}

// Draws one dropdown for each priority slot the vehicle has. A pick only appends an action; the
// row goes on showing the parameter table's value until that changes.
void priority(const CalibrationUi& cal, const protocol::FcState& fc, timebase::SteadyTime now,
              std::vector<Action>& actions) {
    const auto rows = priority_rows(fc.params);
    if (!rows) return;
    toolkit::space(6);
    if (!ImGui::CollapsingHeader("Priority")) return;
    const std::vector<std::uint32_t> ids = detected_ids(fc.params);
    for (const PriorityRow& row : *rows) {
        ImGui::AlignTextToFramePadding();
        toolkit::text(fmt::format("Priority {}:", row.slot));
        ImGui::SameLine();
        // The slot is part of the widget's ID, so the dropdowns stay distinct although they share
        // a name.
        widgets::Dropdown<std::uint32_t> combo({"compass_prio", row.slot}, row.current);
        // Id 0 stands for an empty slot, matching `device_label(0)`.
        combo.item(0, "None");
        for (const std::uint32_t id : ids)
            combo.item(id, device_label(id));
        // The closed dropdown takes its text from the current id and not from the list, so an id
        // that is set but not among the detected ones is still shown.
        const auto picked =
            combo.selected_text(device_label(row.current)).width(priority_combo_width).show();
        if (picked.picked) {
            const act::SetPriority action{row.slot, *picked.picked};
            // The same check that `step` makes, so a refused pick never enters the list.
            if (allowed(cal, fc, action, now)) actions.push_back(action);
        }
    }
    toolkit::weak_text("Reboot the autopilot to apply priority changes.");
}

} // namespace

void draw_compass(CalibrationUi& cal, const protocol::FcState& fc, timebase::SteadyTime now,
                  const theme::Palette& palette, std::vector<Action>& actions) {
    theme::panel_header(palette, "Compass / magnetometer");
    toolkit::space(6);
    // Built anew from the parameter table on each call, so a changed or newly loaded parameter
    // shows without any cached state.
    const std::vector<CompassGroup> groups = compass_groups(fc.params);
    for (const CompassGroup& g : groups)
        compass_group(palette, g);
    if (groups.empty()) toolkit::weak_text(no_compass_text(fc));

    toolkit::space(10);
    button(cal, fc, now, actions, act::StartMag{}, "Calibrate", ButtonKind::Green,
           "Start onboard compass calibration — rotate vehicle in all axes");
    ImGui::SameLine();
    button(cal, fc, now, actions, act::AcceptMag{}, "Accept", ButtonKind::Green,
           "Accept compass calibration results and save offsets");
    ImGui::SameLine();
    // ImGui hides what follows "##" but uses it for the ID, so this button does not clash with
    // another "Cancel" in the same window.
    button(cal, fc, now, actions, act::CancelMag{}, "Cancel##mag", ButtonKind::Red,
           "Cancel compass calibration");
    // Shown only during a calibration, the same condition under which `Refusal` lets the action
    // through.
    if (fc.mag_cal_active) {
        ImGui::SameLine();
        button(cal, fc, now, actions, act::RestartMag{}, "Restart##mag", ButtonKind::Amber,
               "Cancel and start a fresh compass calibration");
    }
    progress(fc);
    fixed_yaw(cal, fc, now, actions);
    priority(cal, fc, now, actions);
}

} // namespace views::calibration
