#pragma once
// Per-user folders after the XDG base-directory rules. Each is read from the environment at the
// call, so tests point them at temporary folders by setting XDG_DATA_HOME, XDG_CACHE_HOME and
// XDG_DOCUMENTS_DIR. Where the system names no folder, the current directory is used (".cache" for
// the cache).
#include <filesystem>

namespace user_dirs {

std::filesystem::path data_dir();      // $XDG_DATA_HOME, else ~/.local/share, else "."
std::filesystem::path cache_dir();     // $XDG_CACHE_HOME, else ~/.cache, else ".cache"
std::filesystem::path documents_dir(); // $XDG_DOCUMENTS_DIR, user-dirs.dirs, ~/Documents, else "."

// The application's own folders: "skarnvelde" under the data and cache folders.
std::filesystem::path app_data_dir();
std::filesystem::path app_cache_dir();

} // namespace user_dirs
