#pragma once
// Unicode case mapping of UTF-8 text (simple one-to-one mappings of the whole of Unicode, as the
// C library's UTF-8 locale knows them). Used by the filter of the dropdown and by upper-case
// headers, so Cyrillic and Greek labels filter and print like Latin ones. Bytes that are not UTF-8
// are copied through unchanged. Also the letter and digit classes of the same locale.
#include <string>
#include <string_view>

namespace text {

std::string to_lower(std::string_view utf8);
std::string to_upper(std::string_view utf8);

// The code points of `utf8` that are letters or digits in the Unicode sense (the UTF-8 locale's
// classes) or that appear in `also`, in order; every other code point and every malformed byte is
// dropped. Used to clean names typed by the operator.
std::string keep_alphanumeric(std::string_view utf8, std::u32string_view also = {});

} // namespace text
