#pragma once
// The desktop's opener (`xdg-open`): a file, a folder or a web address opens with the program the
// desktop has for it (a file manager, a browser). The opener is run and waited for, so that a
// failure (no opener installed, nothing to open it with, a program that failed) comes back as an
// error that names it; a call may therefore take as long as the opener does (on a computer without
// a desktop it may start a browser and wait for that), and the application runs it on a worker.
#include "util/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace app::desktop_opener {

// The argument vector for `path`: "xdg-open" and the absolute path (which starts with '/', so the
// opener never takes it for an option or an address). An error for an empty path.
Result<std::vector<std::string>> path_argv(const std::filesystem::path& path);

// The argument vector for a web address: "xdg-open" and the address. Only an "http://" or
// "https://" address without spaces or control characters is opened (link texts come from
// parameter names and definitions); anything else is an error that says so.
Result<std::vector<std::string>> url_argv(std::string_view url);

// Why the opener failed, from its exit status, in the operator's words with the status kept:
// "no program on this computer opens it (xdg-open ended with status 3)".
std::string failure(int status);

// Runs the opener (found on PATH, no shell, its input and output on /dev/null) and waits for it.
// The error when it cannot be started or fails (`failure`).
Result<void> open_path(const std::filesystem::path& path);
Result<void> open_url(const std::string& url);

} // namespace app::desktop_opener
