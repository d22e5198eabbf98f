#pragma once
// The application log: every record goes to standard error and to "skarnvelde.log" in the
// session base folder, which each start recreates (the recording of a connection copies it into
// its session folder). Set up once, first thing in main.
#include <filesystem>
#include <memory>
#include <spdlog/sinks/sink.h>
#include <string_view>
#include <unistd.h>

namespace applog {

inline constexpr std::string_view log_file_name = "skarnvelde.log";
inline constexpr std::string_view target = "skarnvelde::applog";

// The output of the log: all bytes to standard error, then to the file when one is open. Write
// errors of either are ignored, so a full disk costs records, never the program.
std::shared_ptr<spdlog::sinks::sink> make_tee(int err_fd, int file_fd);

struct Options {
    std::filesystem::path dir;  // folder of the log file
    int err_fd = STDERR_FILENO; // tests send "standard error" elsewhere
};

struct Outcome {
    std::filesystem::path path; // the file that was tried
    bool file_open = false;
};

// Creates the folder, truncates or creates the file (mode 0600: the log can name peers and
// addresses), installs the tee as the output of every logger, applies the filter (SPDLOG_LEVEL,
// else the default) and writes the first record "SkarnVelde v0.22.0 started (linux x86_64)";
// without a file also the warning "App log file unavailable at {}, stderr only".
Outcome init(const Options& options);
// The same in the session base folder.
Outcome init();

} // namespace applog
