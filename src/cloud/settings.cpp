/*
 * Loads and saves the cloud settings as a small JSON file, and supplies the default server URL.
 * load goes through path, the file's text and from_text, and a failure at any of these gives empty
 * settings; save goes through path and to_text. The key names in from_text and to_text have to
 * agree, or saved values would read back as empty.
 */
#include "cloud/settings.hpp"

#include "cloud/json_read.hpp"
#include "util/files.hpp"
#include "util/json_util.hpp"
#include "util/text_parse.hpp"
#include "util/user_dirs.hpp"

#include <system_error>

namespace cloud {

std::optional<std::filesystem::path> CloudSettings::path() {
    // The data folder falls back to the current folder (a relative path) when the system names
    // none; the settings have no such fallback.
    const std::filesystem::path data = user_dirs::data_dir();
    if (!data.is_absolute()) return std::nullopt;
    return user_dirs::app_data_dir() / settings_file_name;
}

std::optional<CloudSettings> CloudSettings::from_text(std::string_view text) {
    auto parsed = json_read::parse_unique(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    CloudSettings settings;
    const std::pair<const char*, std::string*> keys[] = {{"api_url", &settings.api_url},
                                                         {"last_email", &settings.last_email},
                                                         {"last_user_id", &settings.last_user_id}};
    for (const auto& [key, field] : keys) {
        auto value = json_read::optional_text(*parsed, key, false);
        // One key of a wrong type, null included, rejects the whole record:
        // {"api_url":"x","last_email":5} gives nothing, and load then returns the defaults without
        // keeping "x".
        if (!value) return std::nullopt;
        *field = value->value_or("");
    }
    return settings;
}

CloudSettings CloudSettings::load() {
    const auto file = path();
    if (!file) return {};
    const auto text = files::read_all(*file);
    if (!text) return {};
    return from_text(*text).value_or(CloudSettings{});
}

std::string CloudSettings::to_text(const CloudSettings& settings) {
    json_util::Json out = json_util::Json::object();
    out["api_url"] = settings.api_url;
    out["last_email"] = settings.last_email;
    out["last_user_id"] = settings.last_user_id;
    return json_util::to_text(out, 2);
}

void CloudSettings::save(const CloudSettings& settings) {
    const auto file = path();
    if (!file) return;
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be made from throwing out of save.
    std::filesystem::create_directories(file->parent_path(), ec);
    (void)files::write_atomic(*file, to_text(settings));
}

std::string CloudSettings::api_url_or_default() const {
    // The view points into api_url, so a string of its own is returned. A URL of blanks alone
    // gives the default, while the stored field stays as it was.
    const std::string_view trimmed = text_parse::trim(api_url);
    return trimmed.empty() ? std::string(default_api_url) : std::string(trimmed);
}

} // namespace cloud
