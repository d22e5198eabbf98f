/*
 * Turns a parameter table into backup text and reads such text back into rows, with a separate
 * name test for each direction. Both directions leave out what they cannot accept and count it
 * instead of stopping; only text that is not UTF-8 makes the read fail. The name tests differ, so
 * a name the writer accepts, such as "A-B", is counted as skipped on reading.
 */
#include "ftp/param_backup.hpp"

#include "util/text_format.hpp"
#include "util/text_parse.hpp"

#include <cmath>

namespace param_backup {
namespace {

bool is_graphic_ascii(char c) {
    // Bytes from 0x80 up fail on either kind of char: as signed they are negative and fail the
    // first test, as unsigned they fail the second.
    return c > ' ' && c < 0x7f;
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

} // namespace

bool is_backup_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_bytes) return false;
    for (const char c : name)
        if (!is_graphic_ascii(c) || c == ',' || c == '#') return false;
    return true;
}

bool is_restore_name(std::string_view name) {
    if (name.empty() || name.size() > max_name_bytes) return false;
    for (const char c : name)
        if (!is_name_char(c)) return false;
    return true;
}

BackupText backup_text(const protocol::ParamTable& params) {
    BackupText out;
    for (const auto& [name, param] : params) {
        if (!is_backup_name(name)) {
            ++out.skipped;
            continue;
        }
        out.text += name;
        out.text += ',';
        out.text += text::shortest_f32(param.value);
        out.text += '\n';
        ++out.written;
    }
    return out;
}

Result<RestoreFile> read_restore(std::string_view text) {
    if (auto utf8 = text_parse::check_utf8(text); !utf8) return fail_text(utf8.error());
    RestoreFile out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // With no line feed left, the whole rest is removed; npos + 1 would wrap to 0 and the loop
        // would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = text_parse::trim(line);
        // Trimming comes first, so an indented '#' still marks a comment, and neither case adds to
        // `skipped`.
        if (line.empty() || line.starts_with('#')) continue;
        const std::size_t comma = line.find(',');
        if (comma == std::string_view::npos) {
            ++out.skipped;
            continue;
        }
        const std::string_view name = text_parse::trim(line.substr(0, comma));
        const std::optional<float> value =
            text_parse::f32(text_parse::trim(line.substr(comma + 1)));
        if (!value || !std::isfinite(*value) || !is_restore_name(name)) {
            ++out.skipped;
            continue;
        }
        out.rows.push_back({std::string(name), *value});
    }
    return out;
}

std::optional<std::string> local_file_name(std::string_view vehicle_name) {
    if (vehicle_name.empty() || vehicle_name == "." || vehicle_name == "..") return std::nullopt;
    std::string out;
    out.reserve(vehicle_name.size());
    for (const char c : vehicle_name) {
        if (c == '/' || is_control(static_cast<unsigned char>(c))) return std::nullopt;
        out += c == '\\' ? '_' : c;
    }
    return out;
}

} // namespace param_backup
