// The Flight Logs sub-tab: the ".BIN" files of "/APM/LOGS", single downloads and the batch.
#include "views/ftp/draw.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::ftp {
namespace {

using widgets::ButtonKind;

// Shows the log files with a download button per row and a batch download of the ticked rows.
// draw_logs first lets auto_list ask for the folder when that is due, then draws the toolbar and,
// if there are rows, the table. The checkboxes write straight into f.s.log_files, from which the
// toolbar takes its count and its batch; as the toolbar is drawn first, a tick shows there one
// frame later.
void draw_toolbar(Frame& f) {
    CellLine line;
    line.heading("Flight Logs");
    line.space(8);
    const bool on = f.actions();
    if (line.button("Refresh", ButtonKind::Plain, on)) refresh_logs(f.s);
    // The button exists only while a row is ticked, so a click never starts an empty batch.
    if (const std::size_t n = selected_count(f.s.log_files); n > 0) {
        const std::string label = fmt::format("Download {} selected", n);
        if (line.button(label, ButtonKind::Green, on)) start_batch(f.s, f.out);
    }
    // Selecting changes rows in the state and sends nothing, so both buttons stay enabled during a
    // transfer.
    if (line.button("Select All", ButtonKind::Plain, true)) select_all_logs(f.s, true);
    if (line.button("Select None", ButtonKind::Plain, true)) select_all_logs(f.s, false);
    const std::string summary = logs_summary(f.s.log_files);
    line.place_text();
    const float w = ImGui::CalcTextSize(summary.c_str()).x;
    const float right = ImGui::GetWindowContentRegionMax().x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - w));
    text(summary);
}

void draw_table(Frame& f) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("ftp_logs_tbl", 4, flags)) return;
    ImGui::TableSetupColumn("##select", ImGuiTableColumnFlags_WidthFixed, 30);
    ImGui::TableSetupColumn("Log File", ImGuiTableColumnFlags_WidthStretch, 200);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("Actions", ImGuiTableColumnFlags_WidthFixed, 100);
    header_row();
    header_cell("");
    header_cell("Log File");
    header_cell("Size");
    header_cell("Actions");
    // Noted in the loop and started after it, because download_log may change the state whose rows
    // the loop is walking. The name is copied, so it does not depend on the row.
    std::optional<std::string> download;
    const bool on = f.actions();
    for (LogFileEntry& row : f.s.log_files) {
        // The rows repeat the same widget labels; the file name in the id stack keeps their ids
        // apart.
        ImGui::PushID(row.name.c_str());
        ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
        ImGui::TableNextColumn();
        CellLine().place(ImGui::GetFrameHeight());
        ImGui::Checkbox("##selected", &row.selected);
        ImGui::TableNextColumn();
        CellLine().text(row.name);
        ImGui::TableNextColumn();
        CellLine().right_text(format_size(row.size));
        ImGui::TableNextColumn();
        if (CellLine().button("Download", ButtonKind::Plain, on)) download = row.name;
        ImGui::PopID();
    }
    ImGui::EndTable();
    if (download) download_log(f.s, *download, f.out);
}

} // namespace

void draw_logs(Frame& f) {
    auto_list(f.s, tab_logs, f.ctx.ftp_busy, f.ctx.now, f.out);
    draw_toolbar(f);
    ImGui::Dummy(ImVec2(0, 4));
    if (f.s.log_files.empty()) {
        text("No .BIN log files found in /APM/LOGS/");
        return;
    }
    draw_table(f);
}

} // namespace views::ftp
