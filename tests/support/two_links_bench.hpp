#pragma once
// A generated bench for the arrivals judge (mavlink::Arrivals): one simulated vehicle reaching the
// station over two links, and the oracles every judgement must satisfy, whatever the links do.
//
// A run is a `Plan`, drawn from a seed or from a fuzzer's bytes (the same choices either way):
//   - shape: two ports of the autopilot, each numbering its frames on its own and each on a path
//     of its own; or one port over two paths, the slower delivering a byte copy of every frame (or
//     of every Nth), and with it what the faster lost;
//   - paths: the faster 20-150 ms behind the vehicle, the slower 0.2-9.5 s behind that; frames
//     queue behind each other at the path's bandwidth; losses of 0-50 % (some bursty); fades that
//     drop frames, or hold them and release them at the fade's end; both paths dark for a while;
//   - ports: stream rates per message that change during the run (so two counters cross), or two
//     ports at exactly the same rates whose counters run 1-16 numbers apart at arrival, or a second
//     port at half the rates; one port may carry only some messages;
//   - the vehicle: up for a while when the run begins; restarts (silent 1-5 s, then a new boot
//     whose clock started during the silence and whose ports number from 0 again); switched off;
//     flight modes and arming that change every few seconds (at times back to an earlier mode);
//     parameter writes echoed on every port; command acknowledgements; texts, and the same boot
//     texts at each boot.
// `generate` turns a plan into every delivery to the station in arrival order, with its bytes and
// the truth of it: when and in which boot it was sent, by which port and over which path, the frame
// it is (two deliveries of one frame are a byte copy), and the text, acknowledgement, write or
// heartbeat state it tells of. It is deterministic.
// `check` feeds each delivery to a mavlink::Arrivals and checks the oracles (see `check`).
//
// Times are on the simulation's clock, in microseconds from the run's start (the vehicle sends on
// whole milliseconds); the station's clock is that plus `station_epoch`. Header-only and free of
// the test framework, so the fuzz target and the benchmark use it as the tests do.
#include "mavlink/arrivals.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace two_links_bench {

using Micros = std::chrono::microseconds;
using Instant = mavlink::Arrivals::Instant;
using Judged = mavlink::Arrivals::Judged;
using Verdict = mavlink::Arrivals::Verdict;
using namespace std::chrono_literals;

// The station's clock at the run's start.
inline constexpr auto station_epoch = std::chrono::seconds{1000};
// A heartbeat state that lasted this long must be shown (oracle f).
inline constexpr auto shown_state_min = std::chrono::seconds{3};
// The footprint cap: this long of the vehicle's traffic, plus a fixed allowance (oracle g).
inline constexpr auto footprint_span = std::chrono::seconds{30};
inline constexpr std::size_t footprint_base = 256;
// Violation lines a report keeps of each oracle (every one is counted).
inline constexpr std::size_t kept_lines = 6;

// ---- Drawing -----------------------------------------------------------------------------------

// Pseudo-random numbers from a seed (splitmix64).
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1.
    std::uint32_t below(std::uint32_t n) {
        return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

private:
    std::uint64_t state_;
};

// Choices read from a fuzzer's bytes: one byte for fewer than 257 options, two for fewer than
// 65,537, four beyond; 0 once the bytes are used up.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint32_t below(std::uint32_t n) {
        if (n <= 1) return 0;
        const std::size_t width = n <= 256 ? 1 : n <= 65536 ? 2 : 4;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = v << 8 | (at_ < bytes_.size() ? bytes_[at_++] : 0u);
        return v % n;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// Draws as a Rng does, and writes each choice down as the bytes a ByteReader reads it from: a
// seed's plan as a fuzzer's input.
class Recorder {
public:
    explicit Recorder(std::uint64_t seed) : rng_(seed) {}
    std::uint32_t below(std::uint32_t n) {
        const std::uint32_t v = rng_.below(n);
        if (n <= 1) return 0;
        const std::size_t width = n <= 256 ? 1 : n <= 65536 ? 2 : 4;
        for (std::size_t i = width; i-- > 0;)
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return v;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    Rng rng_;
    std::vector<std::uint8_t> bytes_;
};

// ---- The plan ----------------------------------------------------------------------------------

enum class Shape : std::uint8_t { TwoPorts, TwoPaths };

// The messages the vehicle sends; the first `streamed_kinds` are streamed at rates.
enum class Kind : std::uint8_t {
    Heartbeat,
    SysStatus,
    VfrHud,
    Attitude,
    GlobalPosition,
    SystemTime,
    Statustext,
    ParamValue,
    CommandAck,
};
inline constexpr std::size_t streamed_kinds = 6;
inline constexpr std::array<const char*, 9> kind_names = {
    "HEARTBEAT",   "SYS_STATUS", "VFR_HUD",     "ATTITUDE",   "GLOBAL_POSITION_INT",
    "SYSTEM_TIME", "STATUSTEXT", "PARAM_VALUE", "COMMAND_ACK"};

// Frames a second of each streamed message (0: not sent).
using Rates = std::array<double, streamed_kinds>;

struct RateChange {
    Micros at{};
    Rates hz{};
};

struct Port {
    Rates hz{};                      // from the run's start
    std::vector<RateChange> changes; // in time order; each holds until the next
    std::uint8_t first_seq = 0;      // its counter when the run begins (each new boot: 0)
    Micros phase{};                  // its scheduler's offset from the moment the vehicle is up
};

struct Window {
    Micros from{}, to{};
    bool holds(Micros t) const { return t >= from && t < to; }
};

// Frames sent within it are dropped, or held and released at its end.
struct Fade {
    Window when;
    bool holds = false;
};

struct Path {
    Micros lag{};                        // behind the vehicle, at an empty queue
    std::uint32_t bytes_per_sec = 11520; // frames queue behind each other at this rate
    std::uint8_t loss_percent = 0;
    std::uint8_t burst = 0; // mean length of a burst of losses in frames (0: each on its own)
    std::vector<Fade> fades;
    std::vector<Window> dark; // frames sent within are lost
    // Two paths: the slower carries every frame with index % copy_every == 0 (0: none).
    std::uint8_t copy_every = 1;
};

struct Restart {
    Micros off{};           // the vehicle stops sending
    Micros silence{};       // then is silent this long
    Micros clock_at_back{}; // and is back with its new boot's clock at this
};

struct VehicleState {
    std::uint32_t mode = 0; // ArduCopter custom_mode
    bool armed = false;
    bool operator==(const VehicleState&) const = default;
};

struct ModeChange {
    Micros at{};
    VehicleState state;
};

struct Write {
    Micros at{};
    std::uint8_t name = 0; // into `param_names`
    float value = 0;
};

struct Ack {
    Micros at{};
    std::uint16_t command = 0;
    std::uint8_t result = 0;
};

struct Plan {
    Shape shape = Shape::TwoPorts;
    Micros span = 90s;   // the run
    Micros uptime = 60s; // the vehicle's clock when the run begins
    std::array<Port, 2> ports;
    std::array<Path, 2> paths; // the first is the faster; two ports: port i over path i
    std::vector<Restart> restarts;
    std::optional<Micros> off; // switched off: nothing sent from then on
    VehicleState initial;      // at the run's start (each new boot: STABILIZE, disarmed)
    std::vector<ModeChange> modes;
    std::vector<Write> writes;
    std::vector<Ack> acks;
    std::vector<Micros> texts; // a text of its own at each
    std::uint64_t noise = 1;   // seeds the losses
};

inline constexpr std::array<const char*, 4> param_names = {"WPNAV_SPEED", "RTL_ALT", "FENCE_RADIUS",
                                                           "PILOT_SPEED_UP"};
inline constexpr std::array<std::uint16_t, 4> param_indices = {821, 612, 233, 702};
inline constexpr std::array<const char*, 3> boot_texts = {"ArduCopter V4.5.7 (2a3dc4b7)",
                                                          "Frame: QUAD/X", "RCOut: PWM:1-12"};
inline constexpr std::array<const char*, 6> text_forms = {
    "Reached command #{}", "Mission: {} WP",         "EKF3 IMU0 yaw aligned ({})",
    "GPS 1: fix {}",       "Terrain: {} tiles left", "Rangefinder {} healthy"};
// ArduCopter's STABILIZE, ALT_HOLD, AUTO, GUIDED, LOITER, RTL, LAND, POSHOLD.
inline constexpr std::array<std::uint32_t, 8> modes = {0, 2, 3, 4, 5, 6, 9, 16};
inline constexpr std::array<std::uint16_t, 5> ack_commands = {400, 176, 511, 183, 520};
inline constexpr std::array<std::uint8_t, 4> ack_results = {0, 1, 2, 4};

namespace detail {

constexpr Micros ms(std::int64_t n) {
    return Micros{n * 1000};
}

template <class Source>
std::uint32_t range(Source& in, std::uint32_t lo, std::uint32_t hi) {
    return lo + in.below(hi - lo + 1);
}

template <class Source>
bool chance(Source& in, std::uint32_t k, std::uint32_t n) {
    return in.below(n) < k;
}

template <class Source>
Micros ms_in(Source& in, std::int64_t lo, std::int64_t hi) {
    return ms(lo + in.below(static_cast<std::uint32_t>(hi - lo + 1)));
}

// Which streamed messages a port carries: all, or heartbeat and position (with SYS_STATUS).
inline constexpr std::array<bool, streamed_kinds> carries_all = {true, true, true,
                                                                 true, true, true};
inline constexpr std::array<bool, streamed_kinds> carries_few = {true,  false, false,
                                                                 false, true,  false};
inline constexpr std::array<bool, streamed_kinds> carries_some = {true,  true, false,
                                                                  false, true, false};

template <class Source>
Rates draw_rates(Source& in, const std::array<bool, streamed_kinds>& carried) {
    Rates r = {1,
               static_cast<double>(range(in, 1, 4)),
               static_cast<double>(range(in, 1, 10)),
               static_cast<double>(range(in, 2, 25)),
               static_cast<double>(range(in, 1, 10)),
               static_cast<double>(range(in, 0, 2))};
    for (std::size_t m = 0; m < streamed_kinds; ++m)
        if (!carried[m]) r[m] = 0;
    return r;
}

inline double frames_per_sec(const Rates& r) {
    double sum = 0;
    for (const double hz : r)
        sum += hz;
    return sum;
}

inline Rates halved(Rates r) {
    for (std::size_t m = 1; m < streamed_kinds; ++m)
        r[m] /= 2;
    return r;
}

template <class Source>
VehicleState draw_state(Source& in) {
    return {modes[in.below(modes.size())], chance(in, 1, 2)};
}

} // namespace detail

// The plan of one run from `in` (a Rng or a ByteReader).
template <class Source>
Plan draw_from(Source& in) {
    using namespace detail;
    Plan p;
    p.shape = chance(in, 1, 2) ? Shape::TwoPorts : Shape::TwoPaths;
    p.span = ms_in(in, 60'000, 150'000);
    p.uptime = chance(in, 1, 2) ? 60s : ms_in(in, 5'000, 3'600'000);
    const std::int64_t span_ms = p.span.count() / 1000;

    // Ports: which carries only some messages, how the second follows the first.
    int few_on = -1;
    std::array<bool, streamed_kinds> few = carries_few;
    if (chance(in, 1, 3)) {
        few_on = chance(in, 1, 4) ? 0 : 1;
        if (chance(in, 1, 2)) few = carries_some;
    }
    const auto carried = [&](int port) { return port == few_on ? few : carries_all; };
    const int follows = p.shape == Shape::TwoPorts ? static_cast<int>(in.below(4)) : 0;
    // 0, 1: rates of its own; 2: the same rates, counters close at arrival; 3: half the rates.
    for (int i = 0; i < 2; ++i) {
        Port& port = p.ports[i];
        port.first_seq = static_cast<std::uint8_t>(in.below(256));
        port.phase = ms_in(in, 0, 999);
        port.hz = draw_rates(in, carried(i));
        for (std::uint32_t n = in.below(5); n > 0; --n)
            port.changes.push_back({ms_in(in, 1'000, span_ms - 1'000), draw_rates(in, carried(i))});
        std::sort(port.changes.begin(), port.changes.end(),
                  [](const RateChange& a, const RateChange& b) { return a.at < b.at; });
    }

    // Paths.
    p.paths[0].lag = ms_in(in, 20, 150);
    p.paths[1].lag = p.paths[0].lag + ms_in(in, 200, 9'500);
    for (Path& path : p.paths) {
        constexpr std::array<std::uint32_t, 3> bandwidths = {5760, 11520, 25000};
        path.bytes_per_sec = bandwidths[in.below(3)];
        path.loss_percent = chance(in, 1, 4) ? 0 : static_cast<std::uint8_t>(range(in, 0, 50));
        path.burst = chance(in, 1, 3) ? static_cast<std::uint8_t>(range(in, 4, 30)) : 0;
        for (std::uint32_t n = in.below(4); n > 0; --n) {
            const Micros from = ms_in(in, 0, span_ms);
            path.fades.push_back({{from, from + ms_in(in, 1'000, 6'000)}, chance(in, 1, 2)});
        }
    }
    if (p.shape == Shape::TwoPaths)
        p.paths[1].copy_every = chance(in, 1, 2) ? 1 : static_cast<std::uint8_t>(range(in, 2, 4));
    if (follows == 2) {
        // The same rates throughout; the second's counter set so that, at arrival, it runs 1-16
        // numbers from the first's.
        p.ports[0].changes.clear();
        p.ports[1].hz = p.ports[0].hz;
        p.ports[1].changes.clear();
        const double behind =
            frames_per_sec(p.ports[0].hz) *
            std::chrono::duration<double>(p.paths[1].lag - p.paths[0].lag).count();
        const int apart = static_cast<int>(range(in, 1, 16)) * (chance(in, 1, 2) ? 1 : -1);
        p.ports[1].first_seq = static_cast<std::uint8_t>(
            p.ports[0].first_seq + static_cast<int>(std::lround(behind)) - apart);
        p.ports[1].phase = p.ports[0].phase;
    } else if (follows == 3) {
        p.ports[1].hz = halved(p.ports[0].hz);
        p.ports[1].changes.clear();
        for (const RateChange& c : p.ports[0].changes)
            p.ports[1].changes.push_back({c.at, halved(c.hz)});
    }
    // Each path's bandwidth is at least three times what it carries at the most.
    for (std::size_t i = 0; i < 2; ++i) {
        const Port& port = p.ports[p.shape == Shape::TwoPorts ? i : 0];
        double most = frames_per_sec(port.hz);
        for (const RateChange& c : port.changes)
            most = std::max(most, frames_per_sec(c.hz));
        const auto need = static_cast<std::uint32_t>(3 * 45 * (most + 2));
        p.paths[i].bytes_per_sec = std::max(p.paths[i].bytes_per_sec, need);
    }

    // Both paths dark at once, the slower back first in some plans.
    if (chance(in, 1, 4)) {
        const Micros from = ms_in(in, 5'000, span_ms - 10'000);
        const Micros fast = ms_in(in, 3'000, 7'000);
        Micros slow = ms_in(in, 1'000, 7'000);
        if (chance(in, 1, 2))
            slow = std::max(Micros{},
                            fast - (p.paths[1].lag - p.paths[0].lag) - ms_in(in, 500, 2'000));
        p.paths[0].dark.push_back({from, from + fast});
        if (slow > Micros{}) p.paths[1].dark.push_back({from, from + slow});
    }

    // Restarts, the faster path gone with the first in some plans, switched off in others.
    const std::uint32_t restarts = std::array<std::uint32_t, 6>{0, 0, 0, 1, 1, 2}[in.below(6)];
    Micros earliest = 15s;
    for (std::uint32_t i = 0; i < restarts; ++i) {
        const std::int64_t lo = earliest.count() / 1000, hi = span_ms - 20'000;
        if (lo >= hi) break;
        Restart r;
        r.off = ms_in(in, lo, hi);
        r.silence = ms_in(in, 1'000, 5'000);
        r.clock_at_back = ms_in(in, 300, r.silence.count() / 1000 - 500);
        p.restarts.push_back(r);
        earliest = r.off + r.silence + 10s;
    }
    if (!p.restarts.empty() && chance(in, 1, 4))
        p.paths[0].dark.push_back({p.restarts.front().off, p.span + 1s});
    if (chance(in, 1, 5)) p.off = ms_in(in, span_ms / 2, span_ms - 5'000);

    // Modes every few seconds, at times back to an earlier one.
    p.initial = draw_state(in);
    std::vector<VehicleState> had = {p.initial};
    VehicleState now = p.initial;
    for (Micros t = ms_in(in, 2'000, 12'000); t < p.span; t += ms_in(in, 2'000, 12'000)) {
        VehicleState next =
            chance(in, 1, 3)
                ? had[in.below(static_cast<std::uint32_t>(std::min<std::size_t>(had.size(), 1000)))]
                : VehicleState{modes[in.below(modes.size())], chance(in, 1, 4) != now.armed};
        if (next == now) continue;
        p.modes.push_back({t, next});
        had.push_back(next);
        now = next;
    }
    // Writes, acknowledgements and texts at moments of their own.
    for (Micros t = ms_in(in, 1'000, 20'000); t < p.span; t += ms_in(in, 1'000, 25'000))
        p.writes.push_back({t, static_cast<std::uint8_t>(in.below(param_names.size())),
                            static_cast<float>(100 * range(in, 5, 30))});
    for (Micros t = ms_in(in, 1'000, 20'000); t < p.span; t += ms_in(in, 3'000, 25'000))
        p.acks.push_back({t, ack_commands[in.below(ack_commands.size())],
                          ack_results[in.below(ack_results.size())]});
    for (Micros t = ms_in(in, 1'000, 15'000); t < p.span; t += ms_in(in, 2'000, 20'000))
        p.texts.push_back(t);
    p.noise = std::uint64_t{in.below(0xFFFF'FFFFu)} << 32 | in.below(0xFFFF'FFFFu);
    return p;
}

inline constexpr std::uint64_t seed_salt = 0xB0A7'5EED'0000'0000ull;

inline Plan draw(std::uint32_t seed) {
    Rng rng(seed_salt ^ seed);
    return draw_from(rng);
}

inline Plan draw(std::span<const std::uint8_t> bytes) {
    ByteReader in(bytes);
    return draw_from(in);
}

// The bytes that draw the plan of `seed`.
inline std::vector<std::uint8_t> choices_of(std::uint32_t seed) {
    Recorder in(seed_salt ^ seed);
    draw_from(in);
    return in.bytes();
}

// ---- The vehicle's timeline --------------------------------------------------------------------

struct Boot {
    Micros start{};      // its clock's zero
    Micros from{}, to{}; // sending
};

// A span of one heartbeat state (mode and arming) within one boot's sending.
struct Segment {
    std::uint32_t boot = 0; // 1, 2, ...
    Micros from{}, to{};
    VehicleState state;
};

struct Timeline {
    std::vector<Boot> boots; // boots[k - 1] is boot k
    std::vector<Segment> segments;

    // The boot sending at `t` (1, 2, ...), 0 while silent.
    std::uint32_t boot_at(Micros t) const {
        for (std::size_t k = 0; k < boots.size(); ++k)
            if (t >= boots[k].from && t < boots[k].to) return static_cast<std::uint32_t>(k + 1);
        return 0;
    }
    std::uint32_t segment_at(Micros t) const {
        const auto it = std::upper_bound(segments.begin(), segments.end(), t,
                                         [](Micros v, const Segment& s) { return v < s.from; });
        return static_cast<std::uint32_t>(it - segments.begin()) - 1;
    }
};

inline Timeline timeline(const Plan& plan) {
    Timeline line;
    const Micros end = plan.off ? std::min(*plan.off, plan.span) : plan.span;
    line.boots.push_back({-plan.uptime, Micros{}, end});
    for (const Restart& r : plan.restarts) {
        Boot& last = line.boots.back();
        // A restart needs the vehicle up before it, and time after it.
        if (r.off <= last.from + 1s || r.off >= end) continue;
        const Micros silence = std::clamp<Micros>(r.silence, 1s, 5s);
        const Micros back = r.off + silence;
        if (back >= end) {
            last.to = r.off;
            break;
        }
        last.to = r.off;
        const Micros clock = std::clamp<Micros>(r.clock_at_back, 300ms, silence - 500ms);
        line.boots.push_back({back - clock, back, end});
    }
    for (std::size_t k = 0; k < line.boots.size(); ++k) {
        const Boot& boot = line.boots[k];
        const auto number = static_cast<std::uint32_t>(k + 1);
        VehicleState state = k == 0 ? plan.initial : VehicleState{};
        Micros from = boot.from;
        for (const ModeChange& c : plan.modes) {
            if (c.at <= boot.from || c.at >= boot.to || c.state == state) continue;
            line.segments.push_back({number, from, c.at, state});
            state = c.state;
            from = c.at;
        }
        line.segments.push_back({number, from, boot.to, state});
    }
    return line;
}

// ---- The deliveries ----------------------------------------------------------------------------

// One delivery to the station, and the truth of it.
struct Arrival {
    mavlink::Bytes bytes;
    Instant at{};
    Micros sent{}; // on the simulation's clock (one clock across boots)
    std::uint32_t boot = 0;
    std::uint8_t port = 0;
    std::uint8_t path = 0;
    std::uint8_t seq = 0;
    Kind kind = Kind::Heartbeat;
    // The frame a port sent: one per frame of each port (two deliveries of it are a byte copy).
    std::uint32_t send_id = 0;
    // The frame as the station can know it, its bytes sent at its moment: the `send_id` of the
    // first port to send those bytes at that moment (two ports at the same rates and numbers, as
    // after a restart, send the same frames).
    std::uint32_t frame = 0;
    // A text, an acknowledgement, a write: the vehicle's event (each port sends a frame of it). A
    // heartbeat: its state's segment of the timeline.
    std::uint32_t event = 0;
};

namespace detail {

struct Sent {
    Micros t{};
    Kind kind = Kind::Heartbeat;
    std::uint32_t boot = 0;
    std::uint32_t event = 0;
    std::uint32_t send_id = 0;
    std::uint32_t frame = 0;
    std::uint8_t seq = 0;
    mavlink::Bytes bytes;
};

inline Sent sent(Micros t, Kind kind, std::uint32_t boot, std::uint32_t event) {
    Sent s;
    s.t = t;
    s.kind = kind;
    s.boot = boot;
    s.event = event;
    return s;
}

inline const Rates& rates_at(const Port& port, Micros t) {
    const Rates* r = &port.hz;
    for (const RateChange& c : port.changes)
        if (c.at <= t) r = &c.hz;
    return *r;
}

inline std::optional<Micros> next_change(const Port& port, Micros t) {
    std::optional<Micros> next;
    for (const RateChange& c : port.changes)
        if (c.at > t && (!next || c.at < *next)) next = c.at;
    return next;
}

template <std::size_t N>
void copy_text(std::array<char, N>& to, std::string_view text) {
    std::copy_n(text.begin(), std::min(text.size(), N), to.begin());
}

inline std::string text_of(const Plan& plan, std::uint32_t event) {
    if (event < plan.texts.size())
        return fmt::format(fmt::runtime(text_forms[event % text_forms.size()]), event + 1);
    return boot_texts[(event - plan.texts.size()) % boot_texts.size()];
}

inline std::uint32_t boot_text_event(const Plan& plan, std::uint32_t boot, std::size_t i) {
    return static_cast<std::uint32_t>(plan.texts.size() + (boot - 2) * boot_texts.size() + i);
}

// The frame's bytes: its content follows the vehicle's state and clock at `s.t`, so that no two
// frames of a message with a clock or a changing value are alike unless sent at the same moment.
inline mavlink::Bytes encode(const Plan& plan, const Timeline& line, const Sent& s) {
    namespace msg = mavlink::msg;
    const std::int64_t t_ms = s.t.count() / 1000;
    const double t = static_cast<double>(t_ms) / 1000;
    const auto boot_ms =
        static_cast<std::uint32_t>((s.t - line.boots[s.boot - 1].start).count() / 1000);
    constexpr std::uint8_t sysid = 1, compid = 1;
    switch (s.kind) {
    case Kind::Heartbeat: {
        const VehicleState& state = line.segments[s.event].state;
        msg::Heartbeat m;
        m.type = 2;      // quadrotor
        m.autopilot = 3; // ArduPilot
        m.base_mode = static_cast<std::uint8_t>(1 | (state.armed ? 128 : 0));
        m.custom_mode = state.mode;
        m.system_status = state.armed ? 4 : 3;
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::SysStatus: {
        msg::SysStatus m;
        m.onboard_control_sensors_present = m.onboard_control_sensors_enabled =
            m.onboard_control_sensors_health = 0x3530FC2F;
        m.load = static_cast<std::uint16_t>(200 + (t_ms / 10) % 300);
        m.voltage_battery = static_cast<std::uint16_t>(16800 - (t_ms / 250) % 4000);
        m.current_battery = static_cast<std::int16_t>(t_ms % 10000);
        m.battery_remaining = static_cast<std::int8_t>(100 - (t_ms / 60000) % 100);
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::VfrHud: {
        msg::VfrHud m;
        m.airspeed = static_cast<float>(12 + std::sin(t));
        m.groundspeed = static_cast<float>(t_ms % 100000) / 1000.0f;
        m.alt = static_cast<float>(t_ms / 100000);
        m.climb = static_cast<float>(std::cos(t));
        m.heading = static_cast<std::int16_t>(t_ms / 100 % 360);
        m.throttle = 45;
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::Attitude: {
        msg::Attitude m;
        m.time_boot_ms = boot_ms;
        m.roll = static_cast<float>(0.2 * std::sin(t));
        m.pitch = static_cast<float>(0.1 * std::cos(t));
        m.yaw = static_cast<float>(std::fmod(t / 10, 6.28));
        m.rollspeed = static_cast<float>(0.2 * std::cos(t));
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::GlobalPosition: {
        msg::GlobalPositionInt m;
        m.time_boot_ms = boot_ms;
        m.lat = 473977420 + static_cast<std::int32_t>(3000 * std::sin(t / 20));
        m.lon = 85455940 + static_cast<std::int32_t>(3000 * std::cos(t / 20));
        m.alt = 488000 + static_cast<std::int32_t>(t_ms % 20000);
        m.relative_alt = static_cast<std::int32_t>(t_ms % 20000);
        m.vx = static_cast<std::int16_t>(500 * std::cos(t / 20));
        m.vy = static_cast<std::int16_t>(-500 * std::sin(t / 20));
        m.hdg = static_cast<std::uint16_t>(t_ms / 10 % 36000);
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::SystemTime: {
        msg::SystemTime m;
        m.time_unix_usec = 1'700'000'000'000'000ull + static_cast<std::uint64_t>(s.t.count());
        m.time_boot_ms = boot_ms;
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::Statustext: {
        msg::Statustext m;
        m.severity = 6;
        copy_text(m.text, text_of(plan, s.event));
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::ParamValue: {
        const Write& w = plan.writes[s.event];
        msg::ParamValue m;
        copy_text(m.param_id, param_names[w.name % param_names.size()]);
        m.param_value = w.value;
        m.param_type = 9; // REAL32
        m.param_count = 1200;
        m.param_index = param_indices[w.name % param_indices.size()];
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    case Kind::CommandAck: {
        const Ack& a = plan.acks[s.event];
        msg::CommandAck m;
        m.command = a.command;
        m.result = a.result;
        m.target_system = 255;
        return mavlink::encode_v2(sysid, compid, s.seq, m);
    }
    }
    return {};
}

// Every frame port `p` sends, in order, numbered and encoded.
inline std::vector<Sent> port_frames(const Plan& plan, const Timeline& line, std::size_t p,
                                     std::uint32_t& next_id) {
    const Port& port = plan.ports[p];
    std::vector<Sent> out;
    for (std::size_t k = 0; k < line.boots.size(); ++k) {
        const Boot& boot = line.boots[k];
        const auto number = static_cast<std::uint32_t>(k + 1);
        for (std::size_t m = 0; m < streamed_kinds; ++m) {
            Micros t = boot.from + port.phase + ms(7 * static_cast<std::int64_t>(m));
            while (t < boot.to) {
                const double hz = std::min(rates_at(port, t)[m], 200.0);
                if (!(hz > 0.05)) {
                    const auto next = next_change(port, t);
                    if (!next) break;
                    t = *next;
                    continue;
                }
                const auto kind = static_cast<Kind>(m);
                out.push_back(
                    sent(t, kind, number, kind == Kind::Heartbeat ? line.segment_at(t) : 0));
                // Whole milliseconds, as the content is of the millisecond it is sent in.
                t += ms(std::max<std::int64_t>(std::llround(1000 / hz), 1));
            }
        }
        if (k > 0)
            for (std::size_t i = 0; i < boot_texts.size(); ++i) {
                const Micros t = boot.from + ms(200 + 50 * static_cast<std::int64_t>(i));
                if (t < boot.to)
                    out.push_back(
                        sent(t, Kind::Statustext, number, boot_text_event(plan, number, i)));
            }
    }
    const auto event = [&](Micros t, Kind kind, std::size_t i) {
        if (const std::uint32_t b = line.boot_at(t))
            out.push_back(sent(t, kind, b, static_cast<std::uint32_t>(i)));
    };
    for (std::size_t i = 0; i < plan.texts.size(); ++i)
        event(plan.texts[i], Kind::Statustext, i);
    for (std::size_t i = 0; i < plan.writes.size(); ++i)
        event(plan.writes[i].at, Kind::ParamValue, i);
    for (std::size_t i = 0; i < plan.acks.size(); ++i)
        event(plan.acks[i].at, Kind::CommandAck, i);
    std::stable_sort(out.begin(), out.end(),
                     [](const Sent& a, const Sent& b) { return a.t < b.t; });

    std::uint32_t boot = 1;
    std::uint8_t seq = port.first_seq;
    for (Sent& s : out) {
        if (s.boot != boot) {
            boot = s.boot;
            seq = 0;
        }
        s.seq = seq++;
        s.send_id = s.frame = next_id++;
        s.bytes = encode(plan, line, s);
    }
    return out;
}

// What path `index` delivers of `frames`, appended to `out` in its own order.
inline void deliver(const Plan& plan, std::size_t index, std::size_t port,
                    const std::vector<Sent>& frames, std::vector<Arrival>& out) {
    const Path& path = plan.paths[index];
    const bool copies = plan.shape == Shape::TwoPaths && index == 1;
    Rng rng(plan.noise * 0x2545F4914F6CDD1Dull + index + 1);
    const double loss = std::min<double>(path.loss_percent, 100) / 100;
    bool in_burst = false;
    Micros free = Micros::min();
    const double bytes_per_sec = std::max<double>(path.bytes_per_sec, 100);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Sent& s = frames[i];
        if (copies && (path.copy_every == 0 || i % path.copy_every != 0)) continue;
        bool lost = false;
        if (path.burst == 0) {
            lost = rng.unit() < loss;
        } else {
            // Two states: in a burst everything is lost; bursts are `burst` frames long on average
            // and start as often as makes `loss` of all frames lost.
            const double u = rng.unit();
            lost = in_burst;
            const double leave = 1.0 / path.burst;
            const double enter = loss >= 1 ? 1 : loss / (path.burst * (1 - loss));
            in_burst = in_burst ? u >= leave : u < enter;
        }
        if (lost) continue;
        if (std::any_of(path.dark.begin(), path.dark.end(),
                        [&](const Window& w) { return w.holds(s.t); }))
            continue;
        Micros release = s.t;
        bool dropped = false;
        for (const Fade& f : path.fades)
            if (f.when.holds(s.t)) {
                if (!f.holds) dropped = true;
                release = std::max(release, f.when.to);
            }
        if (dropped) continue;
        const Micros depart = std::max(release, free);
        free = depart +
               Micros{std::llround(1e6 * static_cast<double>(s.bytes.size()) / bytes_per_sec)};
        Arrival a;
        a.bytes = s.bytes;
        a.at = Instant{} + station_epoch + free + path.lag;
        a.sent = s.t;
        a.boot = s.boot;
        a.port = static_cast<std::uint8_t>(port);
        a.path = static_cast<std::uint8_t>(index);
        a.seq = s.seq;
        a.kind = s.kind;
        a.send_id = s.send_id;
        a.frame = s.frame;
        a.event = s.event;
        out.push_back(std::move(a));
    }
}

} // namespace detail

// Every delivery of the run, in arrival order (the faster path first at the same moment).
inline std::vector<Arrival> generate(const Plan& plan) {
    const Timeline line = timeline(plan);
    const std::size_t ports = plan.shape == Shape::TwoPorts ? 2 : 1;
    std::uint32_t next_id = 0;
    std::array<std::vector<detail::Sent>, 2> sent;
    for (std::size_t p = 0; p < ports; ++p)
        sent[p] = detail::port_frames(plan, line, p, next_id);
    // The second port's frames that the first sent too, at the same moment.
    auto first = sent[0].begin();
    for (detail::Sent& s : sent[1]) {
        while (first != sent[0].end() && first->t < s.t)
            ++first;
        for (auto it = first; it != sent[0].end() && it->t == s.t; ++it)
            if (it->bytes == s.bytes) s.frame = it->frame;
    }
    std::vector<Arrival> out;
    for (std::size_t path = 0; path < 2; ++path) {
        const std::size_t port = ports == 2 ? path : 0;
        detail::deliver(plan, path, port, sent[port], out);
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return out;
}

// The most entries the judge may hold in a run of `plan` (oracle g): `footprint_span` of
// everything the station can receive (each port's highest rate, and the slower path's copies, plus
// a frame a second of events) and `footprint_base` for the rest. The judge keeps a frame as long as
// a copy of it may come (up to the longest lag, 10 s) and an event as long as another port may
// bring it; a table that grows with the run instead overflows within a couple of minutes.
inline std::size_t footprint_cap(const Plan& plan) {
    double rate = 0;
    const std::size_t ports = plan.shape == Shape::TwoPorts ? 2 : 1;
    for (std::size_t p = 0; p < ports; ++p) {
        double most = detail::frames_per_sec(plan.ports[p].hz);
        for (const RateChange& c : plan.ports[p].changes)
            most = std::max(most, detail::frames_per_sec(c.hz));
        rate += most + 1;
    }
    if (plan.shape == Shape::TwoPaths && plan.paths[1].copy_every > 0)
        rate *= 1 + 1.0 / plan.paths[1].copy_every;
    const auto span = std::chrono::duration<double>(footprint_span).count();
    return footprint_base + static_cast<std::size_t>(std::ceil(rate * span));
}

// ---- Describing a plan
// ---------------------------------------------------------------------------

namespace detail {

inline std::string secs(Micros t) {
    return fmt::format("{:.3f} s", static_cast<double>(t.count()) / 1e6);
}

inline std::string secs(Instant at) {
    return secs(std::chrono::duration_cast<Micros>(at - (Instant{} + station_epoch)));
}

inline std::string rates_text(const Rates& r) {
    std::string out;
    for (std::size_t m = 0; m < streamed_kinds; ++m)
        if (r[m] > 0) out += fmt::format("{}{} {:g}", out.empty() ? "" : ", ", kind_names[m], r[m]);
    return out + " Hz";
}

inline std::string state_text(const VehicleState& s) {
    return fmt::format("mode {}{}", s.mode, s.armed ? " armed" : "");
}

} // namespace detail

// The plan in a few lines, for a failure's message.
inline std::string describe(const Plan& plan) {
    using detail::secs;
    std::string out = fmt::format("{}, {} long, the vehicle up {} at the start\n",
                                  plan.shape == Shape::TwoPorts ? "two ports over a path each"
                                                                : "one port over two paths",
                                  secs(plan.span), secs(plan.uptime));
    const std::size_t ports = plan.shape == Shape::TwoPorts ? 2 : 1;
    for (std::size_t p = 0; p < ports; ++p) {
        const Port& port = plan.ports[p];
        out += fmt::format("  port {}: from seq {}, phase {}, {}\n", p, port.first_seq,
                           secs(port.phase), detail::rates_text(port.hz));
        for (const RateChange& c : port.changes)
            out += fmt::format("    at {}: {}\n", secs(c.at), detail::rates_text(c.hz));
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const Path& path = plan.paths[i];
        out += fmt::format("  path {}: lag {}, {} B/s, loss {} %{}", i, secs(path.lag),
                           path.bytes_per_sec, path.loss_percent,
                           path.burst ? fmt::format(" in bursts of {}", path.burst) : "");
        if (plan.shape == Shape::TwoPaths && i == 1)
            out += fmt::format(", copies every {} frame(s)", path.copy_every);
        for (const Fade& f : path.fades)
            out += fmt::format(", fade {}-{} {}", secs(f.when.from), secs(f.when.to),
                               f.holds ? "held" : "dropped");
        for (const Window& w : path.dark)
            out += fmt::format(", dark {}-{}", secs(w.from), secs(w.to));
        out += '\n';
    }
    for (const Restart& r : plan.restarts)
        out += fmt::format("  restart: off at {}, silent {}, back with its clock at {}\n",
                           secs(r.off), secs(r.silence), secs(r.clock_at_back));
    if (plan.off) out += fmt::format("  switched off at {}\n", secs(*plan.off));
    out += fmt::format("  {} at the start, {} mode changes:", detail::state_text(plan.initial),
                       plan.modes.size());
    for (const ModeChange& c : plan.modes)
        out += fmt::format(" {} {};", secs(c.at), detail::state_text(c.state));
    out += fmt::format("\n  {} writes:", plan.writes.size());
    for (const Write& w : plan.writes)
        out += fmt::format(" {} {}={:g};", secs(w.at), param_names[w.name % param_names.size()],
                           w.value);
    out += fmt::format("\n  {} acknowledgements, {} texts, noise {:#x}\n", plan.acks.size(),
                       plan.texts.size(), plan.noise);
    return out;
}

// ---- The oracles -------------------------------------------------------------------------------

inline constexpr std::size_t oracle_count = 7; // a to g

struct Report {
    std::array<std::size_t, oracle_count> violations{}; // by oracle, a to g
    std::vector<std::string> lines;                     // the first `kept_lines` of each
    std::size_t deliveries = 0, news = 0, late = 0, copies = 0, new_boots = 0;
    std::size_t footprint_peak = 0, footprint_cap = 0;
    // Figures for the link's loss: the numbers the judge found skipped, and the frames each port's
    // numbering truly lost between frames that arrived (by any path).
    std::size_t skipped = 0, lost = 0;
    // How far behind what was delivered the values that move all the time (VFR_HUD, SYS_STATUS)
    // shown were, on average over the run: the send time of the newest delivered of the latest
    // boot less that of the newest taken, in seconds. No oracle: a judge that sets such frames
    // aside while their way is in doubt shows them later, one that takes them may show one older.
    double behind = 0;

    std::size_t total() const {
        std::size_t n = 0;
        for (const std::size_t v : violations)
            n += v;
        return n;
    }
    bool clean() const { return total() == 0; }
    // "a 3, c 1" for the oracles that failed.
    std::string summary() const {
        std::string out;
        for (std::size_t i = 0; i < oracle_count; ++i)
            if (violations[i])
                out += fmt::format("{}{} {}", out.empty() ? "" : ", ", static_cast<char>('a' + i),
                                   violations[i]);
        return out.empty() ? "clean" : out;
    }
};

// How a delivery is judged: by default the judge's own verdict; tests wrap it.
using Judge = std::function<Judged(mavlink::Arrivals&, const mavlink::Received&, const Arrival&)>;

inline Judged judge_plainly(mavlink::Arrivals& arrivals, const mavlink::Received& record,
                            const Arrival& arrival) {
    return arrivals.judge(record, *record.wire, arrival.at);
}

// The messages that carry the vehicle's clock (the time since its boot).
inline bool shows_clock(Kind kind) {
    return kind == Kind::Attitude || kind == Kind::GlobalPosition || kind == Kind::SystemTime;
}

inline bool is_state(Kind kind) {
    return kind != Kind::Statustext && kind != Kind::CommandAck;
}

namespace detail {

inline const char* verdict_name(Verdict v) {
    switch (v) {
    case Verdict::News:
        return "news";
    case Verdict::Late:
        return "late";
    case Verdict::Copy:
        return "a copy";
    }
    return "?";
}

inline std::string what(const Arrival& a) {
    return fmt::format("{} seq {} sent {} (boot {}, port {}, path {})",
                       kind_names[static_cast<std::size_t>(a.kind)], a.seq, secs(a.sent), a.boot,
                       a.port, a.path);
}

class Lines {
public:
    explicit Lines(Report& report) : report_(report) {}
    template <class... Args>
    void add(char oracle, fmt::format_string<Args...> form, Args&&... args) {
        if (++report_.violations[static_cast<std::size_t>(oracle - 'a')] <= kept_lines)
            report_.lines.push_back(fmt::format("({}) ", oracle) +
                                    fmt::format(form, std::forward<Args>(args)...));
    }

private:
    Report& report_;
};

} // namespace detail

// Judges every delivery in order and checks:
//   a. Nothing shown older: a state frame (all but texts and acknowledgements) judged News whose
//      send time is older than that of the newest News of the same thing (the message; a
//      parameter by name), and whose payload differs from that one's. A frame of a way that has
//      not yet shown itself (no delivery of it in this boot showed the vehicle's clock or was a
//      copy) is not held to it: nothing could tell its way from another whose numbers it
//      continues.
//   b. Each text once: each text (a boot text: once per boot) and each acknowledgement that
//      arrived is News exactly once; one whose every delivery came after a frame of a later boot
//      is News at most once (c sets it aside).
//   c. Exactly one `new_boot` per restart whose frames reached the station while it was the latest
//      boot, none otherwise; once a frame of boot k that shows the vehicle's clock was News, no
//      frame of an earlier boot is.
//   d. Writes: for each parameter, of the echoes that arrived before any frame of a later boot,
//      the newest by send time is News at one of its deliveries, and the last News value of that
//      parameter is its value.
//   e. Copies: a delivery of a frame delivered before is never News; the first delivery of a
//      frame is never a Copy, unless another port's or path's frame of the same bytes came within
//      the copy window (no judge can tell the two, and it states nothing new). A frame is its bytes
//      sent at a moment: two ports that send the same bytes at the same moment (the same rates and
//      numbers, as after a restart) send one frame.
//   f. Changes not set aside: each heartbeat state that lasted `shown_state_min` and of which two
//      heartbeats arrived before any heartbeat sent after it (and any frame of a later boot) is
//      News at least once.
//   g. Memory bounded: `footprint()` stays within `footprint_cap(plan)` throughout.
inline Report check(const Plan& plan, const std::vector<Arrival>& arrivals,
                    const Judge& judge = judge_plainly) {
    using detail::secs;
    using detail::what;
    Report report;
    detail::Lines lines(report);
    report.deliveries = arrivals.size();
    report.footprint_cap = footprint_cap(plan);
    const Timeline line = timeline(plan);
    const std::size_t n = arrivals.size();
    constexpr std::size_t never = static_cast<std::size_t>(-1);

    // The first delivery of each boot, and of any boot later than each.
    const std::size_t boots = line.boots.size();
    std::vector<std::size_t> first_of_boot(boots + 2, never), later_boot(boots + 2, never);
    for (std::size_t i = 0; i < n; ++i)
        first_of_boot[arrivals[i].boot] = std::min(first_of_boot[arrivals[i].boot], i);
    for (std::size_t k = boots; k-- > 0;)
        later_boot[k] = std::min(later_boot[k + 1], first_of_boot[k + 1]);
    const auto due = [&](std::size_t i) { return i < later_boot[arrivals[i].boot]; };
    // The first delivery of a heartbeat of each state or any later one.
    const std::size_t segments = line.segments.size();
    std::vector<std::size_t> from_state(segments + 1, never);
    for (std::size_t i = 0; i < n; ++i)
        if (arrivals[i].kind == Kind::Heartbeat)
            from_state[arrivals[i].event] = std::min(from_state[arrivals[i].event], i);
    for (std::size_t s = segments; s-- > 0;)
        from_state[s] = std::min(from_state[s], from_state[s + 1]);

    mavlink::Arrivals judged;
    std::vector<Judged> verdicts(n);
    // What a state frame states about: its message, or a parameter by name.
    const auto thing_of = [&](const Arrival& a) {
        return a.kind == Kind::ParamValue
                   ? kind_names.size() + plan.writes[a.event].name % param_names.size()
                   : static_cast<std::size_t>(a.kind);
    };
    const std::size_t thing_count = kind_names.size() + param_names.size();
    const auto thing_name = [&](std::size_t thing) {
        return thing < kind_names.size()
                   ? std::string(kind_names[thing])
                   : fmt::format("PARAM_VALUE {}", param_names[thing - kind_names.size()]);
    };
    struct Newest {
        Micros sent{};
        std::vector<std::uint8_t> payload;
        std::size_t index = never;
    };
    std::vector<Newest> newest(thing_count);                                    // a
    std::vector<bool> delivered;                                                // e, by frame
    std::vector<std::optional<float>> shown_value(thing_count);                 // d
    std::uint32_t newest_boot = 0;                                              // c
    std::set<std::tuple<std::uint8_t, std::uint8_t, std::uint32_t>> shown_ways; // a
    bool footprint_over = false;                                                // g
    // Behind: the newest delivered and taken of each value that moves, of the latest boot.
    std::map<Kind, Micros> moving_delivered, moving_taken;
    std::uint32_t moving_boot = 0;
    double behind_sum = 0, behind_span = 0;
    Instant behind_from{};

    for (std::size_t i = 0; i < n; ++i) {
        const Arrival& a = arrivals[i];
        const auto frame = mavlink::parse_frame(a.bytes);
        if (!frame) {
            lines.add('e', "#{} at {}: {} does not parse", i, secs(a.at), what(a));
            continue;
        }
        const mavlink::Received record = mavlink::receive(*frame);
        const Judged j = judge(judged, record, a);
        verdicts[i] = j;
        report.news += j.verdict == Verdict::News;
        report.late += j.verdict == Verdict::Late;
        report.copies += j.verdict == Verdict::Copy;
        report.new_boots += j.new_boot;
        report.skipped += j.skipped;

        // Behind, over the time since the delivery before.
        if (i > 0) {
            const double dt = std::chrono::duration<double>(a.at - behind_from).count();
            for (const auto& [kind, sent] : moving_delivered) {
                const auto taken = moving_taken.find(kind);
                if (taken != moving_taken.end() && sent > taken->second)
                    behind_sum += std::chrono::duration<double>(sent - taken->second).count() * dt;
            }
            behind_span += dt;
        }
        behind_from = a.at;
        if (a.boot > moving_boot) {
            moving_boot = a.boot;
            moving_delivered.clear();
            moving_taken.clear();
        }
        if ((a.kind == Kind::VfrHud || a.kind == Kind::SysStatus) && a.boot == moving_boot) {
            const auto raise = [&](std::map<Kind, Micros>& m) {
                const auto [it, fresh] = m.try_emplace(a.kind, a.sent);
                if (!fresh) it->second = std::max(it->second, a.sent);
            };
            raise(moving_delivered);
            if (j.verdict == Verdict::News) raise(moving_taken);
        }
        const std::size_t fp = judged.footprint();
        report.footprint_peak = std::max(report.footprint_peak, fp);
        if (fp > report.footprint_cap && !footprint_over) {
            footprint_over = true;
            lines.add('g', "#{} at {}: footprint {} over the cap {}", i, secs(a.at), fp,
                      report.footprint_cap);
        }

        // e. Copies.
        if (delivered.size() <= a.frame) delivered.resize(a.frame + 1, false);
        // Whether the judge could know this delivery's way: one of the way's deliveries of this
        // boot before it showed the vehicle's clock, or was a copy.
        const auto way = std::tuple{a.port, a.path, a.boot};
        const bool way_shown = shown_ways.contains(way);
        if (shows_clock(a.kind) || delivered[a.frame]) shown_ways.insert(way);
        if (delivered[a.frame] && j.verdict == Verdict::News)
            lines.add('e', "#{} at {}: {} delivered before, taken as news", i, secs(a.at), what(a));
        if (!delivered[a.frame] && j.verdict == Verdict::Copy) {
            // Most often the same bytes as another frame's: a number come round, another port's.
            // Another port's or path's within the copy window cannot be told from a copy, and
            // states nothing the station had not had: no fault.
            std::string like;
            bool other_port = false;
            for (std::size_t k = i; k-- > 0;)
                if (arrivals[k].bytes == a.bytes) {
                    like = fmt::format(" (the bytes of #{}, {})", k, what(arrivals[k]));
                    other_port = (arrivals[k].port != a.port || arrivals[k].path != a.path) &&
                                 a.at - arrivals[k].at < 10s;
                    break;
                }
            if (!other_port)
                lines.add('e', "#{} at {}: {} first delivered, taken as a copy{}", i, secs(a.at),
                          what(a), like);
        }
        delivered[a.frame] = true;

        // c, second half: nothing of an earlier boot once a later one is known, by a frame of it
        // that showed the vehicle's clock (a heartbeat of a later boot cannot tell its boot).
        if (j.verdict == Verdict::News) {
            if (a.boot < newest_boot)
                lines.add('c', "#{} at {}: {} taken as news after a frame of boot {}", i,
                          secs(a.at), what(a), newest_boot);
            if (shows_clock(a.kind)) newest_boot = std::max(newest_boot, a.boot);
        }

        // a. Nothing shown older.
        if (!is_state(a.kind) || j.verdict != Verdict::News) continue;
        const std::size_t thing = thing_of(a);
        const std::span<const std::uint8_t> payload = record.payload();
        Newest& top = newest[thing];
        if (top.index == never || a.sent >= top.sent) {
            top.sent = a.sent;
            top.payload.assign(payload.begin(), payload.end());
            top.index = i;
        } else if (way_shown && !std::equal(payload.begin(), payload.end(), top.payload.begin(),
                                            top.payload.end())) {
            lines.add('a', "#{} at {}: {} taken as news after #{}, sent {}", i, secs(a.at), what(a),
                      top.index, secs(top.sent));
        }
        if (a.kind == Kind::ParamValue)
            shown_value[thing] = record.as<mavlink::msg::ParamValue>()->param_value;
    }

    report.behind = behind_span > 0 ? behind_sum / behind_span : 0;

    // The frames lost between those that arrived, per port and boot.
    std::map<std::pair<std::uint8_t, std::uint32_t>, std::vector<std::uint32_t>> numbered;
    for (const Arrival& a : arrivals)
        numbered[{a.port, a.boot}].push_back(a.send_id);
    for (auto& [key, ids] : numbered) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        report.lost += ids.back() - ids.front() + 1 - ids.size();
    }

    // b. Each text and acknowledgement once.
    struct Event {
        std::size_t deliveries = 0, news = 0, last = 0;
        bool due = false;
    };
    std::map<std::pair<Kind, std::uint32_t>, Event> events;
    for (std::size_t i = 0; i < n; ++i) {
        const Arrival& a = arrivals[i];
        if (is_state(a.kind)) continue;
        Event& e = events[{a.kind, a.event}];
        ++e.deliveries;
        e.news += verdicts[i].verdict == Verdict::News;
        e.due = e.due || due(i);
        e.last = i;
    }
    for (const auto& [key, e] : events) {
        if (e.due ? e.news == 1 : e.news <= 1) continue;
        const Arrival& a = arrivals[e.last];
        const std::string name = key.first == Kind::Statustext
                                     ? fmt::format("\"{}\"", detail::text_of(plan, key.second))
                                     : fmt::format("{} of {}", plan.acks[key.second].result,
                                                   plan.acks[key.second].command);
        lines.add('b', "#{} at {}: {} {} (boot {}) delivered {} times, taken as news {} times",
                  e.last, secs(a.at), kind_names[static_cast<std::size_t>(key.first)], name, a.boot,
                  e.deliveries, e.news);
    }

    // c. One new_boot per restart.
    if (n > 0) {
        const std::uint32_t first_known = arrivals.front().boot;
        std::vector<std::size_t> flags(boots + 1, 0);
        for (std::size_t i = 0; i < n; ++i)
            flags[arrivals[i].boot] += verdicts[i].new_boot;
        for (std::uint32_t k = 1; k <= boots; ++k) {
            const std::size_t first = first_of_boot[k];
            if (first == never) continue;
            const std::size_t want = k > first_known && first < later_boot[k] ? 1 : 0;
            if (flags[k] != want)
                lines.add('c',
                          "#{} at {}: boot {} (up at {}, first delivered here): {} new_boot, "
                          "{} expected",
                          first, secs(arrivals[first].at), k, secs(line.boots[k - 1].from),
                          flags[k], want);
        }
    }

    // d. Writes: the newest echo that arrived is taken, and is the value shown.
    struct Echoes {
        std::optional<std::uint32_t> newest; // the write
        bool taken = false;
        std::size_t last = 0;
    };
    std::vector<Echoes> echoes(thing_count);
    for (std::size_t i = 0; i < n; ++i) {
        const Arrival& a = arrivals[i];
        if (a.kind != Kind::ParamValue || !due(i)) continue;
        Echoes& e = echoes[thing_of(a)];
        if (!e.newest || a.sent > plan.writes[*e.newest].at) e.newest = a.event;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Arrival& a = arrivals[i];
        if (a.kind != Kind::ParamValue) continue;
        Echoes& e = echoes[thing_of(a)];
        if (e.newest != a.event) continue;
        e.taken = e.taken || verdicts[i].verdict == Verdict::News;
        e.last = i;
    }
    for (std::size_t thing = 0; thing < thing_count; ++thing) {
        const Echoes& e = echoes[thing];
        if (!e.newest) continue;
        const Write& w = plan.writes[*e.newest];
        const std::optional<float>& shown = shown_value[thing];
        if (!e.taken)
            lines.add('d', "#{} at {}: {} = {:g} (written at {}) never taken", e.last,
                      secs(arrivals[e.last].at), thing_name(thing), w.value, secs(w.at));
        else if (shown != w.value)
            lines.add('d', "{} = {:g} (written at {}) taken, but {:g} shown last",
                      thing_name(thing), w.value, secs(w.at), shown.value_or(0.0f));
    }

    // f. Changes not set aside.
    struct State {
        std::vector<std::uint32_t> before; // heartbeats that came in time, by frame
        bool shown = false;
        std::size_t second = 0;
    };
    std::vector<State> states(segments);
    for (std::size_t i = 0; i < n; ++i) {
        const Arrival& a = arrivals[i];
        if (a.kind != Kind::Heartbeat) continue;
        State& s = states[a.event];
        s.shown = s.shown || verdicts[i].verdict == Verdict::News;
        if (i >= from_state[a.event + 1] || !due(i)) continue;
        if (std::find(s.before.begin(), s.before.end(), a.frame) != s.before.end()) continue;
        s.before.push_back(a.frame);
        if (s.before.size() == 2) s.second = i;
    }
    for (std::size_t k = 0; k < segments; ++k) {
        const Segment& seg = line.segments[k];
        const State& s = states[k];
        if (seg.to - seg.from < shown_state_min || s.before.size() < 2 || s.shown) continue;
        lines.add('f', "#{} at {}: {} of boot {} ({} to {}), {} heartbeats in time, never shown",
                  s.second, secs(arrivals[s.second].at), detail::state_text(seg.state), seg.boot,
                  secs(seg.from), secs(seg.to), s.before.size());
    }
    return report;
}

// ---- Hostile peers -----------------------------------------------------------------------------

// A frame from outside the vehicle's timeline, at its arrival.
struct Hostile {
    mavlink::Bytes bytes;
    Instant at{};
};

// `rate` frames a second for `span` from random senders, most of them parameter values of random
// names, calling `out(const Hostile&)` for each.
template <class Out>
void random_senders(std::uint64_t seed, double rate, Micros span, Out&& out) {
    Rng rng(seed);
    const auto step = Micros{std::llround(1e6 / rate)};
    std::uint32_t i = 0;
    for (Micros t{}; t < span; t += step, ++i) {
        const auto sysid = static_cast<std::uint8_t>(rng.below(256));
        const auto compid = static_cast<std::uint8_t>(rng.below(256));
        const auto seq = static_cast<std::uint8_t>(rng.below(256));
        Hostile h;
        h.at = Instant{} + station_epoch + t;
        if (rng.below(4) != 0) {
            mavlink::msg::ParamValue m;
            for (char& c : m.param_id)
                c = static_cast<char>('A' + rng.below(26));
            m.param_value = static_cast<float>(rng.below(1000));
            m.param_type = 9;
            h.bytes = mavlink::encode_v2(sysid, compid, seq, m);
        } else {
            mavlink::msg::Heartbeat m;
            m.custom_mode = rng.below(20);
            h.bytes = mavlink::encode_v2(sysid, compid, seq, m);
        }
        out(h);
    }
}

// One text repeated `rate` times a second for `span` by one sender numbering its frames.
template <class Out>
void repeated_text(double rate, Micros span, Out&& out) {
    const auto step = Micros{std::llround(1e6 / rate)};
    mavlink::msg::Statustext m;
    m.severity = 4;
    detail::copy_text(m.text, "PreArm: Throttle below failsafe");
    std::uint8_t seq = 0;
    for (Micros t{}; t < span; t += step)
        out(Hostile{mavlink::encode_v2(1, 1, seq++, m), Instant{} + station_epoch + t});
}

} // namespace two_links_bench
