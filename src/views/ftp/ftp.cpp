// The FTP tab's frame: gates, top bar (sub-tabs, storage label, Target box), progress row,
// error and status lines, then the shown sub-tab.
#include "views/ftp/ftp.hpp"

#include "ui/widgets/dropdown.hpp"
#include "views/ftp/draw.hpp"

#include <fmt/format.h>

namespace views::ftp {
namespace {

// Draws one frame of the tab and gathers what the operator asked for in the Outcomes that draw
// returns. draw calls begin_frame first and shows just a centred label unless the gate is open.
// Otherwise it bundles state, context, outcomes and palette into a Frame, which the helpers pass
// on to the model functions when something is clicked. They run from top to bottom on the same
// state, so a change made in an upper row is seen by the rows below it in the same frame.
// end_frame comes last on both paths.
constexpr float target_box_width = 220;
constexpr float progress_bar_width = 200;
constexpr float lines_gap = 4;

using Target = std::pair<std::uint8_t, std::uint8_t>;

// Passes an explicit end pointer, because a string_view need not end in a zero byte.
float text_width(std::string_view t) {
    return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
}

// Right end of the top bar: storage label, "Target" and the box (rightmost).
void draw_top_right(Frame& f) {
    // Can also fill in an unset target, so it has to run before the dropdown reads f.s.ftp_target.
    const bool box = show_target_box(f.s, f.ctx.bus_systems, f.ctx.vehicle_sysid);
    const std::string storage = f.s.storage_bytes > 0
                                    ? fmt::format("SD: {} in files", format_size(f.s.storage_bytes))
                                    : std::string();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Right alignment needs the whole width before anything is drawn. With 8 px spacing, a 40 px
    // "Target" and a 100 px storage label it is 220 + 8 + 40 + 100 + 8 = 376.
    float width = 0;
    if (box) width += target_box_width + spacing + text_width("Target");
    if (!storage.empty()) width += text_width(storage) + (box ? spacing : 0);
    // Leaves before SameLine, which would otherwise pull the next item up onto the sub-tab line.
    if (width == 0) return;
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // In a narrow window the block starts right after the sub-tabs and runs past the right edge
    // instead of covering them.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    const float y = ImGui::GetCursorPosY();
    const float text_offset = (ImGui::GetFrameHeight() - ImGui::GetTextLineHeight()) * 0.5f;
    if (!storage.empty()) {
        ImGui::SetCursorPosY(y + text_offset);
        weak_text(storage);
        if (box) ImGui::SameLine();
    }
    if (!box) return;
    ImGui::SetCursorPosY(y + text_offset);
    weak_text("Target");
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    // The target stays fixed while the tab or the link's FTP client is busy. EndDisabled must be
    // reached on every path from here.
    ImGui::BeginDisabled(f.s.busy || f.ctx.ftp_busy);
    widgets::Dropdown<Target> dropdown("ftp_target", f.s.ftp_target);
    for (const auto& [key, label] : f.ctx.bus_systems)
        dropdown.item(key, label);
    const auto picked = dropdown.width(target_box_width)
                            .selected_text(target_label(f.ctx.bus_systems, f.s.ftp_target))
                            .show()
                            .picked;
    ImGui::EndDisabled();
    if (picked) pick_target(f.s, *picked, f.out);
}

void draw_top_bar(Frame& f) {
    for (std::size_t i = 0; i < sub_tab_names.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // The index is stored as the sub-tab value, so the order of sub_tab_names must agree with
        // the tab_ constants in draw_sub_tab.
        theme::tab_underline_dot(f.palette, f.s.sub_tab, static_cast<std::uint8_t>(i),
                                 sub_tab_names[i]);
    }
    draw_top_right(f);
}

void draw_progress_row(Frame& f) {
    const ProgressText p = progress_text(f.s);
    const float y = ImGui::GetCursorPosY();
    // The Cancel button sets the row's height and the bar is centred on it: a 28 px button and a
    // 20 px frame move the bar down by 4 px.
    const float bar_y = y + (widgets::action_button_height - ImGui::GetFrameHeight()) * 0.5f;
    ImGui::SetCursorPosY(bar_y);
    ImGui::ProgressBar(p.fraction.value_or(0.0f), ImVec2(progress_bar_width, 0), p.overlay.c_str());
    if (p.sizes) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(y +
                             (widgets::action_button_height - ImGui::GetTextLineHeight()) * 0.5f);
        text(*p.sizes);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    if (action_button("Cancel##ftp_cancel", widgets::ButtonKind::Red, true))
        cancel_transfer(f.s, f.out);
}

// What an operation waits for before it goes out; an operation without a progress row (and its
// Cancel) can be cancelled here.
void draw_waiting_row(Frame& f, const std::string& line) {
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (widgets::action_button_height - ImGui::GetTextLineHeight()) * 0.5f);
    coloured_text(line, f.palette.text_dim);
    // waiting_line needs busy, so a label here means that draw_progress_row already offers a
    // Cancel.
    if (!f.s.progress_label.empty()) return;
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    if (action_button("Cancel##ftp_wait_cancel", widgets::ButtonKind::Red, true))
        cancel_transfer(f.s, f.out);
}

void draw_sub_tab(Frame& f) {
    switch (f.s.sub_tab) {
    case tab_logs:
        draw_logs(f);
        break;
    case tab_scripts:
        draw_folder(f, scripts_spec);
        break;
    case tab_missions:
        draw_folder(f, missions_spec);
        break;
    case tab_params:
        draw_params(f);
        break;
    default:
        draw_browser(f);
        break;
    }
}

} // namespace

Outcomes draw(FtpUiState& state, FtpTabContext& ctx) {
    Outcomes out;
    const Gate gate = begin_frame(state, ctx, out);
    // Answers and results are taken before the gates, so out can hold outcomes even when the tab
    // itself is not drawn.
    if (gate != Gate::Open) {
        toolkit::centred_label(gate == Gate::Disconnected ? connect_text : loading_text);
        end_frame(state, out);
        return out;
    }
    Frame f{state, ctx, out, theme::palette(ctx.theme)};
    ImGui::PushID("ftp_tab");
    draw_top_bar(f);
    ImGui::Dummy(ImVec2(0, toolkit::separator_spacing * 0.5f));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, toolkit::separator_spacing * 0.5f));
    if (state.busy && !state.progress_label.empty()) draw_progress_row(f);
    // Evaluated after the progress row, whose Cancel may just have changed the state.
    if (const auto line = waiting_line(state)) draw_waiting_row(f, *line);
    if (const auto line = error_line(state)) coloured_text(*line, red);
    if (state.status) coloured_text(*state.status, f.palette.text_dim);
    ImGui::Dummy(ImVec2(0, lines_gap));
    draw_sub_tab(f);
    ImGui::PopID();
    end_frame(state, out);
    return out;
}

} // namespace views::ftp
