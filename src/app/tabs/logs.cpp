// The application side of the Logs tab: the session-folder scan, the tab's own outcomes, nickname
// changes, and the log analysis started from the picked file and copied for the tab's frames.
//
// File work never runs on the UI thread. The scan, deletes, nickname writes and the replay check
// are queued and run one after another on workers (so a rescan sees a delete asked before it, and
// two nickname changes land in the order typed); each result comes back through a channel and is
// applied by `pump_logs_jobs`. Folders open with the desktop's opener (`App::open_with_desktop`).
#include "app/app.hpp"
#include "app/services/log.hpp"
#include "app/services/logs_files.hpp"
#include "link/recording.hpp"
#include "util/channel.hpp"
#include "views/logs/model.hpp"

#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

namespace app {

namespace {

// A queued job hands back one of these four result kinds, and `apply_done` picks its branch by the
// type. A job returns what it found instead of touching `App`, so state changes wait until the
// pump takes the result out of the channel.
struct Scanned {
    logs_files::ScanResult result;
};
// Carries the folder and not a list index, because a scan applied between the click and this
// result may have replaced the list.
struct Deleted {
    std::filesystem::path dir;
    Result<void> result;
};
struct NicknameSaved {
    std::string nickname;
    NicknameReport report = NicknameReport::LogsTab;
    Result<void> result;
};
// `has_tlog` is also false when the check itself failed, so an unreadable folder is reported like
// one without the file.
struct ReplayChecked {
    std::filesystem::path dir;
    bool has_tlog = false;
};
using JobDone = std::variant<Scanned, Deleted, NicknameSaved, ReplayChecked>;
using DoneChannel = chan::Channel<JobDone>;

} // namespace

// The queue behind all the tab's file work. `queue_job` adds to it, `pump_logs_jobs` takes from
// it, and at most one job is out at a time; that is what keeps results in the order the work was
// asked for.
struct LogsJobs {
    explicit LogsJobs(const std::function<void()>& wake)
        : done(std::make_shared<DoneChannel>(wake)) {}
    struct Queued {
        // May run on a worker, so it must own what it uses: the jobs queued here capture paths and
        // names by value, not `App`.
        std::function<JobDone()> run;
        bool scan = false;
    };
    std::shared_ptr<DoneChannel> done; // shared with the running worker
    std::deque<Queued> queue;
    bool running = false;     // a job is out; the next starts when its result was applied
    bool scan_queued = false; // a scan waits in the queue: another request joins it
    bool pumping = false;     // `pump_logs_jobs` is on the stack
};

namespace {

// Creates the queue on first use, so callers need no set-up step. Code that holds a const `App`
// has to test the pointer itself.
LogsJobs& jobs_of(App& app) {
    if (!app.logs.jobs) app.logs.jobs = std::make_shared<LogsJobs>(app.wake);
    return *app.logs.jobs;
}

// Runs `job` on a worker; in place when no worker can be had (the services have no spawner, or
// the system refuses a thread).
void run_off_ui(const Services& services, std::string_view name, jobs::Job job) {
    if (services.spawn) {
        // The job is passed without a move because the fallback below still needs it if the spawn
        // is refused.
        auto started = services.spawn(name, job);
        if (started) return;
        app_log()->warn("no worker thread for a logs job ({}); running it here", started.error());
    }
    job();
}

// Queues and pumps at once. With no worker to be had, the job has run and its result is applied
// before this returns. When called from inside a pump, it only appends, and the outer loop picks
// the job up.
void queue_job(App& app, std::function<JobDone()> job, bool scan = false) {
    jobs_of(app).queue.push_back({std::move(job), scan});
    app.pump_logs_jobs();
}

bool is_live(const App& app, const std::filesystem::path& dir) {
    return views::logs::same_folder(dir, app.state.session_dir);
}

void open_folder(App& app, std::filesystem::path path) {
    std::string what = path.string();
    // The opener is copied into the task, so the task does not reach back into `App`.
    app.open_with_desktop(
        "open-path", std::move(what),
        [open = app.services.open_path, path = std::move(path)] { return open(path); });
}

void apply_done(App& app, JobDone done) {
    std::visit(
        [&](auto& d) {
            using T = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<T, Scanned>) {
                app.logs.log_sessions = std::move(d.result.sessions);
                app.logs.log_sessions_total = d.result.total;
            } else if constexpr (std::is_same_v<T, Deleted>) {
                // A failed delete leaves the entry, the total and the pending question as they
                // were.
                if (!d.result) {
                    app_log()->error("Failed to delete session {}: {}", d.dir.string(),
                                     d.result.error());
                    app.set_status(fmt::format("Failed to delete session: {}", d.result.error()),
                                   protocol::FeedbackLevel::Error);
                    return;
                }
                app_log()->info("Deleted session: {}", d.dir.string());
                // Matched by path for the same reason the result carries one: positions may have
                // shifted since the delete was asked.
                std::erase_if(app.logs.log_sessions,
                              [&](const views::logs::SessionEntry& e) { return e.path == d.dir; });
                if (app.logs.log_sessions_total > 0) --app.logs.log_sessions_total;
                app.logs.ui.pending_delete.reset();
            } else if constexpr (std::is_same_v<T, NicknameSaved>) {
                if (!d.result) {
                    app_log()->warn("could not save session nickname: {}", d.result.error());
                    app.set_status(
                        fmt::format("Could not save session nickname: {}", d.result.error()),
                        protocol::FeedbackLevel::Error);
                    return;
                }
                const bool bar = d.report == NicknameReport::ConnectionBar;
                // An empty nickname is a valid request that clears the name, so it gets its own
                // wording.
                if (d.nickname.empty()) {
                    app.set_status(bar ? "Session name cleared" : "Session nickname cleared",
                                   protocol::FeedbackLevel::Ok);
                } else {
                    app.set_status(
                        fmt::format("{}: {}", bar ? "Session name saved" : "Session nickname saved",
                                    d.nickname),
                        protocol::FeedbackLevel::Ok);
                }
            } else {
                if (!d.has_tlog) {
                    app.set_status(fmt::format("No mav.tlog in {}", d.dir.string()),
                                   protocol::FeedbackLevel::Error);
                    return;
                }
                // The path and the mode are set before the connect call, which takes no arguments.
                app.link.tlog_path = d.dir / recording::tlog_file_name;
                app.link.conn_mode = ConnMode::LogFile;
                app.connect_tlog();
            }
        },
        done);
}

} // namespace

// Applies finished results, then starts the next job, and repeats until a job is out or the queue
// is empty. A job that ran in place has already pushed its result, so the next turn applies it and
// a whole queue can finish in one call.
void App::pump_logs_jobs() {
    LogsJobs& jobs = jobs_of(*this);
    // Applying a result may queue more work, which calls back in here. The inner call returns, and
    // the outer loop sees the new entry on its next turn.
    if (jobs.pumping) return;
    jobs.pumping = true;
    for (;;) {
        for (auto& done : jobs.done->drain()) {
            jobs.running = false;
            apply_done(*this, std::move(done));
        }
        if (jobs.running || jobs.queue.empty()) break;
        LogsJobs::Queued next = std::move(jobs.queue.front());
        jobs.queue.pop_front();
        // A scan asked from now on must see what this one may miss.
        if (next.scan) jobs.scan_queued = false;
        jobs.running = true;
        // The task shares ownership of the channel, so a late worker still has somewhere to push
        // if the queue object is gone.
        run_off_ui(services, "logs-job",
                   [run = std::move(next.run), done = jobs.done] { done->push(run()); });
    }
    jobs.pumping = false;
}

// Tells whether a job is queued with none out. It does not create the queue, and no queue yet
// counts as nothing waiting.
bool App::logs_jobs_waiting() const {
    return logs.jobs && !logs.jobs->running && !logs.jobs->queue.empty();
}

// Marks the list as scanned when the scan is asked, not when it lands. Requests are merged only
// while a scan still waits: three made during a delete give one scan, while one made after that
// scan has started queues another.
void App::scan_log_sessions() {
    logs.log_sessions_scanned = true;
    LogsJobs& jobs = jobs_of(*this);
    if (jobs.scan_queued) return;
    // Must be set before queueing, since the pump inside may take the scan at once and clear the
    // flag. Set afterwards, it would stay true with no scan waiting, and later requests would be
    // dropped.
    jobs.scan_queued = true;
    queue_job(
        *this,
        [] { return JobDone{Scanned{logs_files::scan_sessions(recording::session_base_dir())}}; },
        true);
}

// Does nothing without a session folder. `report` travels with the job only to choose the status
// wording once the write is done.
void App::save_session_nickname(std::filesystem::path session_dir, std::string nickname,
                                NicknameReport report) {
    if (session_dir.empty()) return;
    queue_job(*this, [dir = std::move(session_dir), nickname = std::move(nickname), report] {
        Result<void> written = recording::write_nickname(dir, nickname);
        return JobDone{NicknameSaved{nickname, report, std::move(written)}};
    });
}

// Signs out locally whatever happens to the stored token; the returned result speaks only for
// clearing that token. `last_email` is kept, while the user id is emptied before the save so that
// the saved settings no longer hold it.
Result<void> App::cloud_sign_out() {
    Result<void> cleared;
    if (!cloud.settings.last_email.empty())
        cleared = services.cloud->clear_token(cloud.settings.last_email);
    cloud.settings.last_user_id.clear();
    services.cloud->save_settings(cloud.settings);
    cloud.client.reset();
    cloud.flights.clear();
    cloud.flights_error.reset();
    return cleared;
}

// Builds a snapshot for drawing: empty when no analysis was started, and otherwise with the file
// name and start time even before there is a report.
std::optional<views::logs::AnalysisView> App::logs_analysis() const {
    if (!logs.analysis) return std::nullopt;
    const log_health::AnalysisJob& job = *logs.analysis;
    views::logs::AnalysisView view{job.file_name, job.started, std::nullopt};
    if (job.slot) {
        // The report is copied under the lock because the analysis may be filling the slot from
        // its own thread.
        std::lock_guard lock(job.slot->mutex);
        view.report = job.slot->result;
    }
    return view;
}

// Handles one outcome by its type. Quick state changes happen here; file work is queued and
// finishes in `apply_done`.
void App::process_logs_outcome(views::logs::OwnOutcome outcome) {
    namespace vl = views::logs;
    std::visit(
        [&]<class T>(T& o) {
            if constexpr (std::is_same_v<T, vl::Rescan>) {
                scan_log_sessions();
            } else if constexpr (std::is_same_v<T, vl::OpenLogsFolder>) {
                open_folder(*this, recording::session_base_dir());
            } else if constexpr (std::is_same_v<T, vl::OpenPath>) {
                open_folder(*this, o.path);
            } else if constexpr (std::is_same_v<T, vl::Replay>) {
                // Only checks for the file; the connection starts in `apply_done` once the answer
                // is back.
                queue_job(*this, [dir = o.session_dir] {
                    std::error_code ec;
                    const bool has =
                        std::filesystem::is_regular_file(dir / recording::tlog_file_name, ec);
                    return JobDone{ReplayChecked{dir, has && !ec}};
                });
            } else if constexpr (std::is_same_v<T, vl::SetNickname>) {
                // For the session being recorded, the shown and the saved name change together
                // right away, without waiting for the queued write.
                if (is_live(*this, o.session_dir)) {
                    session.session_name_text = o.nickname;
                    session.session_name_saved = o.nickname;
                }
                save_session_nickname(o.session_dir, o.nickname);
            } else if constexpr (std::is_same_v<T, vl::Upload>) {
                // The index comes from a drawn list that may have been replaced since. With three
                // entries left, index 3 is ignored.
                if (!cloud.client || o.index >= logs.log_sessions.size()) return;
                const std::filesystem::path dir = logs.log_sessions[o.index].path;
                if (is_live(*this, dir)) return; // still being written
                // Keyed by folder and not by index, so the upload state stays with its session
                // across a rescan.
                cloud.uploads[dir.string()].value = UploadState::Uploading{};
                services.cloud->upload_session(*cloud.client, dir, cloud.events);
            } else if constexpr (std::is_same_v<T, vl::AskDelete>) {
                logs.ui.pending_delete = o.dir_name;
            } else if constexpr (std::is_same_v<T, vl::CancelDelete>) {
                logs.ui.pending_delete.reset();
            } else if constexpr (std::is_same_v<T, vl::Delete>) {
                if (o.index >= logs.log_sessions.size()) return;
                // A copy and not a reference, because the job outlives this call and the list may
                // change meanwhile.
                const std::filesystem::path dir = logs.log_sessions[o.index].path;
                if (is_live(*this, dir)) {
                    set_status("The session being recorded cannot be deleted",
                               protocol::FeedbackLevel::Error);
                    return;
                }
                queue_job(*this, [dir] {
                    return JobDone{Deleted{
                        dir, logs_files::delete_session(recording::session_base_dir(), dir)}};
                });
            } else if constexpr (std::is_same_v<T, vl::CloudLogin>) {
                cloud.login.open(cloud.settings);
            } else if constexpr (std::is_same_v<T, vl::CloudLogout>) {
                if (auto cleared = cloud_sign_out(); !cleared)
                    app_log()->warn("could not clear cloud token: {}", cleared.error());
            } else if constexpr (std::is_same_v<T, vl::CloudRefresh>) {
                if (!cloud.client) return;
                cloud.flights_loading = true;
                cloud.flights_error.reset();
                services.cloud->fetch_flights(*cloud.client, cloud.events);
            } else if constexpr (std::is_same_v<T, vl::Analyze>) {
                // A running analysis is dropped: it finishes into a slot nobody reads any more.
                logs.analysis = log_health::start_analysis(
                    o.path, wake, services.clock->steady(),
                    [this](std::string_view name, jobs::Job body) -> Result<void> {
                        // `run_off_ui` falls back to running the body in place, so this spawner
                        // has no failure to report.
                        run_off_ui(services, name, std::move(body));
                        return {};
                    });
            } else if constexpr (std::is_same_v<T, vl::CloseAnalysis>) {
                // Likewise a thread still running.
                logs.analysis.reset();
            } else {
                // Depends on `T`, so it stops the build only when an outcome kind reaches this
                // branch.
                static_assert(views::unhandled<T>, "a Logs outcome kind without a handler");
            }
        },
        outcome);
}

} // namespace app
