#pragma once
// Short-lived named jobs, each on a thread of its own.
//
// A job is started and let go: its thread is detached and nothing waits for it. A job therefore
// owns everything it touches (its inputs by value, and the channel or slot it reports through,
// shared with whoever reads the answer, who may be gone by then), and it may block (a download
// running into its time-out, a slow disk, the desktop's credential store) for longer than closing
// the program should wait. A long-lived thread is no job: whoever starts it joins it.
#include "util/result.hpp"

#include <functional>
#include <string_view>

namespace jobs {

using Job = std::function<void()>;

// How a caller has its jobs started: `start` in the program, `in_place` (or a counting fake) in
// tests. The error is the reason no thread could start, for the caller's own message.
using Starter = std::function<Result<void>(std::string_view name, Job job)>;

// Starts `job` on a detached thread named `name` (cut to the kernel's 15 bytes). What the job
// throws is caught and logged with the name: a library's exception never ends the program. Fails
// with the system's reason ("Resource temporarily unavailable") when no thread can start; the job
// has not run then.
Result<void> start(std::string_view name, Job job);

// Runs `job` on the calling thread, catching and logging what it throws like a started job.
void run(std::string_view name, const Job& job);

// A Starter that runs each job at once on the calling thread (through `run`).
Starter in_place();

// What `start` makes a thread with: runs `entry(arg)` on a new detached thread, or returns the
// errno value of the failure. Tests hand in one that fails.
using ThreadMaker = int (*)(void* (*entry)(void*), void* arg);
Result<void> start_with(ThreadMaker make, std::string_view name, Job job);

} // namespace jobs
