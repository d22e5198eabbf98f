#pragma once
// The saved cloud settings: "cloud.json" in the application's data folder.
#include <string>

namespace cloud {

// The cloud service's own address, used while no server URL is configured.
inline constexpr const char* default_api_url = "https://cloud.skarnvelde.app";
inline constexpr const char* settings_file_name = "cloud.json";

struct CloudSettings {
    std::string api_url{};      // the configured server base URL; empty when none was entered
    std::string last_email{};   // the account signed in last; names its stored token
    std::string last_user_id{}; // that account's user id; emptied at sign-out

    // The settings saved in the data folder; the defaults (every text empty) when the file is
    // missing, unreadable or not a settings record (a key that is not a string). Missing keys
    // read as empty texts. Never fails.
    static CloudSettings load();

    // `api_url` without surrounding white space, or the default when nothing remains.
    std::string api_url_or_default() const;
};

} // namespace cloud
