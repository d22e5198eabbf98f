// The end-of-pass block on a manual clock: link doctor, silence, transmit drops, recording flush,
// heartbeat and the info record.
#include "link/stream_classify.hpp"
#include "log_capture.hpp"
#include "loop_rig.hpp"
#include "periph/crsf.hpp"
#include "util/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>

namespace engine_mavlink_loop_timers_test {

namespace {

using namespace std::chrono_literals;
using engine::Flow;
using loop_test::Rig;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* silence_3s = "Link: no packets from vehicle for 3s (transport still open)";
constexpr const char* silence_30s =
    "Link: no packets for 30s — modem may be wedged; consider Disconnect/reconnect or a modem "
    "power-cycle";

// Records of the "skarnvelde::engine" logger.
test_support::LogTarget serial_log() {
    return test_support::log_target("skarnvelde::engine");
}

mavlink::msg::Heartbeat heartbeat(std::uint8_t type, std::uint8_t autopilot) {
    mavlink::msg::Heartbeat hb;
    hb.type = type;
    hb.autopilot = autopilot;
    return hb;
}

// Passes every `step` until `total` has passed, collecting console lines.
// Console lines of the link-health timers while the link is quiet (the parameter download's own
// retries, which a silent vehicle also causes, are left out).
std::vector<std::string> idle_for(Rig& rig, std::chrono::milliseconds total,
                                  std::chrono::milliseconds step = 100ms) {
    std::vector<std::string> lines;
    for (auto t = 0ms; t < total; t += step) {
        rig.clock.advance(step);
        EXPECT_EQ(rig.pass(), Flow::Continue);
        for (auto& line : rig.lines())
            if (!line.starts_with("MAVLink: ")) lines.push_back(std::move(line));
    }
    return lines;
}

// --- link doctor -------------------------------------------------------------------------------

TEST(LinkDoctor, NoMavlinkAfterFiveSeconds) {
    Rig rig;
    rig.start();
    const std::string text = "garbage text line without any frames\r\n";
    for (int i = 0; i < 10; ++i)
        rig.reader.push(loop_test::Bytes(text.begin(), text.end()));
    EXPECT_THAT(idle_for(rig, 4900ms), IsEmpty());
    EXPECT_EQ(rig.st().msg_count, 0u);

    rig.clock.advance(100ms);
    rig.pass();
    const auto d = stream_classify::classify(rig.capture->copy());
    const auto snaps = rig.published();
    std::vector<std::string> lines;
    int with_feedback = 0;
    for (const auto& s : snaps) {
        for (const protocol::ConsoleLine& line : s.log_messages)
            lines.push_back(line.text);
        if (s.feedback) {
            ++with_feedback;
            EXPECT_EQ(s.feedback->message, "No MAVLink: " + d.diagnosis);
            EXPECT_EQ(s.feedback->level, protocol::FeedbackLevel::Warn);
            EXPECT_TRUE(s.log_messages.empty());
        }
    }
    EXPECT_THAT(lines, ElementsAre("Link doctor: " + d.diagnosis, "Link doctor: " + d.hint));
    EXPECT_EQ(with_feedback, 1);
    EXPECT_FALSE(rig.state.feedback);

    // Never again, and no silence warning without a vehicle.
    EXPECT_THAT(idle_for(rig, 40s, 500ms), IsEmpty());
    EXPECT_NEAR(rig.state.link_stats.last_rx_secs_ago, rig.state.link_stats.uptime_secs, 1e-3);
    EXPECT_GT(rig.state.link_stats.uptime_secs, 44.0f);
}

// An ELRS module in its normal link mode sends CRSF without pause: the stream never runs dry
// and never forms a MAVLink frame, and the doctor must still run.
TEST(LinkDoctor, FindsElrsInAStreamThatNeverPauses) {
    Rig rig;
    rig.start();
    const auto crsf = [](std::uint8_t type, loop_test::Bytes payload) {
        loop_test::Bytes body{type};
        body.insert(body.end(), payload.begin(), payload.end());
        loop_test::Bytes frame{0xC8, static_cast<std::uint8_t>(body.size() + 1)};
        frame.insert(frame.end(), body.begin(), body.end());
        frame.push_back(crsf::crc8(body));
        return frame;
    };
    for (int i = 0; i < 1000; ++i)
        rig.reader.push(crsf(0x14, loop_test::Bytes(10, 50)));
    for (int i = 0; i < 60; ++i) {
        rig.clock.advance(100ms);
        EXPECT_EQ(rig.pass(), Flow::Continue);
    }
    EXPECT_FALSE(rig.reader.empty()); // each pass took what one read gave, then ran its timers
    EXPECT_TRUE(rig.state.elrs_detected);
    const auto lines = rig.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("Link doctor: ")) << lines.front();
    EXPECT_NE(lines.front().find("ELRS in Normal link mode"), std::string::npos) << lines.front();
}

TEST(LinkDoctor, PeripheralOnlyTraffic) {
    Rig rig;
    rig.start();
    rig.vehicle(1, 154, heartbeat(26, 0));
    rig.pass();
    rig.lines();
    const auto lines = idle_for(rig, 10s, 500ms);
    EXPECT_THAT(lines, ElementsAre("Link doctor: MAVLink flows but no autopilot heartbeat yet — "
                                   "peripheral-only traffic? (check FC boot / SERIALx_PROTOCOL)"));
}

TEST(LinkDoctor, SilentWhenAVehicleIsTargeted) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    EXPECT_THAT(idle_for(rig, 6s, 500ms), IsEmpty()); // no frame of the target yet: no silence
    EXPECT_TRUE(rig.st().doctor_done);
}

// --- silence -----------------------------------------------------------------------------------

TEST(LinkHealth, SilenceWarningsOnceEach) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    rig.pass();
    rig.lines();
    EXPECT_THAT(idle_for(rig, 3000ms), IsEmpty()); // exactly 3 s is not more than 3 s
    EXPECT_THAT(idle_for(rig, 100ms), ElementsAre(silence_3s));
    EXPECT_THAT(idle_for(rig, 26900ms), IsEmpty());
    EXPECT_THAT(idle_for(rig, 100ms), ElementsAre(silence_30s));
    EXPECT_THAT(idle_for(rig, 60s, 1s), IsEmpty());
    EXPECT_NEAR(rig.state.link_stats.last_rx_secs_ago, 90.1f, 1e-3);
}

TEST(LinkHealth, VehicleSilenceIsReportedWhileOtherSystemsTalk) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    rig.pass();
    rig.lines();
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) { // a radio keeps sending every 100 ms for 4 s
        rig.clock.advance(100ms);
        rig.vehicle(51, 68, mavlink::msg::Attitude{}, static_cast<std::uint8_t>(i));
        rig.pass();
        // Beside it, the parameter download falls back from FTP (the vehicle answers none).
        for (auto& line : rig.lines())
            if (!line.starts_with("MAVLink: ")) lines.push_back(std::move(line));
    }
    EXPECT_THAT(lines, ElementsAre(silence_3s));
    EXPECT_NEAR(rig.state.link_stats.last_rx_secs_ago, 4.0f, 1e-3);
}

TEST(LinkHealth, PausedOrFinishedReplayIsNoSilence) {
    for (const bool finished : {false, true}) {
        SCOPED_TRACE(finished ? "finished" : "paused");
        auto ctl = std::make_shared<tlog_replay::ReplayCtl>(0, 10'000'000, 1.0f);
        Rig rig(engine::LinkKind::Replay, ctl);
        rig.start();
        rig.acquire_target(1);
        rig.vehicle(1, 1, mavlink::msg::Attitude{});
        rig.pass();
        rig.lines();
        if (finished)
            ctl->set_finished();
        else
            ctl->set_paused(true);
        EXPECT_THAT(idle_for(rig, 60s, 500ms), IsEmpty());
        ASSERT_TRUE(rig.state.replay);
        EXPECT_EQ(rig.state.replay->finished, finished);
    }
}

// Every snapshot carries the age of the GPS and EKF reports as of its publication, on the loop's
// clock: a vehicle that stops sending them publishes growing ages, not a standing fix.
TEST(ReportAges, EverySnapshotCarriesTheAgeOfTheReports) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    mavlink::msg::Gps2Raw gps2;
    gps2.fix_type = 3;
    gps2.satellites_visible = 99;
    rig.vehicle(1, 1, gps2);
    rig.vehicle(1, 1, mavlink::msg::EkfStatusReport{});
    rig.pass();
    rig.published();
    EXPECT_EQ(rig.state.gps2_raw_at, rig.clock.steady());

    for (int i = 0; i < 80; ++i) { // 8 s of passes; only the autopilot's heartbeat comes
        rig.clock.advance(100ms);
        rig.vehicle(1, 1, heartbeat(1, 3), static_cast<std::uint8_t>(i));
        rig.pass();
    }
    const auto snapshots = rig.published();
    ASSERT_FALSE(snapshots.empty());
    const protocol::FcState& last = snapshots.back();
    ASSERT_TRUE(last.gps2_raw_secs_ago);
    EXPECT_NEAR(*last.gps2_raw_secs_ago, 8.0f, 0.5f);
    EXPECT_NEAR(*last.ekf_report_secs_ago, 8.0f, 0.5f);
    EXPECT_FALSE(last.gps_raw_secs_ago); // GPS1 never reported
    for (std::size_t i = 1; i < snapshots.size(); ++i)
        EXPECT_GE(*snapshots[i].gps2_raw_secs_ago, *snapshots[i - 1].gps2_raw_secs_ago);
}

// A paused replay stands still: its reports keep the age they had when it stopped.
TEST(ReportAges, APausedReplayHoldsThem) {
    auto ctl = std::make_shared<tlog_replay::ReplayCtl>(0, 10'000'000, 1.0f);
    Rig rig(engine::LinkKind::Replay, ctl);
    rig.start();
    rig.acquire_target(1);
    rig.vehicle(1, 1, mavlink::msg::GpsRawInt{});
    rig.pass();
    rig.clock.advance(1s);
    rig.pass();
    ctl->set_paused(true);
    idle_for(rig, 60s, 500ms);
    rig.published();
    rig.clock.advance(500ms);
    rig.pass();
    rig.state.stamp_report_ages(rig.clock.steady());
    ASSERT_TRUE(rig.state.gps_raw_secs_ago);
    EXPECT_NEAR(*rig.state.gps_raw_secs_ago, 1.0f, 0.2f);
    // Playing again, it ages again.
    ctl->set_paused(false);
    rig.clock.advance(5s);
    rig.pass();
    rig.state.stamp_report_ages(rig.clock.steady());
    EXPECT_NEAR(*rig.state.gps_raw_secs_ago, 6.0f, 0.2f);
}

// --- transmit drops ----------------------------------------------------------------------------

TEST(LinkHealth, TransmitDropsReportedAtMostEveryFiveSeconds) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.drops->store(300);
    EXPECT_THAT(idle_for(rig, 500ms),
                ElementsAre("Link: TX full — 300 frames dropped (uplink saturated)"));
    rig.drops->fetch_add(20);
    EXPECT_THAT(idle_for(rig, 4000ms), IsEmpty());
    rig.drops->fetch_add(30);
    EXPECT_THAT(idle_for(rig, 1000ms),
                ElementsAre("Link: TX full — 50 frames dropped (uplink saturated)"));
    EXPECT_THAT(idle_for(rig, 10s), IsEmpty());
}

// --- recording flush ---------------------------------------------------------------------------

TEST(Recording, FlushCadenceFollowsArmedState) {
    Rig rig;
    rig.start();
    idle_for(rig, 12s, 500ms);
    EXPECT_EQ(rig.recorder.flushes, 2); // at 5 s and 10 s while disarmed
    rig.state.armed = true;
    idle_for(rig, 4s, 500ms);
    EXPECT_EQ(rig.recorder.flushes, 6);
}

TEST(Recording, FailedFlushStopsRecordingWithOneLine) {
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    rig.recorder.fail_flush = true;
    EXPECT_THAT(idle_for(rig, 30s, 500ms),
                ElementsAre("Session: tlog flush failed (disk?) — logging disabled"));
    EXPECT_EQ(rig.recorder.flushes, 1);
    EXPECT_FALSE(rig.recorder.logging);
    // Frames are no longer recorded.
    const auto recorded = rig.recorder.frames.size();
    rig.vehicle(1, 1, mavlink::msg::Attitude{});
    rig.pass();
    EXPECT_EQ(rig.recorder.frames.size(), recorded);
}

// --- heartbeat and info record -----------------------------------------------------------------

TEST(StationHeartbeat, OncePerWholeSecond) {
    Rig rig;
    rig.start();
    int beats = 0;
    for (int i = 0; i < 10; ++i) { // a pass every 600 ms for 6 s
        rig.clock.advance(600ms);
        rig.pass();
        for (const auto& f : rig.sent()) {
            EXPECT_EQ(f.msgid, mavlink::msg::Heartbeat::msg_id);
            EXPECT_EQ(f.version, 1);
            ++beats;
        }
    }
    EXPECT_EQ(beats, 5); // at 1.2, 2.4, 3.6, 4.8 and 6.0 s
}

TEST(StationHeartbeat, WriteFailureEndsTheLoop) {
    Rig rig;
    rig.start();
    rig.queue->close();
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.pass(), Flow::Continue);
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.pass(), Flow::End);
    EXPECT_THAT(rig.lines(), ElementsAre("MAVLink: write error: broken pipe"));
}

TEST(InfoRecord, AboutEveryTwoSecondsAndNeverOnTheConsole) {
    serial_log();
    Rig rig;
    rig.start();
    rig.acquire_target(1);
    serial_log().take();
    std::vector<std::string> console;
    for (int i = 0; i < 6; ++i) {
        rig.clock.advance(1s);
        rig.pass();
        // Beside it, the parameter download falls back from FTP (the vehicle answers none).
        for (auto& line : rig.lines())
            if (!line.starts_with("MAVLink: FTP") && !line.starts_with("MAVLink: no param reply"))
                console.push_back(std::move(line));
    }
    int records = 0;
    for (const auto& line : serial_log().take())
        if (line == "MAVLink: 1 msgs | roll=0.0 pitch=0.0 yaw=0.0 | 0.0V | fw=ArduPilot") ++records;
    EXPECT_EQ(records, 3); // at 2, 4 and 6 s
    EXPECT_THAT(console, IsEmpty());
}

} // namespace

} // namespace engine_mavlink_loop_timers_test
