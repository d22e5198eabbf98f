#pragma once
// The Logs tab: the toolbar with the cloud account line, the cloud flights section, the log
// health report of an analysed onboard log, the session count and the recorded-sessions table with
// its delete confirmation.
//
// `draw` is the tab for one frame. It touches no file, network, link or worker: it edits only its
// own state and the listed sessions' nicknames, and returns what the operator asked for as
// outcomes (state.hpp), which the application applies after drawing; the state of the log
// analysis comes in as a value. The answers of its file chooser are taken just before it draws
// (`take_file_answers`), so that a picked log's analysis is on screen in the same frame. The
// rules it follows are pure functions in model.hpp. Drawing is split by area:
//   logs.cpp           the frame: toolbar, cloud section, analysis section, count line
//   table.cpp     the sessions table and the "Confirm Delete" window
//   report.cpp    the analysis rows (header, waiting row, findings grid) and cloud table
#include "cloud/records.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "util/clock.hpp"
#include "views/logs/model.hpp"
#include "views/logs/state.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace views::logs {

// What the application lends the tab for one frame.
struct LogsViewInput {
    std::optional<std::string> cloud_email; // signed in exactly while present
    std::optional<std::string> cloud_flights_error;
    std::string logs_dir; // the session base folder, as text
    std::span<const cloud::CloudFlight> cloud_flights;
    std::size_t log_sessions_total = 0;
    std::vector<SessionEntry>& log_sessions; // newest first; the nickname cells edit it
    const UploadStates& upload_states;       // by session folder path
    bool backend_active = false;             // a live link, a replay or the demo vehicle
    bool cloud_flights_loading = false;
    std::filesystem::path live_session_dir; // the session being recorded; empty when none
    timebase::SteadyTime now{};
    std::optional<AnalysisView> analysis{}; // the report on screen, running or finished
};

// Draws the tab into the current window.
Outcomes draw(LogsUiState& ui, const LogsViewInput& in);

// Toolbar labels.
inline constexpr std::string_view analyze_label = "Analyze .bin";
inline constexpr std::string_view analyze_hover = "Run health checks on an ArduPilot dataflash log";

// --- Pieces drawn by table.cpp and report.cpp ------------------------------------------

struct TableInput {
    std::span<const DateGroup> groups;
    std::vector<SessionEntry>& sessions;
    const std::set<std::string, std::less<>>& cloud_starts;
    const UploadStates& upload_states;
    bool backend_active = false;
    bool signed_in = false;
    const std::filesystem::path& live_session_dir;
};
// The sessions table; fills `requests`, edits nicknames in place.
void sessions_table(LogsUiState& ui, const TableInput& in, TableRequests& requests);
// The "Confirm Delete" window while `pending_delete` is set.
void delete_confirmation(const LogsUiState& ui, std::span<const SessionEntry> sessions,
                         TableRequests& requests);

// The body of the cloud flights section.
void cloud_flights_body(std::span<const cloud::CloudFlight> flights, bool loading, bool has_error);

// The analysis rows; each sets `close` when the operator asks to drop the report.
void analysis_header_row(const AnalysisView& analysis, bool& close);
void waiting_row(const AnalysisView& analysis, timebase::SteadyTime now, bool& close);
void findings_grid(std::span<const log_health::Finding> findings);

} // namespace views::logs
