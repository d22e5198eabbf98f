#pragma once
#include <cstdint>

namespace views {

// Console line levels.
enum class LogLevel : std::uint8_t { Info = 0, Warn = 1, Error = 2 };

} // namespace views
