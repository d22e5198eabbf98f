#pragma once
// The file side of the Logs tab: listing the recorded session folders, reading their
// session.json, deleting a folder, and opening a folder with the desktop's handler. Everything
// here blocks on the file system or a child process; the application runs it on worker threads.
#include "util/result.hpp"
#include "views/logs/model.hpp"
#include "views/logs/state.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app::logs_files {

// A session.json larger than this is not read (it is a few hundred bytes when written here).
inline constexpr std::uintmax_t max_description_bytes = 1 << 20;

struct ScanResult {
    std::vector<views::logs::SessionEntry> sessions; // newest first, at most `limit`
    std::size_t total = 0;                           // session folders found
};

// Lists the folders of `base` whose names start with "skarnvelde_" (symbolic links are not
// followed, so a link named like a session is not listed), sorted by name, descending; reads the
// session.json of the first `limit`. A base folder that cannot be listed gives no sessions.
ScanResult scan_sessions(const std::filesystem::path& base,
                         std::size_t limit = views::logs::max_listed_sessions);

// One listed folder: its names, the keys of its session.json and the duration.
views::logs::SessionEntry read_session(const std::filesystem::path& dir);

// Fills the texts and `params_count` of `entry` from a session.json text; an error (and nothing
// filled) when the text is not valid JSON. Keys that are missing or of another type stay empty.
Result<void> read_session_json(std::string_view text, views::logs::SessionEntry& entry);

// Deletes the session folder `dir` with everything in it, refusing anything that is not a
// folder named "skarnvelde_…" directly inside `base` (a symbolic link is refused, and links inside
// the folder are removed, never followed).
Result<void> delete_session(const std::filesystem::path& base, const std::filesystem::path& dir);

// The argument vector of the desktop's opener for `path`: "xdg-open" and the absolute path. An
// error for an empty path.
Result<std::vector<std::string>> opener_argv(const std::filesystem::path& path);

// Why the opener failed, from its exit status, in the operator's words with the status kept:
// "no program on this computer opens it (xdg-open ended with status 3)".
std::string opener_failure(int status);

// Opens `path` with the desktop's handler: runs the opener (found on PATH, no shell, its input
// and output on /dev/null) and waits for it (on a computer without a desktop it may start a
// browser and wait for that). The error when it cannot be started or fails (`opener_failure`).
Result<void> open_path(const std::filesystem::path& path);

} // namespace app::logs_files
