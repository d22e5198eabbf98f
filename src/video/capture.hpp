#pragma once
// Capture devices and a running capture.
//
// `list_devices` finds the V4L2 capture devices and keeps the external ones (`is_external`).
// A `CaptureSource` is one opened device; `v4l2_source` makes the real one, tests hand in their
// own. A `VideoStream` runs one source on a capture thread that converts every frame to RGBA and
// hands frames (a queue of 2, never waited on) and statuses (a queue of 10) to the UI thread.
#include "util/channel.hpp"
#include "util/result.hpp"
#include "video/frame.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace video {

using namespace std::chrono_literals;

inline constexpr std::size_t frame_queue_capacity = 2;
inline constexpr std::size_t status_queue_capacity = 10;
// How long the capture thread waits for a device frame before it looks at its stop flag again.
inline constexpr auto frame_wait = 100ms;

// Whether a device of this name is listed: the computer's own cameras and screen grabbers
// ("FaceTime", "iSight", "Capture screen", names beginning with "Camera" or "Камера", in any case)
// stay out.
bool is_external(std::string_view name);

// The external V4L2 capture devices in the order of their numbers; empty when there are none.
std::vector<CaptureDevice> list_devices();

// One opened capture device.
class CaptureSource {
public:
    virtual ~CaptureSource() = default;
    // Opens the device with its fastest format; the reason when it cannot be opened.
    virtual Result<std::string> open() = 0; // the negotiated format, for the log
    // Starts the stream.
    virtual Result<void> start() = 0;
    // The next frame, waiting up to `wait`; none when no frame came in that time.
    virtual Result<std::optional<RawFrame>> next(std::chrono::milliseconds wait) = 0;
    // Stops the stream and releases the device.
    virtual void close() = 0;
};

using SourceFactory = std::function<std::unique_ptr<CaptureSource>(const CaptureDevice&)>;

// The V4L2 device /dev/video{index}.
std::unique_ptr<CaptureSource> v4l2_source(const CaptureDevice& device);

class VideoStream {
public:
    // Starts the capture thread on a source made for `device`; `wake` is called (from the capture
    // thread) whenever a frame or status is queued. Never fails: failures arrive as statuses.
    VideoStream(const SourceFactory& make, const CaptureDevice& device, std::function<void()> wake);
    ~VideoStream();
    VideoStream(const VideoStream&) = delete;
    VideoStream& operator=(const VideoStream&) = delete;

    // Takes the queued statuses (the newest becomes `status`) and returns the newest queued frame.
    std::optional<VideoFrame> poll();
    // Ends the capture thread (within `frame_wait` of a device wait) and leaves `Idle`.
    void stop();

    const StreamStatus& status() const { return status_; }
    // Frames dropped because the UI had not taken the two before them.
    std::uint64_t dropped() const { return frames_->dropped(); }

private:
    std::shared_ptr<chan::BoundedQueue<VideoFrame>> frames_;
    std::shared_ptr<chan::BoundedQueue<StreamStatus>> statuses_;
    std::shared_ptr<std::atomic<bool>> stop_flag_;
    std::optional<std::thread> thread_;
    StreamStatus status_;
};

} // namespace video
