#pragma once
// The window shell's persistent key/value store: named texts (the preferences under "app_prefs",
// the window geometry under "window") kept in one file under the user data folder. The shell
// writes it every 30 s and at exit, atomically and readable by the user only (the preferences can
// hold tokens and pair codes).
//
// File form: one entry per line, the key, "=", the value as quoted text of the preferences
// notation ("\n" and other controls escaped, other bytes unchanged).
#include "util/result.hpp"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view store_file_name = "app.store";
inline constexpr std::string_view imgui_ini_file_name = "imgui.ini";
inline constexpr std::chrono::seconds autosave_interval{30};
inline constexpr unsigned store_file_mode = 0600;

class KvStore {
public:
    explicit KvStore(std::filesystem::path file) : file_(std::move(file)) {}

    // The store kept in `file`; a missing file gives an empty store, an unreadable line is
    // skipped (the error is returned beside the store for the log).
    struct Loaded;
    static Loaded load(std::filesystem::path file);

    std::optional<std::string> get(std::string_view key) const;
    void set(std::string key, std::string value);
    bool empty() const { return entries_.empty(); }

    // Writes every entry, creating the folder when needed.
    Result<void> flush() const;
    const std::filesystem::path& file() const { return file_; }

    // The file text of the entries.
    std::string text() const;

private:
    std::filesystem::path file_;
    std::map<std::string, std::string, std::less<>> entries_;
};

struct KvStore::Loaded {
    KvStore store;
    std::optional<std::string> error; // the first unreadable line, or the read error
};

} // namespace app
