/*
 * Starts a program with posix_spawn, optionally piping its standard input and error, and later
 * collects its exit. The caller owns the returned pid and pipe ends: it closes the descriptors
 * itself and reaps the process through wait_child or end_child. end_child builds on wait_child for
 * its grace period and turns to SIGKILL only when that runs out.
 */
#include "video/child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace video {
namespace {

using namespace std::chrono_literals;
constexpr auto poll_step = 5ms;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attr{};
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored across exec, so SIGPIPE is reset explicitly; otherwise a
        // child could miss the death of its reader.
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
};

} // namespace

Result<Child> spawn_child(const std::vector<std::string>& argv, ChildPipes pipes) {
    if (argv.empty() || argv[0].empty()) return fail("no program");
    // The value -1 marks an end that was not created, which close_fd skips, so the cleanup below
    // needs no separate cases.
    int in[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps the raw pipe ends out of the started program; the dup2 copies made below do
    // not carry the flag.
    if (pipes.stdin_pipe && ::pipe2(in, O_CLOEXEC) != 0) return fail("{}", std::strerror(errno));
    if (pipes.stderr_pipe && ::pipe2(err, O_CLOEXEC) != 0) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        close_fd(in[0]);
        close_fd(in[1]);
        return fail("{}", std::strerror(e));
    }
    SpawnSetup setup;
    if (pipes.stdin_pipe)
        posix_spawn_file_actions_adddup2(&setup.actions, in[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (pipes.stderr_pipe)
        posix_spawn_file_actions_adddup2(&setup.actions, err[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer; its other entries borrow the strings of argv,
    // which outlive the call.
    args.push_back(nullptr);
    Child child;
    const int rc =
        ::posix_spawnp(&child.pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
    // The parent drops the child's ends; while it held the write end of standard error, its reader
    // would never see end of file.
    close_fd(in[0]);
    close_fd(err[1]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        close_fd(in[1]);
        close_fd(err[0]);
        return fail("{}", std::strerror(rc));
    }
    child.stdin_fd = in[1];
    child.stderr_fd = err[0];
    return child;
}

std::optional<int> wait_child(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return -1; // not our child (any more)
        // Checked after waitpid, so even a zero timeout polls the child once.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(poll_step);
    }
}

int end_child(pid_t pid, std::chrono::milliseconds grace) {
    ::kill(pid, SIGTERM);
    // A -1 from wait_child also counts as a result and is returned without sending SIGKILL.
    if (auto status = wait_child(pid, grace)) return *status;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

} // namespace video
