/*
 * Runs posted tasks on a fixed set of workers that share one mutex-guarded state. A Spawner queues
 * a task and returns a handle, a worker takes it from the front of the queue and runs it outside
 * the lock, then marks the handle as ended. Shutdown sets `stopping`, runs the abort actions so
 * that blocked tasks return, marks the unstarted tasks as ended, and waits for the worker count to
 * reach zero.
 */
#include "link/p2p/runtime.hpp"

#include "link/p2p/log.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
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
    // A handle without a state stands for no task and counts as ended, so callers need no check of
    // their own.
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
    // Signals both new tasks to the workers and ended workers to shutdown, hence notify_all: a
    // single wake-up could reach the wrong waiter and be lost.
    std::condition_variable changed;
    std::deque<Task> tasks;
    std::vector<std::function<void()>> aborts;
    bool stopping = false;
    std::size_t running_workers = 0;
};

namespace {

void work(const std::shared_ptr<Runtime::Shared>& shared) {
    for (;;) {
        Task task;
        {
            std::unique_lock lock(shared->mutex);
            shared->changed.wait(lock, [&] { return shared->stopping || !shared->tasks.empty(); });
            // Comes before the queue is looked at, so a worker that wakes during shutdown takes no
            // further task.
            if (shared->stopping) break;
            task = std::move(shared->tasks.front());
            shared->tasks.pop_front();
        }
        // Runs without the lock, so a task may itself post tasks.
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

Result<std::unique_ptr<Runtime>> Runtime::start(std::size_t workers, std::string_view name,
                                                const jobs::Starter& starter) {
    auto shared = std::make_shared<Shared>();
    auto runtime = std::unique_ptr<Runtime>(new Runtime(shared));
    for (std::size_t i = 0; i < workers; ++i) {
        {
            std::lock_guard lock(shared->mutex);
            // If the second of two workers fails to start, the count goes 1, 2 and back to 1, and
            // shutdown waits only for the one that runs.
            ++shared->running_workers; // counted before it runs: it may end at once
        }
        auto started = starter(name, [shared] { work(shared); });
        if (!started) {
            {
                std::lock_guard lock(shared->mutex);
                --shared->running_workers;
            }
            return fail("p2p runtime: {}", started.error()); // the destructor stops what started
        }
    }
    return runtime;
}

Runtime::~Runtime() {
    shutdown();
}

// After shutdown has begun, or on an empty Spawner, the task is not run and its handle comes back
// already ended, so waiting on it returns at once.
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

// Must come before shutdown: the list is taken once, and an action added later is not run.
void Runtime::on_shutdown(std::function<void()> abort) {
    std::lock_guard lock(shared_->mutex);
    shared_->aborts.push_back(std::move(abort));
}

void Runtime::shutdown(std::chrono::milliseconds grace) {
    std::vector<std::function<void()>> aborts;
    std::deque<Task> dropped;
    {
        std::lock_guard lock(shared_->mutex);
        // A second caller returns at once, even while the first is still waiting.
        if (shared_->stopping) return;
        shared_->stopping = true;
        // Moved out under the lock but run after it is released, so an abort action can use the
        // runtime without a deadlock.
        aborts = std::move(shared_->aborts);
        dropped = std::move(shared_->tasks);
    }
    shared_->changed.notify_all();
    for (auto& abort : aborts)
        abort();
    for (auto& task : dropped)
        task.state->finish();

    // Workers are jobs: nothing joins them. One still blocked past the grace (or the one whose
    // task is shutting its own runtime down) ends when its task returns.
    std::unique_lock lock(shared_->mutex);
    // Called from one of its own tasks, this waits the full grace, because that worker cannot end
    // before the call returns.
    const bool all_ended =
        shared_->changed.wait_for(lock, grace, [&] { return shared_->running_workers == 0; });
    lock.unlock();
    if (!all_ended) log()->debug("p2p: runtime worker still busy at shutdown");
}

} // namespace p2p
