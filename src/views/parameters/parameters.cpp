// The Parameters tab's frame: which view it shows and the order in which its pieces draw.
#include "views/parameters/parameters.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/spinner.hpp"
#include "util/log.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/log.hpp"
#include "views/parameters/migrate_review.hpp"
#include "views/toolkit.hpp"

#include <bit>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>

namespace views::parameters {
namespace {

constexpr float banner_gap = 2;
constexpr float empty_gap = 20;
constexpr float no_link_top = 40;
constexpr float no_link_gap = 10;
constexpr float chips_gap = 2;
constexpr float spinner_size = 20;

// Debug trace of the staged edits, every frame while debug records are on.
void trace_edits(const ParametersUiState& ui, const protocol::ParamTable& source) {
    // This runs every frame, so it leaves before any formatting unless debug records are on.
    if (ui.edits.empty() || !log()->should_log(spdlog::level::debug)) return;
    log()->debug("modified_params ({}):", ui.edits.size());
    for (const auto& [name, value] : ui.edits) {
        std::string orig = "None";
        // The bit pattern shows differences that ten decimals hide: 0 and 1e-12 both print as
        // 0.0000000000 but have different bits.
        if (const auto it = source.find(name); it != source.end())
            orig = fmt::format("Some(\"{:.10f} (0x{:08X})\")", it->second.value,
                               std::bit_cast<std::uint32_t>(it->second.value));
        log()->debug("  {} = {:.10f} (0x{:08X}) orig={}", name, value,
                     std::bit_cast<std::uint32_t>(value), orig);
    }
}

// Moves the cursor by half of the free width: 300 available and an item of 100 give a shift of
// 100. An item wider than the space keeps its left edge instead of moving to a negative offset.
void centred_x(float width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
}

void spinner() {
    centred_x(spinner_size);
    widgets::spinner(spinner_size);
}

void draw_no_link(Frame& f) {
    constexpr std::string_view label = "Connect to a flight controller to view parameters";
    constexpr std::string_view button = "Open .param file...";
    ImGui::Dummy(ImVec2(0, no_link_top));
    centred_x(ImGui::CalcTextSize(label.data(), label.data() + label.size()).x);
    ImGui::TextUnformatted(label.data(), label.data() + label.size());
    ImGui::Dummy(ImVec2(0, no_link_gap));
    {
        // The label is measured at the button's text size, and the frame padding is added for both
        // sides; measuring in the surrounding font would put the button off centre.
        theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
        centred_x(ImGui::CalcTextSize(button.data(), button.data() + button.size()).x +
                  ImGui::GetStyle().FramePadding.x * 2);
    }
    if (widgets::ActionButton{
            .label = button,
            .tooltip = "Edit a saved parameter file offline — no flight controller needed"}
            .show()
            .clicked)
        choose_file(f, open_dialog_request(dialog_open_session));
}

void draw_empty(Frame& f) {
    ImGui::Dummy(ImVec2(0, empty_gap));
    // No text means that a vehicle download is running, and the spinner takes its place.
    const auto text = empty_list_text(f.view, f.params_loading);
    if (!text) {
        spinner();
        return;
    }
    const float avail_y = ImGui::GetContentRegionAvail().y;
    const float line = ImGui::GetTextLineHeight();
    // Centres the single line vertically, only when there is room: 100 available and a line of 20
    // move it down by 40.
    if (avail_y > line) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (avail_y - line) * 0.5f);
    centred_x(ImGui::CalcTextSize(text->data(), text->data() + text->size()).x);
    ImGui::TextUnformatted(text->data(), text->data() + text->size());
}

// In place of the empty Changed view: why it is empty, and the way back to every parameter.
void draw_changed_notice(Frame& f, std::string_view notice) {
    ImGui::Dummy(ImVec2(0, no_link_top));
    centred_x(ImGui::CalcTextSize(notice.data(), notice.data() + notice.size()).x);
    ImGui::TextUnformatted(notice.data(), notice.data() + notice.size());
    ImGui::Dummy(ImVec2(0, no_link_gap));
    {
        theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
        centred_x(ImGui::CalcTextSize(show_all_label.data(),
                                      show_all_label.data() + show_all_label.size())
                      .x +
                  ImGui::GetStyle().FramePadding.x * 2);
    }
    // The rows of this frame are already built and `draw` returns after this notice, so the full
    // list appears on the next frame.
    if (widgets::ActionButton{.label = show_all_label,
                              .tooltip = "Clear the search and the chips and list every parameter"}
            .show()
            .clicked)
        show_all(f.ui);
}

} // namespace

Outcomes draw(ParametersUiState& state, const TabInputs& in) {
    Outcomes out;
    // The view is chosen once and holds for the whole frame, including the dialog answers handled
    // below.
    const View view = choose_view(in.has_backend, in.file_session != nullptr);
    // `View::File` is returned only for a non-null session, and the dereference below relies on
    // that.
    const bool file_mode = view == View::File;
    // The cast gives both branches one type, so the conditional refers to the chosen table itself.
    const protocol::ParamTable& source =
        file_mode ? in.file_session->params
                  : static_cast<const protocol::ParamTable&>(in.fc.params);
    trace_edits(state, source);
    // Tooltips in this GUI version show without delay already; nothing to change for step 2.

    for (const auto& answer : in.file_answers)
        append(out, on_dialog_answer(state, answer, file_mode));

    // In file mode the download figures are fixed at 0 and false, so a vehicle download behind an
    // open file does not affect how the file is shown.
    Frame f{.ui = state,
            .in = in,
            .view = view,
            .source = source,
            .param_count = file_mode ? std::uint16_t{0} : in.fc.param_count,
            .params_loading = !file_mode && in.fc.params_loading,
            .out = out};

    if (view == View::NoLink) {
        draw_no_link(f);
        return out;
    }
    if (file_mode) draw_file_header(f);
    draw_toolbar(f);
    if (!state.reboot_needed.empty()) {
        ImGui::Dummy(ImVec2(0, banner_gap));
        draw_reboot_banner(f);
    }
    // The file header, toolbar and reboot banner are drawn before this test, so they stay
    // available while the list is empty.
    if (source.empty()) {
        draw_empty(f);
        return out;
    }
    if (state.pending_load) draw_confirm_load(f);
    if (state.close_confirm_open) draw_close_file(f);
    // The review works on the vehicle's table even in file mode, not on `source`. It comes before
    // `build_rows`, so edits staged in its window are already part of this frame's rows.
    append(out, migrate_review::draw(state, in.fc.params, in.definitions));
    // Must precede `draw_chips`, which would otherwise show the groups of the previous parameter
    // count.
    refresh_groups(state, source, f.params_loading);
    if (!file_mode && state.migration) draw_migration_banner(f);
    ImGui::Dummy(ImVec2(0, chips_gap));
    draw_chips(f);
    toolkit::spaced_separator();
    // Built after the chips so that a click on one takes effect in the same frame. The list bar,
    // the notice and the table then share this one list and cannot disagree.
    const std::vector<ParamRow> rows = build_rows(state, source);
    draw_list_bar(f, rows);
    // The notice replaces only the table. A list that is empty for another reason, such as a
    // search without matches, has no notice and goes to `draw_table` with no rows.
    if (const auto notice = changed_view_notice(state, rows.size())) {
        draw_changed_notice(f, *notice);
        return out;
    }
    draw_table(f, rows);
    return out;
}

} // namespace views::parameters
