#pragma once
// The file side of the Logs tab: listing the recorded session folders, reading their
// session.json and deleting a folder (the desktop's opener, which opens a folder, is in
// desktop_opener.hpp). Everything here blocks on the file system; the application runs it on
// worker threads.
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

} // namespace app::logs_files
