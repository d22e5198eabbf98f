/*
 * Finds the bytes of one OSD font by trying the cheapest source first and returning at the first
 * that has a whole font. `load_font` drives the rest: it asks for built-in bytes, then a cache
 * file, then builds the address, downloads, converts and caches. Each step clamps the index in the
 * same way, so name, address and cache file belong to the same font. Everything it needs comes in
 * through `FontSources`.
 */
#include "periph/osd_font_sources.hpp"

#include "util/files.hpp"
#include "util/log.hpp"
#include "util/user_dirs.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

namespace osd_font {
namespace {

std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::get("skarnvelde::osd_font");
    return log;
}

} // namespace

FontSources FontSources::standard() {
    FontSources s;
    s.builtin = FONTS;
    // A variable that is set but empty leaves the default address in place, so it cannot be used
    // to turn downloads off.
    if (const char* env = std::getenv(font_base_env); env != nullptr && *env != '\0') s.base = env;
    // The user-folder helper falls back to a relative folder when the system names no cache
    // folder; fonts are then not cached rather than written into the working folder.
    if (const auto cache = user_dirs::cache_dir(); cache.is_absolute())
        s.cache_dir = cache / "skarnvelde" / "osd-fonts";
    return s;
}

std::optional<Font> builtin_of(const FontSources& sources, std::size_t index) {
    const std::span<const std::uint8_t> bytes = sources.builtin[clamp_index(index)];
    // Any other length, not just an empty span, counts as not built in, and the lookup goes on to
    // the cache.
    if (bytes.size() != font_bytes) return std::nullopt;
    return Font(bytes.first<font_bytes>());
}

std::string font_url(std::string_view base, std::size_t index) {
    // `font_folder` starts with a slash, so those at the end of the base go first: "a//" and index
    // 0 give "a/libraries/AP_OSD/fonts/clarity.mcm".
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return fmt::format("{}{}{}.mcm", base, font_folder, font_names[clamp_index(index)]);
}

std::optional<std::filesystem::path> font_cache_path(const FontSources& sources,
                                                     std::size_t index) {
    if (!sources.cache_dir) return std::nullopt;
    return *sources.cache_dir / fmt::format("font{}.bin", clamp_index(index));
}

Result<LoadedFont> load_font(const FontSources& sources, std::size_t index) {
    const std::size_t i = clamp_index(index);
    const std::string_view name = font_names[i];
    if (const auto font = builtin_of(sources, i))
        return LoadedFont{{font->begin(), font->end()}, FontOrigin::BuiltIn};

    const auto path = font_cache_path(sources, i);
    if (path) {
        std::error_code ec;
        // With the error code form a failed check does not throw; it counts as no cache file and
        // leads to the download.
        if (std::filesystem::exists(*path, ec)) {
            auto cached = files::read_all(*path);
            // The length is the only test of a cached font: 13,824 bytes are accepted whatever
            // they hold.
            if (cached && cached->size() == font_bytes)
                return LoadedFont{{cached->begin(), cached->end()}, FontOrigin::Cache};
            // A cut-off or foreign file: fetched again and replaced.
            logger()->warn("OSD font cache {} unusable: {}", path->string(),
                           cached ? fmt::format("{} bytes", cached->size()) : cached.error());
        }
    }

    if (sources.base.empty()) return fail("not built in, and no download address is set");
    const std::string url = font_url(sources.base, i);
    logger()->info("downloading OSD font {} from {}", name, url);
    const auto body = http_get(url, sources.timeout, max_mcm_bytes);
    if (!body) return fail("download from {} failed: {}", url, body.error());
    // Conversion comes before caching, so a body that is not a font never reaches the cache file.
    auto font = from_mcm(*body);
    if (!font) return fail("{} is not a usable font: {}", url, font.error());
    if (path) {
        std::error_code ec;
        std::filesystem::create_directories(path->parent_path(), ec);
        // This views the bytes of `font`, so the write has to be done before `font` is moved into
        // the result below.
        const std::string_view bytes(reinterpret_cast<const char*>(font->data()), font->size());
        if (auto written = files::write_atomic(*path, bytes, false); !written)
            logger()->warn("cannot cache OSD font {}: {}", name, written.error());
        else
            logger()->info("cached OSD font {} in {}", name, path->string());
    }
    return LoadedFont{std::move(*font), FontOrigin::Download};
}

} // namespace osd_font
