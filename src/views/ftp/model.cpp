// The FTP tab's pure helpers: paths, sizes, order and the texts of its lines.
#include "views/ftp/model.hpp"

#include "util/text_case.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace views::ftp {

// Turns vehicle paths, listings and tab state into the rows and texts that the drawing files show.
// Apart from sort_entries, which reorders its argument, and set_path, which stores a path, the
// functions only read their input. set_path derives the breadcrumbs from the normalised path, and
// breadcrumb_target leads back from a crumb to a path, using normalize_path to remove the double
// slash that the root crumb causes. The line builders return an empty optional when there is
// nothing to show.
std::string normalize_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') {
            out += '/';
            ++i;
            continue;
        }
        out += path[i];
    }
    if (out.empty()) return "/";
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string> build_breadcrumbs(std::string_view path) {
    std::vector<std::string> out{"/"};
    if (path == "/") return out;
    std::size_t start = 0;
    // For "/APM/LOGS" the piece at 0 is empty and dropped, 1 to 4 gives "APM" and 5 to 9 gives
    // "LOGS"; start then becomes 10 and the loop ends. The min turns npos into the path's length
    // for the last piece.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) out.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kb = 1ull << 10;
    constexpr std::uint64_t mb = 1ull << 20;
    constexpr std::uint64_t gb = 1ull << 30;
    const auto d = static_cast<double>(bytes);
    // The unit is chosen before rounding: 1536 gives "1.5 KB", while 1048575, one byte short of a
    // megabyte, gives "1024.0 KB".
    if (bytes >= gb) return fmt::format("{:.1f} GB", d / static_cast<double>(gb));
    if (bytes >= mb) return fmt::format("{:.1f} MB", d / static_cast<double>(mb));
    if (bytes >= kb) return fmt::format("{:.1f} KB", d / static_cast<double>(kb));
    return fmt::format("{} B", bytes);
}

std::string child_path(std::string_view folder, std::string_view name) {
    // The root already ends in its slash; the general form would give "//name".
    if (folder == "/") return fmt::format("/{}", name);
    return fmt::format("{}/{}", folder, name);
}

// The result points into the caller's text and must not outlive it.
std::string_view last_component(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string parent_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    // Expects a normalised path: "/APM/LOGS" gives "/APM", but with a trailing slash "/APM/" gives
    // "/APM" too.
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string breadcrumb_target(const std::vector<std::string>& crumbs, std::size_t i) {
    if (i == 0 || crumbs.empty()) return "/";
    std::string joined;
    // Crumbs "/", "APM", "LOGS" with i = 2 join to "//APM/LOGS", which normalises to "/APM/LOGS".
    // An index past the end gives the full path.
    for (std::size_t k = 0; k <= i && k < crumbs.size(); ++k) {
        if (k > 0) joined += '/';
        joined += crumbs[k];
    }
    return normalize_path(joined);
}

void sort_entries(std::vector<protocol::FtpDirEntry>& entries) {
    std::vector<std::pair<std::string, protocol::FtpDirEntry>> keyed;
    keyed.reserve(entries.size());
    // Each name is lower-cased once here, not in every comparison. The entry is moved only inside
    // emplace_back, after to_lower has read its name.
    for (auto& e : entries)
        keyed.emplace_back(text::to_lower(e.name), std::move(e));
    // Names that differ only in case have equal keys, so the stable sort leaves them in the order
    // of the listing.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.is_dir != b.second.is_dir) return a.second.is_dir;
        return a.first < b.first;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].second);
}

std::vector<LogFileEntry> log_rows(const std::vector<protocol::FtpDirEntry>& entries) {
    std::vector<LogFileEntry> rows;
    // The suffix test is case-sensitive, so "1.bin" is left out.
    for (const auto& e : entries)
        if (!e.is_dir && e.name.ends_with(".BIN")) rows.push_back({e.name, e.size, false});
    // Names compare as text, not as numbers: "00000012.BIN" comes before "00000009.BIN" thanks to
    // the zero padding, but "9.BIN" would come before "12.BIN".
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.name > b.name; });
    return rows;
}

std::string suggested_name(std::string_view vehicle_name) {
    return param_backup::local_file_name(vehicle_name).value_or("download");
}

std::string friendly_error(std::string_view error) {
    const auto has = [&](std::string_view needle) {
        return error.find(needle) != std::string_view::npos;
    };
    // Has to stay ahead of the other rules, so that such a text passes unchanged even if it also
    // contains one of their phrases.
    if (error.starts_with("Could not")) return std::string(error);
    if (has("File not found"))
        return "File not found on FC. It may have been deleted or the path is wrong. Try Refresh.";
    if (has("No space left"))
        return "No space left on device. Free up space on the SD card and try again.";
    if (has("File already exists")) return "A file with that name already exists on the FC.";
    if (has("File is protected")) return "File is write-protected on the FC.";
    if (has("keeps sending"))
        return "FC keeps sending data it already sent. Try again; if it persists, restart the FC.";
    if (has("earlier transfer"))
        return "FC is still sending an earlier transfer. Wait for it to finish, then try again.";
    if (has("FC restarted")) {
        // A cancelled operation gets a fixed sentence; other texts keep their wording and have the
        // advice appended.
        if (error.starts_with("Cancelled"))
            return "The FC restarted, which ended the operation. Try again once it is back up.";
        return fmt::format("{}. Try again once it is back up.", error);
    }
    if (has("link silent"))
        return "The link went silent: nothing heard from the FC. Check the telemetry link, then "
               "try again.";
    if (has("sends no data"))
        return "FC answers but sends none of the file's data. Try again; if it persists, restart "
               "the FC.";
    if (has("closed the file"))
        return "FC closed the file during the transfer (its sessions were reset). Try again.";
    // These broad phrases come after the specific ones, so a text that also says "link silent"
    // gets the more precise advice.
    if (has("Timeout") || has("no response"))
        return "No response from FC. Check telemetry link and try again.";
    return fmt::format("{} — check connection and retry.", error);
}

std::optional<std::string> error_line(const FtpUiState& state) {
    if (!state.error) return std::nullopt;
    const std::string friendly = friendly_error(*state.error);
    if (!state.error_context) return friendly;
    return fmt::format("{}: {}", *state.error_context, friendly);
}

ProgressText progress_text(const FtpUiState& state) {
    ProgressText out;
    // A total of 0 is treated as unknown, which also avoids dividing by zero. For 512 of 2048
    // bytes the fraction is 0.25, the overlay ends in "25%" and sizes is "512 B / 2.0 KB".
    if (state.progress && state.progress->total > 0) {
        const float fraction =
            static_cast<float>(state.progress->done) / static_cast<float>(state.progress->total);
        out.fraction = fraction;
        out.overlay = fmt::format("{} {:.0f}%", state.progress_label, fraction * 100.0f);
        out.sizes = fmt::format("{} / {}", format_size(state.progress->done),
                                format_size(state.progress->total));
    } else {
        out.overlay = state.progress_label;
    }
    return out;
}

std::optional<std::string> waiting_line(const FtpUiState& state) {
    // Both are needed, so a count left in the state after the operation has ended is not shown.
    if (!state.busy || !state.waiting_for) return std::nullopt;
    return fmt::format(
        "Waiting for the FC to finish sending an earlier transfer ({} packet{} left)",
        *state.waiting_for, *state.waiting_for == 1 ? "" : "s");
}

std::string target_label(const protocol::BusMap& bus,
                         std::pair<std::uint8_t, std::uint8_t> target) {
    const auto it = bus.find(target);
    if (it != bus.end()) return it->second;
    return fmt::format("{}:{}", target.first, target.second);
}

std::string logs_summary(const std::vector<LogFileEntry>& rows) {
    std::uint64_t total = 0;
    for (const auto& r : rows)
        total += r.size;
    return fmt::format("{} logs, {} total", rows.size(), format_size(total));
}

std::size_t selected_count(const std::vector<LogFileEntry>& rows) {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.selected; }));
}

std::string restore_question(const RestorePreview& preview) {
    return fmt::format(
        "Restore {} parameters from {}? This overwrites the FC's current parameters.",
        preview.rows.size(), preview.file_name);
}

std::optional<std::string> restore_skipped_note(const RestorePreview& preview) {
    if (preview.skipped == 0) return std::nullopt;
    return fmt::format("{} {} skipped: no comma, not a finite number, or a name other than 1-16 "
                       "letters, digits and '_'.",
                       preview.skipped, preview.skipped == 1 ? "line" : "lines");
}

} // namespace views::ftp

namespace views::ftp {

void FtpUiState::set_path(std::string_view p) {
    // p may view into path itself: normalize_path builds a new string before path is overwritten,
    // and p is not read again.
    path = normalize_path(p);
    breadcrumbs = build_breadcrumbs(path);
}

} // namespace views::ftp
