// The FTP tab's frame without drawing: worker answers, file-transfer results, gates and the
// first listing before the sub-tab is drawn; the error context after it.
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp/mavlink_ftp_param_pck.hpp"
#include "util/text_format.hpp"
#include "views/ftp/model.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>
#include <utility>

namespace views::ftp {
namespace {

using C = protocol::Command;
using R = protocol::FtpResultMsg;

// Keeps the FTP tab's state in step with its workers and the vehicle. begin_frame drops old notes,
// takes the worker answers, applies the transfer results, passes finished downloads on for saving
// and returns a gate for the drawing. send_request records a kind in in_flight beside each
// command, and process_results takes the kinds back in the same order, which is how a result is
// tied to its request. A log batch downloads one file at a time, with each arrival asking for the
// next. end_frame then looks through the frame's outcomes to set the error context.
bool expired(const std::optional<Instant>& at, Instant now) {
    // A note without a time never expires, and one exactly note_lifetime old still stays.
    return at && now - *at > note_lifetime;
}

// Asks for the next log of the batch whose name can be a file name here, skipping the others;
// the batch finishes when none is left.
void next_batch_download(FtpUiState& s, Instant now, Outcomes& out) {
    while (!s.batch_queue.empty()) {
        // The queue is consumed from its back, so its last element is downloaded first.
        std::string next = std::move(s.batch_queue.back());
        s.batch_queue.pop_back();
        const std::string_view name = last_component(next);
        if (!param_backup::local_file_name(name)) {
            // A skipped log still counts as done, which keeps the numbering right: with 2 of 5
            // done, skipping the third makes the next label read 4/5.
            ++s.batch_done;
            skip_batch_log(s, s.batch_done, name, unsaveable_name);
            continue;
        }
        s.busy = true;
        s.progress_label =
            fmt::format("Downloading log {}/{}: {}", s.batch_done + 1, s.batch_total, name);
        // Copied before the path is moved into the command. `name` is a view into `next`, so the
        // label above also has to be built before that move.
        s.batch_current = next;
        send_request(s, Request::BatchLog, C::FtpDownloadFile{std::move(next)}, out);
        return;
    }
    finish_batch(s, now);
}

// Tells file commands from the others that can be sent; end_frame changes the error context for
// file commands alone.
bool is_file_request(const protocol::Command& c) {
    return std::visit(
        [](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            return std::is_same_v<T, C::FtpListDir> || std::is_same_v<T, C::FtpDownloadFile> ||
                   std::is_same_v<T, C::FtpUploadFile> || std::is_same_v<T, C::FtpDeleteFile> ||
                   std::is_same_v<T, C::FtpCreateDir> || std::is_same_v<T, C::FtpRemoveDir>;
        },
        c.value);
}

// Gives the state's flag for a listing kind, or null for the other kinds. on_failed relies on the
// null to tell a failed listing from a failed operation.
bool FtpUiState::*listed_flag(Request kind) {
    switch (kind) {
    case Request::ListRoot:
        return &FtpUiState::root_listed;
    case Request::ListLogs:
        return &FtpUiState::logs_listed;
    case Request::ListScripts:
        return &FtpUiState::scripts_listed;
    case Request::ListMissions:
        return &FtpUiState::missions_listed;
    case Request::Operation:
    case Request::BatchLog:
    case Request::DroppedLog:
        break;
    }
    return nullptr;
}

// A log's name between double quotes, with control characters escaped (a vehicle's names may
// hold any); "log {index}" when the name is not known.
std::string shown_name(std::size_t index, std::string_view name) {
    if (name.empty()) return fmt::format("log {}", index);
    std::string out;
    text::append_json_string(out, name);
    return out;
}
std::string shown_name(const LogWriteReport& report) {
    return shown_name(report.index, report.file_name);
}

// The logs of the batch handed to the writer and not reported failed.
std::size_t saved_logs(const FtpUiState& s) {
    // The counts are unsigned, so the subtraction is capped: 5 done with 2 skipped gives 3, and
    // more skips than done gives 0 instead of wrapping around.
    return s.batch_done - std::min(s.batch_done, s.batch_skipped.size());
}

std::string not_saved_line(std::size_t index, std::size_t total, std::string_view shown,
                           std::string_view why) {
    return fmt::format("Could not save log {} of {} ({}); {} is skipped", index, total, why, shown);
}

// --- Result handlers ---------------------------------------------------------------------------

void on_listing(FtpUiState& s, R::Listing& r) {
    // The shown folder is matched by the path exactly as reported, the managed folders below by
    // the normalized one. One listing can therefore refresh both the browser and another sub-tab.
    if (r.path == s.path) {
        s.entries = r.entries;
        sort_entries(s.entries);
        s.busy = false;
        s.progress_label.clear();
        s.error.reset();
        if (s.path == "/") {
            // A root listing starts the sum afresh from the sizes of its own entries.
            s.storage_bytes = 0;
            for (const auto& e : r.entries)
                s.storage_bytes += e.size;
        }
    } else if (s.in_flight.empty()) {
        // Nothing else of the tab is in flight: nothing else will clear `busy`.
        s.busy = false;
        s.progress_label.clear();
    }
    const std::string path = normalize_path(r.path);
    if (path == logs_folder) {
        s.log_files = log_rows(r.entries);
        s.logs_listed = true;
        std::uint64_t sum = 0;
        for (const auto& e : r.entries)
            sum += e.size;
        // The logs can raise the figure but not lower it: after a root sum of 100, logs of 5000
        // give 5000, and a later 4000 leaves it there until the root is listed again.
        s.storage_bytes = std::max(s.storage_bytes, sum);
    }
    for (const FolderSpec* spec : {&scripts_spec, &missions_spec}) {
        if (path != spec->folder) continue;
        auto& rows = s.*(spec->rows);
        rows = r.entries;
        sort_entries(rows);
        s.*(spec->listed) = true;
    }
}

void on_backup_download(FtpUiState& s, const Bytes& data, Instant now) {
    auto params = mavlink_ftp::parse_param_pck(data);
    if (!params) {
        s.error = fmt::format("Failed to parse param.pck: {}", params.error());
        return;
    }
    param_backup::BackupText backup = param_backup::backup_text(*params);
    // The first number counts all parsed parameters, including those left out of the backup.
    s.params_notice =
        backup.skipped == 0
            ? fmt::format("Loaded {} parameters", params->size())
            : fmt::format("Loaded {} parameters ({} with names a backup cannot hold left out)",
                          params->size(), backup.skipped);
    s.params_notice_at = now;
    // Queued here and turned into a SaveFile by begin_frame later in the same frame.
    s.pending_saves.push_back({std::string(param_backup::default_file_name),
                               Bytes(backup.text.begin(), backup.text.end())});
}

void on_downloaded(FtpUiState& s, R::Downloaded& r, Request kind, Instant now, Outcomes& out) {
    const std::string name(last_component(r.path));
    if (kind == Request::DroppedLog) return; // its batch stopped: not saved on its own either
    // The path must match too, so a separate download that arrives during a batch is handled as a
    // single file below.
    if (s.batch_active && s.batch_current == r.path) {
        // Counted before the log is handed to the writer, so the writer's index starts at 1.
        ++s.batch_done;
        s.batch_current.reset();
        if (s.batch_folder) {
            out.emplace_back(
                WriteLog{*s.batch_folder, name, std::move(r.data), s.batch_done, s.batch_total});
        }
        s.status = fmt::format("Downloaded {}/{}: {}", s.batch_done, s.batch_total, name);
        s.status_at = now;
        // With the queue empty this finishes the batch at once, while the writer may still be
        // working; take_answers corrects the summary if a write fails later.
        next_batch_download(s, now, out);
        return;
    }
    // The path is searched for this text and need not equal it, so extra characters around it do
    // not prevent the match.
    if (r.path.find(param_pck_path) != std::string::npos) {
        on_backup_download(s, r.data, now);
        return;
    }
    s.status = fmt::format("Downloaded {} ({} bytes)", name, r.data.size());
    s.status_at.reset();
    s.pending_saves.push_back({suggested_name(name), std::move(r.data)});
}

// With dirs_only set, a file of the same name does not count as a match, so a new folder can still
// be added beside it.
bool has_entry(const std::vector<protocol::FtpDirEntry>& entries, std::string_view name,
               bool dirs_only) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& e) { return e.name == name && (!dirs_only || e.is_dir); });
}

// An entry for a file or folder made in the shown folder.
void add_made_entry(FtpUiState& s, const std::string& path, bool is_dir) {
    const std::string_view name = last_component(path);
    // Ignores what was made outside the shown folder: with /a shown, /a/b.txt is added, while
    // /c/b.txt rebuilds to /a/b.txt, differs and is left out.
    if (name.empty() || child_path(s.path, name) != path) return;
    if (has_entry(s.entries, name, is_dir)) return;
    // The size is entered as 0, since the result's path does not tell it; a new listing replaces
    // the entry.
    s.entries.push_back({std::string(name), 0, is_dir});
    sort_entries(s.entries);
}

void remove_entries(FtpUiState& s, const std::string& path) {
    std::erase_if(s.entries, [&](const auto& e) { return child_path(s.path, e.name) == path; });
}

bool inside(std::string_view path, std::string_view folder) {
    // The added slash keeps /scripts2/x from counting as inside /scripts.
    return path.find(fmt::format("{}/", folder)) != std::string_view::npos;
}

void on_uploaded(FtpUiState& s, const R::Uploaded& r, Instant now) {
    s.status = fmt::format("Uploaded {}", last_component(r.path));
    s.status_at = now;
    add_made_entry(s, r.path, false);
    // The sub-tab's rows lack the new file, so the folder is marked as not listed, unlike the
    // browser's entries, which were just amended.
    for (const FolderSpec* spec : {&scripts_spec, &missions_spec})
        if (inside(r.path, spec->folder)) s.*(spec->listed) = false;
}

void on_deleted(FtpUiState& s, const R::Deleted& r, Instant now) {
    const std::string_view name = last_component(r.path);
    s.status = fmt::format("Deleted {}", name);
    s.status_at = now;
    s.delete_confirm.reset();
    // The browser, the log list and the managed folders keep separate rows, so a deletion is
    // applied to each list it concerns without a new listing.
    remove_entries(s, r.path);
    if (inside(r.path, logs_folder))
        std::erase_if(s.log_files, [&](const auto& row) { return row.name == name; });
    for (const FolderSpec* spec : {&scripts_spec, &missions_spec}) {
        if (!inside(r.path, spec->folder)) continue;
        std::erase_if(s.*(spec->rows), [&](const auto& e) { return e.name == name; });
    }
}

void on_failed(FtpUiState& s, const R::Failed& r, Request kind, Instant now) {
    if (kind == Request::DroppedLog) return; // the failure of a batch that already stopped
    if (s.batch_active) {
        // A batch the operator did not cancel (their Cancel ends it before this arrives).
        const bool restarted = r.message == mavlink_ftp::cancelled_restart;
        if (r.message == mavlink_ftp::cancelled || restarted) {
            s.error = fmt::format("Batch download interrupted ({} of {} saved){}", saved_logs(s),
                                  s.batch_total, restarted ? ": the FC restarted" : "");
            s.error_context = std::string(sub_tab_names[tab_logs]);
            stop_batch(s);
            return;
        }
        // Other failures end the batch as well, then go on below to be shown with their own
        // message.
        stop_batch(s);
    }
    // A plain cancellation is silent. One caused by a restart has a different message and, outside
    // a batch, is shown as an error.
    if (r.message == mavlink_ftp::cancelled) return;
    if (bool FtpUiState::*flag = listed_flag(kind)) {
        // A folder the vehicle does not have is an empty one, not a failure to show.
        if (kind != Request::ListRoot && r.message == "File not found") {
            s.*flag = true;
            return;
        }
        // Refused for the moment: asked again shortly.
        if (r.message.starts_with(transient_refusal_prefix)) {
            // Clearing the flag allows a new request and the time delays it. The message is still
            // shown, since this branch does not return.
            s.*flag = false;
            s.list_retry_at = now + listing_retry_after;
        }
    }
    s.error = r.message;
}

} // namespace

// Ends the batch but leaves its counts and skipped list in place. It serves both a dismissed
// folder choice and a failed download.
void stop_batch(FtpUiState& s) {
    s.batch_active = false;
    s.batch_queue.clear();
    s.batch_current.reset();
    // Results are matched to requests by position, so the entry of a log still in flight must stay
    // in the queue. Renaming its kind makes the late answer be ignored without shifting the ones
    // behind it.
    for (Request& kind : s.in_flight)
        if (kind == Request::BatchLog) kind = Request::DroppedLog;
}

// Leaves batch_done alone: a name refused before download is counted by next_batch_download, and a
// failed write was already counted when the data arrived.
void skip_batch_log(FtpUiState& s, std::size_t index, std::string_view name, std::string_view why) {
    const std::string shown = shown_name(index, name);
    s.batch_skipped.push_back(fmt::format("{} ({})", shown, why));
    s.error = not_saved_line(index, s.batch_total, shown, why);
    s.error_context = std::string(sub_tab_names[tab_logs]);
}

// May run again for the same batch when a write fails late. After 5 of 5 done, the status says 5
// saved; one late failure makes it 4 saved, 1 skipped.
void finish_batch(FtpUiState& s, Instant now) {
    s.batch_active = false;
    s.batch_finished = true;
    s.batch_current.reset();
    const std::size_t skipped = s.batch_skipped.size();
    s.status = skipped == 0 ? fmt::format("Batch download complete: {} logs saved", saved_logs(s))
                            : fmt::format("Batch download complete: {} logs saved, {} skipped",
                                          saved_logs(s), skipped);
    s.status_at = now;
    if (skipped == 0) return;
    std::string list;
    for (const std::string& entry : s.batch_skipped)
        list += (list.empty() ? "" : "; ") + entry;
    // Replaces the message about the latest skipped log with one that lists them all.
    s.error = fmt::format("Could not save {} of {} logs: {}", skipped, s.batch_total, list);
    s.error_context = std::string(sub_tab_names[tab_logs]);
}

// Kind and command must be added together and in sending order. A file command sent without its
// kind would make later results take the wrong one.
void send_request(FtpUiState& state, Request kind, protocol::Command command, Outcomes& out) {
    state.in_flight.push_back(kind);
    out.emplace_back(views::Send{std::move(command)});
}

void expire_notes(FtpUiState& s, Instant now) {
    if (expired(s.status_at, now)) {
        s.status.reset();
        s.status_at.reset();
    }
    if (expired(s.scripts_notice_at, now)) {
        s.scripts_notice.reset();
        s.scripts_notice_at.reset();
    }
    if (expired(s.params_notice_at, now)) {
        s.params_notice.reset();
        s.params_notice_at.reset();
    }
}

void take_answers(FtpUiState& s, WorkerAnswers answers, Instant now, Outcomes& out) {
    for (FolderAnswer& folder : answers.folders) {
        // An empty answer means there is no folder to write to, so the batch ends before it
        // downloads more.
        if (!folder) {
            stop_batch(s);
            continue;
        }
        s.batch_folder = std::move(*folder);
        // This starts the first download; later ones are started by on_downloaded. A batch stopped
        // in the meantime is not revived.
        if (s.batch_active) next_batch_download(s, now, out);
    }
    for (SaveAnswer& answer : answers.saves) {
        if (const auto* saved = std::get_if<Saved>(&answer)) {
            s.status = fmt::format("Saved to {}", saved->path);
            s.status_at = now;
        } else if (auto* failed = std::get_if<WorkerFailed>(&answer)) {
            s.status.reset();
            s.status_at.reset();
            s.error = std::move(failed->text);
            s.error_context.reset();
        } else {
            // Neither saved nor failed: the "Saving..." note, which has no time and would not
            // expire, is removed without an error.
            s.status.reset();
            s.status_at.reset();
        }
    }
    for (const LogWriteReport& report : answers.log_writes) {
        if (!report.error) continue;
        // The rest of the batch goes on; a report after the batch's end corrects its counts.
        const bool this_batch = report.total == s.batch_total && s.batch_total > 0 &&
                                (s.batch_active || s.batch_finished);
        // A report that does not belong to the current batch is shown, but must not alter that
        // batch's counts.
        if (!this_batch) {
            s.error = not_saved_line(report.index, report.total, shown_name(report), *report.error);
            s.error_context = std::string(sub_tab_names[tab_logs]);
            continue;
        }
        skip_batch_log(s, report.index, report.file_name, *report.error);
        // While the batch runs, its end will produce the summary; after the end, the summary has
        // to be built again with this failure included.
        if (!s.batch_active) finish_batch(s, now);
    }
    for (UploadAnswer& answer : answers.uploads) {
        if (auto* failed = std::get_if<WorkerFailed>(&answer)) {
            s.error = std::move(failed->text);
            s.error_context.reset();
        } else if (auto* picked = std::get_if<UploadPicked>(&answer)) {
            s.busy = true;
            // The label reads the path before the next statement moves it into the command.
            s.progress_label = fmt::format("Uploading {}", last_component(picked->vehicle_path));
            send_request(s, Request::Operation,
                         C::FtpUploadFile{std::move(picked->vehicle_path), std::move(picked->data)},
                         out);
        }
    }
    for (RestoreAnswer& answer : answers.restores) {
        if (auto* parsed = std::get_if<RestoreParsed>(&answer)) {
            s.restore_preview = RestorePreview{std::move(parsed->file_name),
                                               std::move(parsed->rows), parsed->skipped};
        } else if (auto* failed = std::get_if<WorkerFailed>(&answer)) {
            s.error = std::move(failed->text);
            s.error_context.reset();
        }
    }
}

void process_results(FtpUiState& s, std::vector<protocol::FtpResultMsg> results, Instant now,
                     Outcomes& out) {
    for (R& result : results) {
        // Stays an ordinary operation when nothing is recorded as in flight, as after a disconnect
        // has cleared the queue.
        Request kind = Request::Operation;
        if (!s.in_flight.empty()) {
            kind = s.in_flight.front();
            s.in_flight.pop_front();
        }
        // Listings are left to on_listing, because one for another folder must not end the busy
        // state while other requests are pending.
        if (!result.is<R::Listing>()) {
            // Has to come before the handler: a downloaded batch log may start the next download,
            // which sets `busy` and the label again.
            s.busy = false;
            s.progress_label.clear();
        }
        std::visit(
            [&](auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, R::Listing>) {
                    on_listing(s, r);
                } else if constexpr (std::is_same_v<T, R::Downloaded>) {
                    on_downloaded(s, r, kind, now, out);
                } else if constexpr (std::is_same_v<T, R::Uploaded>) {
                    on_uploaded(s, r, now);
                } else if constexpr (std::is_same_v<T, R::Deleted>) {
                    on_deleted(s, r, now);
                } else if constexpr (std::is_same_v<T, R::DirCreated>) {
                    s.status = fmt::format("Created directory {}", last_component(r.path));
                    s.status_at = now;
                    // The name row closes once the vehicle confirms the folder; the failure
                    // handler leaves the row and its text alone.
                    s.new_folder_open = false;
                    s.new_folder_name.clear();
                    add_made_entry(s, r.path, true);
                } else if constexpr (std::is_same_v<T, R::DirRemoved>) {
                    s.status = fmt::format("Removed directory {}", last_component(r.path));
                    s.status_at = now;
                    remove_entries(s, r.path);
                } else {
                    on_failed(s, r, kind, now);
                }
            },
            result.value);
    }
}

Gate begin_frame(FtpUiState& s, FtpTabContext& ctx, Outcomes& out) {
    expire_notes(s, ctx.now);
    // Answers and results are moved out of the context, so a second call with the same context
    // would not apply them twice.
    take_answers(s, std::exchange(ctx.answers, {}), ctx.now, out);
    process_results(s, std::exchange(ctx.results, {}), ctx.now, out);
    s.progress = ctx.progress;
    s.waiting_for = ctx.waiting_for;
    // Runs before the gates, so data that has already arrived is still saved when the link is gone
    // or parameters are loading.
    while (!s.pending_saves.empty()) {
        PendingSave save = std::move(s.pending_saves.front());
        s.pending_saves.pop_front();
        s.status = fmt::format("Saving {}...", save.file_name);
        // Without a time the note stays until the save's answer replaces or clears it.
        s.status_at.reset();
        out.emplace_back(SaveFile{std::move(save.file_name), std::move(save.data)});
    }
    // Clearing the flags and the retry time makes the root be listed again as soon as the link is
    // back and parameters are not loading. The browser's entries are dropped, while the log and
    // managed-folder rows stay.
    if (!ctx.backend_present || !ctx.mavlink_link) {
        s.root_listed = false;
        s.logs_listed = false;
        s.scripts_listed = false;
        s.missions_listed = false;
        s.entries.clear();
        // Nothing can answer what was asked before.
        s.in_flight.clear();
        s.busy = false;
        s.progress_label.clear();
        s.list_retry_at.reset();
        return Gate::Disconnected;
    }
    if (ctx.params_loading) return Gate::ParamsLoading;
    if (!s.root_listed && (!s.list_retry_at || ctx.now >= *s.list_retry_at)) {
        // Set on sending, not on the answer, so the following frames do not repeat the request; a
        // transient refusal clears it again.
        s.root_listed = true;
        s.busy = true;
        // on_listing compares the answer's path with the shown one, so the path is set before the
        // request goes out.
        s.set_path("/");
        send_request(s, Request::ListRoot, C::FtpListDir{"/"}, out);
    }
    auto_list(s, s.sub_tab, ctx.ftp_busy, ctx.now, out);
    return Gate::Open;
}

// Needs the outcomes of the whole frame, so it runs after drawing. The first file request decides
// the context, and a frame without one leaves it unchanged.
void end_frame(FtpUiState& s, const Outcomes& out) {
    for (const auto& o : out) {
        const auto* send = std::get_if<views::Send>(&o);
        if (send == nullptr || !is_file_request(send->command)) continue;
        // A running batch belongs to the logs sub-tab whichever one is open; otherwise the open
        // sub-tab is named, with its index capped at 4.
        s.error_context = std::string(
            sub_tab_names[s.batch_active ? tab_logs : std::min<std::size_t>(s.sub_tab, 4)]);
        return;
    }
}

} // namespace views::ftp
