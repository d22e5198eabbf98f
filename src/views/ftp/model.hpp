#pragma once
// The FTP tab's rules, without a window: paths and sizes, the listing order, the error wording,
// the frame's work before and after drawing (worker answers, file-transfer results, gates,
// automatic listings) and every action a button starts. The drawing files call these and only
// draw; the tests call them directly.
#include "views/ftp/state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::ftp {

using namespace std::chrono_literals;

// Notes with a time limit disappear once more than this has passed.
inline constexpr auto note_lifetime = 8s;
// A listing the link refused for the moment (a parameter download runs, no vehicle yet) is asked
// again after this long.
inline constexpr auto listing_retry_after = 2s;
// Longest vehicle path a request can carry.
inline constexpr std::size_t max_vehicle_path = 239;
// How the link engine begins the text of a request it refused for the moment.
inline constexpr std::string_view transient_refusal_prefix = "Could not start: ";

inline constexpr std::string_view param_pck_path = "@PARAM/param.pck";
inline constexpr std::string_view connect_text =
    "Connect to a MAVLink flight controller to browse its filesystem.";
inline constexpr std::string_view loading_text =
    "Loading parameters — FTP unavailable until fetch completes.";
inline constexpr std::string_view path_too_deep =
    "Path too deep for MAVLink FTP — go back up a level.";

// --- Paths, sizes, order -------------------------------------------------------------------------

// "//" becomes "/" in one left-to-right pass; empty becomes "/"; one trailing "/" is dropped
// (except for "/" itself). Backslashes stay.
std::string normalize_path(std::string_view path);
// ["/"] for "/"; otherwise "/" and every non-empty piece between slashes.
std::vector<std::string> build_breadcrumbs(std::string_view path);
// "{} B", then "{:.1} KB", "MB", "GB" from 2^10, 2^20, 2^30 (one decimal, halves to even).
std::string format_size(std::uint64_t bytes);
// "/{name}" in "/", else "{folder}/{name}".
std::string child_path(std::string_view folder, std::string_view name);
// The text after the last '/' (empty when the path ends in '/').
std::string_view last_component(std::string_view path);
// The part before the last '/', or "/" when that part is empty.
std::string parent_path(std::string_view path);
// The path a path-bar link leads to: "/" for the first crumb, else crumbs 0..i joined by "/" and
// normalised.
std::string breadcrumb_target(const std::vector<std::string>& crumbs, std::size_t i);
// Stable: folders first, then by lower-cased name (byte order, a prefix first).
void sort_entries(std::vector<protocol::FtpDirEntry>& entries);
// Flight Logs rows of a listing: files whose name ends in ".BIN", by name in descending byte
// order, none selected.
std::vector<LogFileEntry> log_rows(const std::vector<protocol::FtpDirEntry>& entries);
// A vehicle file name as the name a save dialog suggests ("download" when it cannot be one).
std::string suggested_name(std::string_view vehicle_name);

// --- Lines ---------------------------------------------------------------------------------------

// The friendlier form of a failure text (first matching rule, case-sensitive).
std::string friendly_error(std::string_view error);
// The error line: "{context}: " (when there is one) and the friendlier error; none without error.
std::optional<std::string> error_line(const FtpUiState& state);
// Progress-bar text and size label of the progress row.
struct ProgressText {
    std::optional<float> fraction;    // none: an empty bar
    std::string overlay;              // "{label} {percent}%" or the label alone
    std::optional<std::string> sizes; // "{done} / {total}"
};
ProgressText progress_text(const FtpUiState& state);
// While an operation of the tab waits behind the stream of an earlier transfer the FC is still
// sending: what it waits for.
std::optional<std::string> waiting_line(const FtpUiState& state);
// The Target box's closed text: the label of `target` on the bus, else "{sys}:{comp}".
std::string target_label(const protocol::BusMap& bus, std::pair<std::uint8_t, std::uint8_t> target);
// "{} logs, {} total" of the Flight Logs rows.
std::string logs_summary(const std::vector<LogFileEntry>& rows);
std::size_t selected_count(const std::vector<LogFileEntry>& rows);

// --- The frame -----------------------------------------------------------------------------------

enum class Gate : std::uint8_t { Disconnected, ParamsLoading, Open };

// Everything a frame does before drawing, in order: notes expire; worker answers (folder, save,
// log writers, upload, restore) and file-transfer results are taken from `ctx`; the progress is
// copied; waiting saves become `SaveFile` outcomes; then the gates. With the gates open, the first
// listing of "/" is asked for (after the parameters have loaded, since the link refuses FTP during
// the parameter download), and the shown sub-tab's folder when it is due (the sub-tab asks again
// when the operator picks it in this frame).
Gate begin_frame(FtpUiState& state, FtpTabContext& ctx, Outcomes& out);
// After drawing: the error context is the sub-tab of the frame's first file request ("Flight
// Logs" while a batch runs).
void end_frame(FtpUiState& state, const Outcomes& out);

// Parts of `begin_frame`, for the tests.
void expire_notes(FtpUiState& state, Instant now);
void take_answers(FtpUiState& state, WorkerAnswers answers, Instant now, Outcomes& out);
void process_results(FtpUiState& state, std::vector<protocol::FtpResultMsg> results, Instant now,
                     Outcomes& out);

// Sends a file request of the tab (`Request` tells automatic listings apart).
void send_request(FtpUiState& state, Request kind, protocol::Command command, Outcomes& out);

// --- Top bar and progress row --------------------------------------------------------------------

// The Target box is shown only with two or more systems on the bus; an unset target then becomes
// (vehicle system id, 1).
bool show_target_box(FtpUiState& state, const protocol::BusMap& bus, std::uint8_t vehicle_sysid);
void pick_target(FtpUiState& state, std::pair<std::uint8_t, std::uint8_t> target, Outcomes& out);
void cancel_transfer(FtpUiState& state, Outcomes& out);

// Whether the operator's file actions are enabled: the link's FTP client is idle and no batch
// download runs (any other request would cancel the batch's transfer).
bool actions_enabled(const FtpUiState& state, bool ftp_busy);

// --- File Browser --------------------------------------------------------------------------------

void go_up(FtpUiState& state, Outcomes& out);
void refresh_browser(FtpUiState& state, Outcomes& out);
void navigate(FtpUiState& state, std::string target, Outcomes& out);
void toggle_new_folder(FtpUiState& state);
// "Upload File": a local file for the shown folder.
void request_upload(FtpUiState& state, Outcomes& out);
// Create, or Enter in the name field: nothing for an empty name.
void create_folder(FtpUiState& state, Outcomes& out);
// "Empty directory" instead of the table.
bool show_empty_directory(const FtpUiState& state, bool ftp_busy);

// What the table's rows asked for in one frame.
struct BrowserRequests {
    std::optional<std::string> enter{};    // folder name
    std::optional<std::string> download{}; // full path
    std::optional<std::string> delete_file{};
    std::optional<std::string> remove_dir{};
    std::optional<std::string> confirm{}; // full path
    bool cancel_confirm = false;
};
void apply_browser_requests(FtpUiState& state, const BrowserRequests& req, Outcomes& out);

// --- Flight Logs ---------------------------------------------------------------------------------

// The automatic listing of a sub-tab's folder, when it is due and nothing else runs.
void auto_list(FtpUiState& state, std::uint8_t sub_tab, bool ftp_busy, Instant now, Outcomes& out);
void download_log(FtpUiState& state, std::string_view name, Outcomes& out);
// "Download {} selected": the selected rows' paths in table order; asks for a folder.
void start_batch(FtpUiState& state, Outcomes& out);
// Ends the batch where it stands; a download of it still in flight will be dropped.
void stop_batch(FtpUiState& state);
// A log of the batch that cannot be saved (its name is no file name here, or its write failed):
// it is skipped, the error line says which and why, and the batch goes on.
void skip_batch_log(FtpUiState& state, std::size_t index, std::string_view name,
                    std::string_view why);
// The end of a batch that went through its list: "Batch download complete: {} logs saved" (and
// ", {} skipped"), with the skipped logs and why on the error line.
void finish_batch(FtpUiState& state, Instant now);
void select_all_logs(FtpUiState& state, bool selected);
void refresh_logs(FtpUiState& state);

// --- Lua Scripts and Missions (the managed-folder table) -----------------------------------------

struct FolderSpec {
    std::uint8_t sub_tab;
    std::string_view folder;
    Request request;
    std::vector<protocol::FtpDirEntry> FtpUiState::*rows;
    bool FtpUiState::*listed;
    std::optional<std::string> FtpUiState::*confirm;
    std::string_view heading;
    std::string_view upload_label;
    std::string_view empty_text;
    std::string_view table_id;
    std::string_view name_header;
    bool dir_suffix; // a folder row's name ends in "/"
};
extern const FolderSpec scripts_spec;
extern const FolderSpec missions_spec;

struct FolderRequests {
    std::optional<std::string> download{}; // full path
    std::optional<std::string> delete_file{};
    std::optional<std::string> confirm{};
    bool cancel_confirm = false;
};
void apply_folder_requests(FtpUiState& state, const FolderSpec& spec, const FolderRequests& req,
                           Outcomes& out);
void refresh_folder(FtpUiState& state, const FolderSpec& spec);
void request_folder_upload(const FolderSpec& spec, Outcomes& out);
// Writes SCR_ENABLE 0 and then 1.
void restart_scripting(FtpUiState& state, Instant now, Outcomes& out);

// --- Parameters ----------------------------------------------------------------------------------

void backup_parameters(FtpUiState& state, Outcomes& out);
void export_parameters(FtpUiState& state, const protocol::ParamTable& params, Instant now);
void request_restore(Outcomes& out);
void cancel_restore(FtpUiState& state);
// One write per row in file order (the station's type of the name, else 32-bit float).
void overwrite_parameters(FtpUiState& state, const protocol::ParamTable& params, Instant now,
                          Outcomes& out);
// The preview's question and, when lines were left out, the note on them.
std::string restore_question(const RestorePreview& preview);
std::optional<std::string> restore_skipped_note(const RestorePreview& preview);

} // namespace views::ftp
