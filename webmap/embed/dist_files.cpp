/*
 * Hands out the page, script and WebAssembly bytes linked into the program as a table of names and
 * views, or an empty span when SV_WEBMAP_EMBEDDED is not defined.
 */
#include "dist_files.hpp"

#include <array>
#include <cstddef>

#ifdef SV_WEBMAP_EMBEDDED
extern const unsigned char sv_webmap_index_html[];
extern const std::size_t sv_webmap_index_html_size;
extern const unsigned char sv_webmap_script[];
extern const std::size_t sv_webmap_script_size;
extern const unsigned char sv_webmap_wasm[];
extern const std::size_t sv_webmap_wasm_size;
#endif

namespace webmap {

namespace {

#ifdef SV_WEBMAP_EMBEDDED
std::string_view bytes_of(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}
#endif

} // namespace

std::span<const DistFile> dist_files() {
#ifdef SV_WEBMAP_EMBEDDED
    // Static because the returned span points into it. Entries are kept in byte-wise name order by
    // hand: '.' (0x2E) sorts the script before the '_' (0x5F) of the wasm name.
    static const std::array<DistFile, 3> files = {{
        {"index.html", bytes_of(sv_webmap_index_html, sv_webmap_index_html_size)},
        {"webmap-c26ff6692ae60930.js", bytes_of(sv_webmap_script, sv_webmap_script_size)},
        {"webmap-c26ff6692ae60930_bg.wasm", bytes_of(sv_webmap_wasm, sv_webmap_wasm_size)},
    }};
    return files;
#else
    return {};
#endif
}

} // namespace webmap
