#pragma once
// The saved cloud settings: "cloud.json" in the application's data folder.
#include <filesystem>
#include <optional>
#include <string>

namespace cloud {

// The cloud service's own address, used while no server URL is configured.
inline constexpr const char* default_api_url = "https://cloud.skarnvelde.app";
inline constexpr const char* settings_file_name = "cloud.json";

struct CloudSettings {
    std::string api_url{};      // the configured server base URL; empty when none was entered
    std::string last_email{};   // the account signed in last; names its stored token
    std::string last_user_id{}; // that account's user id; emptied at sign-out

    // "skarnvelde/cloud.json" in the user data folder; nothing when the system names no data
    // folder (the settings are then neither read nor written, never put in the current folder).
    static std::optional<std::filesystem::path> path();

    // The settings saved in the data folder; the defaults (every text empty) when the file is
    // missing, unreadable or not a settings record (a key that is not a string, a key given
    // twice). Missing keys read as empty texts. Never fails.
    static CloudSettings load();

    // Replaces the file (its folder made first). Failures are ignored: the settings then hold for
    // this run only.
    static void save(const CloudSettings& settings);

    // The file's text: the three keys in this order, two-space indent, no final line break.
    static std::string to_text(const CloudSettings& settings);
    // The settings of a file's text; nothing when it is not a settings record.
    static std::optional<CloudSettings> from_text(std::string_view text);

    // `api_url` without surrounding white space, or the default when nothing remains.
    std::string api_url_or_default() const;
};

} // namespace cloud
