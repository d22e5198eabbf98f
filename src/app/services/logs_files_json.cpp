// session.json of a listed session: the keys the Logs tab shows.
#include "app/services/logs_files.hpp"
#include "util/json_util.hpp"

namespace app::logs_files {

Result<void> read_session_json(std::string_view text, views::logs::SessionEntry& entry) {
    auto parsed = json_util::parse(text);
    if (!parsed) return fail_text(parsed.error());
    const json_util::Json& j = *parsed;
    if (!j.is_object()) return {};
    auto string_key = [&](const char* key, std::string& into) {
        if (const auto it = j.find(key); it != j.end() && it->is_string())
            into = it->get<std::string>();
    };
    string_key("nickname", entry.nickname);
    string_key("protocol", entry.protocol);
    string_key("vehicle", entry.vehicle);
    string_key("firmware", entry.firmware);
    string_key("fw_version", entry.fw_version);
    string_key("start", entry.start);
    string_key("end", entry.end);
    // Only a non-negative whole number: 12.0 and -5 count as missing.
    if (const auto it = j.find("params_count"); it != j.end() && it->is_number_unsigned())
        entry.params_count = it->get<std::uint64_t>();
    return {};
}

} // namespace app::logs_files
