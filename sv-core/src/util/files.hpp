#pragma once
// File helpers: whole-file reads and crash-safe writes.
#include "util/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace files {

// Writes `data` to a temporary file in the same folder, flushes it to disk when `sync` is set,
// then renames it over `path`: readers see the old or the new content, never a torn file. The new
// file gets the permission bits `mode` (before the process mask); 0600 for files holding secrets.
Result<void> write_atomic(const std::filesystem::path& path, std::string_view data,
                          bool sync = true, unsigned mode = 0644);

Result<std::string> read_all(const std::filesystem::path& path);

} // namespace files
