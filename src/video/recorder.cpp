#include "video/recorder.hpp"

#include "video/child.hpp"
#include "video/ffmpeg.hpp"
#include "video/log.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace video {
namespace {

// Writes every byte; false when the pipe is gone.
bool write_all(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads ffmpeg's standard error to its end and logs it once (it holds only errors).
void read_errors(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return;
    const auto last = text.find_last_not_of(" \t\r\n");
    log()->warn("ffmpeg recorder stderr: {}", text.substr(first, last - first + 1));
}

} // namespace

// The frames between the UI thread (the one producer, which never waits) and the writer thread
// (which waits for the next frame or the close).
class FrameQueue {
public:
    explicit FrameQueue(std::size_t capacity) : capacity_(capacity) {}

    enum class Push { Queued, Full, Closed };
    Push push(std::vector<std::uint8_t>&& frame) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return Push::Closed;
            if (items_.size() >= capacity_) return Push::Full;
            items_.push_back(std::move(frame));
            peak_ = std::max(peak_, items_.size());
        }
        ready_.notify_one();
        return Push::Queued;
    }
    // The next frame; none once the queue is closed and empty.
    std::optional<std::vector<std::uint8_t>> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return std::nullopt;
        auto frame = std::move(items_.front());
        items_.pop_front();
        return frame;
    }
    // No more frames: the writer takes those queued, then ends.
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }
    // The writer is gone: nothing more is taken. The frames are freed here, not under the lock.
    void abandon() {
        std::deque<std::vector<std::uint8_t>> left;
        std::lock_guard lock(mutex_);
        closed_ = true;
        left.swap(items_);
    }
    std::size_t peak() const {
        std::lock_guard lock(mutex_);
        return peak_;
    }

private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::vector<std::uint8_t>> items_;
    std::size_t peak_ = 0;
    bool closed_ = false;
};

Result<std::unique_ptr<VideoRecorder>>
VideoRecorder::start(std::uint32_t width, std::uint32_t height, const std::string& program,
                     const std::filesystem::path& dir, std::int64_t unix_seconds,
                     RecorderLimits limits) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail("Cannot create dir: {}", ec.message());
    std::unique_ptr<VideoRecorder> r(new VideoRecorder());
    r->width_ = width;
    r->height_ = height;
    r->limits_ = limits;
    r->output_ = dir / recording_file_name(unix_seconds);
    std::vector<std::string> argv{program};
    for (std::string& arg : recorder_args(width, height, r->output_))
        argv.push_back(std::move(arg));
    auto child = spawn_child(argv, {.stdin_pipe = true, .stderr_pipe = true});
    if (!child) return fail("Failed to start ffmpeg for recording: {}", child.error());
    r->pid_ = child->pid;
    r->queue_ = std::make_shared<FrameQueue>(std::max<std::size_t>(limits.queue_frames, 1));
    r->written_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    try {
        r->errors_ = std::thread([fd = child->stderr_fd] { read_errors(fd); });
    } catch (const std::system_error&) {
        ::close(child->stderr_fd);
    }
    try {
        r->writer_ = std::thread([queue = r->queue_, written = r->written_, fd = child->stdin_fd] {
            // A write into a pipe whose reader died fails with EPIPE instead of ending us.
            sigset_t pipe_signal;
            sigemptyset(&pipe_signal);
            sigaddset(&pipe_signal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
            while (auto frame = queue->pop()) {
                if (!write_all(fd, frame->data(), frame->size())) {
                    queue->abandon();
                    break;
                }
                written->fetch_add(1);
            }
            ::close(fd);
        });
    } catch (const std::system_error& e) {
        ::close(child->stdin_fd);
        end_child(r->pid_, limits.terminate);
        r->pid_ = -1;
        return fail("Failed to start ffmpeg for recording: {}", e.what());
    }
    return r;
}

VideoRecorder::~VideoRecorder() {
    shutdown();
}

VideoRecorder::Write VideoRecorder::write_frame(std::vector<std::uint8_t> rgba) {
    if (rgba.size() != std::size_t(width_) * height_ * 4) return Write::WrongSize;
    if (!queue_) return Write::Finished;
    switch (queue_->push(std::move(rgba))) {
    case FrameQueue::Push::Queued:
        return Write::Queued;
    case FrameQueue::Push::Closed:
        return Write::Finished;
    case FrameQueue::Push::Full:
        break;
    }
    log()->trace("dropped video frame (channel full)");
    if (dropped_++ == 0)
        log()->warn("ffmpeg is not keeping up: recording frames dropped ({})", output_.string());
    return Write::Dropped;
}

std::size_t VideoRecorder::queue_peak() const {
    return queue_ ? queue_->peak() : 0;
}

void VideoRecorder::shutdown() {
    if (queue_) queue_->close();
    if (pid_ > 0) {
        auto status = wait_child(pid_, limits_.finish);
        if (!status) {
            log()->warn("ffmpeg did not finish {} within {} s; ending it", output_.string(),
                        limits_.finish.count() / 1000.0);
            // Its input is cut first, so a writer stuck on the full pipe gets EPIPE.
            status = end_child(pid_, limits_.terminate);
        }
        pid_ = -1;
    }
    if (writer_.joinable()) writer_.join();
    // ffmpeg has exited, so its standard error has reached its end.
    if (errors_.joinable()) errors_.join();
    // The queue stays, closed and empty, for its figures.
}

} // namespace video
