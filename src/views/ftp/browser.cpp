// The File Browser sub-tab: toolbar, path bar, New Folder row and the folder's table.
#include "ui/widgets/hint.hpp"
#include "views/ftp/draw.hpp"

#include <imgui.h>

namespace views::ftp {
namespace {

using widgets::ButtonKind;

// Draws one folder of the vehicle for browsing: the toolbar, the clickable path, an optional row
// for naming a new folder, and the table of entries. draw_browser runs these parts from top to
// bottom, and they share a Frame that carries the tab's state and the list of outcomes. Clicks
// above the table go straight to functions that take that state and list. Clicks inside the table
// are first gathered in a BrowserRequests and handed over once the table has ended.
void draw_toolbar(Frame& f) {
    const bool on = f.actions();
    if (action_button("Up", ButtonKind::Plain, on && f.s.path != "/")) go_up(f.s, f.out);
    ImGui::SameLine();
    if (action_button("Refresh", ButtonKind::Plain, on)) refresh_browser(f.s, f.out);
    ImGui::SameLine();
    if (action_button("New Folder", ButtonKind::Plain, on)) toggle_new_folder(f.s);
    ImGui::SameLine();
    if (action_button("Upload File", ButtonKind::Green, on)) request_upload(f.s, f.out);
}

void draw_path_bar(Frame& f) {
    CellLine line;
    line.text("Path:");
    const auto& crumbs = f.s.breadcrumbs;
    std::optional<std::string> target;
    for (std::size_t i = 0; i < crumbs.size(); ++i) {
        // A link's text is its id, so the index keeps two folders of the same name apart, as in
        // /a/a.
        ImGui::PushID(static_cast<int>(i));
        if (i + 1 == crumbs.size()) {
            line.text(crumbs[i]);
        } else {
            const std::string to = breadcrumb_target(crumbs, i);
            if (line.link(crumbs[i], f.actions(), f.palette.accent)) target = to;
            // The hover test looks at the item drawn last, so it must stay between the link and
            // the slash.
            if (ImGui::IsItemHovered()) hint::show_tooltip(to);
            // Crumbs "/", "a" and "b" read as / a / b: the first link adds no slash, the second
            // adds one, and the last crumb is plain text.
            if (i > 0) line.weak("/"); // the root crumb is a slash itself
        }
        ImGui::PopID();
    }
    // `crumbs` refers to the live state, so navigation waits until the loop has stopped reading
    // it.
    if (target) navigate(f.s, std::move(*target), f.out);
}

void draw_new_folder_row(Frame& f) {
    CellLine line;
    line.text("Name:");
    line.place(ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(240);
    char buffer[256] = {};
    // At most 255 bytes are copied; the zeroed buffer supplies the terminator, which copy() does
    // not write.
    const std::size_t n = std::min(f.s.new_folder_name.size(), sizeof buffer - 1);
    f.s.new_folder_name.copy(buffer, n);
    const bool entered = ImGui::InputText("##ftp_new_folder", buffer, sizeof buffer,
                                          ImGuiInputTextFlags_EnterReturnsTrue);
    // With this flag InputText returns true on Enter and not on edits, so the text is taken back
    // every frame, and before create_folder reads it.
    f.s.new_folder_name = buffer;
    const bool create = line.button("Create", ButtonKind::Green, true);
    if (create || entered) create_folder(f.s, f.out);
    if (line.button("Cancel##ftp_new_folder_cancel", ButtonKind::Plain, true)) {
        f.s.new_folder_open = false;
        f.s.new_folder_name.clear();
    }
}

void draw_row(Frame& f, const protocol::FtpDirEntry& e, BrowserRequests& req) {
    const std::string full = child_path(f.s.path, e.name);
    // The button labels repeat from row to row; the name and the kind together keep their ids
    // distinct, even for a file and a folder of one name.
    ImGui::PushID(e.name.c_str());
    ImGui::PushID(e.is_dir ? 1 : 0);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
    ImGui::TableNextColumn();
    if (e.is_dir) {
        CellLine().text("DIR");
    } else {
        CellLine().weak("FILE");
    }
    ImGui::TableNextColumn();
    if (e.is_dir) {
        if (CellLine().link(e.name, f.actions(), f.palette.accent)) req.enter = e.name;
    } else {
        CellLine().text(e.name);
    }
    ImGui::TableNextColumn();
    CellLine().right_text(e.is_dir ? std::string("--") : format_size(e.size));
    ImGui::TableNextColumn();
    CellLine line;
    const bool on = f.actions();
    if (!e.is_dir && line.button("Download", ButtonKind::Plain, on)) req.download = full;
    // The pending path names one entry, so the question replaces Del in that entry's row and the
    // other rows keep their button.
    if (f.s.delete_confirm == full) {
        const int answer = delete_confirmation(line);
        if (answer == 1) (e.is_dir ? req.remove_dir : req.delete_file) = full;
        if (answer == 2) req.cancel_confirm = true;
    } else if (line.button("Del", ButtonKind::Red, on)) {
        req.confirm = full;
    }
    ImGui::PopID();
    ImGui::PopID();
}

void draw_table(Frame& f) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (!ImGui::BeginTable("ftp_files_tbl", 4, flags)) return;
    ImGui::TableSetupColumn("##type", ImGuiTableColumnFlags_WidthFixed, 30);
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 180);
    ImGui::TableSetupColumn("Size", ImGuiTableColumnFlags_WidthFixed, 70);
    ImGui::TableSetupColumn("Actions", ImGuiTableColumnFlags_WidthFixed, 200);
    header_row();
    header_cell("");
    header_cell("Name");
    header_cell("Size");
    header_cell("Actions");
    // Requests are applied after the table: the rows stay as they are while it is drawn.
    BrowserRequests req;
    ImGuiListClipper clipper;
    // Rows out of view are skipped and their positions worked out from row_height, so a row must
    // keep exactly that height.
    clipper.Begin(static_cast<int>(f.s.entries.size()), row_height);
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i)
            draw_row(f, f.s.entries[static_cast<std::size_t>(i)], req);
    ImGui::EndTable();
    apply_browser_requests(f.s, req, f.out);
}

} // namespace

void draw_browser(Frame& f) {
    draw_toolbar(f);
    draw_path_bar(f);
    if (f.s.new_folder_open) draw_new_folder_row(f);
    ImGui::Dummy(ImVec2(0, 2));
    if (show_empty_directory(f.s, f.ctx.ftp_busy)) {
        text("Empty directory");
        return;
    }
    draw_table(f);
}

} // namespace views::ftp
