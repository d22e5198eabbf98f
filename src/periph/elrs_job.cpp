/*
 * Carries a fix run's progress and result between threads through a job record whose methods all
 * take one mutex. `run_fix_job` creates the port, forwards each line to the record and stores the
 * result last.
 */
#include "periph/elrs_job.hpp"

#include "util/jobs.hpp"

#include <utility>

namespace elrs {

void ElrsFixJob::add_line(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
}

void ElrsFixJob::finish(Result<std::string> result) {
    std::lock_guard lock(mutex_);
    result_ = std::move(result);
}

ElrsFixJob::Taken ElrsFixJob::take() {
    std::lock_guard lock(mutex_);
    // The exchange empties both members under the lock, so each line and the result are delivered
    // once.
    Taken taken{std::exchange(lines_, {}), std::exchange(result_, std::nullopt)};
    return taken;
}

void run_fix_job(FixRun run) {
    std::unique_ptr<BytePort> port =
        run.make_port ? run.make_port() : std::make_unique<TermiosPort>();
    const auto wake = [&run] {
        if (run.wake) run.wake();
    };
    const Progress progress = [&](std::string line) {
        run.job->add_line(std::move(line));
        wake();
    };
    Result<std::string> result = run_fix(*port, run.port_name, run.baud, progress, run.timing);
    port.reset(); // closed before the result is out
    // Stored before the wake, so the frame it triggers can already find the result.
    run.job->finish(std::move(result));
    wake();
}

Result<void> start_fix_thread(FixRun run) {
    // The run owns its port and the shared job record it reports to.
    auto started =
        jobs::start("elrs-fix", [run = std::move(run)]() mutable { run_fix_job(std::move(run)); });
    if (!started) return fail("cannot start the ELRS fix thread: {}", started.error());
    return {};
}

} // namespace elrs
