// The Parameters sub-tab: backup through the packed parameter file, export from memory, restore
// from a text file after a confirmation.
#include "views/ftp/draw.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::ftp {
namespace {

using widgets::ButtonKind;

// Offers backup, export and restore of the parameters and shows how they went. draw_params passes
// each click to a model function. A restore takes two steps: request_restore asks for a file, and
// once restore_preview is set, draw_preview puts the question whose confirmation calls
// overwrite_parameters.
void space(float height) {
    ImGui::Dummy(ImVec2(0, height));
}

void draw_preview(Frame& f) {
    // The caller has checked that a preview exists; dereferencing an empty optional is undefined.
    const RestorePreview& preview = *f.s.restore_preview;
    space(8);
    ImGui::PushTextWrapPos(0);
    coloured_text(restore_question(preview), red);
    if (const auto note = restore_skipped_note(preview)) coloured_text(*note, amber);
    ImGui::PopTextWrapPos();
    if (action_button("Cancel##ftp_restore_cancel", ButtonKind::Plain, true)) {
        cancel_restore(f.s);
        // The preview may be gone after cancel_restore, so nothing below may use the reference.
        return;
    }
    ImGui::SameLine();
    if (action_button("Overwrite FC Parameters", ButtonKind::Red, true))
        overwrite_parameters(f.s, f.ctx.params, f.ctx.now, f.out);
}

} // namespace

void draw_params(Frame& f) {
    CellLine().heading("Parameter Backup & Restore");
    space(8);
    ImGui::PushTextWrapPos(0);
    text("Download all parameters from the FC as a .parm text file, or upload a .parm file to "
         "restore parameters.");
    ImGui::PopTextWrapPos();
    space(8);
    if (action_button("Backup Parameters", ButtonKind::Green, f.actions()))
        backup_parameters(f.s, f.out);
    ImGui::SameLine();
    // Picking a file needs no tab state, so only the link's FTP client has to be idle.
    if (action_button("Restore Parameters", ButtonKind::Plain, !f.ctx.ftp_busy))
        request_restore(f.out);
    // The export reads the table in memory, so it stays enabled during a transfer.
    if (!f.ctx.params.empty()) {
        ImGui::SameLine();
        if (action_button("Export Current (from memory)", ButtonKind::Plain, true))
            export_parameters(f.s, f.ctx.params, f.ctx.now);
    }
    if (f.s.restore_preview) draw_preview(f);
    if (f.s.params_notice) {
        space(4);
        coloured_text(*f.s.params_notice, f.palette.text_dim);
    }
    space(12);
    ImGui::Separator();
    space(4);
    if (f.ctx.params.empty()) {
        text("No parameters loaded. Connect and fetch parameters first.");
    } else {
        text(fmt::format("{} parameters currently loaded in memory", f.ctx.params.size()));
    }
}

} // namespace views::ftp
