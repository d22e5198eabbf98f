#pragma once
// The pure rules of the Logs tab: the text functions of its tables (sizes, local times, stamps,
// durations), the date groups, the cells of the sessions table and of the cloud flights table, the
// section headers and count lines, and the order in which the table's requests become outcomes.
// No ImGui, no clock reads, no file access; the local time zone is the process's (TZ).
#include "cloud/records.hpp"
#include "views/logs/state.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace views::logs {

// ---- Text functions (text.cpp) -------------------------------------------------------------

// "{:.1f} GB" from 2^30 bytes on, "{:.1f} MB" from 2^20, "{:.1f} KB" from 1024, else "{} B".
std::string format_size(std::uint64_t bytes);

struct LocalDateTime {
    std::string date; // "%Y-%m-%d"
    std::string time; // "%H:%M:%S %z"
    bool operator==(const LocalDateTime&) const = default;
};
// The local start of a session from its folder name "skarnvelde_YYYY-MM-DD_HHMMSSz" (at least 28
// bytes; the 17 characters after the prefix are the UTC stamp); nothing for any other name.
std::optional<LocalDateTime> local_date_time(std::string_view dir_name);

// Seconds since 1970-01-01 UTC of a stamp in either form of the session folders:
// "2025-06-01T14:22:33Z" (session.json) or "2025-06-01_142233z" (folder name). Only the month is
// range-checked; trailing characters are ignored.
std::optional<std::int64_t> parse_stamp_secs(std::string_view stamp);

// An RFC 3339 date-time as local "%Y-%m-%d %H:%M %z"; the text unchanged when it does not parse.
std::string format_uploaded_at(std::string_view text);

// "37s", "2m 05s", "1h 05m" from two stamps; empty when either does not parse or the end is not
// after the start.
std::string format_session_duration(std::string_view start, std::string_view end);

// A flight's duration: "{}:{:02}" up to 3599 s, else "{}:{:02}:{:02}".
std::string format_flight_duration(std::uint64_t seconds);

// ---- Sessions (model.cpp) ------------------------------------------------------------------

inline constexpr std::string_view folder_prefix = "skarnvelde_";
// The scan reads at most this many session.json files, newest first.
inline constexpr std::size_t max_listed_sessions = 100;

// Two folder paths name the same folder when their components match ("." components and a trailing
// separator do not count). An empty path names no folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// One run of consecutive listed sessions with the same key (local start date).
struct DateGroup {
    std::string key;
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const DateGroup&) const = default;
};
// The key of one session: its local start date; else the ten characters after the prefix; else
// empty.
std::string date_key(std::string_view dir_name);
std::vector<DateGroup> date_groups(std::span<const SessionEntry> sessions);

// The time cell: the local start time; else the folder's UTC time part; else empty.
std::string time_cell(std::string_view dir_name);
// "{firmware} {fw_version}", or the firmware alone without a version.
std::string firmware_cell(const SessionEntry& entry);
// The count in decimal, "—" for 0.
std::string params_cell(std::uint64_t count);

// The duration cell.
struct DurationCell {
    std::string text;
    bool unfinalized = false; // warning colour and its hover text
    bool operator==(const DurationCell&) const = default;
};
DurationCell duration_cell(const SessionEntry& entry);

inline constexpr std::string_view unfinalized_text = "(unfinalized)";
inline constexpr std::string_view unfinalized_hover =
    "Recording never wrote an end mark — the app crashed or was killed, or this session is still "
    "being recorded";
inline constexpr std::string_view live_session_hover = "Session is being recorded";

// The upload control of one row.
struct UploadControl {
    enum class Kind : std::uint8_t { Uploading, Uploaded, Retry, Upload };
    Kind kind = Kind::Upload;
    bool enabled = false;                  // buttons only
    std::optional<std::string> hover = {}; // for Uploaded, or the enabled/disabled button
    bool operator==(const UploadControl&) const = default;
};
using UploadStates = std::map<std::string, cloud::UploadState>;
// Local upload state first, then a cloud flight with the same session start, else "Upload"
// (enabled only while signed in). The session being recorded cannot be uploaded.
UploadControl upload_control(const SessionEntry& entry, const UploadStates& upload_states,
                             const std::set<std::string, std::less<>>& cloud_starts, bool signed_in,
                             bool live);
// The `session_start` texts of the flights that have one.
std::set<std::string, std::less<>>
cloud_session_starts(std::span<const cloud::CloudFlight> flights);

// The first listed session named `pending`, in list order.
std::optional<std::size_t> find_pending(std::span<const SessionEntry> sessions,
                                        std::string_view pending);
// "Delete session {}?" with "\"nickname\" (dir_name)" or the dir_name alone.
std::string delete_label(const SessionEntry& entry);

// The lines above the table.
struct CountLines {
    std::string first;
    std::optional<std::string> older_note; // small amber note while not every session is listed
    bool operator==(const CountLines&) const = default;
};
CountLines count_lines(std::size_t listed, std::size_t total, std::string_view logs_dir);

inline constexpr std::string_view no_sessions_text =
    "No recorded sessions yet. Connect to a flight controller to start logging.";

// What the table and the confirmation window asked for in one frame: at most one of each kind,
// the last recorded wins.
struct TableRequests {
    std::optional<std::filesystem::path> open_path;
    std::optional<std::filesystem::path> replay_path;
    std::optional<std::pair<std::filesystem::path, std::string>> nickname;
    std::optional<std::size_t> upload_index;
    std::optional<std::size_t> delete_index;
    std::optional<std::string> ask_delete;
    bool cancel = false;
};
// Appends OpenPath, Replay, SetNickname, Upload, then one of Delete > AskDelete > CancelDelete.
void append_requests(Outcomes& out, TableRequests&& requests);

// A nickname field gained the focus: remember its text from before the edit.
void begin_nickname_edit(LogsUiState& ui, const std::filesystem::path& path, std::string before);
// It lost the focus with `text`: the request when the text differs from the text before the edit.
std::optional<std::pair<std::filesystem::path, std::string>>
end_nickname_edit(LogsUiState& ui, const SessionEntry& entry);

// ---- Cloud flights (model.cpp) -------------------------------------------------------------

struct CloudHeader {
    std::string text;
    bool error = false; // drawn in red
    bool operator==(const CloudHeader&) const = default;
};
CloudHeader cloud_header(std::size_t flights, bool loading,
                         const std::optional<std::string>& error);
// The one-line body of an empty list.
std::string_view cloud_empty_text(bool loading, bool has_error);

// The six cells of one flight row, left to right.
std::array<std::string, 6> cloud_row(const cloud::CloudFlight& flight);

// ---- Analysis (model.cpp) ------------------------------------------------------------------

// How often the tab is redrawn while an analysis runs, so the waiting row keeps counting.
inline constexpr std::chrono::milliseconds analysis_redraw_every{250};

// While an analysis is on screen without its report.
bool analysis_running(const std::optional<AnalysisView>& analysis);
// "Analyzing... {}s" with the whole seconds since the job started.
std::string waiting_text(const AnalysisView& analysis, timebase::SteadyTime now);

// The purpose of the log chooser's requests.
inline constexpr std::string_view analyze_purpose = "logs.analyze";
// The chooser of "Analyze .bin": dataflash logs.
file_dialog::Request log_picker_request();
// The first step of the tab's frame, before it draws: the answers of its file chooser since it
// last drew (oldest first). A picked log becomes its analysis, a chooser that could not be run the
// error status; a cancel, or an answer for something else, nothing.
Outcomes take_file_answers(std::span<const file_dialog::Answer> answers);

} // namespace views::logs
