#pragma once
// A running recording: ffmpeg as a child process reading raw RGBA frames on its standard input,
// fed by a writer thread through a bounded queue of frames.
//
// Handing a frame over never waits: the buffer goes into the queue (moved in, or copied by the
// caller that keeps its own), and a frame that finds the queue full is dropped and counted (a
// frame lost beats a frozen UI). Only the writer thread waits on ffmpeg's pipe. Finishing writes
// every queued frame, gives ffmpeg `RecorderLimits::finish` to end after its input closed, then
// ends it (SIGTERM, then SIGKILL). A second thread reads ffmpeg's standard error to its end; both
// are joined when the recording finishes.
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace video {

using namespace std::chrono_literals;

// One second of frames at the nominal 30 frames a second: enough for ffmpeg's start-up and for a
// slow stretch of libx264 at 1280 × 720 (3.7 MB a frame, so up to 111 MB while ffmpeg lags).
inline constexpr std::size_t recorder_queue_frames = 30;

struct RecorderLimits {
    std::size_t queue_frames = recorder_queue_frames; // frames waiting for the writer
    std::chrono::milliseconds finish = 10s;   // ffmpeg ending by itself after its input closed
    std::chrono::milliseconds terminate = 2s; // ffmpeg ending after SIGTERM, before SIGKILL
};

class FrameQueue; // recorder.cpp

class VideoRecorder {
public:
    // Starts `program` with `recorder_args` writing `dir`/recording_{time}.mkv (the folder is
    // made first). Errors: "Cannot create dir: {}", "Failed to start ffmpeg for recording: {}".
    static Result<std::unique_ptr<VideoRecorder>>
    start(std::uint32_t width, std::uint32_t height, const std::string& program,
          const std::filesystem::path& dir, std::int64_t unix_seconds, RecorderLimits limits = {});
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    enum class Write { Queued, WrongSize, Dropped, Finished };
    // Queues `rgba` when it holds exactly width × height × 4 bytes; never waits.
    Write write_frame(std::vector<std::uint8_t> rgba);

    // Closes the input once every queued frame is written, lets ffmpeg finish the file within the
    // limits (ending it otherwise) and joins the writer and the reader of ffmpeg's standard error
    // (whose pipe ends with ffmpeg). Idempotent; blocks for at most finish + terminate and a kill.
    void shutdown();

    const std::filesystem::path& output_path() const { return output_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Frames handed whole to ffmpeg, and frames dropped at a full queue.
    std::uint64_t frames_written() const { return written_->load(); }
    std::uint64_t frames_dropped() const { return dropped_; }
    // The most frames that have waited in the queue at once.
    std::size_t queue_peak() const;

private:
    VideoRecorder() = default;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::filesystem::path output_;
    RecorderLimits limits_;
    std::shared_ptr<FrameQueue> queue_;
    std::shared_ptr<std::atomic<std::uint64_t>> written_;
    std::uint64_t dropped_ = 0;
    pid_t pid_ = -1;
    std::thread writer_;
    std::thread errors_; // reads ffmpeg's standard error until ffmpeg closes it
};

} // namespace video
