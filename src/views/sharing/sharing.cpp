// The Sharing tab's frame: heading, the table of rows by section, the web-sharing line, the
// toolbar.
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/sharing/draw.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace views::sharing {
namespace {

namespace tk = views::toolkit;

// Lays out the whole tab for one frame and returns what the application should do. draw first
// matches the per-row texts to the rows, then draws the table, where field edits go directly into
// the rows while adds and removals are only noted in FrameRequests. finish_table acts on those
// notes after the loop, so the vector does not change size while it is being walked. The web line
// and the toolbar follow, adding their clicks to the same list of outcomes.
constexpr float heading_size = 18;
constexpr int column_count = 9;
// The Status column takes the width the others leave, so the table never grows past the window
// whatever a status says; the other columns fit their fields.
constexpr int status_column = 6;
// One title fewer than there are columns: the ninth holds the menu button and has no heading.
constexpr std::array<const char*, column_count - 1> column_titles = {
    "Name", "Kind", "Host", "Port", "Enabled", "GCS (bi-dir)", "Status", "TX / RX"};

constexpr std::string_view heading_help =
    "Everything SkarnVelde sends out or takes in besides the FC link. Rows are grouped by what "
    "they talk to; each section's \"?\" explains it. Edits take effect on Apply.";

using hint::tooltip_on_hover;

void header_row() {
    ImGui::TableNextRow();
    for (std::size_t column = 0; column < column_titles.size(); ++column) {
        ImGui::TableSetColumnIndex(static_cast<int>(column));
        tk::strong_text(column_titles[column]);
        // Column 5 is "GCS (bi-dir)", counted from zero; this index must move with the title if
        // columns are reordered.
        if (column == 5)
            tooltip_on_hover("Return path: let this peer send commands back to the FC");
    }
}

void section_row(const Section& section, FrameRequests& requests) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    hint::hint(widgets::RichText{.text = std::string(section.title), .size = theme::small_size + 2},
               section.help);
    if (!section.adds) return;
    ImGui::TableSetColumnIndex(1);
    // The "+ Add" label repeats between sections, so the title keeps the button ids apart. PushID
    // reads up to a terminating NUL, which a string_view does not promise, so titles have to be
    // string literals.
    ImGui::PushID(section.title.data());
    // Only noted here; the row is appended after the table is finished.
    if (tk::small_button("+ Add")) requests.add = *section.adds;
    tooltip_on_hover(add_tooltip(*section.adds));
    ImGui::PopID();
}

void table(SharingUiState& state, std::vector<ProxyOutputConfig>& rows, const TabInputs& in,
           FrameRequests& requests, Outcomes& out) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5, 2));
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    if (ImGui::BeginTable("proxy_outputs", column_count, flags)) {
        for (int column = 0; column < column_count; ++column)
            ImGui::TableSetupColumn(nullptr, column == status_column
                                                 ? ImGuiTableColumnFlags_WidthStretch
                                                 : ImGuiTableColumnFlags_WidthFixed);
        header_row();
        for (const Section& section : sections()) {
            section_row(section, requests);
            // The section's index is its distance from the start of the array, so the third
            // section gives 2. This works because sections() returns a reference to one array, not
            // a copy.
            const std::size_t number = static_cast<std::size_t>(&section - sections().data());
            // The full list is scanned for every section, so rows are grouped on screen without
            // being moved and `pos` stays the index into the list. With rows in sections 1, 0, 1,
            // section 0 shows position 1, and section 1 shows positions 0 and 2.
            for (std::size_t pos = 0; pos < rows.size(); ++pos) {
                if (section_of(rows[pos].kind) != number) continue;
                ImGui::TableNextRow();
                // Row widgets reuse the same labels, so the list position makes their ids unique.
                ImGui::PushID(static_cast<int>(pos));
                // A disabled row is drawn at half opacity; its pop-ups and tooltips are not
                // (widgets::OpaqueLayer).
                ImGui::PushStyleVar(ImGuiStyleVar_Alpha,
                                    ImGui::GetStyle().Alpha * (rows[pos].enabled ? 1.0f : 0.5f));
                RowContext ctx{state, in, pos, requests, out};
                draw_row(ctx, rows[pos]);
                ImGui::PopStyleVar();
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    // Outside the if, because the padding was pushed before BeginTable and must be popped even
    // when that returns false.
    ImGui::PopStyleVar();
}

void copy_button(const char* id, const std::string& text, Outcomes& out) {
    // Both copy buttons carry the label "Copy"; the id passed in tells them apart.
    ImGui::PushID(id);
    if (tk::small_button("Copy")) {
        ImGui::SetClipboardText(text.c_str());
        out.emplace_back(Outcome::UrlCopied);
    }
    ImGui::PopID();
}

// The address is dereferenced without a test, so callers must first check that http_addr is set.
void web_line(const WebShareStatus& web, Outcomes& out) {
    if (web.viewer_files) {
        const std::string url = fmt::format("http://{}", *web.http_addr);
        tk::text("Viewer:");
        ImGui::SameLine();
        tk::strong_text(url);
        // The hover and click tests refer to the item drawn last, so they must directly follow the
        // address text. The click only queues an OpenUrl for the application.
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::IsItemClicked()) out.push_back(views::OpenUrl{url});
        ImGui::SameLine();
        copy_button("viewer", url, out);
        ImGui::SameLine(0, 12);
    }
    const std::string api = fmt::format("http://{}/api/v1", *web.http_addr);
    tk::text("API:");
    ImGui::SameLine();
    {
        // The braces end the monospace font before the copy button is drawn.
        theme::ScopedFont mono(theme::Family::Monospace, theme::body_size);
        tk::coloured_text(api, tk::green);
    }
    ImGui::SameLine();
    copy_button("api", api, out);
}

void toolbar(SharingUiState& state, std::vector<ProxyOutputConfig>& rows, bool running,
             Outcomes& out) {
    using widgets::ActionButton;
    using widgets::ButtonKind;
    // `running` is the proxy's reported state, and a press only queues an outcome. The button
    // therefore changes once a later frame reports the new state.
    if (running) {
        if (ActionButton{.label = "Stop Proxy",
                         .tooltip = "Disconnect all proxy outputs (per-row settings preserved)",
                         .kind = ButtonKind::Red}
                .show()
                .clicked)
            press_stop(out);
    } else if (ActionButton{.label = "Start Proxy",
                            .tooltip = "Connect all enabled outputs",
                            .kind = ButtonKind::Green}
                   .show()
                   .clicked) {
        press_start(state, out);
    }
    ImGui::SameLine();
    if (ActionButton{.label = state.dirty ? "Apply *" : "Apply",
                     .tooltip = "Push the current configuration to the proxy"}
            .show()
            .clicked)
        press_apply(state, out);
    ImGui::SameLine();
    if (ActionButton{.label = "Sort",
                     .tooltip = "Order rows by kind and port within each section, then apply"}
            .show()
            .clicked)
        press_sort(rows, state, out);
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    if (running)
        tk::coloured_text("running", tk::green);
    else
        tk::coloured_text("stopped", tk::dim_grey);
    // Tested after the buttons, so a press of Start or Apply, which clears the flag, removes this
    // notice in the same frame.
    if (state.dirty) {
        ImGui::SameLine();
        tk::coloured_text("unsaved changes — click Apply", tk::amber);
    }
}

} // namespace

Outcomes draw(SharingUiState& state, std::vector<ProxyOutputConfig>& rows, const TabInputs& in) {
    hint::hint(widgets::RichText{.text = "Sharing", .size = heading_size}, heading_help);
    tk::space(8);
    // Must come before the table, whose port cells index these texts by row position without a
    // bounds check.
    sync_row_texts(state, rows);

    Outcomes out;
    FrameRequests requests;
    table(state, rows, in, requests, out);
    // Runs before the toolbar, so an edit made in this frame already marks the Apply button and
    // shows the notice.
    finish_table(rows, state, requests, out);

    if (in.web.http_running && in.web.http_addr) {
        tk::space(6);
        web_line(in.web, out);
    }
    tk::space(8);
    toolbar(state, rows, in.status.running, out);
    return out;
}

} // namespace views::sharing
