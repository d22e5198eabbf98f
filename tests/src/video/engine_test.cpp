/*
 * Drives video::Engine through recording, signal loss, reconnection, screenshots and the ffmpeg
 * check, without a capture device or real waiting. Requests go in through apply, frames through a
 * shared fake feed, and results come back as console lines and status whenever the engine is
 * pumped. Engine time moves only when a test advances the manual clock, while a real capture
 * thread still converts the frames, so tests pump until that thread has caught up. Jobs run at
 * once unless a test holds them back to control when a scan finishes.
 */
#include "image/image.hpp"
#include "temp_dir.hpp"
#include "video/engine.hpp"
#include "video_fakes.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace video_engine_test {

namespace {

using namespace std::chrono_literals;
using protocol::ConsoleLine;
namespace rq = video::request;

// An engine over a fake capture device, a manual clock, jobs in place and a folder of its own.
class VideoEngine : public ::testing::Test {
protected:
    explicit VideoEngine(std::vector<video::CaptureDevice> listed = {{"USB Video", 0}})
        : listed_(std::move(listed)) {}

    // Builds the engine on first use, so a test can change the fixture beforehand or put its own
    // engine into engine_. The callbacks capture the fixture rather than copies: later changes to
    // listed_ and hold_jobs affect the running engine.
    video::Engine& engine() {
        if (!engine_) {
            video::EngineDeps deps;
            deps.clock = &clock;
            deps.make_source = video_test::fake_sources(feed);
            deps.list_devices = [this] { return listed_; };
            deps.spawn = [this](std::string_view name, jobs::Job job) -> Result<void> {
                if (hold_jobs)
                    held_jobs.push_back(std::move(job));
                else
                    jobs::run(name, job);
                return {};
            };
            deps.recordings_dir = [this] { return tmp.path() / "rec"; };
            // Accepts any non-empty text as the program path without looking at the disk; empty
            // text stands for having no ffmpeg.
            deps.resolve_ffmpeg = [](const std::string& text) -> Result<std::string> {
                if (text.empty()) return fail("no program path");
                return text;
            };
            deps.recorder_limits = {.finish = 120s, .terminate = 1s};
            engine_.emplace(std::move(deps));
        }
        return *engine_;
    }

    // Pumps once after the request, so that the result of a job run in place is already taken in.
    // The request's own lines come before those of the pump.
    protocol::ConsoleLines apply(video::Request r) {
        auto lines = engine().apply(r);
        auto more = engine().pump(true).lines;
        lines.insert(lines.end(), more.begin(), more.end());
        return lines;
    }

    // Scans (in place) and takes the list.
    void scan() { apply(rq::Scan{}); }

    // Queues one frame and pumps until the engine has taken it (the capture thread converts it);
    // the lines of those pumps.
    protocol::ConsoleLines frame(video::RawFrame f) {
        feed->push(std::move(f));
        return pump_until([](const video::Pumped& p) { return p.new_frame; });
    }
    // Grey 19 counts as dark and 20 does not, so these two helpers sit on either side of the
    // limit.
    protocol::ConsoleLines dark_frame() { return frame(video_test::grey_frame(8, 8, 19)); }
    protocol::ConsoleLines bright_frame() { return frame(video_test::grey_frame(8, 8, 20)); }

    // Pumps until `done` holds for one pump's result; the lines of every pump. The real-time
    // limit is only a safety net for a broken capture thread.
    protocol::ConsoleLines pump_until(const std::function<bool(const video::Pumped&)>& done) {
        protocol::ConsoleLines lines;
        // Uses the real clock, because the manual one stands still while pumping; waiting for the
        // capture thread therefore never brings an engine timeout closer. On expiry the test is
        // marked as failed, but the lines so far are still returned.
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (std::chrono::steady_clock::now() < deadline) {
            video::Pumped p = engine().pump(true);
            lines.insert(lines.end(), p.lines.begin(), p.lines.end());
            if (done(p)) return lines;
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the engine never got there";
        return lines;
    }
    // Pumps until the capture thread has reported `Streaming`.
    void until_streaming() {
        pump_until([this](const video::Pumped&) {
            // Reads the engine's status rather than the pump's result, because the condition is a
            // state and not an event of one pump.
            const auto& s = engine().status().stream_status;
            return s && std::holds_alternative<video::StreamStatus::Streaming>(s->value);
        });
    }
    // Pumps exactly once after the step, so a test sees what falls due at that moment.
    protocol::ConsoleLines advance(std::chrono::milliseconds d) {
        clock.advance(d);
        return engine().pump(true).lines;
    }

    // Order matters: members are destroyed in reverse, so engine_ goes before the clock, feed,
    // folder and device list that its callbacks and pointer refer to.
    test_support::TempDir tmp;
    timebase::ManualClock clock;
    std::shared_ptr<video_test::Feed> feed = std::make_shared<video_test::Feed>();
    std::vector<video::CaptureDevice> listed_;
    std::optional<video::Engine> engine_;
    bool hold_jobs = false; // jobs wait in `held_jobs` instead of running at once
    std::vector<jobs::Job> held_jobs;
};

ConsoleLine info(std::string t) {
    return {protocol::LogLevel::Info, std::move(t)};
}
ConsoleLine error(std::string t) {
    return {protocol::LogLevel::Error, std::move(t)};
}

// Looks for an exact match of level and text, anywhere in the lines.
bool has(const protocol::ConsoleLines& lines, const ConsoleLine& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(VideoEngine, RecNeedsAScanAndStartsTheRecordingAtTheFirstFramesSize) {
    apply(rq::Record{});
    EXPECT_FALSE(engine().status().active()); // no device listed yet
    scan();
    ASSERT_EQ(engine().status().devices.size(), 1u);
    const auto sink = tmp.path() / "sink";
    const auto fake = video_test::script(tmp.path(), "ffmpeg", "cat > '" + sink.string() + "'");
    apply(rq::CheckFfmpeg{fake.string(), rq::CheckFfmpeg::Why::Start});
    EXPECT_EQ(apply(rq::Record{}), protocol::ConsoleLines{info("Recording USB: USB Video")});
    EXPECT_TRUE(engine().status().record_pending);
    // Until now the recording is only pending: its size comes from the first frame, 6 × 4.
    const protocol::ConsoleLines lines = frame(video_test::grey_frame(6, 4, 90));
    // The name is built from the time at which recording starts, before the clock moves, so the 65
    // s added below do not affect it.
    const auto out = tmp.path() / "rec" / video::recording_file_name(1'700'000'000);
    EXPECT_TRUE(has(lines, info("Saving to " + out.string())));
    EXPECT_TRUE(engine().status().recording);
    frame(video_test::grey_frame(6, 4, 91));
    clock.advance(65s);
    const protocol::ConsoleLines stopped = engine().stop_recording(true);
    EXPECT_EQ(stopped,
              protocol::ConsoleLines{info("Recording saved: " + out.string() + " (0:01:05)")});
    // Both frames as captured, at the first frame's size.
    EXPECT_EQ(video_test::read_file(sink).size(), 2u * 6 * 4 * 4);
    EXPECT_FALSE(engine().status().active());
}

TEST_F(VideoEngine, WithoutFfmpegTheCaptureRunsWithoutARecordingOrAMessage) {
    scan();
    // The resolver refuses empty text, and a check made for Start keeps that failure quiet, so the
    // frame below must bring no line either.
    apply(rq::CheckFfmpeg{"", rq::CheckFfmpeg::Why::Start});
    apply(rq::Record{});
    const protocol::ConsoleLines lines = frame(video_test::grey_frame(6, 4, 90));
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(engine().status().recording);
    EXPECT_TRUE(engine().status().has_frame);
}

TEST_F(VideoEngine, ADarkPictureForFiveSecondsDropsTheStreamAndReconnectsAtTheFirstFrame) {
    scan();
    apply(rq::Record{});
    dark_frame();
    EXPECT_TRUE(engine().status().signal_lost);
    bright_frame(); // 20 is not dark
    EXPECT_FALSE(engine().status().signal_lost);
    // Starts the five seconds afresh, as the bright frame ended the earlier dark spell. The dark
    // frame at 4900 ms keeps frames arriving, so at 5000 ms it is the darkness that drops the
    // stream and not the missing-frame timeout.
    dark_frame();
    clock.advance(4900ms);
    dark_frame();
    EXPECT_TRUE(engine().status().streaming);
    const protocol::ConsoleLines lost = advance(100ms);
    EXPECT_EQ(lost, protocol::ConsoleLines{
                        info("Video: signal lost, retrying in 3s... (attempt 1 of 20)")});
    EXPECT_TRUE(engine().status().retry_pending);
    EXPECT_TRUE(advance(2900ms).empty());
    // The attempt starts a new capture; it is reported once the capture delivers.
    EXPECT_TRUE(advance(100ms).empty());
    EXPECT_TRUE(engine().status().streaming);
    EXPECT_EQ(bright_frame(), protocol::ConsoleLines{info("Video: reconnected after 1 attempts")});
    EXPECT_TRUE(bright_frame().empty());
}

TEST_F(VideoEngine, FramesThatStopAfterComingTimeOut) {
    scan();
    apply(rq::Record{});
    // Waits for the capture to be open before moving the clock, so the silent 60 s are spent
    // streaming without a first frame. The timeout counts from the latest frame: 4999 ms is silent
    // and 5000 ms reports.
    until_streaming();
    // No frame yet: never timed out this way.
    EXPECT_TRUE(advance(60s).empty());
    bright_frame();
    EXPECT_TRUE(advance(4999ms).empty());
    EXPECT_EQ(advance(1ms), protocol::ConsoleLines{error("Video: no frames received (timeout)")});
    EXPECT_TRUE(engine().status().retry_pending);
    EXPECT_TRUE(engine().status().signal_lost);
}

TEST_F(VideoEngine, AnUnpluggedDeviceIsRetriedUntilTheEngineGivesUp) {
    scan();
    apply(rq::Record{});
    bright_frame();
    {
        // The capture thread shares the feed, so the error is set under its mutex.
        std::lock_guard lock(feed->mutex);
        feed->open_error = "No such device";
    }
    advance(5s); // frames stopped
    int attempts = 0;
    protocol::ConsoleLines all;
    // Each round steps 3 s, enough for one attempt, and waits until the failed open has ended
    // streaming. The wait does not grow for a device that is listed but fails to open; otherwise 3
    // s steps could not reach 20 attempts. The bound of 25 only ends the loop if the engine never
    // gives up.
    for (int i = 0; i < 25 && engine().status().active(); ++i) {
        clock.advance(3s);
        auto lines = pump_until([this](const video::Pumped&) {
            return !engine().status().streaming; // the failed open has been seen
        });
        for (const ConsoleLine& l : lines) {
            // Starting a capture is not yet a reconnection; only a delivered frame may report one.
            if (l == info("Video: reconnected after 1 attempts")) ADD_FAILURE() << "at start";
            if (l == error("Video: Open camera failed: No such device")) ++attempts;
        }
        all.insert(all.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(attempts, 20);
    EXPECT_TRUE(has(all, error("Video: reconnect failed after 20 attempts, giving up")));
    EXPECT_FALSE(engine().status().active());
    EXPECT_EQ(engine().status().retry_count, 0u);
}

TEST_F(VideoEngine, AnEmptyListIsScannedAgainAndRetriedWithGrowingDelays) {
    scan();
    // A scan started before Rec finds nothing while the capture runs.
    listed_.clear();
    hold_jobs = true;
    apply(rq::Scan{});
    apply(rq::Record{});
    bright_frame();
    // The list is emptied before the jobs run, so anything they spawn is held in a fresh list
    // instead of changing the one being walked.
    for (jobs::Job& job : std::exchange(held_jobs, {}))
        job();
    engine().pump(true);
    ASSERT_TRUE(engine().status().devices.empty());
    advance(5s); // frames stopped: retry in 3 s
    std::vector<std::string> waits;
    // The first 3 is the wait set when the frames stopped. Each later value is the wait announced
    // by the line before it: it doubles from 3 to 24, then stays at 30 instead of going to 48. One
    // millisecond early, nothing may be said.
    for (int delay : {3, 3, 6, 12, 24, 30, 30}) {
        EXPECT_TRUE(advance(std::chrono::seconds(delay) - 1ms).empty());
        for (const ConsoleLine& l : advance(1ms))
            waits.push_back(l.text);
    }
    EXPECT_EQ(waits, (std::vector<std::string>{
                         "Video: device not found, retrying in 3s... (attempt 1 of 20)",
                         "Video: device not found, retrying in 6s... (attempt 2 of 20)",
                         "Video: device not found, retrying in 12s... (attempt 3 of 20)",
                         "Video: device not found, retrying in 24s... (attempt 4 of 20)",
                         "Video: device not found, retrying in 30s... (attempt 5 of 20)",
                         "Video: device not found, retrying in 30s... (attempt 6 of 20)",
                         "Video: device not found, retrying in 30s... (attempt 7 of 20)"}));
    // One scan was started by the first attempt (none while it runs).
    EXPECT_EQ(held_jobs.size(), 1u);
    // The scan finds the device: the next attempt captures it.
    listed_ = {{"USB Video", 0}};
    held_jobs.front()();
    held_jobs.clear();
    // This single pump both takes the scan's result and makes attempt 8, as the last announced
    // wait was 30 s. Success is reported only with the next frame.
    advance(30s);
    EXPECT_TRUE(engine().status().streaming);
    EXPECT_EQ(bright_frame(), protocol::ConsoleLines{info("Video: reconnected after 8 attempts")});
}

TEST_F(VideoEngine, StopWhileWaitingClearsTheWait) {
    scan();
    apply(rq::Record{});
    bright_frame();
    advance(5s);
    ASSERT_TRUE(engine().status().retry_pending);
    apply(rq::Stop{});
    EXPECT_FALSE(engine().status().retry_pending);
    EXPECT_FALSE(engine().status().active());
    // 10 s is well past the 3 s wait, so silence shows that no attempt was left behind.
    EXPECT_TRUE(advance(10s).empty());
}

TEST_F(VideoEngine, AScreenshotIsTheAdjustedPictureAtTheDevicesSize) {
    scan();
    apply(rq::CheckFfmpeg{"", rq::CheckFfmpeg::Why::Start});
    EXPECT_EQ(apply(rq::Screenshot{}),
              protocol::ConsoleLines{error("Screenshot failed: no frame available")});
    // The adjustment is set before any capture exists and must still apply to the later frame.
    // Brightness 50 adds half of 255.
    apply(rq::Adjust{{50, 0, 0}});
    apply(rq::Record{});
    frame(video_test::grey_frame(10, 6, 100));
    const protocol::ConsoleLines lines = apply(rq::Screenshot{});
    const auto path = tmp.path() / "rec" / video::screenshot_file_name(1'700'000'000);
    ASSERT_EQ(lines, protocol::ConsoleLines{info("Screenshot saved: " + path.string())});
    const std::string png = video_test::read_file(path);
    // Colour type 2 (RGB, no alpha) in the header.
    ASSERT_GT(png.size(), 26u);
    // Byte 25 follows the 8-byte signature, the chunk's length and type (4 + 4), width and height
    // (4 + 4) and the bit depth (1). The size check above keeps this index in range.
    EXPECT_EQ(png[25], 2);
    auto picture = image::decode_image(png);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->w, 10u);
    EXPECT_EQ(picture->h, 6u);
    EXPECT_EQ(picture->pixels[0], 227); // 100 + 127.5, truncated
}

TEST_F(VideoEngine, ATypedPathIsCheckedOnceTypingPauses) {
    int checks = 0;
    video::EngineDeps deps;
    deps.clock = &clock;
    deps.spawn = jobs::in_place();
    deps.list_devices = [] { return std::vector<video::CaptureDevice>{{"USB Video", 0}}; };
    deps.resolve_ffmpeg = [&checks](const std::string& text) -> Result<std::string> {
        ++checks;
        if (text != "ffmpeg") return fail("it exited with status 1");
        return text;
    };
    // Fills engine_ before engine() is first called, so the fixture's helpers use this engine with
    // its counting resolver. No source is set, as the test never starts a capture.
    engine_.emplace(std::move(deps));
    // Each edit restarts the pause. The steps of 300 ms add up to 1200 ms, yet nothing is checked
    // until 700 ms have passed since the last edit, and then only "ffmpeg" is tried, once. The
    // status shows checking during the wait already.
    for (const char* typed : {"f", "ff", "ffm", "ffmpeg"}) {
        engine().apply(rq::CheckFfmpeg{typed, rq::CheckFfmpeg::Why::Edited});
        EXPECT_TRUE(advance(300ms).empty());
    }
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(engine().status().ffmpeg_checking);
    advance(400ms);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(engine().status().ffmpeg_resolved, "ffmpeg");
    // Test reports at once, either way.
    EXPECT_EQ(apply(rq::CheckFfmpeg{"ffmpeg", rq::CheckFfmpeg::Why::Test}),
              protocol::ConsoleLines{info("ffmpeg OK: ffmpeg")});
    EXPECT_EQ(apply(rq::CheckFfmpeg{"nope", rq::CheckFfmpeg::Why::Test}),
              protocol::ConsoleLines{error("ffmpeg not found at 'nope': it exited with status 1")});
    // A failed check also clears the path resolved earlier, so the old program does not stay in
    // use.
    EXPECT_FALSE(engine().status().ffmpeg_resolved.has_value());
    EXPECT_EQ(engine().status().ffmpeg_problem, "it exited with status 1");
}

} // namespace

} // namespace video_engine_test
