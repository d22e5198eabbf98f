#pragma once
// Capture of application-log records for tests. One sink joins every logger of the process on
// first use and keeps the records; tests read them by target (the logger name), so tests of
// different modules in one binary never take each other's records.
//
//     auto capture() { return test_support::log_target("skarnvelde::recording"); }
//     ...
//     const auto lines = capture().take(); // texts since the last take of that target
#include <chrono>
#include <spdlog/common.h>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

struct LogRecord {
    std::string target;
    spdlog::level::level_enum level;
    std::string text;
};

class LogCapture {
public:
    static LogCapture& instance();

    // Every record kept so far, oldest first (nothing is removed).
    std::vector<LogRecord> records() const;
    // Removes and returns the records of one target.
    std::vector<LogRecord> take_records(std::string_view target);
    void clear();
    // True when a kept record of the target has exactly this text (and this level when >= 0).
    bool has(std::string_view target, std::string_view text, int level = -1) const;
    // Waits until a record of the target with exactly this text is kept (one written by another
    // thread), at most `timeout`; false when none came.
    bool wait_for(std::string_view target, std::string_view text,
                  std::chrono::milliseconds timeout) const;
    // Kept texts of one target at one level, oldest first (nothing is removed).
    std::vector<std::string> texts(std::string_view target, spdlog::level::level_enum level) const;
};

// The records of one target.
class LogTarget {
public:
    // Starts the capture if it is not running yet: records from here on are kept.
    explicit LogTarget(std::string target);
    // Texts recorded since the last take of this target.
    std::vector<std::string> take();
    // Texts at exactly `level` since the last take (records at other levels are dropped too).
    std::vector<std::string> take(spdlog::level::level_enum level);

private:
    std::string target_;
};

inline LogTarget log_target(std::string target) {
    return LogTarget(std::move(target));
}

inline bool has_line(const std::vector<std::string>& lines, std::string_view text) {
    for (const auto& line : lines)
        if (line == text) return true;
    return false;
}

} // namespace test_support
