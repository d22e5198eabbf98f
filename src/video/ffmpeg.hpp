#pragma once
// Finding the ffmpeg program, and the names and command line of recordings.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace video {

using namespace std::chrono_literals;

// How long a program path's "-version" run may take before it is killed.
inline constexpr auto probe_timeout = 3s;

// The usable program for `text` (white space at both ends removed): an absolute path that exists,
// or a program that runs with "-version" and exits with status 0 within `timeout` (killed after
// it, its output discarded); none for blank text. Blocks: run it off the UI thread.
std::optional<std::string> resolve_ffmpeg(const std::string& text,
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
