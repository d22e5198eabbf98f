#pragma once
// Where the analog OSD fonts come from, tried in this order by `load_font`: the fonts built into
// the program, one cache file per font in the user cache folder, and the firmware project's
// published .mcm file, converted (osd_font.hpp `from_mcm`) and then cached. A lookup blocks (file
// reads, a download); it runs on a font job (osd_font_store.hpp), never in a frame.
#include "periph/osd_font.hpp"
#include "util/result.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osd_font {

using namespace std::chrono_literals;

// The firmware project's source tree; the fonts lie under `font_folder` in it.
inline constexpr std::string_view default_font_base =
    "https://raw.githubusercontent.com/ArduPilot/ardupilot/master";
inline constexpr std::string_view font_folder = "/libraries/AP_OSD/fonts/";
// Another base address (a local server or a stub), read by `FontSources::standard()`.
inline constexpr const char* font_base_env = "SKARNVELDE_OSD_FONT_BASE";
inline constexpr std::chrono::milliseconds font_download_timeout = 30s;
// A published font is 163,847 bytes; a body far larger is not a font.
inline constexpr std::size_t max_mcm_bytes = std::size_t{1} << 20;

// Where fonts come from. `standard()` is the running program's; tests substitute fonts of their
// own, a loopback server and a temporary cache folder.
struct FontSources {
    std::array<std::span<const std::uint8_t>, font_count> builtin{}; // empty: not built in
    std::string base{default_font_base}; // scheme, host and path prefix; empty: no download
    std::optional<std::filesystem::path> cache_dir{}; // absent: nothing cached
    std::chrono::milliseconds timeout = font_download_timeout;

    // FONTS; the base address in SKARNVELDE_OSD_FONT_BASE when it is set and not empty, else the
    // firmware project's; "skarnvelde/osd-fonts" in the user cache folder (none when the system
    // names no cache folder).
    static FontSources standard();
};

// Font clamp_index(index) of `sources.builtin`; nothing when it is not built in.
std::optional<Font> builtin_of(const FontSources& sources, std::size_t index);

// The published file of font clamp_index(index): `base` without trailing slashes, then
// "/libraries/AP_OSD/fonts/{name}.mcm".
std::string font_url(std::string_view base, std::size_t index);
// The cache file of font clamp_index(index): "font{i}.bin" (the firmware's own name and form).
std::optional<std::filesystem::path> font_cache_path(const FontSources& sources, std::size_t index);

enum class FontOrigin { BuiltIn, Cache, Download };

struct LoadedFont {
    std::vector<std::uint8_t> bytes; // font_bytes long
    FontOrigin origin = FontOrigin::BuiltIn;
};

// Font clamp_index(index): built in; else its cache file when that holds exactly a font; else
// downloaded, converted and written to the cache (a cache that cannot be written is logged and
// the font still returned). The error says why the download gave no font.
Result<LoadedFont> load_font(const FontSources& sources, std::size_t index);

// The one HTTP request of the fonts: GET `url` (redirects followed, http and https only). The
// body of a 2xx answer; else "HTTP status {}", a body past `max_bytes`, or the client's reason.
// Blocks for at most `timeout`.
Result<std::string> http_get(const std::string& url, std::chrono::milliseconds timeout,
                             std::size_t max_bytes);

} // namespace osd_font
