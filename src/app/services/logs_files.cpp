/*
 * Lists session folders, reads the description of each listed one, and deletes a folder on
 * request. `scan_sessions` collects and sorts the matching folders first and calls `read_session`
 * just for those within the limit, so `total` can exceed the number of entries. Problems while
 * listing or reading are logged and leave gaps in the result, while `delete_session` returns an
 * error.
 */
#include "app/services/logs_files.hpp"

#include "app/services/log.hpp"
#include "link/recording.hpp"
#include "util/files.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <system_error>

namespace app::logs_files {
namespace {

namespace fs = std::filesystem;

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
        // `increment(ec)` does not throw; on an error the iterator becomes the end and the loop
        // stops. The folders found until then are kept, and `ec` is looked at after the loop.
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
    // Compares the raw bytes of the names, not file times, so the order is by date only as far as
    // the names sort by date.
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
    // The link itself is examined, so a session.json that is a symbolic link counts as not regular
    // and is not read.
    const fs::file_status status = fs::symlink_status(file, ec);
    const std::uintmax_t size =
        fs::is_regular_file(status) ? fs::file_size(file, ec) : std::uintmax_t{0};
    // Stands as the result unless the file is regular, its size is known and it is within the
    // limit. The entry is still returned, with its names and path alone.
    Result<std::string> text = fail("not a regular file");
    if (fs::is_regular_file(status) && !ec && size <= max_description_bytes)
        text = files::read_all(file);
    if (!text) {
        app_log()->debug("Missing or unreadable session.json at: {}", file.string());
    } else if (auto read = read_session_json(*text, entry); !read) {
        app_log()->warn("Failed to parse session.json at {}: {}", file.string(), read.error());
    }
    // Must come after the JSON is read, which fills `start` and `end`.
    entry.duration = views::logs::format_session_duration(entry.start, entry.end);
    return entry;
}

Result<void> delete_session(const fs::path& base, const fs::path& dir) {
    // A path with a trailing slash has an empty file name and is refused here.
    const std::string name = name_of(dir);
    if (!name.starts_with(views::logs::folder_prefix))
        return fail("{} is not a session folder", dir.string());
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(dir, ec);
    if (ec) return fail_text(ec.message());
    if (fs::is_symlink(status) || !fs::is_directory(status))
        return fail("{} is not a session folder", dir.string());
    // Asks the file system whether both are the same folder, so another spelling of `base` is
    // accepted. A bare relative name has an empty parent and is refused.
    if (!fs::equivalent(dir.parent_path(), base, ec) || ec)
        return fail("{} is not inside the logs folder {}", dir.string(), base.string());
    // Not all or nothing: after an error, what was already removed stays removed.
    fs::remove_all(dir, ec);
    if (ec) return fail_text(ec.message());
    return {};
}

} // namespace app::logs_files
