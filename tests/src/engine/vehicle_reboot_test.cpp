// A vehicle that starts again while the link stays open, through the whole session loop against a
// simulated vehicle: the station asks for its stream rates and downloads its parameters again, as
// for a new connection, and records the new list; a vehicle that only went out of reach for a
// while, whose frames the link held up and then delivered at once, whose SYSTEM_TIME runs seconds
// apart from its ATTITUDE, whose link fades most of the time, or whose frames a slower second path
// delivers again seconds later, is left as it was. A restart behind such copies is one restart.
#include "param_sim_vehicle.hpp"
#include "quiet_logs.hpp"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace engine_vehicle_reboot_test {

namespace {

using namespace std::chrono_literals;
using test_support::ParamSimLink;
using test_support::ParamSimScenario;
using testing::Contains;

// Counts the parameter lists saved to the recording.
class CountingRecorder final : public engine::FrameRecorder {
public:
    bool logging_frames() const override { return true; }
    Result<void> log_frame(std::span<const std::uint8_t>) override { return {}; }
    Result<void> flush_frames() override { return {}; }
    void drop_frame_writers() override {}
    void save_params(const protocol::ParamTable& params) override {
        saved.push_back(params.size());
    }

    std::vector<std::size_t> saved; // the size of each list saved
};

class VehicleReboot : public ::testing::Test {
    test_support::QuietLogs quiet_ = test_support::quiet_link_logs();
};

TEST_F(VehicleReboot, StreamRatesAndParametersAgainAfterARestart) {
    struct Case {
        const char* what;
        bool boot_time; // the vehicle streams its boot time
        std::chrono::milliseconds silent_for{0};
        bool reboots = false;
        bool poor = false; // a poor radio rather than a clean one
        // From `from` the link holds the vehicle's frames this long, then delivers them at once.
        std::chrono::milliseconds held_for{0};
        std::chrono::milliseconds from = 20s;        // the silence or the hold starts
        std::chrono::milliseconds up_at_open = 1min; // the vehicle's time since boot
        std::chrono::milliseconds up_when_back = 3s; // the same as it is back from a restart
        // SYSTEM_TIME every this long (with `boot_time`), ATTITUDE every this long (zero: none),
        // and SYSTEM_TIME's boot time this far ahead of ATTITUDE's.
        std::chrono::milliseconds boot_time_every = 200ms;
        std::chrono::milliseconds attitude_every{0};
        std::chrono::milliseconds system_time_ahead{0};
        // From `from` the link fades for `fade_for` in every `fade_every` (zero: never).
        std::chrono::milliseconds fade_for{0};
        std::chrono::milliseconds fade_every{0};
        // A slower second path delivers a copy of every `copy_every`th frame this much later.
        std::chrono::milliseconds copy_late{0};
        int copy_every = 1;
    };
    const Case cases[] = {
        {"heartbeats only, restart", false, 5600ms, true, false},
        {"heartbeats only, restart, poor radio", false, 5600ms, true, true},
        {"boot time, restart", true, 5600ms, true, false},
        {"boot time, quick restart (link never declared lost)", true, 1000ms, true, false},
        {"boot time, out of reach, no restart", true, 5600ms, false, false},
        {"boot time, out of reach, no restart, poor radio", true, 5600ms, false, true},
        {"boot time, frames held 2.5 s, no restart", true, 0ms, false, false, 2500ms},
        {"boot time, frames held 5 s, no restart", true, 0ms, false, false, 5s},
        {"boot time, frames held 5 s, no restart, poor radio", true, 0ms, false, true, 5s},
        {"boot time, frames held 10 s, no restart", true, 0ms, false, false, 10s},
        {"heartbeats only, frames held 5 s, no restart", false, 0ms, false, false, 5s},
        {"boot time, ran 5 s, restart during a 20-s silence", true, 20s, true, false, 0ms, 5s, 0ms,
         12s},
        {.what = "SYSTEM_TIME 3 s ahead of ATTITUDE, no restart",
         .boot_time = true,
         .boot_time_every = 1s,
         .attitude_every = 200ms,
         .system_time_ahead = 3s},
        {.what = "SYSTEM_TIME 3 s ahead of ATTITUDE, no restart, poor radio",
         .boot_time = true,
         .poor = true,
         .boot_time_every = 1s,
         .attitude_every = 200ms,
         .system_time_ahead = 3s},
        {.what = "SYSTEM_TIME 60 s behind ATTITUDE, no restart",
         .boot_time = true,
         .up_at_open = 5min,
         .boot_time_every = 1s,
         .attitude_every = 200ms,
         .system_time_ahead = -60s},
        {.what = "SYSTEM_TIME 3 s ahead of ATTITUDE, restart",
         .boot_time = true,
         .silent_for = 5600ms,
         .reboots = true,
         .boot_time_every = 1s,
         .attitude_every = 200ms,
         .system_time_ahead = 3s},
        {.what = "heartbeats only, the link fading 3 s in every 3.3 s, no restart",
         .boot_time = false,
         .fade_for = 3s,
         .fade_every = 3300ms},
        {.what = "heartbeats only, the link fading 3 s in every 3.3 s, no restart, poor radio",
         .boot_time = false,
         .poor = true,
         .fade_for = 3s,
         .fade_every = 3300ms},
        {.what = "boot time, every frame copied 3 s late, no restart",
         .boot_time = true,
         .copy_late = 3s},
        {.what = "boot time, every frame copied 2.5 s late, no restart",
         .boot_time = true,
         .copy_late = 2500ms},
        {.what = "boot time, every frame copied 1.5 s late, no restart",
         .boot_time = true,
         .copy_late = 1500ms},
        {.what = "boot time, one frame in 50 copied 3 s late, no restart",
         .boot_time = true,
         .copy_late = 3s,
         .copy_every = 50},
        {.what = "SYSTEM_TIME and ATTITUDE, every frame copied 3 s late, no restart, poor radio",
         .boot_time = true,
         .poor = true,
         .boot_time_every = 1s,
         .attitude_every = 200ms,
         .copy_late = 3s},
        {.what = "boot time, every frame copied 3 s late, quick restart",
         .boot_time = true,
         .silent_for = 1000ms,
         .reboots = true,
         .copy_late = 3s},
        {.what = "boot time, every frame copied 3 s late, restart",
         .boot_time = true,
         .silent_for = 5600ms,
         .reboots = true,
         .copy_late = 3s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParamSimScenario sc;
        sc.kind = engine::LinkKind::UdpOut;
        sc.bandwidth = 5760;
        sc.latency = 80ms;
        if (c.poor) test_support::poor_radio(sc, 3);
        sc.heartbeat_every = 1000ms;
        if (c.boot_time) sc.boot_time_every = c.boot_time_every;
        sc.attitude_every = c.attitude_every;
        sc.system_time_ahead = c.system_time_ahead;
        sc.silent_from = c.from;
        sc.silent_for = c.silent_for;
        sc.reboots = c.reboots;
        sc.up_at_open = c.up_at_open;
        sc.up_when_back = c.up_when_back;
        sc.held_from = c.from;
        sc.held_for = c.held_for;
        sc.fade_from = c.from;
        sc.fade_for = c.fade_for;
        sc.fade_every = c.fade_every;
        sc.copy_late = c.copy_late;
        sc.copy_every = c.copy_every;
        CountingRecorder recorder;
        ParamSimLink link(sc, &recorder);
        // What the user interface sends as the connection comes up.
        link.commands().push(protocol::Command::SetStreamRates{{{1, 2}, {6, 4}}});
        const test_support::ParamSimResult r = link.run_for(60s);

        const auto back = link.clock.steady() - 60s + sc.silent_from + sc.silent_for;
        const auto& requests = link.vehicle().stream_requests();
        const auto after =
            std::count_if(requests.begin(), requests.end(), [&](auto t) { return t >= back; });
        const auto loaded = std::count(r.lines.begin(), r.lines.end(),
                                       "MAVLink: FTP param.pck — 1000 params loaded");
        const auto restarted =
            std::count(r.lines.begin(), r.lines.end(),
                       "MAVLink: sysid=1 restarted — stream rates and parameters again");
        EXPECT_EQ(restarted, c.reboots ? 1 : 0);
        EXPECT_EQ(loaded, c.reboots ? 2 : 1);
        EXPECT_EQ(after, c.reboots ? 2 : 0) << "stream-rate requests after the vehicle was back";
        EXPECT_EQ(recorder.saved, std::vector<std::size_t>(c.reboots ? 2 : 1, 1000));
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(link.vehicle().missing(link.state.params), 0u);
        EXPECT_FALSE(link.state.params_loading);
    }
}

} // namespace

} // namespace engine_vehicle_reboot_test
