/*
 * Turns the tab's requests into a capture, a recording and background jobs, and gathers the
 * results as console lines and an updated `status_`. `apply` sets things going. `pump` then takes
 * the job answers, the next frame, the stream watch and a due reconnect, in that order, because
 * later steps use what earlier ones left. Jobs hold no pointer to the engine: they get their own
 * data and shared channels, which `pump` drains. `retry_at_` is set while a lost stream waits for
 * its next attempt, and `recorder_` outlives such a loss, so one file can span several streams.
 */
#include "video/engine.hpp"

#include "image/image.hpp"
#include "util/files.hpp"
#include "video/log.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace video {
namespace {

protocol::ConsoleLine info(std::string text) {
    return {protocol::LogLevel::Info, std::move(text)};
}
protocol::ConsoleLine error(std::string text) {
    return {protocol::LogLevel::Error, std::move(text)};
}

// Times before the epoch become 0, so the stamps used in file names are not negative.
std::int64_t unix_seconds(timebase::WallTime t) {
    return std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count(), 0);
}

// Without a `length` the duration is left out, and a negative one counts as 0. Hours are neither
// padded nor limited: 3725 s gives 1:02:05.
std::string saved_line(const std::filesystem::path& path,
                       std::optional<std::chrono::seconds> length) {
    if (!length) return fmt::format("Recording saved: {}", path.string());
    const auto s = std::max<std::int64_t>(length->count(), 0);
    return fmt::format("Recording saved: {} ({}:{:02}:{:02})", path.string(), s / 3600, s / 60 % 60,
                       s % 60);
}

// The wait before reconnect attempt n + 1 when the device list is empty: 3, 6, 12, 24, then 30 s.
std::chrono::seconds missing_device_delay(std::uint32_t n) {
    // The shift stops at 4, where 3 << 4 = 48 is already above the 30 s cap, so a high attempt
    // count cannot overflow it.
    return std::min(std::chrono::seconds(reconnect_delay.count() << std::min<std::uint32_t>(n, 4)),
                    std::chrono::seconds(reconnect_delay_cap));
}

} // namespace

// `deps_` is declared first in the class and so is initialised first. The channels take `wake`
// from it because the parameter has been moved from by then.
Engine::Engine(EngineDeps deps)
    : deps_(std::move(deps)),
      probe_answers_(std::make_shared<chan::Channel<ProbeAnswer>>(deps_.wake)),
      job_lines_(std::make_shared<chan::Channel<protocol::ConsoleLine>>(deps_.wake)) {
    status_.last_frame_at = now();
    fps_window_start_ = now();
}

// Blocks until the recorder has shut down. A recording still held here ends without a "Recording
// saved" line; `stop_recording(true)` gives one.
Engine::~Engine() {
    if (stream_) stream_->stop();
    if (recorder_) recorder_->shutdown();
}

// `job` is not moved into `spawn`, so it can still run in place when starting it fails. The caller
// then blocks for as long as the job takes, but the answer goes through the same channel either
// way.
void Engine::start_job(std::string_view name, jobs::Job job) {
    if (!deps_.spawn) {
        jobs::run(name, job);
        return;
    }
    if (auto started = deps_.spawn(name, job); !started) {
        log()->warn("{} runs in place: {}", name, started.error());
        jobs::run(name, job);
    }
}

// --- Requests ------------------------------------------------------------------------------------

protocol::ConsoleLines Engine::apply(const Request& req) {
    protocol::ConsoleLines out;
    std::visit(
        [&]<class T>(const T& r) {
            if constexpr (std::is_same_v<T, request::Record>) {
                // Ignored while a capture runs or waits to reconnect. The index check also covers
                // an empty list, and `start_stream` relies on it.
                if (status_.active() || status_.selected_device >= status_.devices.size()) return;
                out.push_back(info(fmt::format("Recording USB: {}",
                                               status_.devices[status_.selected_device].name)));
                start_stream();
                status_.record_pending = true;
            } else if constexpr (std::is_same_v<T, request::Stop>) {
                out = stop_recording(false);
            } else if constexpr (std::is_same_v<T, request::Scan>) {
                if (!status_.active()) start_scan();
            } else if constexpr (std::is_same_v<T, request::SelectDevice>) {
                if (!status_.active() && r.index < status_.devices.size())
                    status_.selected_device = r.index;
            } else if constexpr (std::is_same_v<T, request::Adjust>) {
                adjustment_ = r.adjustment;
            } else if constexpr (std::is_same_v<T, request::CheckFfmpeg>) {
                if (r.why == request::CheckFfmpeg::Why::Edited) {
                    // Nothing runs while the operator types: the path is checked once typing
                    // pauses, and recording waits for the answer.
                    ++probe_generation_;
                    status_.ffmpeg_resolved.reset();
                    status_.ffmpeg_problem.clear();
                    status_.ffmpeg_checking = true;
                    // Each edit replaces the waiting text and restarts the 700 ms pause. The
                    // raised generation makes an answer still under way for an older text stale.
                    probe_due_.emplace(r.text, now() + ffmpeg_edit_pause);
                } else {
                    // Drops a typed text still waiting out its pause; its later check would raise
                    // the generation and displace this one's answer.
                    probe_due_.reset();
                    start_probe(r.text, r.why == request::CheckFfmpeg::Why::Test);
                }
            } else {
                // Screenshot is the one request left for this branch; a type added to `Request`
                // lands here unless it gets a branch of its own above.
                if (display_.empty()) {
                    out.push_back(error("Screenshot failed: no frame available"));
                    return;
                }
                image::RgbaImage picture;
                picture.w = status_.frame_width;
                picture.h = status_.frame_height;
                picture.pixels = display_;
                const std::filesystem::path dir = deps_.recordings_dir();
                // Folder and time are read before the job starts, so the file is named after the
                // moment of the request, however late the job runs. The job owns a copy of the
                // pixels because the next frame replaces `display_`.
                const std::int64_t stamp = unix_seconds(deps_.clock->wall());
                start_job("video-shot", [picture = std::move(picture), dir, stamp,
                                         lines = job_lines_] {
                    std::error_code ec;
                    std::filesystem::create_directories(dir, ec);
                    const std::filesystem::path path = dir / screenshot_file_name(stamp);
                    auto png = image::encode_png_rgb(picture);
                    if (!png) {
                        lines->push(error(fmt::format("Screenshot failed: {}", png.error())));
                        return;
                    }
                    if (auto written = files::write_atomic(path, *png); !written) {
                        lines->push(error(fmt::format("Screenshot failed: {}", written.error())));
                        return;
                    }
                    lines->push(info(fmt::format("Screenshot saved: {}", path.string())));
                });
            }
        },
        req);
    return out;
}

void Engine::start_scan() {
    status_.scanning = true;
    // Each scan gets its own channel, so the answer of a scan overtaken by a newer one goes where
    // `take_scan` no longer looks.
    scan_results_ = std::make_shared<chan::Channel<std::vector<CaptureDevice>>>(deps_.wake);
    start_job("video-scan", [list = deps_.list_devices, results = scan_results_] {
        results->push(list ? list() : std::vector<CaptureDevice>{});
    });
}

void Engine::start_probe(std::string text, bool report) {
    // Checks may finish out of order. If 4 answers after 5 was started, `take_probe` skips it
    // because its number is no longer the current one.
    const std::uint64_t generation = ++probe_generation_;
    status_.ffmpeg_checking = true;
    start_job("ffmpeg-check", [resolve = deps_.resolve_ffmpeg, answers = probe_answers_, generation,
                               text = std::move(text), report] {
        Result<std::string> resolved = resolve ? resolve(text) : fail("no check");
        answers->push({generation, text, std::move(resolved), report});
    });
}

// Needs `selected_device` to be inside `devices`; both callers check it first. Setting
// `record_pending` is left to the Record request, so a reconnect does not begin a new file.
void Engine::start_stream() {
    stream_ = std::make_unique<VideoStream>(deps_.make_source,
                                            status_.devices[status_.selected_device], deps_.wake);
    status_.streaming = true;
    status_.stream_status = stream_->status();
}

// --- Once per frame ------------------------------------------------------------------------------

Pumped Engine::pump(bool tab_shown) {
    Pumped result;
    protocol::ConsoleLines& out = result.lines;
    // Answers come first: a finished scan can then serve a reconnect due in this same call, and a
    // finished ffmpeg check a recording that starts with this call's frame.
    take_scan(out);
    take_probe(out);
    for (protocol::ConsoleLine& line : job_lines_->drain())
        out.push_back(std::move(line));
    if (stream_) {
        result.redraw_within = tab_shown ? redraw_shown : redraw_hidden;
        std::optional<VideoFrame> frame = stream_->poll();
        status_.stream_status = stream_->status();
        if (frame) {
            take_frame(std::move(*frame), out);
            result.new_frame = true;
        }
        watch_stream(out);
    }
    if (retry_at_) {
        reconnect(out);
        // The shortest wait wins: a stream lost in this call with the tab shown keeps its 16 ms,
        // while a waiting reconnect alone asks for 1 s.
        if (!result.redraw_within || *result.redraw_within > redraw_waiting)
            result.redraw_within = redraw_waiting;
    }
    if (probe_due_) {
        // Asks for a redraw when the typing pause ends, since without a capture no frame would
        // bring the next `pump`. A pause that has run out meanwhile gives 0, not a negative wait.
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(probe_due_->second - now(), timebase::SteadyTime::duration::zero()));
        if (!result.redraw_within || *result.redraw_within > delay) result.redraw_within = delay;
    }
    // Derived last, after the steps above may have changed the members. Between calls `active()`
    // depends on `retry_pending`.
    status_.retry_pending = retry_at_.has_value();
    status_.recording = recorder_ != nullptr;
    status_.has_frame = !display_.empty();
    return result;
}

void Engine::take_scan(protocol::ConsoleLines& out) {
    if (!status_.scanning || !scan_results_) return;
    std::vector<std::vector<CaptureDevice>> lists = scan_results_->drain();
    if (lists.empty()) return;
    status_.devices = std::move(lists.back());
    // The selection is kept by position, not by name. With an empty list even 0 is out of range,
    // which is why users of the index compare it with the size.
    if (status_.selected_device >= status_.devices.size()) status_.selected_device = 0;
    out.push_back(info(fmt::format("Found {} video device(s)", status_.devices.size())));
    status_.scanning = false;
    scan_results_.reset();
}

void Engine::take_probe(protocol::ConsoleLines& out) {
    // Started before the drain, so a check that ran in place is answered within this call.
    if (probe_due_ && now() >= probe_due_->second) {
        std::string text = std::move(probe_due_->first);
        probe_due_.reset();
        start_probe(std::move(text), false);
    }
    for (ProbeAnswer& answer : probe_answers_->drain()) {
        if (answer.generation != probe_generation_) continue; // an older text's answer
        status_.ffmpeg_checking = false;
        if (answer.resolved) {
            status_.ffmpeg_resolved = *answer.resolved;
            status_.ffmpeg_problem.clear();
        } else {
            status_.ffmpeg_resolved.reset();
            status_.ffmpeg_problem = answer.resolved.error();
        }
        if (!answer.report) continue;
        if (answer.resolved)
            out.push_back(info(fmt::format("ffmpeg OK: {}", *answer.resolved)));
        else
            out.push_back(error(
                fmt::format("ffmpeg not found at '{}': {}", answer.text, answer.resolved.error())));
    }
}

void Engine::take_frame(VideoFrame frame, protocol::ConsoleLines& out) {
    const timebase::SteadyTime t = now();
    if (status_.record_pending) {
        // Cleared whatever follows, so a failed start is not tried again with each frame.
        status_.record_pending = false;
        if (status_.ffmpeg_resolved) {
            auto started = VideoRecorder::start(
                frame.width, frame.height, *status_.ffmpeg_resolved, deps_.recordings_dir(),
                unix_seconds(deps_.clock->wall()), deps_.recorder_limits);
            if (!started) {
                out.push_back(error(fmt::format("Record failed: {}", started.error())));
            } else {
                out.push_back(
                    info(fmt::format("Saving to {}", (*started)->output_path().string())));
                // Comes after the new recorder has started: a failed start leaves a recording
                // still held untouched.
                finish_recorder(false, out);
                recorder_ = std::move(*started);
                status_.recording_started = t;
            }
        }
    }
    display_ = adjust(frame.rgba, adjustment_);
    status_.frame_width = frame.width;
    status_.frame_height = frame.height;
    if (reconnected_after_) {
        out.push_back(
            info(fmt::format("Video: reconnected after {} attempts", *reconnected_after_)));
        reconnected_after_.reset();
    }
    // Measured on the captured pixels rather than `display_`, so a dark preview adjustment does
    // not pass for a lost signal. A brightness of 19 is dark, 20 is not, and a frame without a
    // reading counts as not dark. `dark_since_` keeps the first dark frame's time until a brighter
    // one clears it.
    const std::optional<int> brightness = sampled_brightness(frame.rgba);
    if (brightness && *brightness < dark_below) {
        status_.signal_lost = true;
        if (!dark_since_) dark_since_ = t;
    } else {
        status_.signal_lost = false;
        dark_since_.reset();
    }
    ++frames_total_;
    ++frames_in_window_;
    status_.last_frame_at = t;
    const std::chrono::duration<float> window = t - fps_window_start_;
    if (window.count() >= 1.0f) {
        // Divides by the window's real length: 31 frames in 1.03 s give about 30.1. A window
        // closes only when a frame arrives, so the old figure stays while none come.
        status_.measured_fps = static_cast<float>(frames_in_window_) / window.count();
        frames_in_window_ = 0;
        fps_window_start_ = t;
    }
    // Last, the recording takes the frame as captured: its buffer moves into the queue, so the
    // UI neither copies nor waits for ffmpeg. Frames of another size are left out.
    if (recorder_) (void)recorder_->write_frame(std::move(frame.rgba));
}

// The first check that holds gives the single console line. Until the stream has delivered a
// frame, only an error status can end it, since both timeouts count from frames.
void Engine::watch_stream(protocol::ConsoleLines& out) {
    const timebase::SteadyTime t = now();
    bool lost = false;
    if (const auto* failed = std::get_if<StreamStatus::Error>(&stream_->status().value)) {
        out.push_back(error(fmt::format("Video: {}", failed->text)));
        lost = true;
    } else if (frames_total_ > 0 &&
               timebase::whole_seconds(status_.last_frame_at, t) >= frames_timeout.count()) {
        out.push_back(error("Video: no frames received (timeout)"));
        lost = true;
    } else if (dark_since_ && timebase::whole_seconds(*dark_since_, t) >= dark_timeout.count()) {
        out.push_back(info(fmt::format("Video: signal lost, retrying in 3s... (attempt {} of {})",
                                       status_.retry_count + 1, max_reconnect_attempts)));
        lost = true;
    }
    if (!lost) return;
    // `recorder_` and `display_` are left alone: the recording goes on with the next stream, and
    // the last picture can still be shown and saved.
    stream_->stop();
    stream_.reset();
    status_.streaming = false;
    status_.stream_status.reset();
    status_.signal_lost = true;
    // Still set if this stream ended before its first frame; that attempt must not be reported as
    // a reconnection.
    reconnected_after_.reset();
    if (!retry_at_) retry_at_ = t + reconnect_delay;
}

// Needs `retry_at_` to be set, which `pump` checks. Only `stop_recording` puts `retry_count` back
// to 0, so the 20 attempts add up over all losses of one capture.
void Engine::reconnect(protocol::ConsoleLines& out) {
    const timebase::SteadyTime t = now();
    if (t < *retry_at_) return;
    if (status_.retry_count >= max_reconnect_attempts) {
        out.push_back(error(fmt::format("Video: reconnect failed after {} attempts, giving up",
                                        max_reconnect_attempts)));
        // Also clears `retry_at_`, which ends the retrying.
        for (protocol::ConsoleLine& line : stop_recording(false))
            out.push_back(std::move(line));
        return;
    }
    const std::uint32_t n = status_.retry_count++;
    // The scan's answer is taken by a later `pump`, so this attempt still goes on to the delay
    // below. A list that is not empty is used again without a scan.
    if (!status_.scanning && status_.devices.empty()) start_scan();
    if (status_.selected_device < status_.devices.size()) {
        start_stream();
        status_.signal_lost = false;
        dark_since_.reset();
        status_.measured_fps = 0;
        // At 0 the frame timeout is off until the new stream delivers its first frame.
        frames_total_ = 0;
        frames_in_window_ = 0;
        fps_window_start_ = t;
        status_.last_frame_at = t;
        retry_at_.reset();
        // Reported with the new stream's first frame: a device that is gone never delivers one.
        reconnected_after_ = status_.retry_count;
        return;
    }
    const std::chrono::seconds delay = missing_device_delay(n);
    out.push_back(info(fmt::format("Video: device not found, retrying in {}s... (attempt {} of {})",
                                   delay.count(), status_.retry_count, max_reconnect_attempts)));
    retry_at_ = t + delay;
}

// --- Stopping ------------------------------------------------------------------------------------

void Engine::finish_recorder(bool wait, protocol::ConsoleLines& out) {
    if (!recorder_) return;
    std::optional<std::chrono::seconds> length;
    // Taken before ffmpeg is waited for, so finishing time is not counted; gaps between streams
    // are.
    if (status_.recording_started)
        length =
            std::chrono::duration_cast<std::chrono::seconds>(now() - *status_.recording_started);
    // Shared so that the job keeps the recorder alive until its shutdown returns. `recorder_` is
    // empty at once, and a new recording can start meanwhile.
    std::shared_ptr<VideoRecorder> recorder = std::move(recorder_);
    status_.recording_started.reset();
    if (wait) {
        recorder->shutdown();
        out.push_back(info(saved_line(recorder->output_path(), length)));
        return;
    }
    // ffmpeg may take a while to finish the file (or hang): the UI does not wait for it.
    start_job("video-finish", [recorder, length, lines = job_lines_] {
        recorder->shutdown();
        lines->push(info(saved_line(recorder->output_path(), length)));
    });
}

protocol::ConsoleLines Engine::stop_recording(bool wait) {
    protocol::ConsoleLines out;
    finish_recorder(wait, out);
    if (stream_) {
        stream_->stop();
        stream_.reset();
    }
    display_.clear();
    // Set here as well as in `pump`, so a request that follows directly already finds `active()`
    // false. The device list, the selection, a running scan and the ffmpeg result are kept.
    status_.streaming = false;
    status_.stream_status.reset();
    status_.recording = false;
    status_.has_frame = false;
    status_.measured_fps = 0;
    status_.retry_count = 0;
    frames_total_ = 0;
    frames_in_window_ = 0;
    retry_at_.reset();
    status_.retry_pending = false;
    dark_since_.reset();
    status_.signal_lost = false;
    status_.record_pending = false;
    reconnected_after_.reset();
    return out;
}

} // namespace video
