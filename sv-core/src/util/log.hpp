#pragma once
// The logging facade. Every module logs through its own named logger, named by its module path
// ("sv_core::map", "skarnvelde::wind"): the name is the record's target. All loggers share one
// set of sinks (standard error, and the application log file once the shell adds it), so a record
// is written once to each.
//
//     static auto log = logging::get("skarnvelde::wind");
//     log->warn("forecast request failed: {}", reason);
//
// SPDLOG_LEVEL selects the filter ("info,skarnvelde::wind=debug"); the default is info.
#include <filesystem>
#include <memory>
#include <spdlog/logger.h>
#include <string_view>

namespace logging {

// The logger of a target, created on first use with the shared sinks and the configured level.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// Adds a sink to every existing and future logger.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);

// Replaces the record layout of every sink (spdlog pattern syntax).
void set_pattern(const std::string& pattern);

// Re-reads SPDLOG_LEVEL and applies it to every logger.
void load_levels_from_env();

} // namespace logging
