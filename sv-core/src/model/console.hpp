#pragma once
// A line of the operator's console: what every part of the station hands the console, the
// vehicle's engine through its snapshots included.
#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

// How the console colours a line.
enum class LogLevel : std::uint8_t { Info = 0, Warn = 1, Error = 2 };

struct ConsoleLine {
    LogLevel level = LogLevel::Info;
    std::string text;
    bool operator==(const ConsoleLine&) const = default;
};

using ConsoleLines = std::vector<ConsoleLine>;

} // namespace protocol
