#pragma once
// The logging facade. Every module logs through its own named logger, named by its module path
// ("sv_core::map", "skarnvelde::wind"): the name is the record's target. All loggers share one
// set of sinks (the process's output, which the application replaces by standard error plus its
// log file at start, and whatever tests add), so a record is written once to each.
//
//     static auto log = logging::get("skarnvelde::wind");
//     log->warn("forecast request failed: {}", reason);
//
// Record layout, the same bytes on every output:
//
//     [2026-01-02T03:04:05Z WARN  skarnvelde::wind] forecast request failed: timeout
//
// the UTC time to whole seconds, the level name padded to five columns, the target, then the
// message; further lines of a multi-line message are indented by four blanks.
//
// SPDLOG_LEVEL selects the filter ("debug", "info,skarnvelde::wind=debug"); without it the
// default filter applies (info for everything). SPDLOG_STYLE=always colours the level names;
// otherwise no escape sequences are written.
#include <chrono>
#include <filesystem>
#include <memory>
#include <spdlog/formatter.h>
#include <spdlog/logger.h>
#include <string>
#include <string_view>

namespace logging {

inline constexpr const char* filter_env = "SPDLOG_LEVEL";
inline constexpr const char* style_env = "SPDLOG_STYLE";
// Info for everything; nothing from the WebRTC stack's peer-connection driver, which reports
// every ICE state change.
inline constexpr std::string_view default_filter = "info,webrtc::peer_connection=off";

// The logger of a target, created on first use with the shared sinks and the configured level.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds a sink to every existing and future logger.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// Replaces the process's output sink (standard error until then) in every existing and future
// logger; sinks added with add_sink stay.
void set_output(std::shared_ptr<spdlog::sinks::sink> sink);

// Replaces the record layout of every sink (spdlog pattern syntax).
void set_pattern(const std::string& pattern);

// Applies the filter named by SPDLOG_LEVEL, or the default filter when it is unset, to every
// logger (existing and future).
void load_levels_from_env();
// Applies a filter text ("info,target=debug") to every logger (existing and future).
void apply_filter(std::string_view filter);

// One record in the layout above, ending in a line feed. With `colour`, the level name is
// wrapped in ANSI colour sequences.
std::string format_record(std::chrono::system_clock::time_point time,
                          spdlog::level::level_enum level, std::string_view target,
                          std::string_view message, bool colour = false);

// The formatter of every sink: format_record of each record.
std::unique_ptr<spdlog::formatter> make_formatter(bool colour);
// Whether SPDLOG_STYLE asks for colour ("always").
bool colour_forced();

} // namespace logging
