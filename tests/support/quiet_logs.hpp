#pragma once
// Holds loggers at a level for as long as it lives (a simulated link's debug lines would flood a
// test's output) and gives each back the level it had.
//
//     test_support::QuietLogs quiet{{"skarnvelde::engine", spdlog::level::warn}};
#include "util/log.hpp"

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace test_support {

class QuietLogs {
public:
    QuietLogs(std::initializer_list<std::pair<const char*, spdlog::level::level_enum>> levels) {
        for (const auto& [name, level] : levels) {
            std::shared_ptr<spdlog::logger> log = logging::get(name);
            held_.emplace_back(log, log->level());
            log->set_level(level);
        }
    }
    ~QuietLogs() {
        for (const auto& [log, level] : held_)
            log->set_level(level);
    }
    QuietLogs(const QuietLogs&) = delete;
    QuietLogs& operator=(const QuietLogs&) = delete;

private:
    std::vector<std::pair<std::shared_ptr<spdlog::logger>, spdlog::level::level_enum>> held_;
};

// The engine's and the FTP client's lines, warnings and errors only.
inline QuietLogs quiet_link_logs() {
    return {{"skarnvelde::engine", spdlog::level::warn},
            {"skarnvelde::mavlink_ftp", spdlog::level::err}};
}

} // namespace test_support
