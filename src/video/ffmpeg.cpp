/*
 * Decides whether a typed program path can be used, and builds the file names and ffmpeg arguments
 * for recordings. The check may run the program as a child process and wait for it; the other
 * functions only put paths and strings together.
 */
#include "video/ffmpeg.hpp"

#include "util/text_format.hpp"
#include "util/user_dirs.hpp"
#include "video/child.hpp"

#include <chrono>
#include <fmt/format.h>
#include <sys/wait.h>

namespace video {

Result<std::string> resolve_ffmpeg(const std::string& text, std::chrono::milliseconds timeout) {
    std::string path(text::trim(text));
    if (path.empty()) return fail("no program path");
    std::error_code ec;
    // An error while looking counts as not existing, and the path is then tried by running it.
    if (path.starts_with('/') && std::filesystem::exists(path, ec)) return path;
    auto child = spawn_child({path, "-version"}, {});
    if (!child) return fail("cannot start it: {}", child.error());
    const std::optional<int> status = wait_child(child->pid, timeout);
    if (!status) {
        end_child(child->pid, std::chrono::milliseconds(0));
        // `{:g}` drops trailing zeros: 60000 ms reads as 60, 1500 ms as 1.5.
        return fail("no answer to -version within {:g} s",
                    std::chrono::duration<double>(timeout).count());
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return path;
    if (WIFEXITED(*status)) return fail("it exited with status {}", WEXITSTATUS(*status));
    if (WIFSIGNALED(*status)) return fail("it was ended by signal {}", WTERMSIG(*status));
    return fail("it could not be waited for");
}

std::filesystem::path recordings_dir() {
    return user_dirs::documents_dir() / "Skarnvelde Recordings";
}

std::string recording_file_name(std::int64_t unix_seconds) {
    using namespace std::chrono;
    // Split into a day and the time within it: 90061 s is one day plus 1:01:01, giving
    // recording_19700102_010101.mkv.
    const sys_seconds t{seconds(std::max<std::int64_t>(unix_seconds, 0))};
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss hms{t - day};
    return fmt::format("recording_{:04}{:02}{:02}_{:02}{:02}{:02}.mkv", int(ymd.year()),
                       unsigned(ymd.month()), unsigned(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

std::string screenshot_file_name(std::int64_t unix_seconds) {
    return fmt::format("screenshot_{}.png", std::max<std::int64_t>(unix_seconds, 0));
}

std::vector<std::string> recorder_args(std::uint32_t width, std::uint32_t height,
                                       const std::filesystem::path& output) {
    // Order matters to ffmpeg: options before `-i` describe the raw input, those after it the
    // output, hence two `-pix_fmt`. `-y` overwrites without asking, as standard input carries the
    // frames.
    return {
        "-hide_banner", "-loglevel", "error",        "-y",     "-f",
        "rawvideo",     "-pix_fmt",  "rgba",         "-s",     fmt::format("{}x{}", width, height),
        "-r",           "30",        "-i",           "pipe:0", "-c:v",
        "libx264",      "-preset",   "fast",         "-crf",   "23",
        "-pix_fmt",     "yuv420p",   output.string()};
}

} // namespace video
