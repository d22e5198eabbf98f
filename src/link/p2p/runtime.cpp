#include "link/p2p/runtime.hpp"

#include "util/log.hpp"
#include "util/threads.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace p2p {

struct TaskHandle::State {
    mutable std::mutex mutex;
    mutable std::condition_variable ended;
    bool done = false;

    void finish() {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
    }
};

bool TaskHandle::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

bool TaskHandle::wait_for(std::chrono::milliseconds timeout) const {
    if (!state_) return true;
    std::unique_lock lock(state_->mutex);
    return state_->ended.wait_for(lock, timeout, [&] { return state_->done; });
}

namespace {

struct Task {
    std::function<void()> body;
    std::shared_ptr<TaskHandle::State> state;
};

} // namespace

struct Runtime::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    std::vector<std::function<void()>> aborts;
    bool stopping = false;
    std::size_t running_workers = 0;
    std::vector<std::thread> threads;
};

namespace {

void work(const std::shared_ptr<Runtime::Shared>& shared, const std::string& name) {
    threads::set_current_name(name);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
            if (shared->stopping) break;
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
        }
        task.body();
        task.body = nullptr; // release what the task held before it counts as ended
        task.state->finish();
    }
    {
        std::lock_guard lock(shared->mutex);
        --shared->running_workers;
    }
    shared->changed.notify_all();
}

} // namespace

Result<std::unique_ptr<Runtime>> Runtime::start(std::size_t workers, std::string_view name) {
    auto shared = std::make_shared<Shared>();
    auto runtime = std::unique_ptr<Runtime>(new Runtime(shared));
    const std::string thread_name(name);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            std::lock_guard lock(shared->mutex);
            shared->threads.emplace_back([shared, thread_name] { work(shared, thread_name); });
            ++shared->running_workers;
        } catch (const std::system_error& e) {
            return fail("p2p runtime: {}", e.what()); // the destructor stops what started
        }
    }
    return runtime;
}

Runtime::~Runtime() {
    shutdown();
}

TaskHandle Runtime::Spawner::operator()(std::function<void()> task) const {
    auto state = std::make_shared<TaskHandle::State>();
    bool queued = false;
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stopping) {
            shared_->tasks.push_back(Task{std::move(task), state});
            queued = true;
        }
    }
    if (queued)
        shared_->changed.notify_all();
    else
        state->finish();
    return TaskHandle(state);
}

void Runtime::on_shutdown(std::function<void()> abort) {
    std::lock_guard lock(shared_->mutex);
    shared_->aborts.push_back(std::move(abort));
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
    std::vector<std::function<void()>> aborts;
    std::deque<Task> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->stopping) return;
        shared_->stopping = true;
        aborts = std::move(shared_->aborts);
        dropped = std::move(shared_->tasks);
        threads = std::move(shared_->threads);
    }
    shared_->changed.notify_all();
    for (auto& abort : aborts)
        abort();
    for (auto& task : dropped)
        task.state->finish();

    std::unique_lock lock(shared_->mutex);
    const bool all_ended =
        shared_->changed.wait_for(lock, grace, [&] { return shared_->running_workers == 0; });
    lock.unlock();
    // Not jobs (util/jobs.hpp): long-lived workers, joined unless stuck or the calling thread.
    for (auto& thread : threads) {
        if (thread.get_id() == std::this_thread::get_id() || !all_ended)
            thread.detach();
        else
            thread.join();
    }
    if (!all_ended)
        logging::get("skarnvelde::p2p")->debug("p2p: runtime worker still busy at shutdown");
}

} // namespace p2p
