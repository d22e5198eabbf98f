#pragma once
// The settings this build was made with (src/update/CMakeLists.txt): the update host and the
// public half of the release key, as 64 hexadecimal digits.
#include <string_view>

namespace update {

std::string_view built_in_host();
std::string_view built_in_release_key();

} // namespace update
