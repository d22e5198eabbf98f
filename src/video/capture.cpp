/*
 * Runs one camera on its own thread and passes RGBA frames and status changes to the owner through
 * two bounded queues. The constructor makes the source and starts the thread, which opens, starts,
 * reads and finally closes the source, converting each frame on the way. The owner calls poll to
 * drain both queues, and stop, also run by the destructor, ends and joins the thread. Queues and
 * stop flag are held by shared pointer on both sides.
 */
#include "video/capture.hpp"

#include "util/text_case.hpp"
#include "video/convert.hpp"
#include "video/log.hpp"

#include <fmt/format.h>

namespace video {
namespace {

struct ThreadInputs {
    std::unique_ptr<CaptureSource> source;
    std::shared_ptr<chan::BoundedQueue<VideoFrame>> frames;
    std::shared_ptr<chan::BoundedQueue<StreamStatus>> statuses;
    std::shared_ptr<std::atomic<bool>> stop;
    std::function<void()> wake;
};

void report(ThreadInputs& in, StreamStatus status) {
    in.statuses->try_push(std::move(status));
    if (in.wake) in.wake();
}

void capture_loop(ThreadInputs in) {
    if (!in.source) {
        report(in, {StreamStatus::Error{"Open camera failed: no capture source"}});
        return;
    }
    auto format = in.source->open();
    if (!format) {
        report(in, {StreamStatus::Error{fmt::format("Open camera failed: {}", format.error())}});
        return;
    }
    // A source that opened but did not start must be closed here, since the loop's own close is
    // never reached.
    if (auto started = in.source->start(); !started) {
        report(in, {StreamStatus::Error{fmt::format("Open stream failed: {}", started.error())}});
        in.source->close();
        return;
    }
    log()->info("capture started: {}", *format);
    report(in, {StreamStatus::Streaming{}});
    bool decode_failed_logged = false;
    while (!in.stop->load()) {
        auto next = in.source->next(frame_wait);
        if (!next) {
            // An error that arrives once stop was requested is part of shutting down and is not
            // reported.
            if (!in.stop->load())
                report(in, {StreamStatus::Error{fmt::format("Frame capture: {}", next.error())}});
            break;
        }
        // No frame within the wait is not an error; going round again rereads the stop flag.
        if (!next->has_value()) continue;
        auto frame = to_rgba(**next);
        if (!frame) {
            // One record per stream at debug level: a broken stream must not flood the log.
            if (!decode_failed_logged) log()->debug("decode failed: {}", frame.error());
            decode_failed_logged = true;
            continue;
        }
        const auto pushed = in.frames->try_push(std::move(*frame));
        if (pushed == chan::BoundedQueue<VideoFrame>::Push::Closed) break;
        // A dropped frame adds nothing to the queue, so the wake call is skipped.
        if (pushed == chan::BoundedQueue<VideoFrame>::Push::Dropped) {
            log()->trace("dropped video frame (channel full)");
            continue;
        }
        if (in.wake) in.wake();
    }
    in.source->close();
}

} // namespace

bool is_external(std::string_view name) {
    const std::string lower = text::to_lower(name);
    for (std::string_view own : {"facetime", "isight", "capture screen"})
        if (lower.find(own) != std::string::npos) return false;
    // These words count only at the start of the name: "Camera 1" is left out, "USB Camera" is
    // listed.
    return !lower.starts_with("camera") && !lower.starts_with("камера");
}

VideoStream::VideoStream(const SourceFactory& make, const CaptureDevice& device,
                         std::function<void()> wake)
    : frames_(std::make_shared<chan::BoundedQueue<VideoFrame>>(frame_queue_capacity)),
      statuses_(std::make_shared<chan::BoundedQueue<StreamStatus>>(status_queue_capacity)),
      stop_flag_(std::make_shared<std::atomic<bool>>(false)) {
    statuses_->try_push({StreamStatus::Connecting{}});
    status_ = {StreamStatus::Connecting{}};
    ThreadInputs in{make ? make(device) : nullptr, frames_, statuses_, stop_flag_, std::move(wake)};
    try {
        // If the thread cannot start, thread_ stays empty, so stop has nothing to join and the
        // error reaches the owner through poll.
        thread_.emplace(capture_loop, std::move(in));
    } catch (const std::system_error& e) {
        statuses_->try_push({StreamStatus::Error{fmt::format("Open camera failed: {}", e.what())}});
    }
}

VideoStream::~VideoStream() {
    stop();
}

std::optional<VideoFrame> VideoStream::poll() {
    while (auto status = statuses_->try_pop())
        status_ = std::move(*status);
    std::optional<VideoFrame> newest;
    // Older frames are discarded, so a slow owner shows the latest picture instead of lagging
    // behind.
    while (auto frame = frames_->try_pop())
        newest = std::move(frame);
    return newest;
}

void VideoStream::stop() {
    stop_flag_->store(true);
    if (thread_) {
        // The flag is set and the queue closed before the join, so the thread leaves at its next
        // flag check or push.
        frames_->close();
        while (frames_->try_pop()) {
        }
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
    status_ = {StreamStatus::Idle{}};
}

} // namespace video
