// Frames a slower second path delivers again seconds later (a radio and a cellular modem merged by
// one router), through the whole session loop against a simulated vehicle: a copy changes nothing
// the station shows or keeps. The screen never goes back to an older vehicle, each of its texts
// shows once, a parameter write the vehicle confirmed stays, and no copy is taken for a restart:
// whether the faster path delivers, fades or stops, and when the vehicle is switched off. A real
// restart behind copies is one restart. A sender that never advances its sequence number stays
// live, and a list fetched again at once fills every row.
#include "flight_shown.hpp"
#include "loop_rig.hpp"
#include "param_sim_vehicle.hpp"
#include "quiet_logs.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

namespace engine_frame_copies_test {

namespace {

using namespace std::chrono_literals;
using test_support::ParamSimLink;
using test_support::ParamSimScenario;
using testing::Contains;
using testing::ElementsAre;
using namespace flight_shown;

class CopiesOnASecondPath : public ::testing::Test {
    test_support::QuietLogs quiet_ = test_support::quiet_link_logs();
};

enum class Path { Delivers, Fades, Stops, VehicleOff };

TEST_F(CopiesOnASecondPath, CopiesChangeNothingTheStationShows) {
    // The flight as the station shows it with no second path.
    Shown clean;
    ParamSimLink baseline(flight());
    baseline.on_snapshot = [&](const protocol::FcState& s) { clean.see(s); };
    const test_support::ParamSimResult base = baseline.run_for(70s);
    ASSERT_THAT(clean.armed, ElementsAre(false, true, false));
    ASSERT_THAT(clean.modes, ElementsAre("STABILIZE", "LOITER", "RTL"));
    ASSERT_EQ(clean.alt_back + clean.position_back, 0);
    ASSERT_EQ(count(base.lines, "[AP] Arming motors"), 1u);
    const std::size_t asks = count_containing(base.lines, "REQUEST_MESSAGE");

    struct PathCase {
        const char* what;
        Path path;
    };
    const PathCase paths[] = {{"the faster path delivers", Path::Delivers},
                              {"the link fades 3 s in every 10", Path::Fades},
                              {"the faster path stops at 35 s", Path::Stops},
                              {"the vehicle is switched off at 45 s", Path::VehicleOff}};
    for (const auto late : {1500ms, 3000ms, 8000ms}) {
        for (const PathCase& p : paths) {
            SCOPED_TRACE(fmt::format("copies {} ms late, {}", late.count(), p.what));
            ParamSimScenario sc = flight();
            sc.copy_late = late;
            if (p.path == Path::Fades) {
                // Never while the vehicle arms, changes mode or disarms.
                sc.fade_from = 14s;
                sc.fade_for = 3s;
                sc.fade_every = 10s;
            } else if (p.path == Path::Stops) {
                sc.fast_stops_from = 35s;
            } else if (p.path == Path::VehicleOff) {
                sc.silent_from = 45s;
                sc.silent_for = 10min;
            }
            Shown shown;
            ParamSimLink link(sc);
            link.on_snapshot = [&](const protocol::FcState& s) { shown.see(s); };
            const test_support::ParamSimResult r = link.run_for(70s);

            EXPECT_EQ(shown.armed, clean.armed);
            EXPECT_EQ(shown.modes, clean.modes);
            EXPECT_EQ(shown.alt_back, 0) << "the altitude went back";
            EXPECT_EQ(shown.position_back, 0) << "the position went back";
            EXPECT_EQ(count(r.lines, "[AP] Arming motors"), 1u);
            EXPECT_EQ(count(r.lines, "[AP] Disarming motors"), 1u);
            EXPECT_EQ(count(r.lines, restarted_line), 0u);
            EXPECT_EQ(count(r.lines, loaded_line), 1u);
            EXPECT_EQ(shown.params_dropped, 0);
            EXPECT_EQ(r.missing, 0u);
            EXPECT_LE(count_containing(r.lines, "REQUEST_MESSAGE"), asks)
                << "the station asked for the boot time because of copies";
        }
    }
}

// Two writes of one parameter within the copies' delay: the copy of the first echo, arriving
// after the second write was confirmed, neither shows nor saves the older value, whether or not
// the copy of the second echo follows it.
TEST_F(CopiesOnASecondPath, AConfirmedWriteStaysWhateverTheCopiesOfEarlierEchoes) {
    const std::string name = test_support::sim_param_name(7);
    for (const bool newer_copy_lost : {false, true}) {
        SCOPED_TRACE(newer_copy_lost ? "the copy of the second echo lost" : "every echo copied");
        ParamSimScenario sc;
        sc.param_count = 200;
        sc.heartbeat_every = 1s;
        sc.latency = 40ms;
        sc.copy_late = 3s;
        if (newer_copy_lost) {
            sc.drop_copy = [](const mavlink::Frame& f) {
                const auto pv = mavlink::decode_as<mavlink::msg::ParamValue>(f);
                return pv && pv->param_value == 2000;
            };
        }
        SavedValues saved(name);
        ParamSimLink link(sc, &saved);
        ASSERT_TRUE(link.run_for(20s).ended) << "the list is downloaded before the writes";

        std::vector<float> shown;
        link.on_snapshot = [&](const protocol::FcState& s) {
            const float v = s.params->at(name).value;
            if (shown.empty() || shown.back() != v) shown.push_back(v);
        };
        link.commands().push(protocol::Command::SetParam{name, 1500, 9});
        test_support::ParamSimResult r = link.run_for(1s);
        link.commands().push(protocol::Command::SetParam{name, 2000, 9});
        const test_support::ParamSimResult after = link.run_for(15s);
        r.lines.insert(r.lines.end(), after.lines.begin(), after.lines.end());

        EXPECT_THAT(r.lines, Contains(fmt::format("MAVLink: {} = 1500 confirmed", name)));
        EXPECT_THAT(r.lines, Contains(fmt::format("MAVLink: {} = 2000 confirmed", name)));
        EXPECT_THAT(shown, ElementsAre(test_support::sim_param_value(7), 1500.0f, 2000.0f));
        ASSERT_FALSE(saved.values.empty());
        EXPECT_EQ(saved.values.back(), 2000.0f);
        const auto first_2000 = std::find(saved.values.begin(), saved.values.end(), 2000.0f);
        EXPECT_EQ(std::count(first_2000, saved.values.end(), 1500.0f), 0)
            << "the older value saved after the newer one";
    }
}

// The vehicle restarts in flight (5.6 s silent, back on the ground) behind copies of every frame:
// one restart, its parameters fetched again, and once the new vehicle shows, the old one's armed
// climb never again; also when its ATTITUDE comes back 5 s after its other messages.
TEST_F(CopiesOnASecondPath, ARealRestartBehindCopiesIsOneRestart) {
    for (const auto late : {3000ms, 8000ms}) {
        for (const auto attitude_after : {0ms, 5000ms}) {
            SCOPED_TRACE(fmt::format("copies {} ms late, ATTITUDE back {} ms after the rest",
                                     late.count(), attitude_after.count()));
            ParamSimScenario sc = flight();
            sc.armed_until = 0s;
            sc.copy_late = late;
            sc.silent_from = 30s;
            sc.silent_for = 5600ms;
            sc.reboots = true;
            sc.attitude_back_after = attitude_after;
            ParamSimLink link(sc);
            std::vector<bool> armed;
            int old_shown_again = 0;
            bool new_shown = false;
            link.on_snapshot = [&](const protocol::FcState& s) {
                if (armed.empty() || armed.back() != s.armed) armed.push_back(s.armed);
                if (new_shown && (s.armed || s.alt_rel > 0)) ++old_shown_again;
                new_shown = new_shown || (armed.size() >= 3 && !s.armed && s.alt_rel == 0);
            };
            const test_support::ParamSimResult r = link.run_for(70s);

            EXPECT_EQ(count(r.lines, restarted_line), 1u);
            EXPECT_EQ(count(r.lines, loaded_line), 2u);
            EXPECT_THAT(armed, ElementsAre(false, true, false));
            EXPECT_TRUE(new_shown);
            EXPECT_EQ(old_shown_again, 0) << "the boot before shown after the new vehicle";
            EXPECT_EQ(r.missing, 0u);
        }
    }
}

// A sender that never advances its sequence number, and sends heartbeats alone: it stays live (no
// silence is reported), and a mode it returns to shows, as it does from a sender that numbers its
// frames.
TEST_F(CopiesOnASecondPath, ASenderWhoseNumberNeverMovesStaysLive) {
    for (const bool stands_still : {false, true}) {
        SCOPED_TRACE(stands_still ? "its number never moves" : "it numbers its frames");
        ParamSimScenario sc;
        sc.param_count = 50;
        sc.heartbeat_every = 1s;
        sc.modes = {{0s, 0}, {20s, 5}, {25s, 0}, {27s, 5}};
        sc.seq_stands_still = stands_still;
        ParamSimLink link(sc);
        std::vector<std::string> modes;
        link.on_snapshot = [&](const protocol::FcState& s) {
            if (!s.flight_mode.empty() && (modes.empty() || modes.back() != s.flight_mode))
                modes.push_back(s.flight_mode);
        };
        const test_support::ParamSimResult r = link.run_for(40s);
        EXPECT_THAT(modes, ElementsAre("STABILIZE", "LOITER", "STABILIZE", "LOITER"));
        EXPECT_EQ(count_containing(r.lines, "Link: no packets"), 0u);
        EXPECT_GE(link.state.msg_table->at("001:001:HEARTBEAT").count, 40u)
            << "every heartbeat counted";
    }
}

// The list fetched again right after a download, with and without copies, over FTP and over the
// parameter protocol: every row is filled again.
TEST_F(CopiesOnASecondPath, AListFetchedAgainAtOnceFillsEveryRow) {
    for (const bool ftp : {true, false}) {
        for (const auto late : {0ms, 3000ms}) {
            SCOPED_TRACE(
                fmt::format("{}, copies {} ms late", ftp ? "FTP" : "PARAM_VALUE", late.count()));
            ParamSimScenario sc;
            sc.param_count = 1000;
            sc.with_ftp = ftp;
            sc.heartbeat_every = 1s;
            sc.copy_late = late;
            ParamSimLink link(sc);
            ASSERT_TRUE(link.run().ended);
            ASSERT_EQ(link.vehicle().missing(link.state.params), 0u);
            link.commands().push(protocol::Command::FetchParams{});
            const test_support::ParamSimResult again = link.run(120s);
            EXPECT_TRUE(again.ended);
            EXPECT_EQ(again.missing, 0u);
            EXPECT_EQ(link.state.params->size(), 1000u);
        }
    }
}

// The session recording: every frame as it arrived, copies too, with the time it came.
struct FramesRecorded final : public engine::FrameRecorder {
    bool logging_frames() const override { return true; }
    Result<void> log_frame(std::span<const std::uint8_t> frame) override {
        frames.emplace_back(clock->steady() - start, mavlink::Bytes(frame.begin(), frame.end()));
        return {};
    }
    Result<void> flush_frames() override { return {}; }
    void drop_frame_writers() override {}
    void save_params(const protocol::ParamTable&) override {}

    const timebase::Clock* clock = nullptr;
    protocol::Instant start{};
    std::vector<std::pair<std::chrono::nanoseconds, mavlink::Bytes>> frames;
};

// The recording of a flight behind 3-s copies holds the copies, and its replay shows what the live
// screen showed: each text once, the vehicle never going back. A replay sought back shows again
// what it had shown.
TEST_F(CopiesOnASecondPath, AReplayShowsWhatTheLiveScreenShowed) {
    ParamSimScenario sc = flight();
    sc.copy_late = 3s;
    FramesRecorded recorded;
    ParamSimLink link(sc, &recorded);
    recorded.clock = &link.clock;
    recorded.start = link.clock.steady();
    Shown live;
    link.on_snapshot = [&](const protocol::FcState& s) { live.see(s); };
    const test_support::ParamSimResult r = link.run_for(50s);
    ASSERT_EQ(count(r.lines, "[AP] Arming motors"), 1u);
    std::set<mavlink::Bytes> distinct;
    for (const auto& [at, frame] : recorded.frames)
        distinct.insert(frame);
    EXPECT_LT(distinct.size(), recorded.frames.size()) << "the recording holds the copies too";

    const std::uint64_t t0_us = 1'700'000'000'000'000;
    const auto log_us = [&](std::chrono::nanoseconds since) {
        return t0_us + static_cast<std::uint64_t>(
                           std::chrono::duration_cast<std::chrono::microseconds>(since).count());
    };
    auto ctl =
        std::make_shared<tlog_replay::ReplayCtl>(t0_us, log_us(recorded.frames.back().first), 1.0f);
    loop_test::Rig rig(engine::LinkKind::Replay, ctl);
    rig.start();
    Shown replayed;
    std::vector<std::string> lines;
    const auto replay = [&](std::chrono::nanoseconds from, std::chrono::nanoseconds to) {
        for (const auto& [at, frame] : recorded.frames) {
            if (at < from || at >= to) continue;
            ctl->set_position(log_us(at));
            rig.reader.push(frame);
            rig.pass();
            for (const protocol::FcState& s : rig.published()) {
                replayed.see(s);
                for (const auto& line : s.log_messages)
                    lines.push_back(line.text);
            }
        }
    };
    replay(0s, 50s);
    EXPECT_EQ(replayed.armed, live.armed);
    EXPECT_EQ(replayed.modes, live.modes);
    EXPECT_EQ(replayed.alt_back + replayed.position_back, 0);
    EXPECT_EQ(count(lines, "[AP] Arming motors"), 1u);
    EXPECT_EQ(count(lines, "[AP] Disarming motors"), 1u);

    // Sought back from the end to 38 s, the disarming and its copy within the last seconds: it
    // shows again.
    lines.clear();
    replay(38s, 42s);
    EXPECT_EQ(count(lines, "[AP] Disarming motors"), 1u);
}

} // namespace

} // namespace engine_frame_copies_test
