#pragma once
// One listed recording-session folder of the Logs tab, as far as the shell touches it.
#include <filesystem>
#include <string>

namespace views::logs {

struct SessionEntry {
    std::string dir_name;       // the folder's name
    std::filesystem::path path; // the folder's full path
    std::string nickname;       // session.json key "nickname"
};

} // namespace views::logs
