#pragma once
// A capture device the tests feed by hand, frames made to order, and shell scripts standing in for
// ffmpeg.
#include "temp_dir.hpp"
#include "video/capture.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <vector>

namespace video_test {

// What every source made from one feed shares: the frames the test queues, and the failures it
// asks for.
struct Feed {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<video::RawFrame> frames;
    std::optional<std::string> open_error; // the device cannot be opened
    int opened = 0;

    void push(video::RawFrame frame) {
        {
            std::lock_guard lock(mutex);
            frames.push_back(std::move(frame));
        }
        ready.notify_all();
    }
};

class FakeSource final : public video::CaptureSource {
public:
    explicit FakeSource(std::shared_ptr<Feed> feed) : feed_(std::move(feed)) {}
    Result<std::string> open() override {
        std::lock_guard lock(feed_->mutex);
        if (feed_->open_error) return fail("{}", *feed_->open_error);
        ++feed_->opened;
        return std::string("fake");
    }
    Result<void> start() override { return {}; }
    Result<std::optional<video::RawFrame>> next(std::chrono::milliseconds wait) override {
        std::unique_lock lock(feed_->mutex);
        feed_->ready.wait_for(lock, wait, [&] { return !feed_->frames.empty(); });
        if (feed_->frames.empty()) return std::optional<video::RawFrame>{};
        video::RawFrame f = std::move(feed_->frames.front());
        feed_->frames.pop_front();
        return std::optional<video::RawFrame>(std::move(f));
    }
    void close() override {}

private:
    std::shared_ptr<Feed> feed_;
};

inline video::SourceFactory fake_sources(std::shared_ptr<Feed> feed) {
    return [feed](const video::CaptureDevice&) { return std::make_unique<FakeSource>(feed); };
}

// A grey GRAY8 frame of one shade.
inline video::RawFrame grey_frame(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
    return {video::PixelFormat::Gray, w, h, std::vector<std::uint8_t>(std::size_t(w) * h, shade)};
}

// An RGB frame as JPEG bytes (4:2:0, quality 90).
inline std::vector<std::uint8_t> jpeg_of(std::uint32_t w, std::uint32_t h,
                                         const std::vector<std::uint8_t>& rgb) {
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), int(w), 0, int(h), TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

// An executable shell script `name` in `dir`.
inline std::filesystem::path script(const std::filesystem::path& dir, const std::string& name,
                                    const std::string& body) {
    const std::filesystem::path path = dir / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace video_test
