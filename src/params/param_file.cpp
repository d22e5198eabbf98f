/*
 * Reads and writes parameters as text lines. Reading goes from the file through a UTF-8 check and
 * a split into lines to the single-line parser, which skips what it cannot understand instead of
 * failing. Writing filters names through one test that mirrors the reader's rules, so that a
 * written name reads back unchanged. The text is built in memory first and then replaces the file
 * in one step.
 */
#include "params/param_file.hpp"

#include "util/files.hpp"
#include "util/text_parse.hpp"

#include <cmath>
#include <fmt/format.h>

namespace param_file {
namespace {

constexpr std::string_view param_set_prefix = "param set ";

} // namespace

std::optional<ParamLine> parse_param_line(std::string_view line) {
    std::string_view body = line;
    std::string_view comment;
    // The comment is cut off before the separator is sought, so a ',' or '=' inside it cannot
    // split the line.
    if (const auto hash = line.find('#'); hash != std::string_view::npos) {
        body = line.substr(0, hash);
        comment = line.substr(hash + 1);
    }
    body = text_parse::trim(body);
    if (body.empty()) return std::nullopt;
    if (body.starts_with(param_set_prefix)) body.remove_prefix(param_set_prefix.size());

    std::size_t split = std::string_view::npos;
    std::size_t separator_length = 1;
    // The order decides: "A = 5" must split at '=' and not at the first space. A comma beats both,
    // which is why a name containing '=' can still be written and read back.
    if (const auto comma = body.find(','); comma != std::string_view::npos) {
        split = comma;
    } else if (const auto equals = body.find('='); equals != std::string_view::npos) {
        split = equals;
    } else if (const auto ws = text_parse::find_whitespace(body)) {
        split = ws->offset;
        separator_length = ws->length;
    }
    if (split == std::string_view::npos) return std::nullopt;

    const std::string_view value_text = text_parse::trim(body.substr(split + separator_length));
    const auto value = text_parse::f32(value_text);
    // Header text or a bare word after the separator ends here, as in "NAME,abc".
    if (!value) return std::nullopt;
    return ParamLine{text_parse::trim(body.substr(0, split)), *value, text_parse::trim(comment),
                     value_text};
}

ValueMap parse_param_text(std::string_view text) {
    ValueMap out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Assigning over an earlier entry makes the last line win: "A,1" then "A,2" leaves 2. The
        // name is copied, so the map does not depend on the text.
        if (auto parsed = parse_param_line(line))
            out.insert_or_assign(std::string(parsed->name), parsed->value);
    }
    return out;
}

Result<ValueMap> parse_param_file(const std::filesystem::path& path) {
    auto text = files::read_all(path);
    if (!text) return fail_text(text.error());
    // Checked over the whole text, so one bad byte fails the file even inside a comment.
    if (auto valid = text_parse::check_utf8(*text); !valid) return fail_text(valid.error());
    return parse_param_text(*text);
}

bool is_writable_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        // Where char is signed, bytes above 0x7F would be negative and count as control
        // characters, refusing every non-ASCII name.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == ',' || c == '#') return false;
    }
    // The reader trims the name and drops a leading "param set ", and refuses a whole file that
    // is not UTF-8.
    if (!text_parse::check_utf8(name)) return false;
    if (text_parse::trim(name).size() != name.size()) return false;
    return !name.starts_with(param_set_prefix);
}

std::string format_fixed6(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Rounds to six decimals, so 0.1f gives "0.100000" and 0.0000001f gives "0.000000".
    return fmt::format("{:.6f}", static_cast<double>(value));
}

std::optional<std::string> format_param_line(std::string_view name, float value) {
    if (!is_writable_name(name)) return std::nullopt;
    return fmt::format("{},{}", name, format_fixed6(value));
}

std::string param_file_text(const protocol::ParamTable& params) {
    std::string out;
    for (const auto& [name, param] : params) {
        if (!is_writable_name(name)) continue;
        out += name;
        out += ',';
        out += format_fixed6(param.value);
        out += '\n';
    }
    return out;
}

Result<std::size_t> write_param_file(const std::filesystem::path& path,
                                     const protocol::ParamTable& params) {
    std::size_t lines = 0;
    // Uses the same test as param_file_text, so the count equals the lines written; a change to
    // one filter must be made in the other.
    for (const auto& entry : params)
        if (is_writable_name(entry.first)) ++lines;
    if (auto written = files::write_atomic(path, param_file_text(params)); !written)
        return fail_text(written.error());
    return lines;
}

} // namespace param_file
