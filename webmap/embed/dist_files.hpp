#pragma once
// The browser map client's served files, compiled into the program that serves them.
#include <span>
#include <string_view>

namespace webmap {

struct DistFile {
    std::string_view name; // "index.html", "webmap-c26ff6692ae60930.js", ...
    std::string_view bytes;
};

// The three files sorted by name (byte-wise); empty when the client was not built (no
// emscripten or Dear ImGui sources on the building machine).
std::span<const DistFile> dist_files();

} // namespace webmap
