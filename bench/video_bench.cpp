// The video pipeline with a fake capture source of 1280 × 720 MJPEG at 30 frames a second.
//
//   BM_MjpegToRgba     one frame decoded and converted to RGBA (the capture thread's work);
//                      core_share_30fps = 30 × the time of one frame (goal ≤ 0.25 of one core).
//   BM_PreviewAndRecord/<seconds>/<queue>   the source delivers at 30 frames a second for the
//                      given time (60: the real run is a minute); a UI loop at 60 Hz polls the
//                      stream as the frame loop does and hands every frame to a recording through
//                      the real ffmpeg whose queue holds <queue> frames (0: unbounded, to see how
//                      far ffmpeg falls behind). Counters: captured (frames the source gave), shown
//                      (frames the UI took), stream_drops (frames the 2-frame preview queue
//                      dropped), written (frames ffmpeg got whole), record_drops, queue_peak (the
//                      most frames waiting for ffmpeg at once), startup_peak (the same in the
//                      first 3 s, while ffmpeg starts); lag_ms_p50/p99/max: from the
//                      frame's decode to the UI taking it; handed_lag_ms_p99/max: from the source
//                      handing the frame over (before its decode) to the UI taking it;
//                      handover_ms_p50/p99/max: the UI's time in `write_frame` (the frame moved
//                      in, as the engine hands it over).
#include "video/capture.hpp"
#include "video/convert.hpp"
#include "video/ffmpeg.hpp"
#include "video/recorder.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <turbojpeg.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint32_t width = 1280;
constexpr std::uint32_t height = 720;
constexpr auto frame_period = std::chrono::microseconds(33'333);

// A test card with some detail, as MJPEG (4:2:2, quality 85, as capture devices send it). The
// 16 × 16 block at the top left is a flat grey of shade `mark`, which tells the frames apart.
std::vector<std::uint8_t> mjpeg_frame(std::uint8_t mark = 0) {
    std::vector<std::uint8_t> rgb(std::size_t(width) * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            if (x < 16 && y < 16) {
                p[0] = p[1] = p[2] = mark;
                continue;
            }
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

// Frame k carries the mark of k % marks; a lag under marks / 30 s tells which frame arrived.
constexpr std::uint32_t marks = 64;
constexpr std::uint8_t mark_of(std::uint32_t k) {
    return static_cast<std::uint8_t>(k % marks * 4);
}
std::uint32_t mark_in(const std::vector<std::uint8_t>& rgba) {
    const std::uint8_t shade = rgba[(8 * std::size_t(width) + 8) * 4];
    return (shade + 2u) / 4u % marks;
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

// What the source and the capture thread note of every frame: when the source handed frame k over
// and when the capture thread had queued it (decoded) for the UI.
struct Times {
    std::mutex mutex;
    std::vector<Clock::time_point> handed;
    std::vector<std::optional<Clock::time_point>> queued;
};

// Delivers the marked MJPEG frames in turn on a 30 Hz clock.
class PacedSource final : public video::CaptureSource {
public:
    PacedSource(const std::vector<std::vector<std::uint8_t>>& jpegs, Clock::time_point until,
                std::shared_ptr<Times> times)
        : jpegs_(jpegs), until_(until), times_(std::move(times)) {}
    Result<std::string> open() override { return std::string("paced MJPEG"); }
    Result<void> start() override {
        next_at_ = Clock::now();
        return {};
    }
    Result<std::optional<video::RawFrame>> next(std::chrono::milliseconds wait) override {
        if (next_at_ >= until_ || next_at_ > Clock::now() + wait) {
            std::this_thread::sleep_for(wait);
            return std::optional<video::RawFrame>{};
        }
        std::this_thread::sleep_until(next_at_);
        next_at_ += frame_period;
        std::size_t k = 0;
        {
            std::lock_guard lock(times_->mutex);
            k = times_->handed.size();
            times_->handed.push_back(Clock::now());
            times_->queued.emplace_back();
        }
        return std::optional<video::RawFrame>(
            video::RawFrame{video::PixelFormat::Mjpeg, width, height, jpegs_[k % marks]});
    }
    void close() override {}

private:
    const std::vector<std::vector<std::uint8_t>>& jpegs_;
    Clock::time_point until_;
    Clock::time_point next_at_;
    std::shared_ptr<Times> times_;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double>& values, int p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * std::size_t(p) / 100)];
}

void BM_PreviewAndRecord(benchmark::State& state) {
    const auto ffmpeg = video::resolve_ffmpeg("ffmpeg");
    if (!ffmpeg) {
        state.SkipWithError("ffmpeg not found");
        return;
    }
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / "skarnvelde-video-bench";
    std::vector<std::vector<std::uint8_t>> jpegs;
    for (std::uint32_t k = 0; k < marks; ++k)
        jpegs.push_back(mjpeg_frame(mark_of(k)));
    const video::RecorderLimits limits{
        .queue_frames = state.range(1) > 0 ? std::size_t(state.range(1))
                                           : std::numeric_limits<std::size_t>::max()};
    for (auto _ : state) {
        auto times = std::make_shared<Times>();
        const auto until = Clock::now() + std::chrono::seconds(state.range(0));
        video::SourceFactory make = [&](const video::CaptureDevice&) {
            return std::make_unique<PacedSource>(jpegs, until, times);
        };
        // Called on the capture thread right after it queued a frame, before it asks the source
        // for the next one: the newest frame handed over is the one just queued.
        auto queued = [times] {
            std::lock_guard lock(times->mutex);
            if (!times->queued.empty()) times->queued.back() = Clock::now();
        };
        video::VideoStream stream(make, {"bench", 0}, queued);
        std::unique_ptr<video::VideoRecorder> recorder;
        std::uint64_t shown = 0;
        std::int64_t last_k = -1;
        std::vector<double> lags, handed_lags, handovers;
        std::uint64_t accepted = 0;
        double startup_peak = 0;
        const auto startup_end = Clock::now() + 3s;
        for (auto tick = Clock::now(); tick < until + 200ms; tick += 16667us) {
            std::this_thread::sleep_until(tick);
            std::optional<video::VideoFrame> frame = stream.poll();
            if (!frame) continue;
            const auto taken = Clock::now();
            ++shown;
            {
                // The first frame after the last one shown that carries this mark.
                std::lock_guard lock(times->mutex);
                std::int64_t k = last_k + 1;
                while (k < std::int64_t(times->handed.size()) &&
                       std::uint32_t(k) % marks != mark_in(frame->rgba))
                    ++k;
                if (k < std::int64_t(times->handed.size())) {
                    handed_lags.push_back(ms(taken - times->handed[k]));
                    // Not noted yet: it was queued a moment ago.
                    lags.push_back(times->queued[k] ? ms(taken - *times->queued[k]) : 0.0);
                    last_k = k;
                }
            }
            if (!recorder) {
                auto started = video::VideoRecorder::start(frame->width, frame->height, *ffmpeg,
                                                           dir, 0, limits);
                if (!started) {
                    state.SkipWithError(started.error().c_str());
                    return;
                }
                recorder = std::move(*started);
            }
            const auto before = Clock::now();
            if (recorder->write_frame(std::move(frame->rgba)) ==
                video::VideoRecorder::Write::Queued)
                ++accepted;
            handovers.push_back(ms(Clock::now() - before));
            if (before < startup_end)
                startup_peak =
                    std::max(startup_peak, double(accepted - recorder->frames_written()));
        }
        stream.stop();
        if (recorder) recorder->shutdown();
        state.counters["captured"] = double(times->handed.size());
        state.counters["shown"] = double(shown);
        state.counters["stream_drops"] = double(stream.dropped());
        state.counters["written"] = recorder ? double(recorder->frames_written()) : 0;
        state.counters["record_drops"] = recorder ? double(recorder->frames_dropped()) : 0;
        state.counters["queue_peak"] = recorder ? double(recorder->queue_peak()) : 0;
        state.counters["startup_peak"] = startup_peak;
        state.counters["lag_ms_p50"] = percentile(lags, 50);
        state.counters["lag_ms_p99"] = percentile(lags, 99);
        state.counters["lag_ms_max"] = lags.empty() ? 0 : lags.back();
        state.counters["handed_lag_ms_p99"] = percentile(handed_lags, 99);
        state.counters["handed_lag_ms_max"] = handed_lags.empty() ? 0 : handed_lags.back();
        state.counters["handover_ms_p50"] = percentile(handovers, 50);
        state.counters["handover_ms_p99"] = percentile(handovers, 99);
        state.counters["handover_ms_max"] = handovers.empty() ? 0 : handovers.back();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PreviewAndRecord)
    ->Args({60, video::recorder_queue_frames})
    ->Args({60, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
