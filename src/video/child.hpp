#pragma once
// Child processes started from an argument vector (never through a shell), with bounded waits.
#include "util/result.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace video {

struct Child {
    pid_t pid = -1;
    int stdin_fd = -1;  // our end of its standard input, when piped
    int stderr_fd = -1; // our end of its standard error, when piped
};

struct ChildPipes {
    bool stdin_pipe = false;  // else /dev/null
    bool stderr_pipe = false; // else /dev/null; standard output is always /dev/null
};

// Starts argv[0] (looked up on PATH when it has no '/') with the arguments argv[1...]. The child
// gets default signal handling and an empty signal mask whatever the caller's thread has.
Result<Child> spawn_child(const std::vector<std::string>& argv, ChildPipes pipes);

// Waits up to `timeout` for the child to end and reaps it: its wait status, or none while it runs.
std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout);

// Ends a child that did not end by itself: SIGTERM, up to `grace` for it to go, then SIGKILL.
// Reaps it. The wait status.
int end_child(pid_t pid, std::chrono::milliseconds grace);

} // namespace video
