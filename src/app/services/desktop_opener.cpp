/*
 * Turns a path or a web address into the opener's argument vector, spawns the opener and blocks
 * until it exits. `open_path` and `open_url` build that vector with `path_argv` or `url_argv`, and
 * an error there returns before a process is started. `run` then reports a failed spawn, a failed
 * wait or a bad exit, the last worded by `failure`.
 */
#include "app/services/desktop_opener.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace app::desktop_opener {
namespace {

namespace fs = std::filesystem;

constexpr const char* opener = "xdg-open";

Result<void> run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The spawn call reads pointers up to this null. They point into the strings of `args`, which
    // must stay unchanged until the call returns.
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, opener, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The spawn call returns its error number, so `rc` is used here and not `errno`.
    if (rc != 0) return fail("cannot run {}: {}", opener, std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait; giving up then would leave the child unreaped.
        if (errno != EINTR) return fail("waiting for {}: {}", opener, std::strerror(errno));
    }
    // A child killed by a signal has no exit status, so -1 stands in and gets the default wording.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail_text(failure(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return {};
}

} // namespace

Result<std::vector<std::string>> path_argv(const fs::path& path) {
    if (path.empty()) return fail("no path to open");
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec || !absolute.is_absolute()) return fail("cannot make {} absolute", path.string());
    return std::vector<std::string>{opener, absolute.lexically_normal().string()};
}

Result<std::vector<std::string>> url_argv(std::string_view url) {
    const bool web = url.starts_with("https://") || url.starts_with("http://");
    const bool plain = std::none_of(url.begin(), url.end(), [](char c) {
        // Where `char` is signed, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (!web || !plain) return fail("\"{}\" is not a web address", url);
    return std::vector<std::string>{opener, std::string(url)};
}

std::string failure(int status) {
    // The opener's documented exit statuses.
    std::string_view what = "opening it failed";
    switch (status) {
    case 2:
        what = "it does not exist";
        break;
    case 3:
        what = "no program on this computer opens it";
        break;
    case 4:
        what = "the program that opens it failed";
        break;
    default:
        break;
    }
    return fmt::format("{} ({} ended with status {})", what, opener, status);
}

Result<void> open_path(const fs::path& path) {
    auto args = path_argv(path);
    if (!args) return fail_text(args.error());
    return run(std::move(*args));
}

Result<void> open_url(const std::string& url) {
    auto args = url_argv(url);
    if (!args) return fail_text(args.error());
    return run(std::move(*args));
}

} // namespace app::desktop_opener
