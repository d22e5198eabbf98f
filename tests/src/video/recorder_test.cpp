#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "video/ffmpeg.hpp"
#include "video/recorder.hpp"
#include "video_fakes.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

namespace video_recorder_test {

namespace {

using namespace std::chrono_literals;
using video_test::read_file;
using video_test::script;

// A fake ffmpeg that ends by itself once its input closes may need a while for it on a loaded
// machine: only a broken one outlasts this.
constexpr video::RecorderLimits patient{.finish = 120s};

// Whether the process whose id the script wrote to `pid_file` is gone (ended and reaped).
bool process_gone(const std::filesystem::path& pid_file) {
    const std::string text = read_file(pid_file);
    if (text.empty()) return false;
    const pid_t pid = static_cast<pid_t>(std::stol(text));
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

TEST(VideoFiles, RecordingAndScreenshotNamesCarryTheUtcTime) {
    struct Case {
        std::int64_t seconds;
        const char* recording;
        const char* screenshot;
    };
    const Case cases[] = {
        {0, "recording_19700101_000000.mkv", "screenshot_0.png"},
        {1709208005, "recording_20240229_120005.mkv", "screenshot_1709208005.png"},
        {1706745599, "recording_20240131_235959.mkv", "screenshot_1706745599.png"},
        {-5, "recording_19700101_000000.mkv", "screenshot_0.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(video::recording_file_name(c.seconds), c.recording);
        EXPECT_EQ(video::screenshot_file_name(c.seconds), c.screenshot);
    }
}

TEST(VideoFiles, RecordingsGoToTheDocumentsFolder) {
    test_support::TempDir tmp;
    test_support::ScopedEnv docs("XDG_DOCUMENTS_DIR", tmp.path().c_str());
    EXPECT_EQ(video::recordings_dir(), tmp.path() / "Skarnvelde Recordings");
}

TEST(VideoFfmpeg, ResolvingAPathChecksWithoutAShell) {
    test_support::TempDir tmp;
    const auto ok = script(tmp.path(), "good-ffmpeg", "exit 0");
    const auto bad = script(tmp.path(), "bad-ffmpeg", "exit 3");
    // A shell would run the second command; an argument vector looks for a program of that name.
    const std::string injected = (tmp.path() / "made-by-shell").string();
    // A missing or failing program is refused with the reason.
    const std::string no_file = "cannot start it: No such file or directory";
    struct Case {
        const char* name;
        std::string text;
        Result<std::string> want;
    };
    const Case cases[] = {
        {"absolute path with spaces around", "  " + ok.string() + " \t", ok.string()},
        {"blank", "  \t ", fail("no program path")},
        {"empty", "", fail("no program path")},
        {"absolute path that is missing", (tmp.path() / "none").string(), fail_text(no_file)},
        {"relative path that exits 0", "./good-ffmpeg", fail_text(no_file)}, // not in this folder
        {"bare name on PATH that exits 0", "true", "true"},
        {"bare name on PATH that fails", "false", fail("it exited with status 1")},
        {"no such program", "no-such-ffmpeg-here", fail_text(no_file)},
        {"shell syntax", "true; touch " + injected, fail_text(no_file)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(video::resolve_ffmpeg(c.text), c.want);
    }
    EXPECT_FALSE(std::filesystem::exists(injected));
    // An absolute path is taken when it exists, whatever it does when run.
    EXPECT_EQ(video::resolve_ffmpeg(bad.string()), bad.string());
}

// An answer slower than the machine usually gives is still an answer: a loaded machine takes
// seconds to start ffmpeg, and the path is then found, not missing.
TEST(VideoFfmpeg, AProgramThatAnswersSlowlyIsFound) {
    test_support::TempDir tmp;
    script(tmp.path(), "slow", "sleep 4\nexit 0");
    test_support::ScopedEnv path("PATH", (tmp.path().string() + ":/usr/bin:/bin").c_str());
    EXPECT_EQ(video::resolve_ffmpeg("slow"), "slow");
    // One that a signal ends is refused with the signal.
    script(tmp.path(), "killed", "kill -9 $$");
    EXPECT_EQ(video::resolve_ffmpeg("killed"), fail("it was ended by signal 9"));
}

TEST(VideoFfmpeg, AProgramThatHangsIsKilledAfterTheTimeOut) {
    test_support::TempDir tmp;
    const auto pid_file = tmp.path() / "pid";
    // "-version" is ignored; the program never ends by itself, not even on SIGTERM.
    const auto hang = script(tmp.path(), "hang",
                             "echo $$ > '" + pid_file.string() +
                                 "'\ntrap '' TERM\n"
                                 "exec sleep 60");
    // A bare name is run (the absolute path would be taken as it is): through PATH.
    test_support::ScopedEnv path("PATH", (tmp.path().string() + ":/usr/bin:/bin").c_str());
    // A loaded machine may take longer to start the program than the time-out: then it was
    // killed before it told its pid, and the check runs again with a longer one.
    for (const std::chrono::milliseconds timeout : {300ms, 1000ms, 3000ms, 10000ms, 30000ms}) {
        std::filesystem::remove(pid_file);
        EXPECT_EQ(video::resolve_ffmpeg("hang", timeout),
                  fail("no answer to -version within {:g} s",
                       std::chrono::duration<double>(timeout).count()));
        if (!read_file(pid_file).empty()) break;
    }
    EXPECT_TRUE(process_gone(pid_file));
}

TEST(VideoRecorder, FfmpegGetsTheRecordingCommandLine) {
    test_support::TempDir tmp;
    const auto args_file = tmp.path() / "args";
    const auto fake =
        script(tmp.path(), "ffmpeg",
               "printf '%s\\n' \"$@\" > '" + args_file.string() + "'\ncat > /dev/null");
    auto recorder = video::VideoRecorder::start(720, 576, fake.string(), tmp.path() / "rec",
                                                1709208005, patient);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    (*recorder)->shutdown();
    const std::filesystem::path out = tmp.path() / "rec" / "recording_20240229_120005.mkv";
    EXPECT_EQ((*recorder)->output_path(), out);
    const std::vector<std::string> want = {
        "-hide_banner", "-loglevel", "error", "-y", "-f",       "rawvideo", "-pix_fmt",  "rgba",
        "-s",           "720x576",   "-r",    "30", "-i",       "pipe:0",   "-c:v",      "libx264",
        "-preset",      "fast",      "-crf",  "23", "-pix_fmt", "yuv420p",  out.string()};
    std::string expected;
    for (const std::string& a : want)
        expected += a + "\n";
    EXPECT_EQ(read_file(args_file), expected);
}

TEST(VideoRecorder, OnlyFramesOfTheRecordedSizeAreWritten) {
    test_support::TempDir tmp;
    const auto sink = tmp.path() / "sink";
    const auto fake = script(tmp.path(), "ffmpeg", "cat > '" + sink.string() + "'");
    auto recorder = video::VideoRecorder::start(4, 2, fake.string(), tmp.path(), 0, patient);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    video::VideoRecorder& r = **recorder;
    const std::vector<std::uint8_t> frame(4 * 2 * 4, 7);
    const std::vector<std::uint8_t> short_frame(4 * 2 * 4 - 1, 9);
    const std::vector<std::uint8_t> other_size(8 * 2 * 4, 9);
    EXPECT_EQ(r.write_frame(short_frame), video::VideoRecorder::Write::WrongSize);
    EXPECT_EQ(r.write_frame(frame), video::VideoRecorder::Write::Queued);
    EXPECT_EQ(r.write_frame(other_size), video::VideoRecorder::Write::WrongSize);
    EXPECT_EQ(r.write_frame(frame), video::VideoRecorder::Write::Queued);
    r.shutdown();
    r.shutdown(); // a second shutdown does nothing
    EXPECT_EQ(r.frames_written(), 2u);
    EXPECT_EQ(read_file(sink), std::string(2 * frame.size(), '\x07'));
    EXPECT_EQ(r.write_frame(frame), video::VideoRecorder::Write::Finished);
}

TEST(VideoRecorder, AStalledFfmpegNeverHoldsTheCallerAndGetsEveryAcceptedFrameInOrder) {
    test_support::TempDir tmp;
    const auto sink = tmp.path() / "sink";
    const auto go = tmp.path() / "go";
    // Reads nothing until the test lets it, then takes everything.
    const auto fake = script(tmp.path(), "ffmpeg",
                             "while [ ! -e '" + go.string() + "' ]; do sleep 0.01; done\n" +
                                 "exec cat > '" + sink.string() + "'");
    auto recorder = video::VideoRecorder::start(256, 256, fake.string(), tmp.path(), 0, patient);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    video::VideoRecorder& r = **recorder;
    // 256 KiB frames, more than the pipe holds: the writer is stuck on the first frame it takes,
    // so only the queue takes frames; the caller is never made to wait for room.
    const std::size_t offered = video::recorder_queue_frames + 12;
    std::vector<std::uint8_t> frame(256 * 256 * 4);
    std::vector<int> accepted;
    for (std::size_t i = 0; i < offered; ++i) {
        std::fill(frame.begin(), frame.end(), static_cast<std::uint8_t>(i + 1));
        const auto written = r.write_frame(frame);
        ASSERT_TRUE(written == video::VideoRecorder::Write::Queued ||
                    written == video::VideoRecorder::Write::Dropped)
            << i;
        if (written == video::VideoRecorder::Write::Queued) accepted.push_back(int(i + 1));
    }
    // The bound, and at most the one frame the writer took before it stalled.
    EXPECT_GE(accepted.size(), video::recorder_queue_frames);
    EXPECT_LE(accepted.size(), video::recorder_queue_frames + 1);
    EXPECT_EQ(r.frames_dropped(), offered - accepted.size());
    EXPECT_EQ(r.queue_peak(), video::recorder_queue_frames);

    std::ofstream(go) << "\n"; // ffmpeg reads again
    r.shutdown();
    EXPECT_EQ(r.frames_written(), accepted.size());
    // The child got whole frames: each one's shade, in the order they reached it.
    const std::string got = read_file(sink);
    ASSERT_EQ(got.size() % frame.size(), 0u);
    std::vector<int> arrived;
    for (std::size_t at = 0; at < got.size(); at += frame.size()) {
        const std::string_view one(got.data() + at, frame.size());
        ASSERT_EQ(one.find_first_not_of(one.front()), std::string_view::npos) << "frame " << at;
        arrived.push_back(static_cast<std::uint8_t>(one.front()));
    }
    EXPECT_EQ(arrived, accepted);
}

TEST(VideoRecorder, AHungFfmpegIsEndedAndTheUiNeverWaitsLongOnIt) {
    test_support::TempDir tmp;
    const auto pid_file = tmp.path() / "pid";
    // Reads nothing, ignores SIGTERM: only SIGKILL ends it.
    const auto fake = script(tmp.path(), "ffmpeg",
                             "echo $$ > '" + pid_file.string() + "'\ntrap '' TERM\nexec sleep 60");
    auto recorder = video::VideoRecorder::start(256, 256, fake.string(), tmp.path(), 0,
                                                {.finish = 200ms, .terminate = 200ms});
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    video::VideoRecorder& r = **recorder;
    // 256 KiB frames: the pipe takes none whole, the queue fills, then frames are dropped.
    const std::vector<std::uint8_t> frame(256 * 256 * 4, 1);
    int dropped = 0;
    for (std::size_t i = 0; i < video::recorder_queue_frames + 10; ++i)
        if (r.write_frame(frame) == video::VideoRecorder::Write::Dropped) ++dropped;
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(r.frames_dropped(), static_cast<std::uint64_t>(dropped));
    while (!std::filesystem::exists(pid_file) || read_file(pid_file).empty())
        std::this_thread::yield(); // the script has written its id
    r.shutdown();
    EXPECT_TRUE(process_gone(pid_file));
}

TEST(VideoRecorder, WhatFfmpegSaysOnStandardErrorIsLoggedBeforeTheRecordingEnds) {
    test_support::TempDir tmp;
    auto capture = test_support::log_target("skarnvelde::video");
    capture.take();
    // ffmpeg exits once its input closes, but a process it left behind still holds its standard
    // error a while and speaks last: the recording ends only after the whole of it was read.
    const auto fake = script(tmp.path(), "ffmpeg",
                             "cat > /dev/null\n"
                             "(sleep 0.3; echo 'Conversion failed!' >&2) &\n"
                             "exit 0");
    auto recorder = video::VideoRecorder::start(4, 2, fake.string(), tmp.path(), 0, patient);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    (*recorder)->shutdown();
    EXPECT_EQ(capture.take(spdlog::level::warn),
              std::vector<std::string>{"ffmpeg recorder stderr: Conversion failed!"});
}

TEST(VideoRecorder, AProgramThatCannotStartIsReported) {
    test_support::TempDir tmp;
    auto recorder =
        video::VideoRecorder::start(4, 4, (tmp.path() / "none").string(), tmp.path(), 0);
    ASSERT_FALSE(recorder.has_value());
    EXPECT_TRUE(recorder.error().starts_with("Failed to start ffmpeg for recording: "))
        << recorder.error();
    const auto file = script(tmp.path(), "file", "exit 0");
    auto blocked = video::VideoRecorder::start(4, 4, "true", file / "sub", 0);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_TRUE(blocked.error().starts_with("Cannot create dir: ")) << blocked.error();
}

// What ffprobe says of the first video stream: "codec,width,height".
std::string probe(const std::filesystem::path& file) {
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=codec_name,width,height -of csv=p=0 '" +
                                file.string() + "'";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr)
            out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(VideoRecorder, TheRealFfmpegMakesAnH264FileOfTheFrames) {
    const auto ffmpeg = video::resolve_ffmpeg("ffmpeg");
    ASSERT_TRUE(ffmpeg.has_value()) << "ffmpeg is installed by tools/setup.sh";
    test_support::TempDir tmp;
    // ffmpeg's start-up may take a while on a loaded machine: the queue takes every frame, and
    // ffmpeg has all the time a broken build would not need to finish the file.
    auto recorder = video::VideoRecorder::start(64, 48, *ffmpeg, tmp.path(), 1709208005,
                                                {.queue_frames = 60, .finish = 120s});
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    std::vector<std::uint8_t> frame(64 * 48 * 4);
    for (int i = 0; i < 60; ++i) {
        for (std::size_t p = 0; p < frame.size(); p += 4) {
            frame[p] = static_cast<std::uint8_t>(i * 4);
            frame[p + 1] = static_cast<std::uint8_t>(p / 4);
            frame[p + 2] = 128;
            frame[p + 3] = 255;
        }
        EXPECT_EQ((*recorder)->write_frame(frame), video::VideoRecorder::Write::Queued) << i;
    }
    (*recorder)->shutdown();
    EXPECT_EQ((*recorder)->frames_written(), 60u);
    EXPECT_EQ(probe((*recorder)->output_path()), "h264,64,48");
}

} // namespace

} // namespace video_recorder_test
