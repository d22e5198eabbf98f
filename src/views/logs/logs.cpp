// The Logs tab for one frame: toolbar and cloud account line, cloud flights section, analysis
// section, count line, then the sessions table and its confirmation (table.cpp).
#include "views/logs/logs.hpp"

#include "views/logs/draw.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::logs {
namespace {

// Builds the tab from top to bottom in one pass and gathers the clicks into one list of outcomes.
// `draw` hands that list to the toolbar, turns the flag returned by the analysis section into an
// outcome itself, and lets the table and the confirmation window share one set of requests, which
// `append_requests` converts at the end.
constexpr float toolbar_gap = 16;
constexpr float section_gap = 4;
constexpr float count_gap = 8;

// The toolbar row; its outcomes are appended as they are clicked.
void toolbar(const LogsViewInput& in, Outcomes& out) {
    {
        theme::ScopedFont font(theme::Family::Proportional, heading_size);
        text("Recorded Sessions");
    }
    ImGui::SameLine(0, toolbar_gap);
    if (plain_button("Refresh")) out.emplace_back(Rescan{});
    ImGui::SameLine();
    if (plain_button("Open Logs Folder")) out.emplace_back(OpenLogsFolder{});
    ImGui::SameLine();
    if (plain_button(analyze_label, true, analyze_hover))
        out.emplace_back(ChooseFile{log_picker_request()});

    // The cloud account line sits at the right end of the row.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    ImGui::SameLine();
    const float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
    if (!in.cloud_email) {
        const std::string_view login = "Cloud login…";
        ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - action_width(login)));
        if (plain_button(login)) out.emplace_back(CloudLogin{});
        return;
    }
    const std::string account = fmt::format("Cloud: {}", *in.cloud_email);
    const std::string_view refresh = in.cloud_flights_loading ? "Loading…" : "Refresh cloud";
    // Has to add up the same labels and gaps as are drawn below, or the line no longer ends at the
    // right edge.
    const float width = ImGui::CalcTextSize(account.c_str()).x + spacing + action_width(refresh) +
                        spacing + action_width("Logout");
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
    // Level with the buttons beside it.
    const float y = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(y + (widgets::action_button_height - ImGui::GetTextLineHeight()) / 2);
    text(account);
    ImGui::SameLine();
    ImGui::SetCursorPosY(y);
    // ImGui takes the identity from what follows `###`, so this stays the same button when its
    // label changes to "Loading…". Being disabled meanwhile, it cannot ask for a second refresh.
    if (plain_button(fmt::format("{}###cloud_refresh", refresh), !in.cloud_flights_loading))
        out.emplace_back(CloudRefresh{});
    ImGui::SameLine();
    if (plain_button("Logout")) out.emplace_back(CloudLogout{});
}

void cloud_section(LogsUiState& ui, const LogsViewInput& in) {
    const CloudHeader header =
        cloud_header(in.cloud_flights.size(), in.cloud_flights_loading, in.cloud_flights_error);
    // The pop below tests the same flag; a push without its pop would leave ImGui's style stack
    // unbalanced.
    if (header.error) ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(red));
    // Opened as `cloud_open` says every frame, whatever the header text, which is its identity.
    ImGui::SetNextItemOpen(ui.cloud_open, ImGuiCond_Always);
    const bool open = ImGui::CollapsingHeader(header.text.c_str());
    if (header.error) ImGui::PopStyleColor();
    // Keeps a click on the header: without this write the next frame would force the old state
    // again.
    ui.cloud_open = open;
    if (open)
        cloud_flights_body(in.cloud_flights, in.cloud_flights_loading,
                           in.cloud_flights_error.has_value());
}

// The report on screen; true when the operator asked to drop it.
bool analysis_section(const AnalysisView& analysis, timebase::SteadyTime now) {
    bool close = false;
    ImGui::Separator();
    analysis_header_row(analysis, close);
    // No report yet means waiting; a report holds either an error or the findings, hence the two
    // dereferences in the last case.
    if (!analysis.report) {
        waiting_row(analysis, now, close);
    } else if (!analysis.report->has_value()) {
        coloured_text(fmt::format("Analysis failed: {}", analysis.report->error()), red);
    } else {
        findings_grid(**analysis.report);
    }
    ImGui::Separator();
    return close;
}

void count_section(const LogsViewInput& in) {
    const CountLines lines =
        count_lines(in.log_sessions.size(), in.log_sessions_total, in.logs_dir);
    text(lines.first);
    if (lines.older_note) {
        theme::ScopedFont font(theme::Family::Proportional, small_size);
        coloured_text(*lines.older_note, amber);
    }
}

// Centres the text in the space left: in a width of 800, a text 500 wide moves 150 to the right.
// Where the space is too small the offset is 0, so the text starts at the cursor.
void empty_state() {
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size = ImGui::CalcTextSize(no_sessions_text.data(),
                                            no_sessions_text.data() + no_sessions_text.size());
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (avail.x - size.x) / 2),
                               at.y + std::max(0.0f, (avail.y - size.y) / 2)));
    text(no_sessions_text);
}

} // namespace

Outcomes draw(LogsUiState& ui, const LogsViewInput& in) {
    Outcomes out;
    toolbar(in, out);
    if (in.cloud_email) cloud_section(ui, in);
    ImGui::Dummy(ImVec2(0, section_gap));
    // A report closed in this frame asks for no redraw, even if it was still awaited. A finished
    // one asks for none either, so the timed redraws end with the job.
    if (in.analysis && analysis_section(*in.analysis, in.now)) {
        out.emplace_back(CloseAnalysis{});
    } else if (analysis_running(in.analysis)) {
        // The waiting row counts seconds.
        out.emplace_back(RedrawAfter{analysis_redraw_every});
    }
    count_section(in);
    ImGui::Dummy(ImVec2(0, count_gap));

    if (in.log_sessions.empty()) {
        // No table and no confirmation: a pending delete stays as it is.
        empty_state();
        return out;
    }
    // `TableInput` only refers to the groups and the cloud starts, so both must live until
    // `sessions_table` returns.
    const std::vector<DateGroup> groups = date_groups(in.log_sessions);
    const auto cloud_starts = cloud_session_starts(in.cloud_flights);
    TableRequests requests;
    sessions_table(ui,
                   TableInput{.groups = groups,
                              .sessions = in.log_sessions,
                              .cloud_starts = cloud_starts,
                              .upload_states = in.upload_states,
                              .backend_active = in.backend_active,
                              .signed_in = in.cloud_email.has_value(),
                              .live_session_dir = in.live_session_dir},
                   requests);
    // Shares the table's requests, so a confirmed delete and a new delete question from the same
    // frame meet in `append_requests`, which keeps only the delete.
    delete_confirmation(ui, in.log_sessions, requests);
    append_requests(out, std::move(requests));
    return out;
}

} // namespace views::logs
