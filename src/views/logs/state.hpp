#pragma once
// The Logs tab's records: one listed recording-session folder, the tab's own state (owned by the
// application), the log analysis as the tab is given it, and the tab's own outcomes.
#include "logs/log_health.hpp"
#include "util/clock.hpp"
#include "views/outcome.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace views::logs {

// One listed session folder; the texts come from its session.json and are empty when the key is
// missing or not a string, or the file is missing or not valid JSON.
struct SessionEntry {
    std::string dir_name{};         // the folder's name (invalid UTF-8 replaced)
    std::filesystem::path path{};   // the folder's full path
    std::string nickname{};         // "nickname"; the table edits it in place
    std::string protocol{};         // "protocol"
    std::string vehicle{};          // "vehicle"
    std::string firmware{};         // "firmware"
    std::string fw_version{};       // "fw_version"
    std::string start{};            // "start": UTC stamp "2025-06-01T14:22:33Z"
    std::string end{};              // "end": empty while the session is unfinished
    std::string duration{};         // `format_session_duration` of start and end, at scan time
    std::uint64_t params_count = 0; // "params_count" when a non-negative whole number, else 0
    bool operator==(const SessionEntry&) const = default;
};

// A nickname field being edited: which session, and its text before the edit.
struct NicknameEdit {
    std::filesystem::path path;
    std::string before;
};

struct LogsUiState {
    std::optional<std::string> pending_delete; // dir_name whose confirmation is open
    bool cloud_open = false;                   // the Cloud flights section is expanded
    std::optional<NicknameEdit> nickname_edit; // the nickname field that has the focus
};

// The report of the log analysis on screen, copied from the application's job for one frame.
struct AnalysisView {
    std::string file_name; // last component of the picked path
    timebase::SteadyTime started{};
    std::optional<log_health::Report> report{}; // none while the analysis runs
    bool operator==(const AnalysisView&) const = default;
};

// --- Outcomes --------------------------------------------------------------------------------
// Beside the common kinds (views/outcome.hpp): "Analyze .bin" opens the tab's file chooser
// (`views::ChooseFile`), whose answer comes back as an input; the tab's own kinds below are
// applied by the application in the order returned.

// List the session folders again.
struct Rescan {
    bool operator==(const Rescan&) const = default;
};
// Open the session base folder with the desktop's file manager.
struct OpenLogsFolder {
    bool operator==(const OpenLogsFolder&) const = default;
};
// Open one session folder with the desktop's file manager.
struct OpenPath {
    std::filesystem::path path;
    bool operator==(const OpenPath&) const = default;
};
// Replay the session's telemetry log.
struct Replay {
    std::filesystem::path session_dir;
    bool operator==(const Replay&) const = default;
};
struct SetNickname {
    std::filesystem::path session_dir;
    std::string nickname; // empty: clear it
    bool operator==(const SetNickname&) const = default;
};
// Upload a session to the cloud account.
struct Upload {
    std::size_t index = 0; // into the listed sessions
    bool operator==(const Upload&) const = default;
};
// Open the delete confirmation of a session.
struct AskDelete {
    std::string dir_name;
    bool operator==(const AskDelete&) const = default;
};
struct CancelDelete {
    bool operator==(const CancelDelete&) const = default;
};
struct Delete {
    std::size_t index = 0; // into the listed sessions
    bool operator==(const Delete&) const = default;
};
// Open the cloud sign-in window.
struct CloudLogin {
    bool operator==(const CloudLogin&) const = default;
};
struct CloudLogout {
    bool operator==(const CloudLogout&) const = default;
};
// Fetch the cloud flight list again.
struct CloudRefresh {
    bool operator==(const CloudRefresh&) const = default;
};
// Start the analysis of a picked log; it replaces the report on screen.
struct Analyze {
    std::filesystem::path path;
    bool operator==(const Analyze&) const = default;
};
// Drop the report on screen (a running analysis finishes unread).
struct CloseAnalysis {
    bool operator==(const CloseAnalysis&) const = default;
};

// The own kinds, one at a time, as the application's handler takes them.
using OwnOutcome = std::variant<Rescan, OpenLogsFolder, OpenPath, Replay, SetNickname, Upload,
                                AskDelete, CancelDelete, Delete, CloudLogin, CloudLogout,
                                CloudRefresh, Analyze, CloseAnalysis>;
using Outcomes = views::Outcomes<Rescan, OpenLogsFolder, OpenPath, Replay, SetNickname, Upload,
                                 AskDelete, CancelDelete, Delete, CloudLogin, CloudLogout,
                                 CloudRefresh, Analyze, CloseAnalysis>;

} // namespace views::logs
