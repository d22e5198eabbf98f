#pragma once
// The Logs tab's records: one listed recording-session folder, the tab's own state (owned by the
// application) and the requests the tab hands back after drawing.
#include "logs/log_health_job.hpp"
#include "model/command.hpp"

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
    std::optional<std::string> pending_delete;       // dir_name whose confirmation is open
    std::optional<log_health::AnalysisJob> analysis; // the report on screen, running or finished
    bool cloud_open = false;                         // the Cloud flights section is expanded
    std::optional<NicknameEdit> nickname_edit;       // the nickname field that has the focus
};

// What the Logs tab asks of the application, applied in the order returned.
struct Outcome {
    struct Rescan {
        bool operator==(const Rescan&) const = default;
    };
    struct OpenLogsFolder {
        bool operator==(const OpenLogsFolder&) const = default;
    };
    struct OpenPath {
        std::filesystem::path path;
        bool operator==(const OpenPath&) const = default;
    };
    struct Replay {
        std::filesystem::path session_dir;
        bool operator==(const Replay&) const = default;
    };
    struct SetNickname {
        std::filesystem::path session_dir;
        std::string nickname; // empty: clear it
        bool operator==(const SetNickname&) const = default;
    };
    struct Upload {
        std::size_t index = 0; // into the listed sessions
        bool operator==(const Upload&) const = default;
    };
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
    struct CloudLogin {
        bool operator==(const CloudLogin&) const = default;
    };
    struct CloudLogout {
        bool operator==(const CloudLogout&) const = default;
    };
    struct CloudRefresh {
        bool operator==(const CloudRefresh&) const = default;
    };
    // "Analyze .bin": the application asks for a log file and starts its analysis.
    struct PickLog {
        bool operator==(const PickLog&) const = default;
    };

    using Variant =
        std::variant<Rescan, OpenLogsFolder, OpenPath, Replay, SetNickname, Upload, AskDelete,
                     CancelDelete, Delete, CloudLogin, CloudLogout, CloudRefresh, PickLog>;
    Variant value;

    template <class T>
    requires protocol::alternative_of<T, Variant> Outcome(T&& v) : value(std::forward<T>(v)) {}
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    bool operator==(const Outcome&) const = default;
};
using Outcomes = std::vector<Outcome>;

} // namespace views::logs
