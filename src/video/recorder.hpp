#pragma once
// A running recording: ffmpeg as a child process reading raw RGBA frames on its standard input,
// fed by a writer thread through a queue of 5 frames. Every wait is bounded: a frame that finds
// the queue full for `RecorderWaits::write` is dropped (and counted), and finishing gives ffmpeg
// `RecorderWaits::finish` to end after its input closed, then ends it (SIGTERM, then SIGKILL).
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace video {

using namespace std::chrono_literals;

inline constexpr std::size_t recorder_queue_capacity = 5;

struct RecorderWaits {
    std::chrono::milliseconds write = 250ms;  // a full queue, before the frame is dropped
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
          const std::filesystem::path& dir, std::int64_t unix_seconds, RecorderWaits waits = {});
    ~VideoRecorder();
    VideoRecorder(const VideoRecorder&) = delete;
    VideoRecorder& operator=(const VideoRecorder&) = delete;

    enum class Write { Queued, WrongSize, Dropped, Finished };
    // Queues a copy of `rgba` when it holds exactly width × height × 4 bytes.
    Write write_frame(std::span<const std::uint8_t> rgba);

    // Closes the input, lets ffmpeg finish the file within the waits (ending it otherwise) and
    // joins the writer. Idempotent; blocks for at most finish + terminate and a kill.
    void shutdown();

    const std::filesystem::path& output_path() const { return output_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    // Frames handed whole to ffmpeg, and frames dropped at a full queue.
    std::uint64_t frames_written() const { return written_->load(); }
    std::uint64_t frames_dropped() const { return dropped_; }

private:
    VideoRecorder() = default;

    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::filesystem::path output_;
    RecorderWaits waits_;
    std::shared_ptr<FrameQueue> queue_;
    std::shared_ptr<std::atomic<std::uint64_t>> written_;
    std::uint64_t dropped_ = 0;
    pid_t pid_ = -1;
    std::thread writer_;
};

} // namespace video
