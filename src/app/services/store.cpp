/*
 * Keeps text values by key in memory and stores them as one `key="value"` line per entry. `load`
 * builds a store from the file, `get` and `set` touch only the map, and changes reach the disk
 * only through `flush`, which writes the whole text anew.
 */
#include "app/services/store.hpp"

#include "app/services/prefs_notation.hpp"
#include "util/files.hpp"

#include <fmt/format.h>
#include <system_error>

namespace app {
namespace {

// A key is written bare, so a `=` or a line break in it would split the line elsewhere when read
// back. Values need no such check, since `quote` escapes them.
bool valid_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (c == '=' || c == '\n' || c == '\r') return false;
    return true;
}

} // namespace

KvStore::Loaded KvStore::load(std::filesystem::path file) {
    Loaded out{KvStore(file), std::nullopt};
    std::error_code ec;
    // A missing file gives an empty store without an error.
    if (!std::filesystem::exists(file, ec)) return out;
    auto text = files::read_all(file);
    if (!text) {
        out.error = text.error();
        return out;
    }
    std::string_view rest = *text;
    int line_no = 0;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        // A last line without a newline ends the loop by leaving `rest` empty.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        ++line_no;
        if (line.empty()) continue;
        // The first `=` divides the line, so `a="b=c"` gives key `a` and value `b=c`.
        const auto eq = line.find('=');
        auto value = eq == std::string_view::npos ? Result<prefs_notation::Value>(fail("no `=`"))
                                                  : prefs_notation::parse(line.substr(eq + 1));
        if (value && value->kind != prefs_notation::Value::Kind::Text)
            value = fail("the value is not quoted text");
        if (!value) {
            // Only the first bad line is reported, while reading goes on with the lines after it.
            // Blank lines count towards the number.
            if (!out.error) out.error = fmt::format("line {}: {}", line_no, value.error());
            continue;
        }
        // If a key is repeated, the later line wins.
        out.store.entries_[std::string(line.substr(0, eq))] = std::move(value->text);
    }
    return out;
}

std::optional<std::string> KvStore::get(std::string_view key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void KvStore::set(std::string key, std::string value) {
    // An invalid key is dropped silently and the store stays unchanged.
    if (!valid_key(key)) return;
    entries_[std::move(key)] = std::move(value);
}

std::string KvStore::text() const {
    std::string out;
    for (const auto& [key, value] : entries_) {
        out += key;
        out.push_back('=');
        out += prefs_notation::quote(value);
        out.push_back('\n');
    }
    return out;
}

Result<void> KvStore::flush() const {
    std::error_code ec;
    // A bare file name has no folder to create. An existing folder leaves `ec` clear, so the check
    // below looks at `ec` and not at the returned bool.
    if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return fail("cannot create {}: {}", file_.parent_path().string(), ec.message());
    return files::write_atomic(file_, text(), true, store_file_mode);
}

} // namespace app
