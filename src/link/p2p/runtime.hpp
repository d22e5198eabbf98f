#pragma once
// The small task runtime of one peer-to-peer connection: a fixed set of named workers, each a job
// of its own (util/jobs.hpp), that run posted tasks. Tasks block on the connection's queues;
// shutting the runtime down runs the registered abort actions (which close those queues, so every
// wait returns) and waits a short grace for the workers to end; a worker still blocked after that
// ends when its task returns. The workers hold the runtime's state by shared ownership, and every
// task holds what it uses the same way, so a late worker never touches freed memory.
#include "util/jobs.hpp"
#include "util/result.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace p2p {

using namespace std::chrono_literals;

inline constexpr const char* runtime_thread_name = "p2p-rt";
inline constexpr std::size_t runtime_workers = 2;
// How long shutdown waits for the workers once the abort actions have run.
inline constexpr auto runtime_shutdown_grace = 1s;

// The end of one task, waitable with a time limit.
class TaskHandle {
public:
    struct State;
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // True once the task has returned (or was dropped unrun at shutdown).
    bool finished() const;
    // Waits up to `timeout`; true when the task has ended.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    struct Shared;

    // Starts `workers` workers named `name` through `starter`. Fails when one cannot start
    // ("p2p runtime: {reason}"); those started before are stopped.
    static Result<std::unique_ptr<Runtime>> start(std::size_t workers = runtime_workers,
                                                  std::string_view name = runtime_thread_name,
                                                  const jobs::Starter& starter = jobs::start);
    ~Runtime(); // shuts down
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A handle that posts tasks to this runtime; it stays valid (and posts nothing) after the
    // runtime is gone.
    class Spawner {
    public:
        Spawner() = default;
        explicit Spawner(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        TaskHandle operator()(std::function<void()> task) const;

    private:
        std::shared_ptr<Shared> shared_;
    };
    Spawner spawner() const { return Spawner(shared_); }
    TaskHandle spawn(std::function<void()> task) const { return spawner()(std::move(task)); }

    // An action that makes the tasks' waits return; run once by shutdown.
    void on_shutdown(std::function<void()> abort);

    // Runs the abort actions, drops tasks not yet started, and waits up to `grace` for the
    // workers to end. A second call does nothing.
    void shutdown(std::chrono::milliseconds grace = runtime_shutdown_grace);

private:
    explicit Runtime(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
};

} // namespace p2p
