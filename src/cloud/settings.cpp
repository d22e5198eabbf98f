#include "cloud/settings.hpp"

#include "util/files.hpp"
#include "util/json_util.hpp"
#include "util/text_parse.hpp"
#include "util/user_dirs.hpp"

namespace cloud {

CloudSettings CloudSettings::load() {
    const auto text = files::read_all(user_dirs::app_data_dir() / settings_file_name);
    if (!text) return {};
    auto parsed = json_util::parse(*text);
    if (!parsed || !parsed->is_object()) return {};
    CloudSettings settings;
    const std::pair<const char*, std::string*> keys[] = {{"api_url", &settings.api_url},
                                                         {"last_email", &settings.last_email},
                                                         {"last_user_id", &settings.last_user_id}};
    for (const auto& [key, field] : keys) {
        const auto value = parsed->find(key);
        if (value == parsed->end()) continue;
        if (!value->is_string()) return {};
        *field = value->get<std::string>();
    }
    return settings;
}

std::string CloudSettings::api_url_or_default() const {
    const std::string_view trimmed = text_parse::trim(api_url);
    return trimmed.empty() ? std::string(default_api_url) : std::string(trimmed);
}

} // namespace cloud
