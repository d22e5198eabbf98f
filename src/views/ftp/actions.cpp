// What the FTP tab's buttons do: target, cancel, File Browser, Flight Logs, the managed folders
// (Lua Scripts, Missions) and the parameter backup and restore.
#include "views/ftp/model.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace views::ftp {
namespace {

using C = protocol::Command;

using protocol::param_type_real32;

// A command that is not a file request (not tracked in flight).
void send_command(Outcomes& out, protocol::Command command) {
    out.emplace_back(views::Send{std::move(command)});
}

// Shared by the File Browser, Flight Logs and managed-folder downloads. The label is built first
// because the path is moved into the command afterwards.
void download(FtpUiState& s, std::string path, Outcomes& out) {
    s.busy = true;
    s.progress_label = fmt::format("Downloading {}", last_component(path));
    send_request(s, Request::Operation, C::FtpDownloadFile{std::move(path)}, out);
}

// Returns null for every sub-tab other than the scripts and missions ones, so callers must test
// the result before using it.
const FolderSpec* folder_of(std::uint8_t sub_tab) {
    if (sub_tab == tab_scripts) return &scripts_spec;
    if (sub_tab == tab_missions) return &missions_spec;
    return nullptr;
}

} // namespace

// The row, flag and confirmation fields are pointers to members of FtpUiState, so the same folder
// functions serve both managed folders and reach the right state through `s.*(spec.field)`.
const FolderSpec scripts_spec{
    .sub_tab = tab_scripts,
    .folder = scripts_folder,
    .request = Request::ListScripts,
    .rows = &FtpUiState::scripts,
    .listed = &FtpUiState::scripts_listed,
    .confirm = &FtpUiState::script_delete_confirm,
    .heading = "Lua Scripts",
    .upload_label = "Upload Script",
    .empty_text = "No scripts found in /APM/scripts/. Upload a .lua file to get started.",
    .table_id = "ftp_scripts_tbl",
    .name_header = "Script",
    .dir_suffix = true,
};

const FolderSpec missions_spec{
    .sub_tab = tab_missions,
    .folder = missions_folder,
    .request = Request::ListMissions,
    .rows = &FtpUiState::missions,
    .listed = &FtpUiState::missions_listed,
    .confirm = &FtpUiState::mission_delete_confirm,
    .heading = "Mission Files",
    .upload_label = "Upload Mission",
    .empty_text = "No mission files found in /APM/missions/.",
    .table_id = "ftp_missions_tbl",
    .name_header = "Mission",
    .dir_suffix = false,
};

// --- Top bar and progress row --------------------------------------------------------------------

bool show_target_box(FtpUiState& s, const protocol::BusMap& bus, std::uint8_t vehicle_sysid) {
    // With fewer than two entries on the bus there is no choice to offer, and the stored target is
    // left as it is.
    if (bus.size() < 2) return false;
    // A first id of 0 means no target has been chosen yet. The default is the vehicle's own system
    // id with component 1; it is only stored here, while pick_target also sends the selection.
    if (s.ftp_target.first == 0) s.ftp_target = {vehicle_sysid, 1};
    return true;
}

void pick_target(FtpUiState& s, std::pair<std::uint8_t, std::uint8_t> target, Outcomes& out) {
    s.ftp_target = target;
    send_command(out, C::SelectFtpTarget{target.first, target.second});
    // Clearing the four listed flags makes the listings count as not yet fetched, so auto_list
    // asks the new target for a folder once its sub-tab is shown.
    s.root_listed = false;
    s.logs_listed = false;
    s.scripts_listed = false;
    s.missions_listed = false;
    s.entries.clear();
    s.storage_bytes = 0;
    s.error.reset();
    // The link drops the old target's client without answering what it was doing.
    s.in_flight.clear();
    s.busy = false;
    s.progress_label.clear();
    // A retry delay earned by the old target must not hold back the first listing of the new one.
    s.list_retry_at.reset();
}

// The tab is released at once, without waiting for an answer to the cancel command. The batch is
// stopped as well, since cancelling applies to the whole run and not just the current file.
void cancel_transfer(FtpUiState& s, Outcomes& out) {
    send_command(out, C::FtpCancel{});
    s.busy = false;
    s.progress_label.clear();
    stop_batch(s);
}

// The batch flag is tested separately because a batch is already active while its destination
// folder is being picked, before any file request has gone out.
bool actions_enabled(const FtpUiState& s, bool ftp_busy) {
    return !ftp_busy && !s.batch_active;
}

// --- File Browser --------------------------------------------------------------------------------

void navigate(FtpUiState& s, std::string target, Outcomes& out) {
    // The request below uses `s.path` rather than `target`, so the directory listed is the one
    // set_path stored.
    s.set_path(target);
    s.error.reset();
    s.status.reset();
    s.status_at.reset();
    s.busy = true;
    send_request(s, Request::Operation, C::FtpListDir{s.path}, out);
}

// Unlike navigate, this leaves the status message in place.
void go_up(FtpUiState& s, Outcomes& out) {
    s.set_path(parent_path(s.path));
    s.error.reset();
    s.busy = true;
    send_request(s, Request::Operation, C::FtpListDir{s.path}, out);
}

void refresh_browser(FtpUiState& s, Outcomes& out) {
    s.error.reset();
    s.busy = true;
    send_request(s, Request::Operation, C::FtpListDir{s.path}, out);
}

// The name is cleared on opening and on closing, so a half-typed name never reappears.
void toggle_new_folder(FtpUiState& s) {
    s.new_folder_open = !s.new_folder_open;
    s.new_folder_name.clear();
}

// Nothing is sent to the vehicle yet: the outcome carries the directory shown at the time of the
// press as the destination.
void request_upload(FtpUiState& s, Outcomes& out) {
    out.emplace_back(PickUpload{s.path});
    s.error.reset();
}

void create_folder(FtpUiState& s, Outcomes& out) {
    if (s.new_folder_name.empty()) return;
    s.status.reset();
    s.status_at.reset();
    s.error.reset();
    send_request(s, Request::Operation, C::FtpCreateDir{child_path(s.path, s.new_folder_name)},
                 out);
}

// An empty entry list alone proves nothing: it is also empty after a target change, before a
// listing has arrived. The message therefore waits until nothing is running and no error is shown.
bool show_empty_directory(const FtpUiState& s, bool ftp_busy) {
    return s.entries.empty() && !ftp_busy && !s.busy && !s.error;
}

void apply_browser_requests(FtpUiState& s, const BrowserRequests& req, Outcomes& out) {
    if (req.enter) {
        std::string target = child_path(s.path, *req.enter);
        // The whole joined path is measured, not just the new component. A path of exactly the
        // maximum length is accepted; a longer one sets the error, sends nothing and keeps the
        // current directory.
        if (target.size() > max_vehicle_path) {
            s.error = std::string(path_too_deep);
        } else {
            navigate(s, std::move(target), out);
        }
    }
    if (req.download) {
        s.status.reset();
        s.status_at.reset();
        download(s, *req.download, out);
    }
    // File and directory deletion share the same clean-up and differ only in the command, which
    // the flag in each pair selects.
    for (const auto& [path, remove_dir] :
         {std::pair{req.delete_file, false}, std::pair{req.remove_dir, true}}) {
        if (!path) continue;
        s.delete_confirm.reset();
        s.status.reset();
        s.status_at.reset();
        s.error.reset();
        if (remove_dir) {
            send_request(s, Request::Operation, C::FtpRemoveDir{*path}, out);
        } else {
            send_request(s, Request::Operation, C::FtpDeleteFile{*path}, out);
        }
    }
    // This comes after the deletions, which reset the confirmation, so a confirmation asked for in
    // the same frame survives. It also wins over a cancel in that frame.
    if (req.confirm) {
        s.delete_confirm = req.confirm;
    } else if (req.cancel_confirm) {
        s.delete_confirm.reset();
    }
}

// --- Automatic listings and Flight Logs ----------------------------------------------------------

void auto_list(FtpUiState& s, std::uint8_t sub_tab, bool ftp_busy, Instant now, Outcomes& out) {
    // Held while anything of the tab is in flight: another request would cancel it.
    if (ftp_busy || s.busy || s.batch_active) return;
    if (s.list_retry_at && now < *s.list_retry_at) return;
    if (sub_tab == tab_logs) {
        if (s.logs_listed) return;
        // The flag is set when the request is sent, not when the answer arrives, so later calls do
        // not repeat the listing.
        s.logs_listed = true;
        s.busy = true;
        send_request(s, Request::ListLogs, C::FtpListDir{std::string(logs_folder)}, out);
        return;
    }
    const FolderSpec* spec = folder_of(sub_tab);
    // The null test must come first, as the spec is dereferenced right after it.
    if (spec == nullptr || s.*(spec->listed)) return;
    s.*(spec->listed) = true;
    s.busy = true;
    send_request(s, spec->request, C::FtpListDir{std::string(spec->folder)}, out);
}

void download_log(FtpUiState& s, std::string_view name, Outcomes& out) {
    download(s, child_path(logs_folder, name), out);
}

void start_batch(FtpUiState& s, Outcomes& out) {
    std::vector<std::string> paths;
    for (const auto& row : s.log_files)
        if (row.selected) paths.push_back(child_path(logs_folder, row.name));
    // With nothing selected, the fields of an earlier batch stay untouched.
    if (paths.empty()) return;
    s.batch_total = paths.size();
    s.batch_done = 0;
    s.batch_skipped.clear();
    // Reversed so that the first selected row sits at the back of the queue: rows A, B, C are
    // stored as C, B, A.
    std::reverse(paths.begin(), paths.end());
    s.batch_queue = std::move(paths);
    s.batch_current.reset();
    s.batch_folder.reset();
    s.batch_active = true;
    s.batch_finished = false;
    // No download is requested here. The batch is already marked active with no folder set, which
    // keeps auto_list and the other actions held while the folder is chosen.
    out.emplace_back(PickLogFolder{});
}

void select_all_logs(FtpUiState& s, bool selected) {
    for (auto& row : s.log_files)
        row.selected = selected;
}

// Only the flag is cleared; auto_list sends the request when it next runs for the logs sub-tab and
// nothing holds it back. The rows already shown stay until then.
void refresh_logs(FtpUiState& s) {
    s.logs_listed = false;
}

// --- Managed folders -----------------------------------------------------------------------------

void apply_folder_requests(FtpUiState& s, const FolderSpec& spec, const FolderRequests& req,
                           Outcomes& out) {
    if (req.download) download(s, *req.download, out);
    if (req.delete_file) {
        (s.*(spec.confirm)).reset();
        send_request(s, Request::Operation, C::FtpDeleteFile{*req.delete_file}, out);
    }
    if (req.confirm) {
        s.*(spec.confirm) = req.confirm;
    } else if (req.cancel_confirm) {
        (s.*(spec.confirm)).reset();
    }
}

void refresh_folder(FtpUiState& s, const FolderSpec& spec) {
    s.*(spec.listed) = false;
}

// The destination is the spec's fixed folder, whatever directory the File Browser is showing.
void request_folder_upload(const FolderSpec& spec, Outcomes& out) {
    out.emplace_back(PickUpload{std::string(spec.folder)});
}

void restart_scripting(FtpUiState& s, Instant now, Outcomes& out) {
    // The order matters: the outcomes are appended as 0 and then 1, so the last value written
    // leaves scripting enabled.
    send_command(out, C::SetParam{"SCR_ENABLE", 0.0f, param_type_real32});
    send_command(out, C::SetParam{"SCR_ENABLE", 1.0f, param_type_real32});
    s.scripts_notice = "Restarting scripting engine...";
    s.scripts_notice_at = now;
}

// --- Parameters ----------------------------------------------------------------------------------

void backup_parameters(FtpUiState& s, Outcomes& out) {
    s.busy = true;
    s.progress_label = "Downloading parameters...";
    s.params_notice.reset();
    s.params_notice_at.reset();
    send_request(s, Request::Operation, C::FtpDownloadFile{std::string(param_pck_path)}, out);
}

// Works from the parameter table already in memory, so it sends nothing and does not mark the tab
// busy. The text is queued as bytes in `pending_saves`, and the notice mentions left-out names
// only when there are some.
void export_parameters(FtpUiState& s, const protocol::ParamTable& params, Instant now) {
    param_backup::BackupText backup = param_backup::backup_text(params);
    s.pending_saves.push_back({std::string(param_backup::default_file_name),
                               Bytes(backup.text.begin(), backup.text.end())});
    s.params_notice =
        backup.skipped == 0
            ? fmt::format("Exported {} parameters from memory", backup.written)
            : fmt::format("Exported {} parameters from memory ({} with names a backup cannot "
                          "hold left out)",
                          backup.written, backup.skipped);
    s.params_notice_at = now;
}

void request_restore(Outcomes& out) {
    out.emplace_back(PickRestore{});
}

void cancel_restore(FtpUiState& s) {
    s.restore_preview.reset();
}

void overwrite_parameters(FtpUiState& s, const protocol::ParamTable& params, Instant now,
                          Outcomes& out) {
    // Without a loaded preview there is nothing to write, so the call has no effect.
    if (!s.restore_preview) return;
    for (const auto& row : s.restore_preview->rows) {
        const auto it = params.find(row.name);
        // The type comes from the vehicle's parameter table when the name is known there;
        // otherwise the value is sent as a 32-bit float.
        const std::uint8_t type = it != params.end() ? it->second.param_type : param_type_real32;
        send_command(out, C::SetParam{row.name, row.value, type});
    }
    // The count is read before the preview is dropped below. It tells how many writes were queued,
    // not how many the vehicle confirmed.
    s.params_notice = fmt::format("Restoring {} parameters...", s.restore_preview->rows.size());
    s.params_notice_at = now;
    // Dropping the preview keeps a second call from sending the same writes again.
    s.restore_preview.reset();
}

} // namespace views::ftp
