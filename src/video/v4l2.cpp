// The V4L2 side of capture: listing /dev/video* devices and reading frames from one through
// memory-mapped buffers.
#include "video/capture.hpp"
#include "video/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace video {
namespace {

// A request, not a guarantee: the driver writes back the count it granted, and start() loops over
// that.
constexpr unsigned buffer_count = 4;

// Repeats a request that a signal interrupted, so callers see -1 only for a real failure, with
// errno still set for os_error() or for their own test of EAGAIN.
int xioctl(int fd, unsigned long request, void* arg) {
    int rc = 0;
    do {
        rc = ::ioctl(fd, request, arg);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

// Reads errno, so it must run before another call can overwrite it.
std::string os_error() {
    return std::strerror(errno);
}

std::string device_path(std::uint32_t index) {
    return fmt::format("/dev/video{}", index);
}

// Empty for a format that has no counterpart here. list_modes() uses that to filter what the
// device offers, and open() to check what the driver settled on.
std::optional<PixelFormat> pixel_format(std::uint32_t fourcc) {
    switch (fourcc) {
    case V4L2_PIX_FMT_MJPEG:
    case V4L2_PIX_FMT_JPEG:
        return PixelFormat::Mjpeg;
    case V4L2_PIX_FMT_YUYV:
        return PixelFormat::Yuyv;
    case V4L2_PIX_FMT_NV12:
        return PixelFormat::Nv12;
    case V4L2_PIX_FMT_RGB24:
        return PixelFormat::RawRgb;
    case V4L2_PIX_FMT_BGR24:
        return PixelFormat::RawBgr;
    default:
        return std::nullopt;
    }
}

// A format the device offers: its pixel format, size and frame interval.
struct Mode {
    std::uint32_t fourcc = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Seconds per frame as a fraction, so fps() inverts it: 1/30 gives 30.0 and 1001/30000 about
    // 29.97. The default 1/0 marks an unknown rate and gives 0.0.
    v4l2_fract interval{1, 0};
    double fps() const {
        return interval.numerator == 0 ? 0.0 : double(interval.denominator) / interval.numerator;
    }
};

// Every discrete (pixel format, size, interval) of the supported pixel formats.
std::vector<Mode> list_modes(int fd) {
    std::vector<Mode> modes;
    v4l2_fmtdesc desc{};
    desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // V4L2 enumerates by index: each of the three nested loops counts up until the driver refuses
    // an index, which ends that list without being treated as an error.
    for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
        if (!pixel_format(desc.pixelformat)) continue;
        v4l2_frmsizeenum size{};
        size.pixel_format = desc.pixelformat;
        for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            // A stepwise or continuous range is one entry that describes all sizes, so its largest
            // size stands for it and the enumeration stops. The rate stays unknown, which ranks
            // this mode below those with a known rate.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                modes.push_back(
                    {desc.pixelformat, size.stepwise.max_width, size.stepwise.max_height, {1, 0}});
                break;
            }
            v4l2_frmivalenum ival{};
            ival.pixel_format = desc.pixelformat;
            ival.width = size.discrete.width;
            ival.height = size.discrete.height;
            bool any = false;
            for (ival.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0; ++ival.index) {
                // For a range of intervals the shortest one is taken, which is the highest rate;
                // the range is a single entry, hence the break below.
                const v4l2_fract f =
                    ival.type == V4L2_FRMIVAL_TYPE_DISCRETE ? ival.discrete : ival.stepwise.min;
                modes.push_back({desc.pixelformat, ival.width, ival.height, f});
                any = true;
                if (ival.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
            }
            // A size without listed intervals is kept with an unknown rate, so that such a device
            // can still be opened.
            if (!any)
                modes.push_back(
                    {desc.pixelformat, size.discrete.width, size.discrete.height, {1, 0}});
        }
    }
    return modes;
}

// One capture device, driven in the order open(), start(), repeated next(), close(). open()
// settles the format that next() stamps on each frame, and start() fills the mappings that next()
// copies from.
class V4l2Source final : public CaptureSource {
public:
    explicit V4l2Source(std::uint32_t index) : path_(device_path(index)) {}
    ~V4l2Source() override { close(); }

    Result<std::string> open() override {
        // Non-blocking, so that taking a buffer in next() returns EAGAIN instead of waiting; the
        // waiting is left to poll and its timeout.
        fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return fail("{}: {}", path_, os_error());
        const std::vector<Mode> modes = list_modes(fd_);
        if (modes.empty()) return fail("{}: no MJPEG, YUYV, NV12 or RGB format", path_);
        // The highest frame rate; among equal rates the larger picture.
        const Mode best =
            *std::max_element(modes.begin(), modes.end(), [](const Mode& a, const Mode& b) {
                // 1280x720 at 60 beats 1920x1080 at 30; with both at 30 the second wins by
                // 2,073,600 pixels to 921,600. The areas are computed in 64 bits so that large
                // sizes cannot wrap.
                if (a.fps() != b.fps()) return a.fps() < b.fps();
                return std::uint64_t(a.width) * a.height < std::uint64_t(b.width) * b.height;
            });
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = best.width;
        fmt.fmt.pix.height = best.height;
        fmt.fmt.pix.pixelformat = best.fourcc;
        fmt.fmt.pix.field = V4L2_FIELD_ANY;
        if (xioctl(fd_, VIDIOC_S_FMT, &fmt) != 0) return fail("set format: {}", os_error());
        // S_FMT may adjust the request and writes the result back into fmt, so format and size are
        // taken from there and not from `best`; frames would otherwise be labelled with a layout
        // the device does not deliver.
        const auto negotiated = pixel_format(fmt.fmt.pix.pixelformat);
        if (!negotiated) return fail("the device chose an unsupported pixel format");
        format_ = *negotiated;
        width_ = fmt.fmt.pix.width;
        height_ = fmt.fmt.pix.height;
        if (best.interval.numerator != 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe = best.interval;
            (void)xioctl(fd_, VIDIOC_S_PARM, &parm); // a device may keep its own rate
        }
        // A fourcc holds its four characters from the lowest byte up, so on a little-endian
        // machine its bytes read in order as text, such as MJPG.
        const char* cc = reinterpret_cast<const char*>(&fmt.fmt.pix.pixelformat);
        return fmt::format("{} {}x{} at {:.1f} fps, {}{}{}{}", path_, width_, height_, best.fps(),
                           cc[0], cc[1], cc[2], cc[3]);
    }

    // Asks for the buffers, maps and queues each one, then switches the stream on. Mappings made
    // before a failure stay in maps_ until close() releases them.
    Result<void> start() override {
        v4l2_requestbuffers req{};
        req.count = buffer_count;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_REQBUFS, &req) != 0) return fail("buffers: {}", os_error());
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &buf) != 0) return fail("buffer: {}", os_error());
            void* at =
                ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, buf.m.offset);
            if (at == MAP_FAILED) return fail("map buffer: {}", os_error());
            // Pushed in index order, so position i in maps_ is the driver's buffer i, which next()
            // relies on.
            maps_.push_back({at, buf.length});
            // The driver can fill only queued buffers, so all are handed over before streaming
            // begins.
            if (xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return fail("queue buffer: {}", os_error());
        }
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) != 0) return fail("stream on: {}", os_error());
        streaming_ = true;
        return {};
    }

    // Waits up to `wait` for a frame. An empty optional means none yet (timeout, signal or nothing
    // to dequeue) and the caller can simply ask again; an error means the device failed.
    Result<std::optional<RawFrame>> next(std::chrono::milliseconds wait) override {
        // poll, not select: with the open-file limit raised the device can be above FD_SETSIZE.
        pollfd wanted{fd_, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, static_cast<int>(wait.count()));
        if (ready < 0) {
            if (errno == EINTR) return std::optional<RawFrame>{};
            return fail("{}", os_error());
        }
        if (ready == 0) return std::optional<RawFrame>{};
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_, VIDIOC_DQBUF, &buf) != 0) {
            if (errno == EAGAIN) return std::optional<RawFrame>{};
            return fail("{}", os_error());
        }
        RawFrame frame{format_, width_, height_, {}};
        if (buf.index < maps_.size()) {
            const auto* data = static_cast<const std::uint8_t*>(maps_[buf.index].first);
            // Compressed frames vary in length, so only the bytes in use are copied, and no more
            // than were mapped.
            const std::size_t used = std::min<std::size_t>(buf.bytesused, maps_[buf.index].second);
            frame.bytes.assign(data, data + used);
        }
        // Returned to the driver only after the copy, since it may overwrite the buffer from here
        // on. Without this step the stream would run out of buffers after a few frames.
        if (xioctl(fd_, VIDIOC_QBUF, &buf) != 0) return fail("queue buffer: {}", os_error());
        return std::optional<RawFrame>(std::move(frame));
    }

    // Stops the stream before unmapping the memory it fills, and closes the descriptor last
    // because STREAMOFF needs it. A second call finds fd_ at -1 and does nothing, so the
    // destructor can follow an explicit close.
    void close() override {
        if (fd_ < 0) return;
        if (streaming_) {
            v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            (void)xioctl(fd_, VIDIOC_STREAMOFF, &type);
            streaming_ = false;
        }
        for (auto& [at, length] : maps_)
            ::munmap(at, length);
        maps_.clear();
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool streaming_ = false;
    PixelFormat format_ = PixelFormat::Yuyv;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    // Address and length of each mapped buffer, at the driver's buffer index; munmap needs both.
    std::vector<std::pair<void*, std::size_t>> maps_;
};

} // namespace

std::vector<CaptureDevice> list_devices() {
    std::vector<CaptureDevice> out;
    std::error_code ec;
    std::vector<std::uint32_t> numbers;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        // Accepts "video" plus one to three characters, which the next test requires to be digits:
        // video0 and video12 pass, video and video1000 do not. The conversion to a number
        // therefore cannot fail or overflow.
        if (!name.starts_with("video") || name.size() == 5 || name.size() > 8) continue;
        if (!std::all_of(name.begin() + 5, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        numbers.push_back(static_cast<std::uint32_t>(std::stoul(name.substr(5))));
    }
    if (ec) log()->warn("cannot list /dev: {}", ec.message());
    // Directory order is unspecified; sorting numbers rather than names puts video2 before
    // video10.
    std::sort(numbers.begin(), numbers.end());
    for (std::uint32_t n : numbers) {
        const int fd = ::open(device_path(n).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability cap{};
        const bool queried = xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0;
        ::close(fd);
        if (!queried) continue;
        // `capabilities` covers the whole physical device, `device_caps` just this node. A webcam
        // often has a second node for metadata, which would pass as a camera if the first were
        // used.
        const std::uint32_t caps =
            (cap.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? cap.device_caps : cap.capabilities;
        if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) continue;
        // The name sits in a fixed-size array, so the length search is bounded by that array.
        std::string card(reinterpret_cast<const char*>(cap.card),
                         strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        if (is_external(card)) out.push_back({std::move(card), n});
    }
    return out;
}

// Only the index is used, and nothing is opened until open() is called.
std::unique_ptr<CaptureSource> v4l2_source(const CaptureDevice& device) {
    return std::make_unique<V4l2Source>(device.index);
}

} // namespace video
