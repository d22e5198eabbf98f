#pragma once
// The application log: every record goes to standard error and to "skarnvelde.log" in the
// session base folder, which each start recreates (the recording of a connection copies it into
// its session folder). Set up once, first thing in main.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <spdlog/sinks/sink.h>
#include <string_view>
#include <unistd.h>

namespace applog {

inline constexpr std::string_view log_file_name = "skarnvelde.log";
inline constexpr std::string_view target = "skarnvelde::applog";

// The file keeps at most this many bytes; the older records then move to "skarnvelde.log.1"
// (replacing the one before), so the newest records are always in the file and the two hold at
// most twice this.
inline constexpr std::size_t default_max_file_bytes = 16 * 1024 * 1024;
inline constexpr std::string_view older_suffix = ".1";

// The output of the log: all bytes to standard error, then to the file when one is open. Write
// errors of either are ignored, so a full disk costs records, never the program. With a path, a
// record that would take the file past `max_file_bytes` first moves the file to the path with
// ".1" and starts it again with a record that says so (where that fails, the file is emptied
// and its first record says the older records were dropped).
std::shared_ptr<spdlog::sinks::sink> make_tee(int err_fd, int file_fd,
                                              std::filesystem::path path = {},
                                              std::size_t max_file_bytes = default_max_file_bytes);

struct Options {
    std::filesystem::path dir;  // folder of the log file
    int err_fd = STDERR_FILENO; // tests send "standard error" elsewhere
    std::size_t max_file_bytes = default_max_file_bytes;
};

struct Outcome {
    std::filesystem::path path; // the file that was tried
    bool file_open = false;
};

// Creates the folder, truncates or creates the file (mode 0600: the log can name peers and
// addresses) and removes an older part left by the last run, installs the tee as the output of
// every logger, applies the filter (SPDLOG_LEVEL, else the default) and writes the first record
// "SkarnVelde v0.22.0 started (linux x86_64)"; without a file also the warning "App log file
// unavailable at {}, stderr only".
Outcome init(const Options& options);
// The same in the session base folder.
Outcome init();

} // namespace applog
