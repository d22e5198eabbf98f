/*
 * Draws the marker window once per frame and returns what the user asked for as a list of
 * outcomes. The table edits the rows of `ui.editor` in place, while Apply and the exports hand the
 * overlay store to that same editor. Export and import return a chooser request and set
 * `file_busy`, which disables the file buttons on the following frames. An export's text waits in
 * `ui.pending_export`, because the request itself has no place for it. Closing is an outcome too,
 * so this code does not destroy its own state.
 */
#include "views/map/ops_manager.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/hint.hpp"
#include "views/map/model.hpp"
#include "views/toolkit.hpp"

#include <cfloat>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <optional>

namespace views::ops_manager {
namespace {

using ::ops_manager::Row;
using ::ops_manager::RowKind;

constexpr theme::Rgba status_colour = theme::rgb(80, 180, 80);
constexpr float label_width = 120;
constexpr float coord_width = 80;
constexpr float bearing_width = 44;
constexpr float length_width = 52;
const ImVec2 cell_spacing{8, 4};

using hint::tooltip_on_hover;
using toolkit::vertical_separator;

void text_field(const char* id, float width, std::string& value, const char* hint = nullptr) {
    // ImGui applies this width to the next item only, so it has to be set again before each field.
    ImGui::SetNextItemWidth(width);
    if (hint != nullptr) {
        // The std::string overloads from imgui_stdlib resize the string while the user types, so
        // there is no fixed buffer length to keep in step.
        ImGui::InputTextWithHint(id, hint, &value);
    } else {
        ImGui::InputText(id, &value);
    }
}

// The table; returns the row whose "✕" was clicked.
std::optional<std::size_t> table(std::vector<Row>& rows) {
    // The clicked row is reported, not erased here, because erasing would shift the rows while the
    // loop still holds a reference into the vector.
    std::optional<std::size_t> remove;
    // ImGui pads both sides of a cell, so half the spacing per side gives 8 between neighbouring
    // columns and 4 between rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(cell_spacing.x / 2, cell_spacing.y / 2));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    // EndTable may be called only when BeginTable returned true, whereas the style variable is
    // popped in either case.
    if (ImGui::BeginTable("##ops_rows", 7, flags)) {
        for (const char* header : {"Kind", "Label", "Lat", "Lon", "Bearing°", "Dist km", ""})
            ImGui::TableSetupColumn(header);
        ImGui::TableHeadersRow();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[i];
            // The fields have the same ids in every row, so the row index on the id stack is what
            // tells them apart. Without it, ImGui would mix up the edits of different rows.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            toolkit::text(::ops_manager::kind_name(row.kind));
            ImGui::TableNextColumn();
            // Labels and flags carry text the user types. The other two kinds show a fixed note in
            // this column and offer nothing to edit.
            switch (row.kind) {
            case RowKind::Label:
            case RowKind::Flag:
                text_field("##label", label_width, row.label);
                break;
            case RowKind::Arrow:
                toolkit::text("(auto)");
                break;
            case RowKind::Distance:
                toolkit::text("(live)");
                break;
            }
            ImGui::TableNextColumn();
            text_field("##lat", coord_width, row.lat);
            ImGui::TableNextColumn();
            text_field("##lon", coord_width, row.lon);
            ImGui::TableNextColumn();
            // The column is entered even when the kind has no such field. Skipping it would move
            // the later cells, including the remove button, one place to the left.
            if (row.kind == RowKind::Arrow) text_field("##bearing", bearing_width, row.bearing);
            ImGui::TableNextColumn();
            if (row.kind == RowKind::Arrow)
                text_field("##length", length_width, row.length_km, "—");
            ImGui::TableNextColumn();
            if (toolkit::small_button("✕")) remove = i;
            tooltip_on_hover("Remove row");
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    return remove;
}

} // namespace

file_dialog::Request import_request(std::uint64_t serial) {
    return {.kind = file_dialog::Kind::Open,
            .purpose = map::markers_import_purpose(serial),
            .title = "Import markers",
            .suggested_name = {},
            .filter_name = "Markers (JSON, CSV)",
            .extensions = {"json", "csv"},
            .all_files_filter = true};
}

file_dialog::Request export_request(std::uint64_t serial, ::ops_manager::Format format) {
    // One flag picks both the filter name and the extension, so the two cannot disagree about the
    // format.
    const bool csv = format == ::ops_manager::Format::Csv;
    return {.kind = file_dialog::Kind::Save,
            .purpose = map::markers_export_purpose(serial),
            .title = "Export markers",
            .suggested_name = std::string(::ops_manager::default_file_name(format)),
            .filter_name = csv ? "CSV" : "JSON",
            .extensions = {csv ? "csv" : "json"},
            .all_files_filter = false};
}

Outcomes export_rows(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store,
                     ::ops_manager::Format format, map::Chooser chooser) {
    Outcomes out;
    // This runs before the chooser is checked, so its effect on the editor and the store happens
    // even when no file is asked for.
    auto content = ui.editor.export_content(store, format);
    if (!content || chooser != map::Chooser::Ready) return out;
    // The flag is set in the same step as the request, so a second file job cannot be started from
    // this window while the first is pending.
    ui.file_busy = true;
    // The text is kept as it was at the click, so rows edited while the chooser is open do not
    // change what gets exported.
    ui.pending_export = std::move(*content);
    out.push_back(ChooseFile{export_request(ui.serial, format)});
    return out;
}

Outcomes import_rows(map::OpsManagerUi& ui, map::Chooser chooser) {
    Outcomes out;
    // A chooser that is absent or already open leaves the state untouched. Setting `file_busy`
    // without a request would disable the buttons with no answer to wait for.
    if (chooser != map::Chooser::Ready) return out;
    ui.file_busy = true;
    out.push_back(ChooseFile{import_request(ui.serial)});
    return out;
}

Outcomes draw(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store, double centre_lat,
              double centre_lon, map::Chooser chooser) {
    Outcomes out;
    bool open = true;
    // The window follows its content (rows come and go), at least `window_width` wide.
    ImGui::SetNextWindowSizeConstraints(ImVec2(window_width, 0), ImVec2(FLT_MAX, FLT_MAX));
    // Begin returns false when the window is collapsed or fully clipped, but End is still
    // required. The close button can be clicked in that state too, hence the check of `open`
    // before returning.
    if (!ImGui::Begin("Manage markers", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        if (!open) out.emplace_back(Close{});
        return out;
    }

    const ImGuiStyle& style = ImGui::GetStyle();
    // One line is added for the header, so 3 rows reserve 4 frame heights plus the padding. Beyond
    // `table_max_height` the child window scrolls.
    const float rows_height =
        ImGui::GetFrameHeightWithSpacing() * static_cast<float>(ui.editor.rows.size() + 1) +
        style.WindowPadding.y * 2;
    ImGui::BeginChild(
        "##ops_table",
        ImVec2(window_width - style.WindowPadding.x * 2, std::min(table_max_height, rows_height)),
        false);
    const auto remove = table(ui.editor.rows);
    ImGui::EndChild();
    // The removal waits until the table is finished, and the index is still valid because nothing
    // has changed the rows in between.
    if (remove) ui.editor.remove_row(*remove);

    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    toolkit::text("Add:");
    struct AddButton {
        const char* label;
        RowKind kind;
    };
    // Naming the type in the first element is enough for the compiler to deduce the list; the
    // other entries convert to it.
    for (const AddButton& b : {AddButton{"+ Label", RowKind::Label},
                               {"+ Flag", RowKind::Flag},
                               {"+ Arrow", RowKind::Arrow},
                               {"+ Distance", RowKind::Distance}}) {
        ImGui::SameLine();
        if (ImGui::Button(b.label)) ui.editor.add_row(b.kind, centre_lat, centre_lon);
    }

    ImGui::Dummy(ImVec2(0, 6));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));

    if (ImGui::Button("Apply")) ui.editor.apply(store);
    tooltip_on_hover("Write rows to the map (replaces the ops layer)");
    vertical_separator();
    // One file job at a time: the buttons wait for the chooser and the read or write.
    ImGui::BeginDisabled(ui.file_busy);
    if (ImGui::Button("Export JSON…"))
        out = export_rows(ui, store, ::ops_manager::Format::Json, chooser);
    ImGui::SameLine();
    if (ImGui::Button("Export CSV…"))
        out = export_rows(ui, store, ::ops_manager::Format::Csv, chooser);
    ImGui::SameLine();
    if (ImGui::Button("Import…")) out = import_rows(ui, chooser);
    tooltip_on_hover("Load JSON or CSV into the editor; Apply commits it");
    ImGui::EndDisabled();
    vertical_separator();
    // This joins the path of the title-bar button: both clear `open`, and a single check after End
    // reports the close.
    if (ImGui::Button("Close")) open = false;

    ImGui::Dummy(ImVec2(0, 4));
    // An error hides the status. Both are read after the buttons have run, so a message set by a
    // click appears in the same frame.
    if (ui.editor.error) {
        toolkit::coloured_text(*ui.editor.error, toolkit::error_red);
    } else if (ui.editor.status) {
        toolkit::coloured_text(*ui.editor.status, status_colour);
    }
    ImGui::End();
    if (!open) out.emplace_back(Close{});
    return out;
}

} // namespace views::ops_manager
