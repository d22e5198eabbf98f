/*
 * Runs an external file chooser as a child process and turns its exit status and standard output
 * into an Answer. Each accepted open() starts a worker thread, where run() spawns the program,
 * reads its output to the end, reaps it and pushes the answer for poll() to drain. The threads
 * share busy_, which admits one chooser at a time, and child_ with stopping_, through which the
 * destructor ends a chooser still open.
 */
#include "ui/widgets/file_dialog.hpp"

#include "util/log.hpp"
#include "util/threads.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace file_dialog {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
    static const auto logger = logging::get("skarnvelde::file_dialog");
    return logger;
}

// The defaults stand for a chooser that never ran: chosen_path() turns status -1 into no path, so
// a pipe or spawn failure only has to set the error.
struct Spawned {
    int status = -1;
    std::string output;
    std::optional<std::string> error;
};

} // namespace

std::vector<std::string> zenity_args(const Request& request) {
    std::vector<std::string> args{"--file-selection"};
    if (request.kind == Kind::Save) {
        args.emplace_back("--save");
        args.emplace_back("--confirm-overwrite");
        if (!request.suggested_name.empty())
            args.push_back(fmt::format("--filename={}", request.suggested_name));
    }
    if (request.kind == Kind::Folder) args.emplace_back("--directory");
    if (!request.title.empty()) args.push_back(fmt::format("--title={}", request.title));
    if (!request.extensions.empty()) {
        // "Parameter files" with param and txt gives "--file-filter=Parameter files | *.param
        // *.txt".
        std::string filter = request.filter_name.empty() ? "Files" : request.filter_name;
        filter += " |";
        for (const auto& ext : request.extensions)
            filter += fmt::format(" *.{}", ext);
        args.push_back("--file-filter=" + filter);
    }
    if (request.all_files_filter) args.emplace_back("--file-filter=All files | *");
    return args;
}

std::optional<std::filesystem::path> chosen_path(int exit_status, std::string_view output) {
    if (exit_status != 0) return std::nullopt;
    // The line feed goes first so that a "\r\n" ending loses both characters; a lone "\n" leaves
    // nothing and counts as no choice.
    if (output.ends_with('\n')) output.remove_suffix(1);
    if (output.ends_with('\r')) output.remove_suffix(1);
    if (output.empty()) return std::nullopt;
    return std::filesystem::path(std::string(output));
}

ChooserDialogs::ChooserDialogs(std::string program, std::function<void()> wake)
    : program_(std::move(program)), answers_(std::move(wake)) {}

ChooserDialogs::~ChooserDialogs() {
    // Set before child_ is read, while run() stores child_ before it reads stopping_, so a chooser
    // spawned during shutdown gets the signal from at least one side.
    stopping_.store(true);
    // 0 means no child; kill() with 0 would signal the whole process group.
    if (const pid_t pid = child_.load(); pid > 0) ::kill(pid, SIGTERM);
    if (worker_.joinable()) worker_.join();
}

bool ChooserDialogs::open(Request request) {
    if (busy_.load()) return false;
    if (worker_.joinable()) worker_.join(); // the previous chooser has answered
    // Raised before the thread starts, so a second open() is refused at once.
    busy_.store(true);
    worker_ =
        std::thread([this, request = std::move(request)]() mutable { run(std::move(request)); });
    return true;
}

std::vector<Answer> ChooserDialogs::poll() {
    return answers_.drain();
}

void ChooserDialogs::run(Request request) {
    threads::set_current_name("file-dialog");
    std::vector<std::string> args = zenity_args(request);
    // These pointers borrow from program_ and args, so neither may change before the spawn.
    std::vector<char*> argv;
    argv.push_back(program_.data());
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    Spawned result;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.error = fmt::format("pipe: {}", std::strerror(errno));
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc =
            ::posix_spawnp(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        if (rc != 0) {
            // posix_spawnp() returns its error code, hence rc here and not errno.
            result.error = fmt::format("cannot run {}: {}", program_, std::strerror(rc));
        } else {
            child_.store(pid);
            if (stopping_.load()) ::kill(pid, SIGTERM);
            char buffer[4096];
            // Ends when read() returns 0, which needs the write end closed in this process too.
            // Reading comes before waitpid() because a child blocked on a full pipe would never
            // exit.
            for (;;) {
                const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
                if (n > 0) {
                    result.output.append(buffer, static_cast<std::size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    break;
                }
            }
            // Cleared before waitpid() reaps the child, since the system may then give the number
            // to another process.
            child_.store(0);
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // Exit status 1 is the chooser's cancel; others mean it could not show a dialog.
            if (result.status > 1 || result.status < 0)
                result.error = fmt::format("{} ended with status {}", program_, result.status);
        }
        ::close(pipe_fds[0]);
    }
    if (result.error) log()->warn("file dialog: {}", *result.error);
    Answer answer{std::move(request.purpose), chosen_path(result.status, result.output),
                  std::move(result.error)};
    // Cleared before the push, whose wake may prompt the next open(); that call is then accepted,
    // and its join waits for this push to finish.
    busy_.store(false);
    answers_.push(std::move(answer));
}

} // namespace file_dialog
