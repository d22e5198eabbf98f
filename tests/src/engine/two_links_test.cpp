// One vehicle over two links, through the whole session loop against a simulated vehicle: a second
// port of the vehicle's that numbers its frames on its own and lags, or one numbering over two
// paths whose faster loses frames or fades. What the station shows and keeps is what the vehicle
// stated last: the screen never goes back, each text shows once, a write the vehicle took shows
// taken, a restart is one restart and a lagging path none, and the link is lost when no path
// brings news. Real news is never set aside: a heartbeat a steady scheduler puts on the same
// number, an echo or a refusal on the number of an identical one.
#include "flight_shown.hpp"
#include "loop_rig.hpp"
#include "param_sim_vehicle.hpp"
#include "quiet_logs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_two_links_test {

namespace {

using namespace std::chrono_literals;
using namespace flight_shown;
using test_support::ParamSimLink;
using test_support::ParamSimResult;
using test_support::ParamSimScenario;
using testing::Contains;
using testing::ElementsAre;

class TwoLinks : public ::testing::Test {
    test_support::QuietLogs quiet_ = test_support::quiet_link_logs();
};

// A second port `late` behind the first.
ParamSimScenario second_port(ParamSimScenario sc, std::chrono::milliseconds late) {
    sc.second_port_late = late;
    return sc;
}
// One numbering over two paths: the slower delivers every frame `late` after the faster.
ParamSimScenario two_paths(ParamSimScenario sc, std::chrono::milliseconds late) {
    sc.copy_late = late;
    return sc;
}
// The faster path (the first port, or the faster of two paths) fades 5 s in every 15 from 14 s;
// the other goes on, and the station's requests still reach the vehicle.
ParamSimScenario fast_fades(ParamSimScenario sc) {
    sc.fade_from = 14s;
    sc.fade_for = 5s;
    sc.fade_every = 15s;
    sc.fades_fast_path_only = true;
    return sc;
}
ParamSimScenario fast_loses(ParamSimScenario sc) {
    sc.loss = 0.10;
    return sc;
}

struct Flown {
    Shown shown;
    ParamSimResult result;
};
Flown fly(const ParamSimScenario& sc, std::chrono::seconds span = 70s) {
    Flown run;
    ParamSimLink link(sc);
    link.on_snapshot = [&](const protocol::FcState& s) { run.shown.see(s); };
    run.result = link.run_for(span);
    return run;
}

TEST_F(TwoLinks, TheScreenShowsTheNewestTheVehicleStated) {
    const Flown clean = fly(flight());
    ASSERT_THAT(clean.shown.armed, ElementsAre(false, true, false));
    ASSERT_THAT(clean.shown.modes, ElementsAre("STABILIZE", "LOITER", "RTL"));

    struct Case {
        std::string what;
        ParamSimScenario sc;
    };
    std::vector<Case> cases;
    for (const auto late : {500ms, 3000ms, 8000ms}) {
        cases.push_back(
            {fmt::format("a second port {} ms behind", late.count()), second_port(flight(), late)});
        cases.push_back({fmt::format("a second port {} ms behind, the first fading", late.count()),
                         fast_fades(second_port(flight(), late))});
    }
    for (const auto late : {3000ms, 5000ms}) {
        cases.push_back({fmt::format("two paths {} ms apart, the faster losing 10 %", late.count()),
                         fast_loses(two_paths(flight(), late))});
        cases.push_back({fmt::format("two paths {} ms apart, the faster fading", late.count()),
                         fast_fades(two_paths(flight(), late))});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Flown r = fly(c.sc);
        EXPECT_EQ(r.shown.armed, clean.shown.armed);
        EXPECT_EQ(r.shown.modes, clean.shown.modes);
        EXPECT_EQ(r.shown.alt_back, 0) << "the altitude went back";
        EXPECT_EQ(r.shown.position_back, 0) << "the position went back";
        EXPECT_EQ(count(r.result.lines, "[AP] Arming motors"), 1u);
        EXPECT_EQ(count(r.result.lines, "[AP] Disarming motors"), 1u);
        EXPECT_EQ(count(r.result.lines, restarted_line), 0u);
        EXPECT_EQ(r.shown.params_dropped, 0);
        EXPECT_EQ(r.result.missing, 0u);
    }
}

// Writes of one parameter, each `after` the one before: what the row and the saved list show is
// what the vehicle took last, and once the last value shows, no earlier one shows again.
TEST_F(TwoLinks, AWriteTheVehicleTookShowsTaken) {
    const std::string name = test_support::sim_param_name(7);
    ParamSimScenario base;
    base.param_count = 200;
    base.heartbeat_every = 1s;
    base.latency = 40ms;
    ParamSimScenario with_boot_times = base;
    with_boot_times.attitude_every = 200ms;
    with_boot_times.boot_time_every = 1s;
    // The faster path loses every echo of 3000: they come only by the slower, 3 s late.
    ParamSimScenario echo_lost = two_paths(base, 3s);
    echo_lost.drop_fast = [](const mavlink::Frame& f) {
        const auto pv = mavlink::decode_as<mavlink::msg::ParamValue>(f);
        return pv && pv->param_value == 3000;
    };
    // One fade of the faster path, 25 s to 30 s.
    ParamSimScenario fade_once = two_paths(base, 5s);
    fade_once.fade_from = 25s;
    fade_once.fade_for = 5s;
    fade_once.fade_every = 1h;
    fade_once.fades_fast_path_only = true;

    struct Write {
        std::chrono::seconds after;
        float value;
    };
    struct Case {
        const char* what;
        ParamSimScenario sc;
        std::vector<Write> writes;
    };
    const Case cases[] = {
        {"a second port 3 s behind, with boot times",
         second_port(with_boot_times, 3s),
         {{20s, 1500}, {1s, 1600}}},
        {"a second port 3 s behind, heartbeats only",
         second_port(base, 3s),
         {{20s, 1500}, {1s, 1600}}},
        {"1500 in a fade of the faster of two paths, 2000 after it",
         fade_once,
         {{26s, 1500}, {4s, 2000}}},
        {"the faster of two paths losing the echoes of 3000",
         echo_lost,
         {{20s, 1000}, {2s, 2000}, {1s, 3000}, {1s, 4000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SavedValues saved(name);
        ParamSimLink link(c.sc, &saved);
        std::vector<float> shown;
        link.on_snapshot = [&](const protocol::FcState& s) {
            const auto row = s.params->find(name);
            if (row == s.params->end()) return;
            if (shown.empty() || shown.back() != row->second.value)
                shown.push_back(row->second.value);
        };
        for (const Write& w : c.writes) {
            link.run_for(w.after);
            link.commands().push(protocol::Command::SetParam{name, w.value, 9});
        }
        link.run_for(20s);
        const float last = c.writes.back().value;
        ASSERT_EQ(link.vehicle().expected().at(name), last);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(shown.back(), last);
        EXPECT_EQ(std::count(std::find(shown.begin(), shown.end(), last), shown.end(), last), 1)
            << "an older value shown after the vehicle's";
        ASSERT_FALSE(saved.values.empty());
        EXPECT_EQ(saved.values.back(), last);
        const auto first_last = std::find(saved.values.begin(), saved.values.end(), last);
        EXPECT_TRUE(std::all_of(first_last, saved.values.end(), [&](float v) { return v == last; }))
            << "an older value saved after the vehicle's";
    }
}

// A vehicle that sends exactly 64 frames a second puts its heartbeat on the same number every 4 s:
// a state it returns to shows, and so does its disarming.
TEST_F(TwoLinks, AHeartbeatOnTheSameNumberIsNews) {
    ParamSimScenario sc;
    sc.param_count = 100;
    sc.steady_fps = 64;
    sc.armed_from = 12s;
    sc.armed_until = 32s;
    sc.modes = {{0s, 0}, {20s, 5}, {24s, 0}, {27s, 5}};
    Shown shown;
    ParamSimLink link(sc);
    link.on_snapshot = [&](const protocol::FcState& s) { shown.see(s); };
    const ParamSimResult r = link.run_for(45s);
    EXPECT_THAT(shown.armed, ElementsAre(false, true, false));
    EXPECT_THAT(shown.modes, ElementsAre("STABILIZE", "LOITER", "STABILIZE", "LOITER"));
    EXPECT_EQ(count(r.lines, "[AP] Disarming motors"), 1u);
}

mavlink::msg::Attitude attitude(std::uint32_t ms) {
    mavlink::msg::Attitude a;
    a.time_boot_ms = ms;
    return a;
}

// The vehicle's own numbering comes round to the number of an identical frame seconds before: an
// echo of a write back to an earlier value, a second refusal to arm. Each is news.
TEST_F(TwoLinks, AnEchoOrARefusalOnTheNumberOfAnIdenticalOneIsNews) {
    loop_test::Rig rig;
    rig.start();
    rig.acquire_target(1);
    std::uint32_t boot_ms = 60'000;
    // Frames of the vehicle's until its number is `n` frames on from `from`.
    const auto stream_until = [&](std::uint8_t from, int n) {
        while (static_cast<std::uint8_t>(rig.vehicle_seq[1 << 8 | 1] - from) !=
               static_cast<std::uint8_t>(n)) {
            rig.vehicle(1, 1, attitude(boot_ms += 20));
            rig.clock.advance(20ms);
            rig.pass();
        }
    };
    const auto echo = [&](float value) {
        mavlink::msg::ParamValue pv;
        std::copy_n("X", 1, pv.param_id.begin());
        pv.param_value = value;
        pv.param_type = 9;
        pv.param_count = 1;
        rig.vehicle(1, 1, pv);
        rig.pass();
    };
    const auto write = [&](float value) {
        rig.commands.push(protocol::Command::SetParam{"X", value, 9});
        rig.pass();
        rig.published();
        const std::uint8_t at = rig.vehicle_seq[1 << 8 | 1];
        echo(value);
        return at;
    };
    const std::uint8_t first = write(1000);
    stream_until(first, 128);
    write(1500);
    stream_until(first, 256);
    ASSERT_EQ(write(1000), first);
    EXPECT_THAT(rig.lines(), Contains("MAVLink: X = 1000 confirmed"));
    EXPECT_EQ(rig.state.params->at("X").value, 1000.0f);

    // Refused, accepted, refused: the second refusal on the number of the first.
    mavlink::msg::CommandAck refused;
    refused.command = 400;
    refused.result = 4;
    mavlink::msg::CommandAck accepted = refused;
    accepted.result = 0;
    const auto arm = [&](const mavlink::msg::CommandAck& answer) {
        rig.commands.push(protocol::Command::Arm{});
        rig.pass();
        const std::uint8_t at = rig.vehicle_seq[1 << 8 | 1];
        rig.vehicle(1, 1, answer);
        rig.pass();
        return at;
    };
    const std::uint8_t refusal = arm(refused);
    ASSERT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 failed");
    stream_until(refusal, 100);
    arm(accepted);
    ASSERT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 accepted");
    stream_until(refusal, 256);
    ASSERT_EQ(arm(refused), refusal);
    EXPECT_EQ(rig.state.feedback->message, "COMPONENT_ARM_DISARM \u2014 failed");
}

// Exactly one "restarted" for one restart whatever the paths do after it (here the faster path
// goes a second after the vehicle is back), and none when the vehicle behind a lagging port is
// switched off or its faster port fades: the table stays full.
TEST_F(TwoLinks, OneRestartPerRestartAndNoneForAPathThatLags) {
    ParamSimScenario restarts = flight();
    restarts.armed_until = 0s;
    restarts.silent_from = 30s;
    restarts.silent_for = 5600ms;
    restarts.reboots = true;
    // The faster path goes a second after the vehicle is back.
    restarts.fast_stops_from = 36600ms;
    ParamSimScenario off = flight();
    off.silent_from = 45s;
    off.silent_for = 10min;

    struct Case {
        std::string what;
        ParamSimScenario sc;
        std::size_t restarts;
    };
    std::vector<Case> cases;
    for (const auto late : {2200ms, 3000ms, 5000ms})
        cases.push_back(
            {fmt::format("a restart, then the faster path goes, copies {} ms late", late.count()),
             two_paths(restarts, late), 1});
    cases.push_back({"switched off behind a second port 5 s behind", second_port(off, 5s), 0});
    cases.push_back(
        {"a second port 5 s behind, the first fading", fast_fades(second_port(flight(), 5s)), 0});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Flown r = fly(c.sc);
        EXPECT_EQ(count(r.result.lines, restarted_line), c.restarts);
        EXPECT_EQ(r.shown.params_most, 1000u);
        // The list is fetched again after a restart only (over the slower path it may take longer
        // than the run).
        if (c.restarts == 0) {
            EXPECT_EQ(count(r.result.lines, loaded_line), 1u);
            EXPECT_EQ(r.shown.params_dropped, 0);
        }
    }
}

// The vehicle switched off at 45 s: the link is lost once no way brings a frame the station had
// not had (copies bring none; a second port brings the frames the vehicle sent on it until it was
// switched off, 5 s late), nothing says it is back, and the silence counts from the vehicle's last
// frame.
TEST_F(TwoLinks, TheLinkIsLostWhenNoPathBringsNews) {
    ParamSimScenario off = flight();
    off.silent_from = 45s;
    off.silent_for = 10min;
    const auto lost_at = [](const ParamSimResult& r) {
        for (std::size_t i = 0; i < r.lines.size(); ++i)
            if (r.lines[i].starts_with("Link: no packets from vehicle")) return r.line_secs[i];
        return -1.0;
    };
    ParamSimLink alone_link(off);
    const ParamSimResult one_link = alone_link.run_for(60s);
    const double alone = lost_at(one_link);
    ASSERT_GT(alone, 45);
    const float silence = alone_link.state.link_stats.last_rx_secs_ago;

    struct Case {
        const char* what;
        ParamSimScenario sc;
        double later; // than on one link
    };
    const Case cases[] = {
        {"copies 5 s late", two_paths(off, 5s), 0},
        {"copies 8 s late", two_paths(off, 8s), 0},
        {"a second port 5 s behind", second_port(off, 5s), 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamSimLink link(c.sc);
        const ParamSimResult r = link.run_for(60s);
        EXPECT_NEAR(lost_at(r), alone + c.later, 0.3);
        EXPECT_EQ(count_containing(r.lines, "Link: restored"), 0u);
        EXPECT_NEAR(link.state.link_stats.last_rx_secs_ago, silence, 0.3);
    }
}

} // namespace

} // namespace engine_two_links_test
