#pragma once
// Finding the ffmpeg program, and the names and command line of recordings.
#include "util/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace video {

using namespace std::chrono_literals;

// How long a program path's "-version" run may take before it is taken as hung and killed. Only a
// program that never answers reaches it: ffmpeg alone takes over a second to answer on a busy
// machine, and until the answer comes the path is being checked, not missing.
inline constexpr auto probe_timeout = 60s;

// The usable program for `text` (white space at both ends removed): an absolute path that exists,
// or a program that runs with "-version" and exits with status 0 within `timeout` (killed after
// it, its output discarded). Otherwise why not: "no program path" for blank text, "cannot start
// it: {reason}", "it exited with status {n}", "it was ended by signal {n}", "no answer to
// -version within {s} s". Blocks: run it off the UI thread.
Result<std::string> resolve_ffmpeg(const std::string& text,
                                   std::chrono::milliseconds timeout = probe_timeout);

// "Skarnvelde Recordings" in the user's Documents folder.
std::filesystem::path recordings_dir();

// "recording_YYYYMMDD_HHMMSS.mkv" of the UTC time `unix_seconds` (0 before the epoch).
std::string recording_file_name(std::int64_t unix_seconds);
// "screenshot_{seconds}.png".
std::string screenshot_file_name(std::int64_t unix_seconds);

// The arguments after the program: raw RGBA frames of width × height on standard input at 30
// frames a second, H.264 into `output`.
std::vector<std::string> recorder_args(std::uint32_t width, std::uint32_t height,
                                       const std::filesystem::path& output);

} // namespace video
