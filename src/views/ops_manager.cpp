/*
 * Draws the marker editor window in immediate mode: each frame it shows the rows in `ui.editor`,
 * feeds clicks back into that editor and returns what the caller still has to do. `draw` is the
 * entry point and calls `table` for the rows, which edits the text cells in place but only reports
 * a removal, so the row list changes after the loop over it has ended. Export and import leave as
 * a request in `Result`, and `ui.file_busy` is raised together with the request. Each Begin or
 * Push call has to meet its End or Pop on every path.
 */
#include "views/ops_manager.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/hint.hpp"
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

constexpr theme::Rgba error_colour = theme::rgb(220, 80, 80);
constexpr theme::Rgba status_colour = theme::rgb(80, 180, 80);
constexpr float label_width = 120;
constexpr float coord_width = 80;
constexpr float bearing_width = 44;
constexpr float length_width = 52;
const ImVec2 cell_spacing{8, 4};

// Tests the item submitted last, so it must directly follow the widget it describes. By ImGui's
// default a disabled item doesn't count as hovered, so the Import tooltip stays hidden while
// `file_busy` is set.
void tooltip_on_hover(const char* text) {
    if (ImGui::IsItemHovered()) hint::show_tooltip(text);
}

// The second SameLine matters as much as the first: without it the next button would drop to a new
// line.
void vertical_separator() {
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
}

// The string overloads from imgui_stdlib resize `value` while the user types, so no length limit
// is needed here. The text is kept as typed; nothing is parsed or checked at this point.
void text_field(const char* id, float width, std::string& value, const char* hint = nullptr) {
    ImGui::SetNextItemWidth(width);
    if (hint != nullptr) {
        ImGui::InputTextWithHint(id, hint, &value);
    } else {
        ImGui::InputText(id, &value);
    }
}

// The table; returns the row whose "✕" was clicked.
std::optional<std::size_t> table(std::vector<Row>& rows) {
    std::optional<std::size_t> remove;
    // Cell padding applies on both sides of a cell, so half of `cell_spacing` (4 by 2) gives the
    // full 8 by 4 between neighbouring cells.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(cell_spacing.x / 2, cell_spacing.y / 2));
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    // EndTable may be called only when BeginTable returned true, while the style pushed above is
    // popped either way.
    if (ImGui::BeginTable("##ops_rows", 7, flags)) {
        for (const char* header : {"Kind", "Label", "Lat", "Lon", "Bearing°", "Dist km", ""})
            ImGui::TableSetupColumn(header);
        ImGui::TableHeadersRow();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            Row& row = rows[i];
            // The cells reuse the same ids in each row ("##lat", "##lon"), so the row index keeps
            // them apart. Without it ImGui would treat the fields of different rows as one widget.
            ImGui::PushID(static_cast<int>(i));
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            // TextUnformatted gets only a start pointer and reads up to a terminating NUL, so
            // `kind_name` has to return text that ends in one.
            ImGui::TextUnformatted(::ops_manager::kind_name(row.kind).data());
            ImGui::TableNextColumn();
            switch (row.kind) {
            case RowKind::Label:
            case RowKind::Flag:
                text_field("##label", label_width, row.label);
                break;
            case RowKind::Arrow:
                ImGui::TextUnformatted("(auto)");
                break;
            case RowKind::Distance:
                ImGui::TextUnformatted("(live)");
                break;
            }
            ImGui::TableNextColumn();
            text_field("##lat", coord_width, row.lat);
            ImGui::TableNextColumn();
            text_field("##lon", coord_width, row.lon);
            ImGui::TableNextColumn();
            // Only arrows have a bearing and a length. The column is still advanced for the other
            // kinds, otherwise their "✕" would slide left into this cell.
            if (row.kind == RowKind::Arrow) text_field("##bearing", bearing_width, row.bearing);
            ImGui::TableNextColumn();
            if (row.kind == RowKind::Arrow)
                text_field("##length", length_width, row.length_km, "—");
            ImGui::TableNextColumn();
            // Only the index is noted. Erasing here would leave `row` dangling and shift the rows
            // still to be drawn.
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

Result export_rows(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store,
                   ::ops_manager::Format format) {
    Result result;
    // When the editor gives no content, `file_busy` is not raised and `file` stays empty, so the
    // file buttons remain usable.
    if (auto content = ui.editor.export_content(store, format)) {
        ui.file_busy = true;
        result.file = Export{format, std::move(*content)};
    }
    return result;
}

Result draw(map::OpsManagerUi& ui, const overlay_api::OverlayStore& store, double centre_lat,
            double centre_lon) {
    Result result;
    bool open = true;
    // The window follows its content (rows come and go), at least `window_width` wide.
    ImGui::SetNextWindowSizeConstraints(ImVec2(window_width, 0), ImVec2(FLT_MAX, FLT_MAX));
    // Begin returns false when the window is collapsed or fully clipped, yet End is still
    // required. `open` is passed on here too, since the title-bar button can clear it on such a
    // frame.
    if (!ImGui::Begin("Manage markers", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::End();
        result.open = open;
        return result;
    }

    const ImGuiStyle& style = ImGui::GetStyle();
    // One line per row plus one for the headers, and the padding above and below. With a line of
    // 23 and padding of 8, three rows need 4 * 23 + 16 = 108, while twenty would need 499 and are
    // capped at 300, after which the child scrolls.
    const float rows_height =
        ImGui::GetFrameHeightWithSpacing() * static_cast<float>(ui.editor.rows.size() + 1) +
        style.WindowPadding.y * 2;
    ImGui::BeginChild(
        "##ops_table",
        ImVec2(window_width - style.WindowPadding.x * 2, std::min(table_max_height, rows_height)),
        false);
    const auto remove = table(ui.editor.rows);
    ImGui::EndChild();
    // Runs once the table and its child are closed, so no reference into `rows` is alive any more.
    if (remove) ui.editor.remove_row(*remove);

    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Add:");
    struct AddButton {
        const char* label;
        RowKind kind;
    };
    // The first element names its type so that the list's type can be deduced; the bare braces
    // after it convert to AddButton.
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

    // Comes before the message line at the bottom, so any error or status it leaves in the editor
    // shows in the same frame.
    if (ImGui::Button("Apply")) ui.editor.apply(store);
    tooltip_on_hover("Write rows to the map (replaces the ops layer)");
    vertical_separator();
    // One file job at a time: the buttons wait for the chooser and the read or write.
    ImGui::BeginDisabled(ui.file_busy);
    if (ImGui::Button("Export JSON…"))
        result.file = export_rows(ui, store, ::ops_manager::Format::Json).file;
    ImGui::SameLine();
    if (ImGui::Button("Export CSV…"))
        result.file = export_rows(ui, store, ::ops_manager::Format::Csv).file;
    ImGui::SameLine();
    // The flag goes up with the request, so from the next frame no second file job can be started
    // while the chooser is open.
    if (ImGui::Button("Import…")) {
        ui.file_busy = true;
        result.file = Import{};
    }
    tooltip_on_hover("Load JSON or CSV into the editor; Apply commits it");
    ImGui::EndDisabled();
    vertical_separator();
    if (ImGui::Button("Close")) open = false;

    ImGui::Dummy(ImVec2(0, 4));
    // An error hides a status when both are set. Both go through "%s", because a percent sign in
    // the text would otherwise be read as a format.
    if (ui.editor.error) {
        ImGui::TextColored(theme::to_vec4(error_colour), "%s", ui.editor.error->c_str());
    } else if (ui.editor.status) {
        ImGui::TextColored(theme::to_vec4(status_colour), "%s", ui.editor.status->c_str());
    }
    ImGui::End();
    result.open = open;
    return result;
}

} // namespace views::ops_manager
