#pragma once
// Unicode case mapping of UTF-8 text (simple one-to-one mappings of the whole of Unicode, as the
// C library's UTF-8 locale knows them). Used by the filter of the dropdown and by upper-case
// headers, so Cyrillic and Greek labels filter and print like Latin ones. Bytes that are not UTF-8
// are copied through unchanged.
#include <string>
#include <string_view>

namespace widgets {

std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

} // namespace widgets
