/*
 * Runs callables on detached threads and turns what they throw into log lines. start hands
 * make_detached to start_with, which packs name and job into a heap Launch; entry takes that over
 * on the new thread, names the thread and calls run. The in_place starter calls run directly and
 * reports success even when the job threw.
 */
#include "util/jobs.hpp"

#include "util/log.hpp"
#include "util/threads.hpp"

#include <exception>
#include <memory>
#include <pthread.h>
#include <string>
#include <system_error>

namespace jobs {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("sv_core::jobs");
    return logger;
}

struct Launch {
    std::string name;
    Job job;
};

void* entry(void* arg) {
    const std::unique_ptr<Launch> launch(static_cast<Launch*>(arg));
    threads::set_current_name(launch->name);
    run(launch->name, launch->job);
    return nullptr;
}

int make_detached(void* (*body)(void*), void* arg) {
    pthread_t thread{};
    if (const int rc = pthread_create(&thread, nullptr, body, arg); rc != 0) return rc;
    pthread_detach(thread);
    return 0;
}

} // namespace

void run(std::string_view name, const Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        log()->error("job {} failed: {}", name, e.what());
    } catch (...) {
        log()->error("job {} failed: unknown exception", name);
    }
}

Result<void> start_with(ThreadMaker make, std::string_view name, Job job) {
    auto launch = std::make_unique<Launch>(Launch{std::string(name), std::move(job)});
    // On failure the Launch still belongs to this function and is freed with its unrun job.
    if (const int rc = make(entry, launch.get()); rc != 0)
        return fail_text(std::generic_category().message(rc));
    // Only forgets the pointer: the thread may already have deleted the Launch.
    launch.release(); // the thread owns it now
    return {};
}

Result<void> start(std::string_view name, Job job) {
    return start_with(make_detached, name, std::move(job));
}

Starter in_place() {
    return [](std::string_view name, Job job) -> Result<void> {
        run(name, job);
        return {};
    };
}

} // namespace jobs
