/*
 * Keeps the loaded OSD fonts and runs at most one load job per font. `update` moves things
 * forward: it collects finished results, then may start a job, whose closure sends its result
 * through a channel shared with the entry. `status` only reads what `update` left behind, so
 * without further updates a finished job still shows as loading. An entry's bytes, job and error
 * together tell its state.
 */
#include "periph/osd_font_store.hpp"

#include <fmt/format.h>
#include <system_error>

namespace osd_font {
namespace {

std::string_view origin_text(FontOrigin origin) {
    switch (origin) {
    case FontOrigin::BuiltIn:
        return "built in";
    case FontOrigin::Cache:
        return "from the cache";
    case FontOrigin::Download:
        return "downloaded";
    }
    return "";
}

} // namespace

protocol::ConsoleLines FontStore::update(std::size_t index, timebase::SteadyTime now) {
    protocol::ConsoleLines notes;
    // All fonts are looked at, not just the shown one, so a load that ends after the user has
    // switched to another font is still kept and reported.
    for (std::size_t i = 0; i < font_count; ++i)
        take_result(i, now, notes);
    const std::size_t i = clamp_index(index);
    const Entry& entry = entries_[i];
    if (builtin_of(launcher_.sources, i) || !entry.bytes.empty() || entry.job) return notes;
    // With a failure at second 100, an update at 159 returns here and one at 160 starts a new
    // load.
    if (entry.error && now - entry.failed_at < retry_after) return notes;
    start(i, now);
    return notes;
}

void FontStore::take_result(std::size_t index, timebase::SteadyTime now,
                            protocol::ConsoleLines& notes) {
    Entry& entry = entries_[index];
    if (!entry.job) return;
    // The job sends before it closes: a channel seen closed before the look holds its result.
    const bool closed = entry.job->is_closed();
    std::optional<Result<LoadedFont>> result = entry.job->try_pop();
    // No result and a channel still open means the job is running. Closed without a result falls
    // through and becomes an error, so the entry cannot stay in loading for ever.
    if (!result && !closed) return;
    entry.job.reset();
    const std::string_view name = font_names[index];
    // The outer test asks whether something was received, the inner one whether the load
    // succeeded.
    if (result && *result) {
        entry.bytes = std::move((*result)->bytes);
        entry.error.reset();
        notes.push_back({protocol::LogLevel::Info, fmt::format("OSD font {} loaded ({})", name,
                                                               origin_text((*result)->origin))});
        return;
    }
    entry.error = result ? result->error() : std::string("the font job ended without a result");
    entry.failed_at = now;
    notes.push_back(
        {protocol::LogLevel::Error, fmt::format("OSD font {}: {}", name, *entry.error)});
}

void FontStore::start(std::size_t index, timebase::SteadyTime now) {
    Entry& entry = entries_[index];
    // Clearing the old error lets `status` show a retry as loading instead of failed.
    entry.error.reset();
    if (!launcher_.spawn) return; // status() tells why
    auto channel = std::make_shared<Channel>();
    const Result<void> started =
        launcher_.spawn("osd-font", [channel, sources = launcher_.sources, index] {
            // Push has to come before close: `take_result` reads a closed, empty channel as a job
            // that ended without a result.
            channel->push(load_font(sources, index));
            channel->close();
        });
    if (!started) {
        entry.error = fmt::format("cannot start the font job: {}", started.error());
        entry.failed_at = now;
        return;
    }
    // Stored only once the job has started, so a failed start leaves no job to wait for. A closure
    // run in place has already filled the channel by now, and the next `update` collects it.
    entry.job = std::move(channel);
}

FontStatus FontStore::status(std::size_t index) const {
    const std::size_t i = clamp_index(index);
    if (const auto font = builtin_of(launcher_.sources, i))
        return {.kind = FontStatus::Kind::Ready, .font = font};
    const Entry& entry = entries_[i];
    // The font returned here views the entry's own bytes. They stay unchanged once loaded, because
    // `update` starts no job for an entry that has bytes.
    if (entry.bytes.size() == font_bytes)
        return {.kind = FontStatus::Kind::Ready,
                .font = Font(std::span(entry.bytes).first<font_bytes>())};
    // Order matters from here: a running job wins over an error, and an entry with neither is
    // loading as long as jobs can be started.
    if (entry.job) return {};
    if (entry.error) return {.kind = FontStatus::Kind::Failed, .error = *entry.error};
    if (!launcher_.spawn)
        return {.kind = FontStatus::Kind::Failed,
                .error = "not built into this program, and fonts are not fetched here"};
    return {};
}

std::optional<std::string> status_text(const FontStatus& status, std::size_t index) {
    const std::string_view name = font_names[clamp_index(index)];
    switch (status.kind) {
    case FontStatus::Kind::Ready:
        return std::nullopt;
    case FontStatus::Kind::Loading:
        return fmt::format("Downloading OSD font {} …", name);
    case FontStatus::Kind::Failed:
        return fmt::format("OSD font {} is not available: {}", name, status.error);
    }
    return std::nullopt;
}

} // namespace osd_font
