// session.json: the first one-line form and the final indented form.
#include "link/recording.hpp"
#include "util/files.hpp"
#include "util/json_util.hpp"

#include <fmt/format.h>
#include <map>
#include <mutex>

namespace recording {

using json_util::Json;

namespace {

// A copy of `value` whose objects, at every level, list their keys in ascending byte order.
Json sorted(const Json& value) {
    // Each call rebuilds one level and recurses into the members. The map does the ordering: it
    // holds pointers into value, so a member is copied only once, when its own sorted form is
    // built.
    if (value.is_object()) {
        std::map<std::string, const Json*> keys;
        for (const auto& [key, member] : value.items())
            keys.emplace(key, &member);
        Json out = Json::object();
        for (const auto& [key, member] : keys)
            out[key] = sorted(*member);
        return out;
    }
    // Arrays keep their element order, because position carries meaning there; only objects inside
    // them are reordered.
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value)
            out.push_back(sorted(item));
        return out;
    }
    return value;
}

} // namespace

// Shared by code outside this source too, hence no anonymous namespace. The local static is
// initialised safely on first use from any thread. The mutex is not recursive, so a caller that
// already holds it must not call write_nickname.
std::mutex& description_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::string first_description(std::string_view protocol, std::string_view start,
                              std::string_view nickname) {
    Json j = Json::object();
    j["protocol"] = std::string(protocol);
    j["start"] = std::string(start);
    j["nickname"] = std::string(nickname);
    return json_util::to_text(j) + "\n";
}

std::string final_description(std::string_view existing, const FinalInfo& info,
                              std::string_view start, std::string_view end, bool params_saved) {
    Json j = Json::object();
    // Starting from the parsed text keeps keys not set below, such as the nickname. Text that is
    // broken or not an object is replaced instead of failing the finalisation.
    if (auto parsed = json_util::parse(existing); parsed && parsed->is_object()) j = *parsed;
    j["end"] = std::string(end);
    j["firmware"] = info.firmware;
    j["fw_version"] = info.fw_version;
    j["params_count"] = info.params_count;
    j["params_saved"] = params_saved;
    j["protocol"] = info.protocol;
    j["start"] = std::string(start);
    // Stored as a hexadecimal string, so 255 becomes "0xff" and a 64-bit value loses no digits in
    // readers that hold numbers as doubles.
    j["uid"] = fmt::format("{:#x}", info.uid);
    j["vehicle"] = info.vehicle;
    return json_util::to_text(sorted(j), 2);
}

Result<void> write_nickname(const std::filesystem::path& dir, std::string_view nickname) {
    const auto path = dir / description_file_name;
    // Held from before the read until the file is replaced; otherwise another writer could change
    // the file in between and its keys would be lost.
    std::lock_guard lock(description_mutex());
    Json j = Json::object();
    std::error_code ec;
    // Only a definite "not found" starts a new file. A failed status query or a dangling link goes
    // on to the read, whose error is returned, so nothing is overwritten blindly.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (status.type() != std::filesystem::file_type::not_found) {
        auto text = files::read_all(path);
        if (!text) return fail_text(text.error());
        auto parsed = json_util::parse(*text);
        if (!parsed) return fail("{} is not valid JSON: {}", description_file_name, parsed.error());
        if (parsed->is_object()) {
            j = std::move(*parsed);
        } else if (!parsed->is_null()) {
            return fail("{} does not hold a JSON object", description_file_name);
        }
    }
    if (nickname.empty()) {
        j.erase("nickname");
    } else {
        j["nickname"] = std::string(nickname);
    }
    return files::write_atomic(path, json_util::to_text(sorted(j), 2));
}

} // namespace recording
