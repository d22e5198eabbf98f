#pragma once
// The program's version and the platform it runs on, as the start-up record and the window title
// show them.
#include <string>
#include <string_view>

namespace version {

inline constexpr std::string_view number = SV_VERSION; // "0.22.0"

// Operating system and processor names ("linux", "x86_64").
std::string os_name();
std::string cpu_arch();

} // namespace version
