#pragma once
// The video engine the Video tab drives: the device list and its scan, the capture with its
// signal watch and automatic reconnection, the recording (started with the first frame, at that
// frame's size), the preview's picture adjustment, screenshots and the check of the ffmpeg path.
//
// All of it runs on the UI thread through `pump` (once per frame), `apply` (the tab's requests)
// and `stop_recording`; everything that may block runs elsewhere: the capture on its thread,
// device scans, ffmpeg checks, screenshots and the finishing of a stopped recording as jobs whose
// answers `pump` takes. Times come from the injected clock.
#include "model/console.hpp"
#include "util/channel.hpp"
#include "util/clock.hpp"
#include "util/jobs.hpp"
#include "video/capture.hpp"
#include "video/convert.hpp"
#include "video/ffmpeg.hpp"
#include "video/recorder.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace video {

using namespace std::chrono_literals;

inline constexpr std::uint32_t max_reconnect_attempts = 20;
inline constexpr auto reconnect_delay = 3s;
inline constexpr auto reconnect_delay_cap = 30s;
inline constexpr auto frames_timeout = 5s;       // no frame after frames came: the stream is lost
inline constexpr auto dark_timeout = 5s;         // a dark picture this long: the signal is lost
inline constexpr int dark_below = 20;            // sampled brightness under which a frame is dark
inline constexpr auto no_signal_after = 2s;      // the status line's "NO SIGNAL"
inline constexpr auto ffmpeg_edit_pause = 700ms; // typing pause before a typed path is checked
inline constexpr auto redraw_shown = 16ms;       // while capturing, on the Video tab
inline constexpr auto redraw_hidden = 100ms;     // while capturing, on another tab
inline constexpr auto redraw_waiting = 1s;       // while a reconnect is pending

// What the tab asks for.
namespace request {
struct Record {}; // "Rec": capture the selected device, record from its first frame
struct Stop {};   // the full stop
struct Scan {};   // "Refresh"
struct SelectDevice {
    std::size_t index = 0;
};
struct Adjust {
    Adjustment adjustment;
};
// Check a program path: at start and on "Test" at once (Test reports the answer), after an edit
// once typing has paused.
struct CheckFfmpeg {
    enum class Why : std::uint8_t { Start, Edited, Test };
    std::string text;
    Why why = Why::Edited;
};
struct Screenshot {};
} // namespace request
using Request = std::variant<request::Record, request::Stop, request::Scan, request::SelectDevice,
                             request::Adjust, request::CheckFfmpeg, request::Screenshot>;

// What the tab shows.
struct Status {
    std::vector<CaptureDevice> devices;
    std::size_t selected_device = 0;
    bool scanning = false;
    bool streaming = false;      // a stream exists
    bool retry_pending = false;  // waiting to reconnect
    bool recording = false;      // a recorder runs
    bool record_pending = false; // the recorder starts with the next frame
    bool signal_lost = false;
    std::optional<StreamStatus> stream_status;
    std::optional<timebase::SteadyTime> recording_started;
    timebase::SteadyTime last_frame_at{};
    float measured_fps = 0.0f;
    std::optional<std::string> ffmpeg_resolved;
    bool ffmpeg_checking = false; // a check runs: the path is neither usable nor missing yet
    std::string ffmpeg_problem;   // why the last check found no usable program
    bool has_frame = false;       // a picture to show and save
    std::uint32_t frame_width = 640;
    std::uint32_t frame_height = 480;
    std::uint32_t retry_count = 0;
    bool active() const { return streaming || retry_pending; }
};

struct Pumped {
    protocol::ConsoleLines lines;
    bool new_frame = false; // `display_pixels` changed: upload it
    std::optional<std::chrono::milliseconds> redraw_within;
};

struct EngineDeps {
    timebase::Clock* clock = &timebase::system();
    SourceFactory make_source = v4l2_source;
    std::function<std::vector<CaptureDevice>()> list_devices = video::list_devices;
    // Scans, checks, screenshots and finishing recordings; absent: run in place.
    jobs::Starter spawn;
    // Called from other threads when a frame, status or answer is waiting.
    std::function<void()> wake;
    std::function<std::filesystem::path()> recordings_dir = video::recordings_dir;
    std::function<Result<std::string>(const std::string&)> resolve_ffmpeg =
        [](const std::string& text) { return video::resolve_ffmpeg(text); };
    RecorderLimits recorder_limits;
};

class Engine {
public:
    explicit Engine(EngineDeps deps);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    Pumped pump(bool tab_shown);
    protocol::ConsoleLines apply(const Request& request);
    // Finishes the recording, stops the capture and any pending reconnect. `wait`: the recording
    // is finished before this returns (the exit), else on a job whose line `pump` gives.
    protocol::ConsoleLines stop_recording(bool wait);

    const Status& status() const { return status_; }
    // The newest frame as shown (after the adjustment), `frame_width` × `frame_height` RGBA.
    const std::vector<std::uint8_t>& display_pixels() const { return display_; }
    const Adjustment& adjustment() const { return adjustment_; }

private:
    struct ProbeAnswer {
        std::uint64_t generation = 0;
        std::string text;
        Result<std::string> resolved;
        bool report = false;
    };

    void take_scan(protocol::ConsoleLines& out);
    void take_probe(protocol::ConsoleLines& out);
    void take_frame(VideoFrame frame, protocol::ConsoleLines& out);
    void watch_stream(protocol::ConsoleLines& out);
    void reconnect(protocol::ConsoleLines& out);
    void start_scan();
    void start_probe(std::string text, bool report);
    void start_stream();
    void finish_recorder(bool wait, protocol::ConsoleLines& out);
    void start_job(std::string_view name, jobs::Job job);
    timebase::SteadyTime now() const { return deps_.clock->steady(); }

    EngineDeps deps_;
    Status status_;
    Adjustment adjustment_;
    std::vector<std::uint8_t> display_;
    std::unique_ptr<VideoStream> stream_;
    std::unique_ptr<VideoRecorder> recorder_;
    std::shared_ptr<chan::Channel<std::vector<CaptureDevice>>> scan_results_;
    std::shared_ptr<chan::Channel<ProbeAnswer>> probe_answers_;
    std::shared_ptr<chan::Channel<protocol::ConsoleLine>> job_lines_;
    std::uint64_t probe_generation_ = 0;
    std::optional<std::pair<std::string, timebase::SteadyTime>> probe_due_;
    std::optional<timebase::SteadyTime> dark_since_;
    std::optional<timebase::SteadyTime> retry_at_;
    timebase::SteadyTime fps_window_start_{};
    std::uint64_t frames_total_ = 0;
    std::uint64_t frames_in_window_ = 0;
    // The attempt count to report with the new stream's first frame.
    std::optional<std::uint32_t> reconnected_after_;
};

} // namespace video
