// The recorded-sessions table (grouped by local start date, nickname edited in place, row
// actions) and the "Confirm Delete" window.
#include "views/logs/draw.hpp"
#include "views/logs/logs.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::logs {
namespace {

constexpr float header_row_height = 32;
constexpr float group_row_height = 18;
constexpr float session_row_height = 32;
constexpr float group_indent = 4;
constexpr float nickname_width = 110;
constexpr float confirm_gap = 4;

// `session_row` addresses these columns by the fixed numbers 0 to 6, so reordering them here means
// renumbering there. The last one has no title and holds the four row actions.
constexpr std::array<Column, 7> columns = {{{"Time (local)", 70},
                                            {"Duration", 60},
                                            {"Nickname", 100},
                                            {"Vehicle", 90},
                                            {"Firmware", 120},
                                            {"Params", 45},
                                            {"", 180}}};

// A date heading takes a whole table row but fills only its first cell.
void group_row(const DateGroup& group) {
    ImGui::TableNextRow(ImGuiTableRowFlags_None, group_row_height);
    ImGui::TableSetColumnIndex(0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + group_indent);
    weak_text(group.key);
}

// Draws what `upload_control` decided for this session. Only a click on Retry or Upload leaves a
// request, and `index` counts into `in.sessions`, not within the date group.
void upload_cell(const TableInput& in, const SessionEntry& entry, std::size_t index,
                 TableRequests& requests, bool live) {
    const UploadControl control =
        upload_control(entry, in.upload_states, in.cloud_starts, in.signed_in, live);
    using Kind = UploadControl::Kind;
    const auto hover = control.hover ? std::optional<std::string_view>(*control.hover)
                                     : std::optional<std::string_view>();
    switch (control.kind) {
    case Kind::Uploading:
        plain_button("Uploading…", false);
        return;
    case Kind::Uploaded: {
        // Level with the buttons beside it; the group keeps the row's top for the next item.
        ImGui::BeginGroup();
        const float drop = (widgets::action_button_height - ImGui::GetTextLineHeight()) / 2;
        // ImGui adds the item spacing below the dummy, so that much is taken off first. With a
        // drop of 5 and a spacing of 4 the dummy is 1 high and the text starts at 5; a spacing
        // above the drop gives a dummy of height 0, never a negative one.
        ImGui::Dummy(ImVec2(0, std::max(0.0f, drop - ImGui::GetStyle().ItemSpacing.y)));
        coloured_text("✓ Uploaded", green);
        ImGui::EndGroup();
        // After `EndGroup` the last item is the whole group, so the hover area includes the gap
        // above the text.
        if (hover && ImGui::IsItemHovered()) hint::show_tooltip(*hover);
        return;
    }
    case Kind::Retry:
        // The same hover text is passed for the enabled and the disabled button, since `control`
        // already chose it to suit the state.
        if (plain_button("Retry", control.enabled, hover, hover)) requests.upload_index = index;
        return;
    case Kind::Upload:
        if (plain_button("Upload", control.enabled, hover, hover)) requests.upload_index = index;
        return;
    }
}

// The nickname field writes straight into the listed entry, which is why `entry` is a mutable
// reference. The buttons change nothing themselves; they only fill `requests` for the caller to
// act on.
void session_row(LogsUiState& ui, const TableInput& in, std::size_t index,
                 TableRequests& requests) {
    SessionEntry& entry = in.sessions[index];
    const bool live = same_folder(entry.path, in.live_session_dir);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, session_row_height);
    // The widget labels repeat on every row, so the folder name is pushed to keep their ImGui IDs
    // apart. There must be no return before the matching `PopID`.
    ImGui::PushID(entry.dir_name.c_str());

    ImGui::TableSetColumnIndex(0);
    // Read once, before anything in the row moves the cursor, and used as the common top for all
    // seven cells.
    const float top = ImGui::GetCursorPosY();
    const float text_h = ImGui::GetTextLineHeight();
    centre(top, session_row_height, text_h);
    text(time_cell(entry.dir_name));

    ImGui::TableSetColumnIndex(1);
    centre(top, session_row_height, text_h);
    const DurationCell duration = duration_cell(entry);
    // At the right edge of the cell.
    const float width = ImGui::CalcTextSize(duration.text.c_str()).x;
    // With 60 available and a text 42 wide the cursor moves 18 to the right; a text wider than the
    // cell gives 0 and starts at the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() +
                         std::max(0.0f, ImGui::GetContentRegionAvail().x - width));
    if (duration.unfinalized) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(amber));
        text(duration.text);
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) hint::show_tooltip(unfinalized_hover);
    } else {
        text(duration.text);
    }

    ImGui::TableSetColumnIndex(2);
    centre(top, session_row_height, ImGui::GetFrameHeight());
    // Copied before the field is drawn, because the field can change `entry.nickname` in the same
    // call; the edit record needs the text from before.
    std::string before = entry.nickname;
    ImGui::SetNextItemWidth(nickname_width);
    ImGui::InputTextWithHint("##nickname", "name…", &entry.nickname);
    if (ImGui::IsItemActivated()) begin_nickname_edit(ui, entry.path, std::move(before));
    if (ImGui::IsItemDeactivated()) {
        // Leaving the field may yield no request, and then `requests.nickname` keeps what it had.
        if (auto request = end_nickname_edit(ui, entry)) requests.nickname = std::move(*request);
    }

    ImGui::TableSetColumnIndex(3);
    centre(top, session_row_height, text_h);
    text(entry.vehicle);

    ImGui::TableSetColumnIndex(4);
    centre(top, session_row_height, text_h);
    text(firmware_cell(entry));

    ImGui::TableSetColumnIndex(5);
    centre(top, session_row_height, text_h);
    text(params_cell(entry.params_count));

    ImGui::TableSetColumnIndex(6);
    centre(top, session_row_height, widgets::action_button_height);
    if (plain_button("Replay", !in.backend_active, "Play this session back through the app",
                     "Disconnect first"))
        requests.replay_path = entry.path;
    ImGui::SameLine();
    if (plain_button("Open")) requests.open_path = entry.path;
    ImGui::SameLine();
    upload_cell(in, entry, index, requests, live);
    ImGui::SameLine();
    // The click only asks for confirmation, and by folder name rather than index, so the choice
    // still finds its session if the list is reordered meanwhile.
    if (plain_button("Delete", !live, "Delete this session (asks for confirmation)",
                     live_session_hover))
        requests.ask_delete = entry.dir_name;

    ImGui::PopID();
}

} // namespace

// Each group is a range of `in.sessions`: first 3 and count 2 draws its heading and then sessions
// 3 and 4.
void sessions_table(LogsUiState& ui, const TableInput& in, TableRequests& requests) {
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                                      ImGuiTableFlags_SizingFixedFit |
                                      ImGuiTableFlags_NoSavedSettings;
    // ImGui reads a height of zero or less as relative to the space left, so the height is kept at
    // 1 or more when the tab has no room.
    if (!ImGui::BeginTable("sessions_tbl", static_cast<int>(columns.size()), flags,
                           ImVec2(0, std::max(1.0f, ImGui::GetContentRegionAvail().y))))
        return;
    // Keeps the header row in view while the sessions scroll; ImGui wants this set before the
    // first row.
    ImGui::TableSetupScrollFreeze(0, 1);
    columns_and_header(columns, header_row_height);
    for (const DateGroup& group : in.groups) {
        group_row(group);
        for (std::size_t i = 0; i < group.count; ++i) {
            const std::size_t index = group.first + i;
            // Skips indices past the end, should the groups not match the session list.
            if (index < in.sessions.size()) session_row(ui, in, index, requests);
        }
    }
    ImGui::EndTable();
}

// Runs while `pending_delete` holds a name and looks that name up afresh on every call, so the
// index it reports belongs to the `sessions` given in this frame.
void delete_confirmation(const LogsUiState& ui, std::span<const SessionEntry> sessions,
                         TableRequests& requests) {
    if (!ui.pending_delete) return;
    const auto index = find_pending(sessions, *ui.pending_delete);
    // The session is no longer listed, so the confirmation is cancelled instead of staying open
    // for nothing.
    if (!index) {
        requests.cancel = true;
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its corner, on the centre. Setting it every
    // frame also keeps the window from being dragged away.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    constexpr ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                       ImGuiWindowFlags_AlwaysAutoResize |
                                       ImGuiWindowFlags_NoSavedSettings;
    if (ImGui::Begin("Confirm Delete", nullptr, flags)) {
        text(delete_label(sessions[*index]));
        coloured_text("This permanently deletes the log files and cannot be undone.", red);
        ImGui::Dummy(ImVec2(0, confirm_gap));
        if (widgets::ActionButton{.label = "Delete##confirm", .kind = widgets::ButtonKind::Red}
                .show()
                .clicked)
            requests.delete_index = *index;
        ImGui::SameLine();
        if (plain_button("Cancel##confirm")) requests.cancel = true;
    }
    // Unlike `EndTable`, `End` is due even when `Begin` returned false, so it stands outside the
    // condition.
    ImGui::End();
}

} // namespace views::logs
