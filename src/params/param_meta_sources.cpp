// The definition sources: built-in rows, the per-vehicle cache file and the download.
#include "params/param_meta.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "util/text_parse.hpp"

#include <system_error>

namespace param_meta {
namespace {

// Published files are a few megabytes; a body far larger is not a definitions file.
constexpr std::size_t max_download_bytes = std::size_t{64} << 20;
constexpr long max_redirects = 10;

// The logger is looked up on the first call only. Initialisation of a local static is thread-safe,
// which matters because lookups run on job threads.
std::shared_ptr<spdlog::logger> logger() {
    static const auto log = logging::get("skarnvelde::param_meta");
    return log;
}

// One GET with a client of its own. The body, or nothing on any failure (client, transport,
// time-out, status outside 200..299, body that is not UTF-8 text, empty body).
std::optional<std::string> download(const Sources& sources, const std::string& url) {
    http_client::Options options;
    options.timeout = sources.timeout;
    options.max_answer_bytes = max_download_bytes;
    options.max_redirects = max_redirects;
    options.decompress = true;
    auto client = sources.http ? sources.http(options) : http_client::make_client(options);
    if (!client) return std::nullopt;
    http_client::Request request;
    request.url = url;
    auto answer = (*client)->send(request);
    if (!answer || !answer->ok()) return std::nullopt;
    if (answer->body.empty() || !text_parse::check_utf8(answer->body)) return std::nullopt;
    return std::move(answer->body);
}

// Judges age by the file's modification time, converted to system time so that it can be
// subtracted from the wall clock. The age is cut to whole seconds: 604,799.9 seconds counts as
// 604,799 and is fresh, while exactly 604,800 is not.
bool is_fresh(const std::filesystem::path& path, const timebase::Clock& clock) {
    std::error_code ec;
    const auto mtime = std::filesystem::last_write_time(path, ec);
    if (ec) return false;
    const auto modified = std::chrono::file_clock::to_sys(mtime);
    const auto age = clock.wall() - modified;
    // A modification time in the future counts as stale; otherwise such a file would pass as fresh
    // until the clock had caught up and the full period had run as well.
    if (age < decltype(age)::zero()) return false;
    return std::chrono::duration_cast<std::chrono::seconds>(age) < cache_fresh_for;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
    auto text = files::read_all(path);
    if (!text || !text_parse::check_utf8(*text)) return std::nullopt;
    return std::move(*text);
}

} // namespace

std::optional<std::filesystem::path> cache_path(const Sources& sources, std::string_view vehicle) {
    // The vehicle name becomes a file name: only the known names are allowed.
    if (!sources.cache_dir || !is_known_vehicle(vehicle)) return std::nullopt;
    return *sources.cache_dir / (std::string(vehicle) + ".xml");
}

// A stale file is still returned, with fresh unset, so that the caller can fall back on it when
// the download fails.
std::optional<CachedXml> read_cache(const Sources& sources, std::string_view vehicle) {
    const auto path = cache_path(sources, vehicle);
    if (!path) return std::nullopt;
    auto text = read_text(*path);
    if (!text) return std::nullopt;
    return CachedXml{std::move(*text), is_fresh(*path, *sources.clock)};
}

// The version steers only the choice of built-in row; the cache file and the download go by
// vehicle alone. With a 4.6 row, version 4.6.2 is answered without touching disk or network.
// Version 4.7, or none, goes through cache and download first and uses the 4.6 row only as the
// last resort. An unknown vehicle has no cache path and no download, so only built-in rows can
// answer it.
Result<ParamDefs> fetch_and_parse(const Sources& sources, std::string_view vehicle,
                                  std::optional<std::string_view> version) {
    const auto log = logger();
    // A source whose text does not parse is skipped; its error is the result only when no
    // later source gives definitions.
    std::optional<std::string> last_error;
    // Each failed parse overwrites last_error, so the error finally returned is that of the last
    // source tried.
    auto parsed = [&](std::string_view what, std::string_view xml) -> std::optional<ParamDefs> {
        auto defs = parse_xml(xml);
        if (defs) return std::move(*defs);
        log->warn("{} for {} unusable: {}", what, vehicle, defs.error());
        last_error = defs.error();
        return std::nullopt;
    };

    auto baked = baked_xml(sources.baked, vehicle, version);
    if (baked && baked->exact) {
        log->info("using baked param metadata {} {}", vehicle, baked->label);
        if (auto defs = parsed("baked param metadata", baked->xml)) return std::move(*defs);
        baked.reset(); // tried already
    }

    auto cached = read_cache(sources, vehicle);
    if (cached && cached->fresh) {
        log->info("using cached param metadata for {}", vehicle);
        if (auto defs = parsed("cached param metadata", cached->xml)) return std::move(*defs);
        // Cleared so that the fallback below does not parse the same bad text again; from there
        // on, a cached text that is still set is a stale one.
        cached.reset();
    }

    if (is_known_vehicle(vehicle)) {
        const auto url = fmt::format("{}/Parameters/{}/apm.pdef.xml", sources.server_base, vehicle);
        log->info("downloading param metadata from {}", url);
        if (auto body = download(sources, url)) {
            // Only a body that reads as definitions replaces the cache file.
            if (auto defs = parsed("downloaded param metadata", *body)) {
                if (const auto path = cache_path(sources, vehicle)) {
                    std::error_code ec;
                    std::filesystem::create_directories(path->parent_path(), ec);
                    // Failing to store the file costs only the cache: the definitions are already
                    // parsed and are returned all the same. The folder's own error code is not
                    // looked at, only the result of the write.
                    if (auto written = files::write_atomic(*path, *body, false); !written)
                        log->warn("cannot cache param metadata: {}", written.error());
                }
                log->info("cached param metadata for {}", vehicle);
                return std::move(*defs);
            }
        }
    }

    if (cached) {
        log->warn("download failed, using stale cache for {}", vehicle);
        if (auto defs = parsed("cached param metadata", cached->xml)) return std::move(*defs);
    }
    if (!baked) baked = baked_xml(sources.baked, vehicle, version);
    // An exact row that gets this far has already failed to parse, so only a neighbouring release
    // is worth trying here.
    if (baked && !baked->exact) {
        log->warn("download failed, using nearest baked {} {}", vehicle, baked->label);
        if (auto defs = parsed("baked param metadata", baked->xml)) return std::move(*defs);
    }
    // The fixed text is left for the case where no source offered any text to parse.
    if (last_error) return fail_text(*last_error);
    return fail_text(std::string(download_failed_text));
}

// Takes the cache file with the latest modification time, however old it is. Only that one is
// tried: if it cannot be read or parsed, the result is empty even when older files exist.
std::optional<std::pair<std::string, ParamDefs>> any_cached(const Sources& sources) {
    if (!sources.cache_dir) return std::nullopt;
    std::error_code ec;
    std::filesystem::directory_iterator it(*sources.cache_dir, ec);
    if (ec) return std::nullopt;
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newest_time{};
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        if (path.extension() != ".xml") continue;
        std::error_code time_ec;
        auto mtime = std::filesystem::last_write_time(path, time_ec);
        // A file whose time cannot be read is dated to the system clock's epoch. It stays a
        // candidate but loses to files with an ordinary time.
        if (time_ec)
            mtime = std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{});
        // On equal times the file met later wins, and directory order is unspecified. The path is
        // copied because the entry it refers to changes when the iterator moves on.
        if (!newest || mtime >= newest_time) {
            newest = path;
            newest_time = mtime;
        }
    }
    if (!newest) return std::nullopt;
    const std::string vehicle = text_parse::lossy_utf8(newest->stem().string());
    auto text = read_text(*newest);
    if (!text) return std::nullopt;
    logger()->info("offline param metadata from cached {}", vehicle);
    auto defs = parse_xml(*text);
    if (!defs) return std::nullopt;
    return std::pair{vehicle, std::move(*defs)};
}

} // namespace param_meta
