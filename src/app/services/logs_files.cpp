#include "app/services/logs_files.hpp"

#include "app/services/log.hpp"
#include "link/recording.hpp"
#include "util/files.hpp"
#include "util/text_parse.hpp"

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

namespace app::logs_files {
namespace {

namespace fs = std::filesystem;

constexpr const char* opener = "xdg-open";

std::string name_of(const fs::path& path) {
    return text_parse::lossy_utf8(path.filename().native());
}

} // namespace

ScanResult scan_sessions(const fs::path& base, std::size_t limit) {
    app_log()->debug("Scanning log sessions in: {}", base.string());
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(base, ec);
    if (ec) {
        app_log()->error("Failed to read logs directory {}: {}", base.string(), ec.message());
    } else {
        for (const fs::directory_iterator end; it != end; it.increment(ec)) {
            std::error_code type_ec;
            // Not followed: a link named like a session folder may point anywhere.
            if (!it->is_directory(type_ec) || it->is_symlink(type_ec) || type_ec) continue;
            if (!name_of(it->path()).starts_with(views::logs::folder_prefix)) {
                app_log()->trace("Skipping non-skarnvelde directory: {}", it->path().string());
                continue;
            }
            folders.push_back(it->path());
        }
        if (ec)
            app_log()->error("Failed to read logs directory {}: {}", base.string(), ec.message());
    }
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().native() > b.filename().native();
    });

    ScanResult result;
    result.total = folders.size();
    const std::size_t listed = std::min(limit, folders.size());
    result.sessions.reserve(listed);
    for (std::size_t i = 0; i < listed; ++i)
        result.sessions.push_back(read_session(folders[i]));
    app_log()->debug("Loaded {} of {} sessions on disk", result.sessions.size(), result.total);
    return result;
}

views::logs::SessionEntry read_session(const fs::path& dir) {
    views::logs::SessionEntry entry;
    entry.dir_name = name_of(dir);
    entry.path = dir;
    const fs::path file = dir / recording::description_file_name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(file, ec);
    const std::uintmax_t size =
        fs::is_regular_file(status) ? fs::file_size(file, ec) : std::uintmax_t{0};
    Result<std::string> text = fail("not a regular file");
    if (fs::is_regular_file(status) && !ec && size <= max_description_bytes)
        text = files::read_all(file);
    if (!text) {
        app_log()->debug("Missing or unreadable session.json at: {}", file.string());
    } else if (auto read = read_session_json(*text, entry); !read) {
        app_log()->warn("Failed to parse session.json at {}: {}", file.string(), read.error());
    }
    entry.duration = views::logs::format_session_duration(entry.start, entry.end);
    return entry;
}

Result<void> delete_session(const fs::path& base, const fs::path& dir) {
    const std::string name = name_of(dir);
    if (!name.starts_with(views::logs::folder_prefix))
        return fail("{} is not a session folder", dir.string());
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (ec) return fail_text(ec.message());
    if (fs::is_symlink(status) || !fs::is_directory(status))
        return fail("{} is not a session folder", dir.string());
    if (!fs::equivalent(dir.parent_path(), base, ec) || ec)
        return fail("{} is not inside the logs folder {}", dir.string(), base.string());
    fs::remove_all(dir, ec);
    if (ec) return fail_text(ec.message());
    return {};
}

Result<std::vector<std::string>> opener_argv(const fs::path& path) {
    if (path.empty()) return fail("no path to open");
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec || !absolute.is_absolute()) return fail("cannot make {} absolute", path.string());
    // An absolute path starts with '/': the opener never takes it for an option or an address.
    return std::vector<std::string>{opener, absolute.lexically_normal().string()};
}

Result<void> open_path(const fs::path& path) {
    auto args = opener_argv(path);
    if (!args) return fail_text(args.error());
    std::vector<char*> argv;
    for (auto& a : *args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, opener, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return fail("cannot run {}: {}", opener, std::strerror(rc));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail("waiting for {}: {}", opener, std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return fail_text(opener_failure(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
    return {};
}

std::string opener_failure(int status) {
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

} // namespace app::logs_files
