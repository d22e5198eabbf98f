/*
 * Finds per-user folders from environment variables, with fixed places under HOME as the next
 * choice and a relative path as the last. The public functions go through env_path, so an empty or
 * relative variable counts as unset, HOME included. Nothing is cached, and no folder is created or
 * checked for existence.
 */
#include "util/user_dirs.hpp"

#include "util/files.hpp"
#include "util/text_format.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace user_dirs {
namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    std::filesystem::path p(v);
    // The XDG rules ignore relative paths.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<std::filesystem::path> home() {
    return env_path("HOME");
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from ~/.config/user-dirs.dirs.
std::optional<std::filesystem::path> documents_from_user_dirs(const std::filesystem::path& home) {
    auto config = env_path("XDG_CONFIG_HOME").value_or(home / ".config");
    auto text = files::read_all(config / "user-dirs.dirs");
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        // Without a final line break nl is npos: substr then takes the whole remainder, and rest
        // becomes empty, which ends the loop.
        const auto nl = rest.find('\n');
        auto line = text::trim(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        constexpr std::string_view key = "XDG_DOCUMENTS_DIR=";
        if (!line.starts_with(key)) continue;
        line.remove_prefix(key.size());
        if (line.size() >= 2 && line.front() == '"' && line.back() == '"')
            line = line.substr(1, line.size() - 2);
        std::string value(line);
        // Only a leading $HOME is expanded: with home /home/a, "$HOME/Documents" becomes "/home/a"
        // + "/Documents".
        if (value.starts_with("$HOME")) value = home.string() + value.substr(5);
        std::filesystem::path p(value);
        // An entry equal to the home folder itself is not taken, so documents_dir goes on to
        // ~/Documents. The first line with the key decides; later ones are not looked at.
        if (p.is_absolute() && p != home) return p;
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path data_dir() {
    if (auto p = env_path("XDG_DATA_HOME")) return *p;
    if (auto h = home()) return *h / ".local" / "share";
    return ".";
}

std::filesystem::path cache_dir() {
    if (auto p = env_path("XDG_CACHE_HOME")) return *p;
    if (auto h = home()) return *h / ".cache";
    return ".cache";
}

std::filesystem::path documents_dir() {
    if (auto p = env_path("XDG_DOCUMENTS_DIR")) return *p;
    if (auto h = home()) {
        if (auto p = documents_from_user_dirs(*h)) return *p;
        return *h / "Documents";
    }
    return ".";
}

std::filesystem::path app_data_dir() {
    return data_dir() / "skarnvelde";
}
std::filesystem::path app_cache_dir() {
    return cache_dir() / "skarnvelde";
}

} // namespace user_dirs
