// The video pipeline with a fake capture source of 1280 × 720 MJPEG at 30 frames a second.
//
//   BM_MjpegToRgba     one frame decoded and converted to RGBA (the capture thread's work);
//                      core_share_30fps = 30 × the time of one frame (goal ≤ 0.25 of one core).
//   BM_PreviewAndRecord/<seconds>   the source delivers at 30 frames a second for the given time
//                      (60 by default: the real run is a minute); a UI loop at 60 Hz polls the
//                      stream as the frame loop does and hands every frame to a recording through
//                      the real ffmpeg. Counters: captured (frames the source gave), shown (frames
//                      the UI took), stream_drops (frames the 2-frame queue dropped), written
//                      (frames ffmpeg got whole), record_drops, and lag_ms_max / lag_ms_p99: from
//                      the source handing a frame over (before its decode) to the UI taking it.
#include "video/capture.hpp"
#include "video/convert.hpp"
#include "video/ffmpeg.hpp"
#include "video/recorder.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <turbojpeg.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t width = 1280;
constexpr std::uint32_t height = 720;
constexpr auto frame_period = std::chrono::microseconds(33'333);

// A test card with some detail, as MJPEG (4:2:2, quality 85, as capture devices send it).
std::vector<std::uint8_t> mjpeg_frame() {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / width);
            p[1] = static_cast<std::uint8_t>(y * 255 / height);
            p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200 + (x * y) % 55);
        }
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_422, 85, 0);
    std::vector<std::uint8_t> bytes(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return bytes;
}

void BM_MjpegToRgba(benchmark::State& state) {
    const video::RawFrame frame{video::PixelFormat::Mjpeg, width, height, mjpeg_frame()};
    for (auto _ : state) {
        auto out = video::to_rgba(frame);
        if (!out) state.SkipWithError(out.error().c_str());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frame_ms"] =
        benchmark::Counter(double(state.iterations()) * 1e3,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_share_30fps"] =
        benchmark::Counter(double(state.iterations()) / 30.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MjpegToRgba)->Unit(benchmark::kMillisecond)->UseRealTime();

// Delivers the same MJPEG frame on a 30 Hz clock and notes when it handed each over.
class PacedSource final : public video::CaptureSource {
public:
    PacedSource(std::vector<std::uint8_t> jpeg, Clock::time_point until,
                std::shared_ptr<std::deque<Clock::time_point>> handed,
                std::shared_ptr<std::mutex> mutex)
        : jpeg_(std::move(jpeg)), until_(until), handed_(std::move(handed)),
          mutex_(std::move(mutex)) {}
    Result<std::string> open() override { return std::string("paced MJPEG"); }
    Result<void> start() override {
        next_at_ = Clock::now();
        return {};
    }
    Result<std::optional<video::RawFrame>> next(std::chrono::milliseconds wait) override {
        if (next_at_ >= until_) {
            std::this_thread::sleep_for(wait);
            return std::optional<video::RawFrame>{};
        }
        if (next_at_ > Clock::now() + wait) {
            std::this_thread::sleep_for(wait);
            return std::optional<video::RawFrame>{};
        }
        std::this_thread::sleep_until(next_at_);
        next_at_ += frame_period;
        {
            std::lock_guard lock(*mutex_);
            handed_->push_back(Clock::now());
        }
        return std::optional<video::RawFrame>(
            video::RawFrame{video::PixelFormat::Mjpeg, width, height, jpeg_});
    }
    void close() override {}

private:
    std::vector<std::uint8_t> jpeg_;
    Clock::time_point until_;
    Clock::time_point next_at_;
    std::shared_ptr<std::deque<Clock::time_point>> handed_;
    std::shared_ptr<std::mutex> mutex_;
};

void BM_PreviewAndRecord(benchmark::State& state) {
    const auto ffmpeg = video::resolve_ffmpeg("ffmpeg");
    if (!ffmpeg) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "skarnvelde-video-bench";
    const std::vector<std::uint8_t> jpeg = mjpeg_frame();
    for (auto _ : state) {
        auto handed = std::make_shared<std::deque<Clock::time_point>>();
        auto mutex = std::make_shared<std::mutex>();
        const auto until = Clock::now() + std::chrono::seconds(state.range(0));
        video::SourceFactory make = [&](const video::CaptureDevice&) {
            return std::make_unique<PacedSource>(jpeg, until, handed, mutex);
        };
        video::VideoStream stream(make, {"bench", 0}, {});
        std::unique_ptr<video::VideoRecorder> recorder;
        std::uint64_t shown = 0;
        std::vector<double> lags;
        for (auto tick = Clock::now(); tick < until + 200ms; tick += 16667us) {
            std::this_thread::sleep_until(tick);
            std::optional<video::VideoFrame> frame = stream.poll();
            if (!frame) continue;
            const auto taken = Clock::now();
            ++shown;
            {
                std::lock_guard lock(*mutex);
                if (shown <= handed->size())
                    lags.push_back(
                        std::chrono::duration<double, std::milli>(taken - (*handed)[shown - 1])
                            .count());
            }
            if (!recorder) {
                auto started =
                    video::VideoRecorder::start(frame->width, frame->height, *ffmpeg, dir, 0);
                if (!started) {
                    state.SkipWithError(started.error().c_str());
                    return;
                }
                recorder = std::move(*started);
            }
            recorder->write_frame(frame->rgba);
        }
        stream.stop();
        if (recorder) recorder->shutdown();
        std::sort(lags.begin(), lags.end());
        state.counters["captured"] = double(handed->size());
        state.counters["shown"] = double(shown);
        state.counters["stream_drops"] = double(stream.dropped());
        state.counters["written"] = recorder ? double(recorder->frames_written()) : 0;
        state.counters["record_drops"] = recorder ? double(recorder->frames_dropped()) : 0;
        state.counters["lag_ms_max"] = lags.empty() ? 0 : lags.back();
        state.counters["lag_ms_p99"] =
            lags.empty() ? 0 : lags[std::min(lags.size() - 1, lags.size() * 99 / 100)];
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PreviewAndRecord)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
