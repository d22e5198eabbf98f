// The log health report's rows (header, waiting row, findings grid) and the cloud flights table.
#include "ui/widgets/spinner.hpp"
#include "views/logs/draw.hpp"
#include "views/logs/logs.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::logs {
namespace {

// The row height is given twice per row in `cloud_flights_body`: to the table for the row itself
// and to `centre` for placing the text, so both follow from this one value.
constexpr float cloud_row_height = 22;
constexpr float spinner_size = 14;
constexpr float badge_size = 13;

// The array's length is also the table's column count, and cell `c` of `cloud_row` lands under
// entry `c`, so a column is added or moved in both places together.
constexpr std::array<Column, 6> cloud_columns = {{{"Uploaded (local)", 160},
                                                  {"By", 150},
                                                  {"Duration", 70},
                                                  {"Vehicle", 90},
                                                  {"Firmware", 160},
                                                  {"Size", 70}}};

} // namespace

// `close` is set on a click and otherwise left alone, so the caller must start it at false;
// `waiting_row` treats it the same way.
void analysis_header_row(const AnalysisView& analysis, bool& close) {
    {
        // The inner block ends the heading font before the button is drawn.
        theme::ScopedFont font(theme::Family::Proportional, heading_size);
        text(fmt::format("Health: {}", analysis.file_name));
    }
    ImGui::SameLine();
    if (plain_button("Close##report", true, "Close report")) close = true;
}

void waiting_row(const AnalysisView& analysis, timebase::SteadyTime now, bool& close) {
    const float y = ImGui::GetCursorPosY();
    // Half the height left over beside the button: with a button 24 high and text 14 high, the
    // text starts 5 below the row's top.
    const float text_offset = (widgets::action_button_height - ImGui::GetTextLineHeight()) / 2;
    ImGui::SetCursorPosY(y + (widgets::action_button_height - spinner_size) / 2);
    widgets::spinner(spinner_size);
    ImGui::SameLine();
    // `SameLine` goes back to the height of the item before, here the lowered spinner, so each
    // item sets its own height from the saved `y`.
    ImGui::SetCursorPosY(y + text_offset);
    text(waiting_text(analysis, now));
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    if (plain_button("Cancel##report", true, "Stop waiting — the report is discarded"))
        close = true;
}

void findings_grid(std::span<const log_health::Finding> findings) {
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    // `EndTable` may be called only when `BeginTable` returned true, so this path leaves without
    // it.
    if (!ImGui::BeginTable("findings", 3, flags)) return;
    ImGui::TableSetupColumn("badge", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("title", ImGuiTableColumnFlags_WidthFixed);
    ImGui::TableSetupColumn("result", ImGuiTableColumnFlags_WidthStretch);
    for (const log_health::Finding& finding : findings) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        {
            theme::ScopedFont font(theme::Family::Monospace, badge_size);
            const auto colour = log_health::badge_color(finding.severity);
            const std::string_view badge = log_health::badge_text(finding.severity);
            // A severity without a colour of its own gets the strong text style instead.
            if (colour) {
                coloured_text(badge, theme::rgb(colour->r, colour->g, colour->b));
            } else {
                strong_text(badge);
            }
        }
        ImGui::TableSetColumnIndex(1);
        strong_text(finding.title);
        ImGui::TableSetColumnIndex(2);
        ImGui::BeginGroup();
        text(finding.summary);
        if (!finding.advice.empty()) {
            theme::ScopedFont font(theme::Family::Proportional, small_size);
            weak_text(finding.advice);
        }
        ImGui::EndGroup();
    }
    ImGui::EndTable();
}

void cloud_flights_body(std::span<const cloud::CloudFlight> flights, bool loading, bool has_error) {
    // The two flags matter only for an empty list; flights already listed stay on screen during a
    // reload or after an error.
    if (flights.empty()) {
        text(cloud_empty_text(loading, has_error));
        return;
    }
    constexpr ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    if (!ImGui::BeginTable("cloud_flights_tbl", static_cast<int>(cloud_columns.size()), flags))
        return;
    columns_and_header(cloud_columns, cloud_row_height);
    for (const cloud::CloudFlight& flight : flights) {
        ImGui::TableNextRow(ImGuiTableRowFlags_None, cloud_row_height);
        const auto cells = cloud_row(flight);
        for (std::size_t c = 0; c < cells.size(); ++c) {
            ImGui::TableSetColumnIndex(static_cast<int>(c));
            centre(ImGui::GetCursorPosY(), cloud_row_height, ImGui::GetTextLineHeight());
            text(cells[c]);
        }
    }
    ImGui::EndTable();
}

} // namespace views::logs
