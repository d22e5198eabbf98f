// The FTP tab's glue: its own outcomes applied after it has drawn, its file dialogs shown one after
// another, the file work started on worker threads once a dialog answers, and the workers' answers
// taken for the tab's next frame.
#include "app/app.hpp"
#include "app/services/ftp_jobs.hpp"
#include "util/log.hpp"

#include <fmt/format.h>
#include <type_traits>

namespace app {
namespace {

namespace vf = views::ftp;

const std::shared_ptr<spdlog::logger>& ftp_log() {
    static const auto logger = logging::get("skarnvelde::ftp");
    return logger;
}

template <class T>
FtpArea::Receiver<T> channel(const std::shared_ptr<util::Waker>& waker) {
    // The callback holds its own share of the waker, so the waker lives as long as the channel,
    // even when a worker answers late.
    return std::make_shared<chan::Channel<T>>([waker] { waker->wake(); });
}

// What waits on `rx`; a receiving end that `once` delivers for a single answer is dropped after it.
template <class T>
std::vector<T> take(FtpArea::Receiver<T>& rx, bool once) {
    if (!rx) return {};
    std::vector<T> answers = rx->drain();
    // Dropped only once something has arrived; until then the receiver stays for the next frame's
    // look. A worker that still holds the channel keeps it alive by its own share.
    if (once && !answers.empty()) rx.reset();
    return answers;
}

// Drops waiting jobs of one kind: a newer request of that kind replaces them.
template <class J>
void drop_waiting(std::deque<FtpArea::Job>& waiting) {
    // Affects only jobs still in the queue; a dialog already on screen is in `ftp.shown` and
    // stays.
    std::erase_if(waiting, [](const FtpArea::Job& j) { return std::holds_alternative<J>(j); });
}

file_dialog::Request dialog_request(const FtpArea::Job& job) {
    file_dialog::Request r;
    std::visit(
        [&](const auto& j) {
            using J = std::decay_t<decltype(j)>;
            if constexpr (std::is_same_v<J, FtpArea::SaveJob>) {
                r.kind = file_dialog::Kind::Save;
                r.purpose = "ftp-save";
                r.suggested_name = j.file_name;
            } else if constexpr (std::is_same_v<J, FtpArea::UploadJob>) {
                r.purpose = "ftp-upload";
            } else if constexpr (std::is_same_v<J, FtpArea::RestoreJob>) {
                r.purpose = "ftp-restore";
                r.filter_name = "Parameter files";
                r.extensions = {"parm", "param", "txt"};
            } else {
                r.kind = file_dialog::Kind::Folder;
                r.purpose = "ftp-folder";
                r.title = "Select folder to save logs";
            }
        },
        job);
    return r;
}

} // namespace

void App::process_ftp_outcome(vf::OwnOutcome outcome) {
    std::visit(
        [&]<class T>(T& o) {
            if constexpr (std::is_same_v<T, vf::SaveFile>) {
                // One channel for every save of the tab: each dialog answers in turn.
                if (!ftp.save_answers) ftp.save_answers = channel<vf::SaveAnswer>(ftp.waker);
                // Saves are queued without dropping earlier ones, so two requested files bring up
                // two dialogs in turn.
                ftp.waiting.push_back(
                    FtpArea::SaveJob{std::move(o.file_name), std::move(o.data), ftp.save_answers});
            } else if constexpr (std::is_same_v<T, vf::PickLogFolder>) {
                // A fresh channel for each request: if an older folder dialog is still open, its
                // job holds the previous channel, so its late answer cannot be mistaken for this
                // one. Upload and restore below work the same way.
                ftp.folder_answers = channel<vf::FolderAnswer>(ftp.waker);
                drop_waiting<FtpArea::FolderJob>(ftp.waiting);
                ftp.waiting.push_back(FtpArea::FolderJob{ftp.folder_answers});
            } else if constexpr (std::is_same_v<T, vf::WriteLog>) {
                FtpArea::Receiver<vf::LogWriteReport> reports = ftp.log_writes;
                // Taken before the job takes `o`.
                vf::LogWriteReport unstarted{o.index, o.total, std::nullopt, o.file_name};
                // The job owns the log's data and a share of the report channel, so it does not
                // depend on the tab while it runs. It pushes one report whether or not the write
                // succeeded.
                auto job = [o = std::move(o), reports]() {
                    vf::LogWriteReport report =
                        ftp_jobs::write_log(o.folder, o.file_name, o.data, o.index, o.total);
                    if (report.error) {
                        ftp_log()->warn("log {} of {} ({}) not saved: {}", o.index, o.total,
                                        o.file_name, *report.error);
                    }
                    reports->push(std::move(report));
                };
                // When no thread starts, the report prepared above goes out through the same
                // channel, so the tab still gets an answer for this log and its count of `total`
                // can be completed.
                if (auto started = services.spawn("ftp-save", std::move(job)); !started) {
                    unstarted.error =
                        fmt::format("Save failed: no worker thread ({})", started.error());
                    reports->push(std::move(unstarted));
                }
            } else if constexpr (std::is_same_v<T, vf::PickUpload>) {
                ftp.upload_answers = channel<vf::UploadAnswer>(ftp.waker);
                drop_waiting<FtpArea::UploadJob>(ftp.waiting);
                ftp.waiting.push_back(FtpArea::UploadJob{std::move(o.folder), ftp.upload_answers});
            } else if constexpr (std::is_same_v<T, vf::PickRestore>) {
                ftp.restore_answers = channel<vf::RestoreAnswer>(ftp.waker);
                drop_waiting<FtpArea::RestoreJob>(ftp.waiting);
                ftp.waiting.push_back(FtpArea::RestoreJob{ftp.restore_answers});
            } else {
                static_assert(views::unhandled<T>, "an FTP outcome kind without a handler");
            }
        },
        outcome);
}

vf::WorkerAnswers App::take_ftp_answers() {
    // Folder, upload and restore channels serve one request and are dropped after their answer.
    // The save and log channels stay, because several jobs may push to the same one.
    return {.folders = take(ftp.folder_answers, true),
            .saves = take(ftp.save_answers, false),
            .log_writes = take(ftp.log_writes, false),
            .uploads = take(ftp.upload_answers, true),
            .restores = take(ftp.restore_answers, true)};
}

// Works in two steps on each call: first it finishes the job whose dialog has answered, then it
// opens the next waiting one if no dialog is up. At most one job is in `ftp.shown`, which is how
// an answer finds its job.
void App::pump_ftp_dialogs() {
    // What a dialog's answer starts: the file work off the UI thread, or the answer itself.
    const auto finish = [this](FtpArea::Job job, const file_dialog::Answer& answer) {
        if (answer.error) log(LogLevel::Warn, fmt::format("File dialog: {}", *answer.error));
        const std::optional<std::filesystem::path>& path = answer.path;
        const auto run = [this](std::function<void()> work, std::function<void()> on_fail) {
            // The failure answer is pushed on the calling thread, so each job is answered even
            // without a worker.
            if (!services.spawn("ftp-file", std::move(work))) on_fail();
        };
        std::visit(
            [&](auto& j) {
                using J = std::decay_t<decltype(j)>;
                if constexpr (std::is_same_v<J, FtpArea::FolderJob>) {
                    // A folder answer is the optional path itself: cancelling and a failed dialog
                    // both arrive as no path, and the error text appears only in the log.
                    j.answer->push(path);
                } else if (!path) {
                    if (answer.error) {
                        j.answer->push(vf::WorkerFailed{
                            fmt::format("Could not open the file dialog ({})", *answer.error)});
                    } else {
                        j.answer->push(vf::Cancelled{});
                    }
                } else if constexpr (std::is_same_v<J, FtpArea::SaveJob>) {
                    // Copied first because the job, with its own share of the channel, is moved
                    // into the work; the failure path needs one that is still valid.
                    auto rx = j.answer;
                    run([p = *path,
                         j = std::move(j)] { j.answer->push(ftp_jobs::save_file(p, j.data)); },
                        [rx] {
                            rx->push(
                                vf::WorkerFailed{"Could not save the file (no worker thread)"});
                        });
                } else if constexpr (std::is_same_v<J, FtpArea::UploadJob>) {
                    auto rx = j.answer;
                    run([p = *path,
                         j = std::move(j)] { j.answer->push(ftp_jobs::read_upload(p, j.folder)); },
                        [rx] {
                            rx->push(vf::WorkerFailed{
                                "Could not read the selected file (no worker thread)"});
                        });
                } else {
                    auto rx = j.answer;
                    // A restore job carries nothing but its channel, so the work takes only the
                    // path and that.
                    run([p = *path, rx] { rx->push(ftp_jobs::read_restore_file(p)); },
                        [rx] {
                            rx->push(vf::WorkerFailed{
                                "Could not read the selected file (no worker thread)"});
                        });
                }
            },
            job);
    };

    if (!ftp.dialogs) {
        // Without a chooser every request is answered as a failed dialog.
        while (!ftp.waiting.empty()) {
            // Taken off the queue before it is finished, so the loop ends once each waiting job
            // has its answer.
            FtpArea::Job job = std::move(ftp.waiting.front());
            ftp.waiting.pop_front();
            finish(std::move(job), {"", std::nullopt, "no file chooser available"});
        }
        return;
    }
    for (const file_dialog::Answer& answer : ftp.dialogs->poll()) {
        // An answer with no job on display has nobody to go to and is skipped.
        if (!ftp.shown) continue;
        FtpArea::Job job = std::move(*ftp.shown);
        // Cleared explicitly, since moving out of an optional leaves it engaged and the check
        // below would still see a dialog.
        ftp.shown.reset();
        finish(std::move(job), answer);
    }
    if (ftp.shown || ftp.waiting.empty() || ftp.dialogs->is_open()) return;
    FtpArea::Job job = std::move(ftp.waiting.front());
    ftp.waiting.pop_front();
    if (ftp.dialogs->open(dialog_request(job))) {
        ftp.shown = std::move(job);
    } else {
        // The chooser did not open, so the job returns to the front and is tried again on a later
        // call, ahead of newer ones.
        ftp.waiting.push_front(std::move(job));
    }
}

} // namespace app
