#pragma once
// The .param file format: the one line reader that every text source of parameters goes through
// (parameter files, the clipboard, preset files, the `mav.parm` snapshot of a recorded session),
// the file reader built on it, and the canonical writer.
//
// The reader is lenient: it accepts "NAME,VALUE", "NAME=VALUE", "NAME VALUE", a leading
// "param set " and '#' comments. The writer always produces "NAME,VALUE" with six decimals,
// sorted by name. Nothing here keeps state; any thread may call it.
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace param_file {

// Parameter values by name.
using ValueMap = std::unordered_map<std::string, float>;

struct ParamLine {
    std::string_view name;
    float value = 0;
    std::string_view comment;    // without the '#', trimmed; may be empty
    std::string_view value_text; // the text `value` was read from, trimmed
};

// One line (without its line break) -> (name, value, comment), or nothing for blank, comment and
// malformed lines. Name, comment and value text view into `line`.
std::optional<ParamLine> parse_param_line(std::string_view line);

// Every parameter line of a text (last occurrence of a name wins).
ValueMap parse_param_text(std::string_view text);

// Reads a whole file; the only errors are a failed read and text that is not UTF-8.
Result<ValueMap> parse_param_file(const std::filesystem::path& path);

// A name that can be written as a line and read back as the same name: not empty, valid UTF-8,
// no control characters (no line breaks), no ',' and no '#', no white space at either end, and
// not beginning with "param set ". Names from the vehicle or a file that fail this are never
// written.
bool is_writable_name(std::string_view name);

// "{},{:.6}" of a value: fixed six decimals, NaN as "NaN", infinities as "inf" and "-inf".
std::string format_fixed6(float value);

// One line "{},{:.6}" (no line feed); nothing for a name that fails `is_writable_name`.
std::optional<std::string> format_param_line(std::string_view name, float value);

// The file text for `params` in map order; names that fail `is_writable_name` are left out.
std::string param_file_text(const protocol::ParamTable& params);

// Replaces the file atomically: a failed write leaves the earlier file as it was. Returns the
// number of lines written.
Result<std::size_t> write_param_file(const std::filesystem::path& path,
                                     const protocol::ParamTable& params);

} // namespace param_file
