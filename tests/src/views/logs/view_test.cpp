// The Logs tab drawn headless: the cloud line and section header, the row actions' enabled
// states, the nickname field's requests, the delete confirmation of a vanished session and the
// analysis section's states.
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/logs/logs.hpp"

#include <gtest/gtest.h>

namespace views_logs_view_test {

using namespace views::logs;
using test_support::text_centre;

namespace {

// Draws the tab from plain fields that a test changes between frames. The outcomes of all frames
// collect in one list and are not carried out, so a test plays the caller's part itself: it
// changes the fields as the application would, and clears the list where it wants to count afresh.
class LogsView : public ::testing::Test {
protected:
    LogsView() {
        // Members are constructed before this body runs, so the ImGui fixture already exists when
        // the theme is applied.
        theme::apply_theme(theme::Theme::Dark);
        SessionEntry s{.dir_name = "skarnvelde_2025-06-01_100000z",
                       .path = "/logs/skarnvelde_2025-06-01_100000z",
                       .nickname = "old",
                       .start = "2025-06-01T10:00:00Z",
                       .end = "2025-06-01T10:00:37Z",
                       .duration = "37s"};
        sessions = {s};
    }

    // Built anew for each frame, so a changed field shows in the next one. The sessions are not a
    // private copy: typing in the nickname field changes the fixture's own vector.
    LogsViewInput input() {
        return LogsViewInput{.cloud_email = email,
                             .cloud_flights_error = error,
                             .logs_dir = "/logs",
                             .cloud_flights = flights,
                             .log_sessions_total = sessions.size(),
                             .log_sessions = sessions,
                             .upload_states = uploads,
                             .backend_active = backend_active,
                             .cloud_flights_loading = loading,
                             .live_session_dir = {},
                             .now = now,
                             .analysis = analysis};
    }
    test_support::ImGuiFixture::Body body() {
        return [this] {
            for (auto& o : draw(ui, input()))
                out.push_back(std::move(o));
        };
    }
    // Two frames by default, because ImGui places some items by sizes measured in the frame
    // before. Counts of outcomes that come with each frame depend on this number.
    void frames(int n = 2) { gui.frames(n, body()); }
    // Occurrences count from 0. A failed assertion here leaves just this helper; the test records
    // the failure and goes on.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(gui, label, body(), occurrence));
    }
    bool drew(std::string_view s) const { return gui.drew_text(s); }
    template <class T>
    int count() const {
        return static_cast<int>(std::count_if(
            out.begin(), out.end(), [](const auto& o) { return std::holds_alternative<T>(o); }));
    }

    test_support::ImGuiFixture gui;
    LogsUiState ui;
    std::vector<SessionEntry> sessions;
    std::vector<cloud::CloudFlight> flights;
    UploadStates uploads;
    std::optional<std::string> email;
    std::optional<std::string> error;
    bool loading = false;
    bool backend_active = false;
    // A fixed time instead of the real clock, so elapsed-time texts come out the same on each run.
    timebase::SteadyTime now{std::chrono::seconds(1000)};
    std::optional<AnalysisView> analysis;
    Outcomes out;
};

TEST_F(LogsView, CloudLineFollowsTheAccount) {
    frames();
    EXPECT_TRUE(drew("Cloud login…"));
    EXPECT_FALSE(drew("Cloud flights"));
    click("Cloud login…");
    EXPECT_EQ(count<CloudLogin>(), 1);

    email = "op@example.com";
    loading = true;
    out.clear();
    frames();
    EXPECT_TRUE(drew("Cloud: op@example.com"));
    EXPECT_TRUE(drew("Cloud flights (loading…)"));
    click("Loading…"); // disabled while the fetch runs
    EXPECT_EQ(count<CloudRefresh>(), 0);

    loading = false;
    error = "network: down";
    frames();
    EXPECT_TRUE(drew("Cloud flights — error: network: down"));
    click("Refresh cloud");
    EXPECT_EQ(count<CloudRefresh>(), 1);
}

TEST_F(LogsView, RowActionsAndTheirStates) {
    backend_active = true;
    frames();
    EXPECT_TRUE(drew("37s"));
    click("Replay");
    EXPECT_EQ(count<Replay>(), 0);
    // The reason for a disabled button appears on hover, so the mouse is placed on the label and
    // one more frame is drawn. The position is used unchecked, so the label must have been drawn
    // already.
    gui.move_mouse(*text_centre("Replay"), body());
    frames(1);
    EXPECT_TRUE(drew("Disconnect first")) << gui.text();
    click("Upload"); // signed out
    EXPECT_EQ(count<Upload>(), 0);
    gui.move_mouse(*text_centre("Upload"), body());
    frames(1);
    EXPECT_TRUE(drew("Click \"Cloud login…\" above first")) << gui.text();

    backend_active = false;
    email = "op@example.com";
    frames();
    click("Replay");
    click("Upload");
    click("Open", 1); // after "Open Logs Folder"
    // The list was not cleared since the start of the test, so this comparison also proves that
    // the clicks on the disabled buttons left nothing behind.
    const Outcomes want = {Replay{sessions[0].path}, Upload{0}, OpenPath{sessions[0].path}};
    EXPECT_EQ(out, want);

    // A local upload state wins over the button.
    uploads[sessions[0].path.string()] = cloud::UploadState{cloud::UploadState::Done{"f1"}};
    frames();
    EXPECT_TRUE(drew("✓ Uploaded"));
}

TEST_F(LogsView, NicknameFieldAsksOncePerChangedEdit) {
    frames();
    // Labels match by part of the text, and "Folder" contains "old", so the nickname is the second
    // hit.
    click("old", 1); // after "Open Logs Folder"
    // Moves the cursor to the end, so the typed letters are appended: "old" plus "er" gives
    // "older".
    gui.press_key(ImGuiKey_End, body());
    gui.type_text("er", body());
    EXPECT_EQ(sessions[0].nickname, "older"); // shown at once
    // Typing alone asks for nothing; the request comes when Enter ends the edit. The frames drawn
    // after that must not repeat it.
    EXPECT_EQ(count<SetNickname>(), 0);
    gui.press_key(ImGuiKey_Enter, body());
    frames();
    ASSERT_EQ(count<SetNickname>(), 1);
    EXPECT_EQ(out.back(), (Outcomes::value_type{SetNickname{sessions[0].path, "older"}}));

    // Focused and left without a change: no request.
    click("older");
    gui.click(ImVec2(5, 700), body());
    frames();
    EXPECT_EQ(count<SetNickname>(), 1);
}

TEST_F(LogsView, ConfirmationOfAVanishedSessionCancels) {
    ui.pending_delete = "skarnvelde_gone";
    // A single frame, since the whole list is compared with one CancelDelete and nothing here
    // carries the cancel out.
    frames(1);
    EXPECT_FALSE(drew("Confirm Delete"));
    EXPECT_EQ(out, (Outcomes{CancelDelete{}}));

    // Without sessions no table and no confirmation: the pending name stays, nothing is asked.
    sessions.clear();
    out.clear();
    frames();
    EXPECT_TRUE(drew("No recorded sessions yet. Connect to a flight controller to start logging."));
    EXPECT_TRUE(drew("0 sessions in /logs"));
    EXPECT_TRUE(out.empty());
}

TEST_F(LogsView, AnalysisSectionStates) {
    analysis = AnalysisView{"flight.bin", now - std::chrono::seconds(3), std::nullopt};
    frames();
    EXPECT_TRUE(drew("Health: flight.bin"));
    EXPECT_TRUE(drew("Analyzing... 3s"));
    // The waiting row keeps counting: every frame asks for the next one.
    EXPECT_EQ(count<views::RedrawAfter>(), 2);
    EXPECT_EQ(out.back(), (Outcomes::value_type{views::RedrawAfter{analysis_redraw_every}}));

    out.clear();
    // Only the report changes; name and start time stay. Its arrival ends the waiting text and the
    // redraw requests, even though it is a failure.
    analysis->report = log_health::Report(fail_text("not a dataflash log (no FMT records found)"));
    frames();
    EXPECT_TRUE(drew("Analysis failed: not a dataflash log (no FMT records found)"));
    EXPECT_FALSE(drew("Analyzing"));
    EXPECT_EQ(count<views::RedrawAfter>(), 0);

    analysis->report = log_health::Report(std::vector<log_health::Finding>{
        {"Vibration", "peak 42 m/s² on Y axis", "check it", log_health::Severity::Warn},
        {"Log integrity", "12 messages, 0 corrupt bytes skipped", "", log_health::Severity::Ok}});
    frames();
    EXPECT_TRUE(drew("WARN"));
    EXPECT_TRUE(drew("peak 42 m/s² on Y axis"));
    EXPECT_TRUE(drew("check it"));
    click("Close");
    // The list was cleared before the failed report was set, so neither finished state asked for
    // anything until this click.
    EXPECT_EQ(out, (Outcomes{CloseAnalysis{}}));

    // Cancel while waiting asks to drop the report.
    out.clear();
    analysis = AnalysisView{"slow.bin", now, std::nullopt};
    frames(1);
    click("Cancel");
    // Counted instead of comparing the whole list, because the waiting frames also add their
    // redraw requests.
    EXPECT_EQ(count<CloseAnalysis>(), 1);
}

TEST_F(LogsView, AnalyzeOpensTheLogChooser) {
    frames();
    click("Analyze .bin");
    // Exactly one outcome over all the frames, so drawing alone does not open a chooser.
    ASSERT_EQ(out.size(), 1u);
    const auto* choose = std::get_if<views::ChooseFile>(&out[0]);
    ASSERT_TRUE(choose);
    EXPECT_EQ(choose->request, log_picker_request());
}

} // namespace

} // namespace views_logs_view_test
