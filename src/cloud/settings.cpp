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
    if (const auto url = parsed->find("api_url"); url != parsed->end()) {
        if (!url->is_string()) return {};
        settings.api_url = url->get<std::string>();
    }
    return settings;
}

std::string CloudSettings::api_url_or_default() const {
    const std::string_view trimmed = text_parse::trim(api_url);
    return trimmed.empty() ? std::string(default_api_url) : std::string(trimmed);
}

} // namespace cloud
