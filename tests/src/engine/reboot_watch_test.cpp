// The restart judgement against a simulated vehicle on a simulated link, as the session loop makes
// it: each frame judged by the vehicle's clock (a later boot is a restart), the news handed to the
// reboot watch. Frames the link holds up and then delivers (at once or draining slowly) are no
// restart, nor are copies a slower second path delivers seconds late; a boot time that goes back
// is one, and a vehicle that restarted during a silence after running only briefly is one once the
// frames after it confirm it, exactly once. Messages whose boot times run seconds apart are no
// restart, nor is a link that fades most of the time; a heartbeat back from a silence without a
// boot time is one only for a vehicle that had shown one. Every case runs in the same weather:
// some frames lost, some carried twice.
#include "engine/reboot_watch.hpp"
#include "mavlink/arrivals.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace engine_reboot_watch_test {

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Verdict = engine::RebootWatch::Verdict;
using Instant = protocol::Instant;

// What the vehicle sends besides a heartbeat every second.
enum class Sends : std::uint8_t {
    Attitude,   // ATTITUDE every 200 ms (sampled 40 ms before it leaves), SYSTEM_TIME when asked
    Everything, // ATTITUDE and GLOBAL_POSITION_INT every 200 ms, SYSTEM_TIME every second and
                // when asked
    WhenAsked,  // SYSTEM_TIME when asked only
    Nothing,    // no boot time at all
};

struct Case {
    const char* what;
    std::uint32_t up_ms = 60'000; // the vehicle's boot time as the link opens
    Sends sends = Sends::Attitude;
    // SYSTEM_TIME's boot time this far ahead of the other messages' (negative: behind).
    milliseconds system_time_ahead{0};
    // From `silent_from` for `silent_for` the vehicle sends nothing; with `up_when_back` it
    // started again meanwhile and its boot time is that as it is back, with `sends_when_back` it
    // sends that from then on.
    milliseconds silent_from{0};
    milliseconds silent_for{0};
    std::optional<milliseconds> up_when_back{};
    std::optional<Sends> sends_when_back{};
    // From `held_from` for `held_for` the link passes nothing of the vehicle's; it then passes the
    // backlog in order, each frame taking `per_frame` (zero: all at once). From `held_again_from`
    // for `held_again_for` it holds them again, and then passes what it held all at once.
    milliseconds held_from{0};
    milliseconds held_for{0};
    milliseconds per_frame{0};
    milliseconds held_again_from{0};
    milliseconds held_again_for{0};
    // From `fade_from` the link carries nothing either way for `fade_for` in every `fade_every`.
    milliseconds fade_from{0};
    milliseconds fade_for{0};
    milliseconds fade_every{0};
    // A slower second path (two links merged into one) delivers a copy of every `copy_every`th
    // frame the vehicle sends this much later than the first path would (zero: none). It fades
    // with neither the first path nor its losses.
    milliseconds copy_late{0};
    int copy_every = 1;
    milliseconds run_for = 60s;
    // The restart expected (none: no restart at all), between these times since the link opened.
    std::optional<std::pair<milliseconds, milliseconds>> restart{};
};

// A frame of the vehicle's as the session loop hands it on.
mavlink::Received received(const mavlink::Bytes& bytes) {
    const auto frame = mavlink::parse_frame(bytes);
    EXPECT_TRUE(frame.has_value());
    return mavlink::receive(*frame);
}

// Runs the vehicle, the link and the judgement on a simulated clock in steps of 10 ms, handled as
// the session loop handles them: every frame judged as it arrives (a copy goes no further, a later
// boot is a restart, news goes to the watch), the link declared lost after 3 s without a frame,
// `rebooted` at every step, SYSTEM_TIME asked for on the uplink (a fade loses the request too).
class Rig {
public:
    explicit Rig(const Case& c) : c_(c) {}

    // The times (since the link opened) the watch told of a restart.
    std::vector<milliseconds> run() {
        next_heartbeat_ = t0_;
        next_attitude_ = t0_ + 200ms;
        next_system_time_ = t0_ + 500ms;
        for (Instant now = t0_; now - t0_ <= c_.run_for; now += 10ms) {
            vehicle_sends(now);
            while (!downlink_.empty() && downlink_.front().first <= now) {
                const mavlink::Received record = received(downlink_.front().second);
                downlink_.pop_front();
                const auto judged = arrivals_.judge(record, *record.wire, now);
                if (judged.verdict == mavlink::Arrivals::Verdict::Copy) continue;
                last_rx_ = now;
                lost_ = false;
                if (judged.new_boot) restarts_.push_back(since(now));
                if (judged.verdict != mavlink::Arrivals::Verdict::News) continue;
                if (watch_.frame(record, judged.boot_unsure, now) == Verdict::AskBootTime &&
                    !faded(now))
                    asks_.push_back(now + latency); // it reaches the vehicle
            }
            if (!lost_ && now - last_rx_ > 3s) {
                lost_ = true;
                watch_.link_lost();
            }
            if (watch_.rebooted(now)) {
                arrivals_.restarted(1, 1);
                restarts_.push_back(since(now));
            }
        }
        return restarts_;
    }

private:
    static constexpr milliseconds latency = 80ms;

    milliseconds since(Instant t) const {
        return std::chrono::duration_cast<milliseconds>(t - t0_);
    }
    bool silent(Instant t) const {
        return t >= t0_ + c_.silent_from && t < t0_ + c_.silent_from + c_.silent_for;
    }
    bool faded(Instant t) const {
        const Instant from = t0_ + c_.fade_from;
        return c_.fade_every.count() > 0 && t >= from && (t - from) % c_.fade_every < c_.fade_for;
    }
    Sends sends(Instant t) const {
        const bool back = t >= t0_ + c_.silent_from + c_.silent_for;
        return back && c_.sends_when_back ? *c_.sends_when_back : c_.sends;
    }
    // The vehicle's boot time at `t` (one that restarted counts from its new boot through the
    // silence).
    std::uint32_t boot_ms(Instant t) const {
        if (c_.up_when_back && since(t) >= c_.silent_from)
            return static_cast<std::uint32_t>(
                (*c_.up_when_back + since(t) - c_.silent_from - c_.silent_for).count());
        return c_.up_ms + static_cast<std::uint32_t>(since(t).count());
    }
    mavlink::Bytes system_time(Instant t) const {
        mavlink::msg::SystemTime st;
        st.time_boot_ms = boot_ms(t) + static_cast<std::uint32_t>(c_.system_time_ahead.count());
        return mavlink::encode_v2(1, 1, 0, st);
    }

    // Everything the vehicle has due by `now`, in the order it leaves.
    void vehicle_sends(Instant now) {
        for (;;) {
            Instant at = std::min({next_heartbeat_, next_attitude_, next_system_time_});
            if (!asks_.empty()) at = std::min(at, asks_.front());
            if (at > now) return;
            const Sends what = sends(at);
            const bool streams = what == Sends::Attitude || what == Sends::Everything;
            if (at == next_heartbeat_) {
                mavlink::msg::Heartbeat hb;
                hb.type = 2;
                hb.autopilot = 3;
                send(mavlink::encode_v2(1, 1, 0, hb), at);
                next_heartbeat_ += 1s;
            } else if (at == next_attitude_) {
                next_attitude_ += 200ms;
                if (!streams) continue;
                mavlink::msg::Attitude a;
                a.time_boot_ms = boot_ms(at - 40ms);
                send(mavlink::encode_v2(1, 1, 0, a), at);
                if (what != Sends::Everything) continue;
                mavlink::msg::GlobalPositionInt g;
                g.time_boot_ms = boot_ms(at - 40ms);
                send(mavlink::encode_v2(1, 1, 0, g), at);
            } else if (at == next_system_time_) {
                next_system_time_ += 1s;
                if (what == Sends::Everything) send(system_time(at), at);
            } else {
                asks_.pop_front();
                if (what != Sends::Nothing) send(system_time(at), at);
            }
        }
    }

    // Through the link: in order, held within the holds, lost within a fade, every ninth frame
    // lost and every seventh carried twice; copies on the second path.
    void send(mavlink::Bytes frame, Instant at) {
        if (silent(at)) return;
        if (c_.copy_late.count() > 0 && ++to_copy_ % c_.copy_every == 0)
            arrive(at + latency + c_.copy_late, frame);
        Instant leaves = std::max(at, link_free_);
        const Instant held_from = t0_ + c_.held_from;
        if (leaves >= held_from && leaves < held_from + c_.held_for)
            leaves = held_from + c_.held_for;
        link_free_ = leaves + c_.per_frame;
        const Instant again = t0_ + c_.held_again_from;
        if (leaves >= again && leaves < again + c_.held_again_for)
            leaves = again + c_.held_again_for;
        if (faded(leaves)) return;
        ++sent_;
        if (sent_ % 9 == 0) return;
        if (sent_ % 7 == 0) arrive(leaves + latency, frame);
        arrive(leaves + latency, std::move(frame));
    }
    // In arrival order, behind what lands at the same time.
    void arrive(Instant lands, mavlink::Bytes frame) {
        const auto after =
            std::upper_bound(downlink_.begin(), downlink_.end(), lands,
                             [](Instant t, const auto& queued) { return t < queued.first; });
        downlink_.emplace(after, lands, std::move(frame));
    }

    const Case& c_;
    const Instant t0_{};
    mavlink::Arrivals arrivals_;
    engine::RebootWatch watch_;
    std::deque<std::pair<Instant, mavlink::Bytes>> downlink_;
    std::deque<Instant> asks_; // when the station's requests for SYSTEM_TIME reach the vehicle
    Instant next_heartbeat_{};
    Instant next_attitude_{};
    Instant next_system_time_{};
    Instant link_free_{};
    Instant last_rx_{};
    bool lost_ = false;
    std::size_t sent_ = 0;
    std::size_t to_copy_ = 0;
    std::vector<milliseconds> restarts_;
};

// Each case tells of the restart it expects once, within its span, or of none.
void expect_restarts(std::span<const Case> cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<milliseconds> restarts = Rig(c).run();
        EXPECT_EQ(restarts.size(), c.restart ? 1u : 0u);
        if (!c.restart || restarts.empty()) continue;
        EXPECT_GE(restarts.front(), c.restart->first);
        EXPECT_LE(restarts.front(), c.restart->second);
    }
}

TEST(RebootWatch, TellsARestartFromFramesTheLinkHeldUp) {
    using P = std::pair<milliseconds, milliseconds>;
    const Case cases[] = {
        {.what = "held 2.5 s, then delivered at once", .held_from = 20s, .held_for = 2500ms},
        {.what = "held 5 s, then delivered at once", .held_from = 20s, .held_for = 5s},
        {.what = "held 10 s, then delivered at once", .held_from = 20s, .held_for = 10s},
        {.what = "held 10 s, then drained at 1.1 times the vehicle's pace",
         .held_from = 20s,
         .held_for = 10s,
         .per_frame = 150ms,
         .run_for = 150s},
        {.what = "up 3 s, held 5 s (it could have restarted meanwhile), then delivered at once",
         .up_ms = 1000,
         .held_from = 2s,
         .held_for = 5s},
        {.what = "up 3 s, held 5 s, then drained at 1.25 times the vehicle's pace",
         .up_ms = 1000,
         .held_from = 2s,
         .held_for = 5s,
         .per_frame = 133ms},
        {.what = "the 32-bit counter wraps while held 5 s",
         .up_ms = 0xFFFF'FFFFu - 4000,
         .held_from = 2s,
         .held_for = 5s},
        {.what = "boot time goes back 77 s: a restart at once",
         .silent_from = 20s,
         .silent_for = 1s,
         .up_when_back = 3s,
         .restart = P{21s, 21'500ms}},
        {.what = "restarted while the link held its frames: a restart as they arrive",
         .silent_from = 22s,
         .silent_for = 1s,
         .up_when_back = 3s,
         .held_from = 20s,
         .held_for = 10s,
         .restart = P{30s, 30'500ms}},
        {.what = "ran 5 s, restarted during a 20-s silence: a restart once confirmed",
         .up_ms = 1000,
         .silent_from = 4s,
         .silent_for = 20s,
         .up_when_back = 12s,
         .restart = P{24s, 35s}},
        {.what = "the same, the boot time sent only when asked",
         .up_ms = 1000,
         .sends = Sends::WhenAsked,
         .silent_from = 4s,
         .silent_for = 20s,
         .up_when_back = 12s,
         .restart = P{24s, 36'500ms}},
    };
    expect_restarts(cases);
}

// The waits count only the time the link carried the vehicle's messages: a silence (or a fade) in
// the middle of one neither confirms a restart nor stands for one.
TEST(RebootWatch, WaitsOnlyWhileTheLinkCarriesTheVehicle) {
    using P = std::pair<milliseconds, milliseconds>;
    const Case cases[] = {
        {.what = "up 3 s, held 5 s and drained at 1.25 times the vehicle's pace, held 10 s more "
                 "meanwhile, then at once",
         .up_ms = 1000,
         .held_from = 2s,
         .held_for = 5s,
         .per_frame = 133ms,
         .held_again_from = 12s,
         .held_again_for = 10s},
        {.what = "boot time when asked until a 5-s silence, heartbeats only after it: a restart "
                 "2.5 s of heartbeats later",
         .sends = Sends::WhenAsked,
         .silent_from = 20s,
         .silent_for = 5s,
         .sends_when_back = Sends::Nothing,
         .restart = P{27'500ms, 27'700ms}},
        {.what = "no boot time ever shown, heartbeat back after a silence: never judged",
         .sends = Sends::Nothing,
         .silent_from = 20s,
         .silent_for = 5s},
        {.what = "boot time when asked, the link fading 3 s in every 3.3 s",
         .sends = Sends::WhenAsked,
         .fade_from = 10s,
         .fade_for = 3s,
         .fade_every = 3300ms,
         .run_for = 63s},
    };
    expect_restarts(cases);
}

TEST(RebootWatch, JudgesEachMessageByItsOwnClock) {
    using P = std::pair<milliseconds, milliseconds>;
    const Case cases[] = {
        {.what = "SYSTEM_TIME 3 s ahead of ATTITUDE and GLOBAL_POSITION_INT",
         .sends = Sends::Everything,
         .system_time_ahead = 3s},
        {.what = "SYSTEM_TIME 60 s behind them",
         .up_ms = 300'000,
         .sends = Sends::Everything,
         .system_time_ahead = -60s},
        {.what = "SYSTEM_TIME 3 s ahead, held 10 s, then delivered at once",
         .sends = Sends::Everything,
         .system_time_ahead = 3s,
         .held_from = 20s,
         .held_for = 10s},
        {.what = "SYSTEM_TIME 3 s ahead, boot time goes back: one restart",
         .sends = Sends::Everything,
         .system_time_ahead = 3s,
         .silent_from = 20s,
         .silent_for = 1s,
         .up_when_back = 3s,
         .restart = P{21s, 21'500ms}},
        {.what = "SYSTEM_TIME 60 s behind, boot time goes back: one restart",
         .up_ms = 300'000,
         .sends = Sends::Everything,
         .system_time_ahead = -60s,
         .silent_from = 20s,
         .silent_for = 1s,
         .up_when_back = 90s,
         .restart = P{21s, 21'500ms}},
        {.what = "SYSTEM_TIME 3 s ahead, ran 5 s, restarted during a 20-s silence: one restart "
                 "once confirmed",
         .up_ms = 1000,
         .sends = Sends::Everything,
         .system_time_ahead = 3s,
         .silent_from = 4s,
         .silent_for = 20s,
         .up_when_back = 12s,
         .restart = P{24s, 35s}},
    };
    expect_restarts(cases);
}

// One vehicle over two links merged into one (a radio and a cellular modem behind a router that
// forwards both): every frame, or some, arrives again from the slower path seconds later. A copy
// goes back by its delay, and the frames after it go on from the line it fell behind: no restart,
// also while the faster path fades and only the copies come, and for a vehicle up only a second.
// A real restart behind such copies is one restart, whatever the copies of the boot before do
// after it.
TEST(RebootWatch, CopiesFromASlowerSecondPathAreNoRestart) {
    using P = std::pair<milliseconds, milliseconds>;
    const Case cases[] = {
        {.what = "every frame copied 3 s late", .copy_late = 3s},
        {.what = "every frame copied 2.5 s late", .copy_late = 2500ms},
        {.what = "every frame copied 1.5 s late", .copy_late = 1500ms},
        {.what = "one frame in 50 copied 3 s late", .copy_late = 3s, .copy_every = 50},
        {.what = "every frame copied 3 s late, every message sent",
         .sends = Sends::Everything,
         .copy_late = 3s},
        {.what = "every frame copied 3 s late, the vehicle up a second as the link opens",
         .up_ms = 1000,
         .copy_late = 3s},
        {.what = "every frame copied 3.5 s late, the faster path fading 5 s in every 15 s",
         .sends = Sends::Everything,
         .fade_from = 10s,
         .fade_for = 5s,
         .fade_every = 15s,
         .copy_late = 3500ms},
        {.what = "every frame copied 3 s late, held 5 s on the faster path, then at once",
         .held_from = 20s,
         .held_for = 5s,
         .copy_late = 3s},
        {.what = "a restart behind 3-s copies: one restart",
         .silent_from = 20s,
         .silent_for = 1s,
         .up_when_back = 3s,
         .copy_late = 3s,
         .restart = P{21s, 21'500ms}},
        {.what = "a restart behind 3-s copies of every message: one restart",
         .sends = Sends::Everything,
         .silent_from = 20s,
         .silent_for = 1s,
         .up_when_back = 3s,
         .copy_late = 3s,
         .restart = P{21s, 21'500ms}},
        {.what = "a restart behind copies of one frame in 50: one restart",
         .silent_from = 20s,
         .silent_for = 1s,
         .up_when_back = 3s,
         .copy_late = 3s,
         .copy_every = 50,
         .restart = P{21s, 21'500ms}},
    };
    expect_restarts(cases);
}

} // namespace

} // namespace engine_reboot_watch_test
