#pragma once
// The log analysis off the UI thread. `start_analysis` hands the picked file to a detached worker
// and returns the job at once; the worker reads the file (refusing one above `max_log_bytes`),
// analyses it, stores exactly one report in the job's slot and asks the UI for a redraw. The UI
// locks the slot once per frame while it shows the report: an empty slot means the analysis is
// still running. Dropping the job does not stop the worker; its report is discarded with the last
// reference to the slot.
#include "logs/log_health.hpp"
#include "util/clock.hpp"
#include "util/jobs.hpp"
#include "util/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace log_health {

// Several analyses may run at once and each holds its whole file in memory: larger files are
// refused rather than risking the station running out of memory.
inline constexpr std::uint64_t max_log_bytes = std::uint64_t{2} << 30; // 2 GiB

struct ResultSlot {
    std::mutex mutex;
    std::optional<Report> result; // empty while the analysis runs
};

struct AnalysisJob {
    std::string file_name; // last component of the picked path, invalid UTF-8 replaced
    timebase::SteadyTime started;
    std::shared_ptr<ResultSlot> slot; // shared with the worker
};

// The whole file. Errors are the system's own text ("No such file or directory"); a file above
// `limit` bytes is refused before it is read (and while it is read, should it grow).
Result<std::vector<std::uint8_t>> read_log(const std::filesystem::path& path,
                                           std::uint64_t limit = max_log_bytes);

// The worker's body: reads and analyses the file, stores the report in `slot`, then calls
// `redraw` (when set) with the slot unlocked. Never throws: running out of memory is a report too.
void run_analysis(const std::filesystem::path& path, ResultSlot& slot,
                  const std::function<void()>& redraw, std::uint64_t limit = max_log_bytes);

// Runs a job off the calling thread (a job thread unless a caller hands in another runner).
using Spawner = jobs::Starter;
// The name of the analysis thread.
inline constexpr std::string_view analysis_thread_name = "log-health";

// Starts the analysis of `path` on a job thread (or through `spawn`). `redraw` is called from the
// worker thread. When no thread can be started, the slot already holds the error.
AnalysisJob start_analysis(const std::filesystem::path& path, std::function<void()> redraw,
                           timebase::SteadyTime now);
AnalysisJob start_analysis(const std::filesystem::path& path, std::function<void()> redraw,
                           timebase::SteadyTime now, const Spawner& spawn);

// The last component of a path as text (invalid UTF-8 replaced); empty when there is none.
std::string display_file_name(const std::filesystem::path& path);

} // namespace log_health
