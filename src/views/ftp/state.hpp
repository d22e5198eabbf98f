#pragma once
// The FTP tab's state (owned by the application), the outcomes it hands the application after
// drawing, the answers of the application's workers, and the inputs of one frame.
//
// The file work behind the tab runs in the application: a file dialog, then a worker that writes
// or reads the file. The tab asks for it with its own outcomes and gets the answers as inputs of a
// later frame (`FtpTabContext::answers`), taken by the application from its workers just before
// the tab draws; while another tab is shown they wait. A newer request of the same kind abandons
// the older one's dialog, whose answer is then lost; the answers of log writes and saves are kept
// across connections, so a failed write is reported even after the tab state was reset.
#include "ftp/param_backup.hpp"
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/outcome.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace views::ftp {

using Instant = timebase::SteadyTime;
using Bytes = std::vector<std::uint8_t>;

// Sub-tabs, by index of `FtpUiState::sub_tab`.
inline constexpr std::uint8_t tab_browser = 0;
inline constexpr std::uint8_t tab_logs = 1;
inline constexpr std::uint8_t tab_scripts = 2;
inline constexpr std::uint8_t tab_missions = 3;
inline constexpr std::uint8_t tab_params = 4;
inline constexpr std::array<std::string_view, 5> sub_tab_names = {
    "File Browser", "Flight Logs", "Lua Scripts", "Missions", "Parameters"};

// Vehicle folders of the sub-tabs.
inline constexpr std::string_view logs_folder = "/APM/LOGS";
inline constexpr std::string_view scripts_folder = "/APM/scripts";
inline constexpr std::string_view missions_folder = "/APM/missions";

// --- Worker answers ------------------------------------------------------------------------------

struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
struct WorkerFailed {
    std::string text;
    bool operator==(const WorkerFailed&) const = default;
};
struct Saved {
    std::string path; // as displayed
    bool operator==(const Saved&) const = default;
};
using SaveAnswer = std::variant<Saved, WorkerFailed, Cancelled>;

struct UploadPicked {
    std::string vehicle_path;
    Bytes data;
    bool operator==(const UploadPicked&) const = default;
};
using UploadAnswer = std::variant<UploadPicked, WorkerFailed, Cancelled>;

struct RestoreParsed {
    std::string file_name;
    std::vector<param_backup::Row> rows;
    std::size_t skipped = 0;
    bool operator==(const RestoreParsed&) const = default;
};
using RestoreAnswer = std::variant<RestoreParsed, WorkerFailed, Cancelled>;

// The chosen folder; none when the dialog was cancelled.
using FolderAnswer = std::optional<std::filesystem::path>;

// Why a log whose vehicle name cannot be a file name on this computer is not saved.
inline constexpr std::string_view unsaveable_name =
    "the vehicle's name for it cannot be a file name here";

// One log writer's report: which log of which batch, and the failure text if it failed.
struct LogWriteReport {
    std::size_t index = 0; // 1-based position in its batch
    std::size_t total = 0;
    std::optional<std::string> error;
    std::string file_name; // the vehicle's name of the log
    bool operator==(const LogWriteReport&) const = default;
};

// Everything the workers answered since the tab last drew, each list oldest first.
struct WorkerAnswers {
    std::vector<FolderAnswer> folders{};      // the folder of a log batch
    std::vector<SaveAnswer> saves{};          // downloaded files saved
    std::vector<LogWriteReport> log_writes{}; // logs of a batch written
    std::vector<UploadAnswer> uploads{};      // local files read for an upload
    std::vector<RestoreAnswer> restores{};    // parameter files read for a restore
    bool operator==(const WorkerAnswers&) const = default;
};

// --- Outcomes ------------------------------------------------------------------------------------
// Beside the common kinds (views/outcome.hpp): file requests and parameter writes leave as
// `views::Send`. The tab's own kinds start the application's file work; each answer arrives in
// the `WorkerAnswers` list named below.

// Let the operator choose where to save `data`, suggesting `file_name`; every file gets its own
// dialog, one after another (`saves`).
struct SaveFile {
    std::string file_name;
    Bytes data;
    bool operator==(const SaveFile&) const = default;
};
// Ask for the folder of a batch of flight logs (`folders`).
struct PickLogFolder {
    bool operator==(const PickLogFolder&) const = default;
};
// Write one downloaded log as `folder`/`file_name` off the UI thread (`log_writes`).
struct WriteLog {
    std::filesystem::path folder;
    std::string file_name;
    Bytes data;
    std::size_t index = 0;
    std::size_t total = 0;
    bool operator==(const WriteLog&) const = default;
};
// Let the operator pick a local file and read it for an upload into the vehicle folder `folder`
// (`uploads`).
struct PickUpload {
    std::string folder;
    bool operator==(const PickUpload&) const = default;
};
// Let the operator pick a parameter file and read it for a restore (`restores`).
struct PickRestore {
    bool operator==(const PickRestore&) const = default;
};

// The own kinds, one at a time, as the application's handler takes them.
using OwnOutcome = std::variant<SaveFile, PickLogFolder, WriteLog, PickUpload, PickRestore>;
using Outcomes = views::Outcomes<SaveFile, PickLogFolder, WriteLog, PickUpload, PickRestore>;

// --- State ---------------------------------------------------------------------------------------

// One row of the Flight Logs table.
struct LogFileEntry {
    std::string name;
    std::uint64_t size = 0;
    bool selected = false;
    bool operator==(const LogFileEntry&) const = default;
};

struct RestorePreview {
    std::string file_name;
    std::vector<param_backup::Row> rows;
    std::size_t skipped = 0; // lines of the file that gave no row
};

// A downloaded file waiting for its save dialog.
struct PendingSave {
    std::string file_name;
    Bytes data;
};

// What the tab asked the link for, in the order asked; each request gets exactly one result.
// The automatic listings are told apart so that a "File not found" answering one of them is taken
// as "that folder does not exist" rather than shown. A batch's download becomes `DroppedLog` when
// the batch stops before it is answered: its answer is then dropped, never saved on its own.
enum class Request : std::uint8_t {
    Operation,
    ListRoot,
    ListLogs,
    ListScripts,
    ListMissions,
    BatchLog,
    DroppedLog,
};

struct FtpUiState {
    std::uint8_t sub_tab = tab_browser;

    // File Browser.
    std::string path = "/";                     // always normalised
    std::vector<std::string> breadcrumbs{"/"};  // rebuilt with `path`
    std::vector<protocol::FtpDirEntry> entries; // listing of `path`, sorted
    std::string new_folder_name;
    std::optional<std::string> delete_confirm; // full vehicle path awaiting Yes/No
    bool new_folder_open = false;
    bool root_listed = false; // the first listing of "/" was asked for on this connection
    // Automatic listings that the link refused for the moment are asked again from this instant.
    std::optional<Instant> list_retry_at;

    // Shared lines and the request in flight.
    std::string progress_label;
    std::optional<std::string> error;
    std::optional<std::string> error_context; // sub-tab name shown before the error
    std::optional<std::string> status;
    std::optional<Instant> status_at; // none: the note stays until replaced
    std::deque<PendingSave> pending_saves;
    std::uint64_t storage_bytes = 0;
    std::optional<protocol::FtpProgress> progress;
    std::optional<std::uint32_t> waiting_for;               // see `FtpTabContext::waiting_for`
    std::pair<std::uint8_t, std::uint8_t> ftp_target{0, 1}; // system id 0: not chosen
    bool busy = false; // a request of the tab awaits its result
    std::deque<Request> in_flight;

    // Flight Logs.
    std::vector<LogFileEntry> log_files;
    bool logs_listed = false;
    bool batch_active = false;
    bool batch_finished = false;          // the last batch went through its whole list
    std::vector<std::string> batch_queue; // last-first: the next path is the last element
    std::optional<std::string> batch_current;
    std::optional<std::filesystem::path> batch_folder;
    std::size_t batch_done = 0; // logs saved or skipped
    std::size_t batch_total = 0;
    std::vector<std::string> batch_skipped; // "{quoted name} ({why})", in batch order

    // Lua Scripts.
    std::vector<protocol::FtpDirEntry> scripts;
    bool scripts_listed = false;
    std::optional<std::string> scripts_notice;
    std::optional<Instant> scripts_notice_at;
    std::optional<std::string> script_delete_confirm;

    // Missions.
    std::vector<protocol::FtpDirEntry> missions;
    bool missions_listed = false;
    std::optional<std::string> mission_delete_confirm;

    // Parameters.
    std::optional<std::string> params_notice;
    std::optional<Instant> params_notice_at;
    std::optional<RestorePreview> restore_preview;

    // Stores the normalised form of `p` and rebuilds the breadcrumbs.
    void set_path(std::string_view p);
};

// --- Inputs of one frame -------------------------------------------------------------------------

// Read-only but for the results and answers, which the frame consumes (downloaded files move on
// into their save dialogs without a copy).
struct FtpTabContext {
    // File-transfer results not yet seen by the tab, in arrival order.
    std::vector<protocol::FtpResultMsg> results;
    WorkerAnswers answers;
    const protocol::ParamTable& params;
    const protocol::BusMap& bus_systems;
    std::optional<protocol::FtpProgress> progress;
    // The packets an earlier transfer's stream has left while the operation waits behind it.
    std::optional<std::uint32_t> waiting_for;
    bool backend_present = false;
    bool mavlink_link = false;
    bool ftp_busy = false; // the link's FTP client runs an operation
    bool params_loading = false;
    theme::Theme theme = theme::Theme::Light;
    std::uint8_t vehicle_sysid = 0; // 0 when none
    Instant now{};
};

} // namespace views::ftp
