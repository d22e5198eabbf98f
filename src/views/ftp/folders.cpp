// The managed-folder table of the Lua Scripts and Missions sub-tabs.
#include "ui/widgets/hint.hpp"
#include "views/ftp/draw.hpp"

#include <imgui.h>

namespace views::ftp {
namespace {

using widgets::ButtonKind;

// Draws one managed folder as a toolbar and a three-column table, with a FolderSpec saying which
// folder it is. The spec supplies the texts and pointers to members of the tab's state, so the
// same code reads the rows and the pending deletion of whichever folder it is given. draw_folder
// lets auto_list run first, then draws the toolbar and either the empty text or the table. Row
// clicks are gathered in a FolderRequests and applied after the table has ended.
void draw_toolbar(Frame& f, const FolderSpec& spec) {
    const bool on = f.actions();
    CellLine line;
    line.heading(spec.heading);
    line.space(8);
    if (line.button("Refresh", ButtonKind::Plain, on)) refresh_folder(f.s, spec);
    if (line.button(spec.upload_label, ButtonKind::Green, on)) request_folder_upload(spec, f.out);
    if (spec.sub_tab != tab_scripts) return;
    // Parameter writes: only the FTP client being busy holds them.
    const bool restart_on = !f.ctx.ftp_busy;
    if (line.button("Restart Scripting", ButtonKind::Plain, restart_on))
        restart_scripting(f.s, f.ctx.now, f.out);
    // Must directly follow the button, since the hover test looks at the item drawn last.
    if (restart_on && ImGui::IsItemHovered())
        hint::show_tooltip("Toggle SCR_ENABLE to restart Lua engine");
}

void draw_row(Frame& f, const FolderSpec& spec, const protocol::FtpDirEntry& e,
              FolderRequests& req) {
    ImGui::PushID(e.name.c_str());
    ImGui::PushID(e.is_dir ? 1 : 0);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
    ImGui::TableNextColumn();
    // The slash is for display; the ids and the path use the bare name.
    CellLine().text(e.is_dir && spec.dir_suffix ? e.name + "/" : e.name);
    ImGui::TableNextColumn();
    CellLine().right_text(e.is_dir ? std::string("--") : format_size(e.size));
    ImGui::TableNextColumn();
    // Folders get an empty actions cell: this table downloads and deletes files alone.
    if (!e.is_dir) {
        const std::string full = child_path(spec.folder, e.name);
        const bool on = f.actions();
        CellLine line;
        if (line.button("Download", ButtonKind::Plain, on)) req.download = full;
        if (f.s.*(spec.confirm) == full) {
            const int answer = delete_confirmation(line);
            if (answer == 1) req.delete_file = full;
            if (answer == 2) req.cancel_confirm = true;
        } else if (line.button("Del", ButtonKind::Red, on)) {
            req.confirm = full;
        }
    }
    ImGui::PopID();
    ImGui::PopID();
}

void draw_table(Frame& f, const FolderSpec& spec) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    // ImGui needs a terminated string, so the id is copied into one that outlives the call.
    const std::string id(spec.table_id);
    if (!ImGui::BeginTable(id.c_str(), 3, flags)) return;
    ImGui::TableSetupColumn("##name", ImGuiTableColumnFlags_WidthStretch, 200);
    ImGui::TableSetupColumn("##size", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableSetupColumn("##actions", ImGuiTableColumnFlags_WidthFixed, 220);
    header_row();
    header_cell(spec.name_header);
    header_cell("Size");
    header_cell("Actions");
    FolderRequests req;
    // Refers to the live rows, so requests that may change them wait until the loop is over.
    const auto& rows = f.s.*(spec.rows);
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(rows.size()), row_height);
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            draw_row(f, spec, rows[static_cast<std::size_t>(i)], req);
    ImGui::EndTable();
    apply_folder_requests(f.s, spec, req, f.out);
}

} // namespace

void draw_folder(Frame& f, const FolderSpec& spec) {
    auto_list(f.s, spec.sub_tab, f.ctx.ftp_busy, f.ctx.now, f.out);
    draw_toolbar(f, spec);
    if (spec.sub_tab == tab_scripts && f.s.scripts_notice)
        coloured_text(*f.s.scripts_notice, f.palette.text_dim);
    ImGui::Dummy(ImVec2(0, 4));
    // Looks at the rows and not at the listed flag, so the empty text also shows while a first
    // listing is still awaited.
    if ((f.s.*(spec.rows)).empty()) {
        text(spec.empty_text);
        return;
    }
    draw_table(f, spec);
}

} // namespace views::ftp
