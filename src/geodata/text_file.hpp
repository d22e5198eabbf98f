#pragma once
// Reading the operator's files (KML documents, marker lists) with a size limit.
#include "util/result.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace geodata {

// The whole file as bytes; refused ("file is larger than {} MiB") once it holds more than
// `max_bytes`, without reading further. Other errors carry the system's message.
Result<std::string> read_bounded(const std::filesystem::path& path, std::size_t max_bytes);

// The same, and the bytes must be UTF-8 ("invalid UTF-8 at byte {}").
Result<std::string> read_utf8(const std::filesystem::path& path, std::size_t max_bytes);

} // namespace geodata
