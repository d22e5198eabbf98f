/*
 * Runs the feed as a small state machine, Idle to Feeding to Released, held in EkfTakeoffState,
 * and appends what must happen to `out`. start_feed plants the location and fills the fields that
 * tick relies on; tick then sends, integrates and watches, and does nothing outside Feeding.
 * feed_accuracy reads the distance and the reference altitude that start_feed and tick keep up to
 * date, so its result means something only after they have run.
 */
#include "views/ekf_takeoff/feed.hpp"

#include "ui/map/map_view.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>

namespace views::ekf_takeoff {
namespace {

using protocol::Command;

constexpr float h_acc_min = 0.5f;
constexpr float v_acc_min = 1;
constexpr float acc_max = 100;
constexpr std::uint8_t gps_fix_3d = 3;

void send(Outcomes& out, Command command) {
    out.push_back(Send{std::move(command)});
}
void log(Outcomes& out, protocol::LogLevel level, std::string text) {
    out.push_back(protocol::ConsoleLine{level, std::move(text)});
}

} // namespace

WatchedGps watched_gps(const protocol::FcState& fc, std::uint8_t gps_id, timebase::SteadyTime now) {
    // Any id other than 1 reads the GPS1 fields.
    const bool second = gps_id == 1;
    const protocol::Report report = second ? protocol::Report::Gps2 : protocol::Report::Gps1;
    return {.raw_seen = second ? fc.gps2_raw_seen : fc.gps_raw_seen,
            .live = protocol::report_live(fc, report, now),
            .age_secs = protocol::report_age(fc, report, now),
            .fix = second ? fc.gps2_fix : fc.gps_fix,
            .sats = second ? fc.gps2_sats : fc.gps_sats,
            .lat = second ? fc.gps2_lat : fc.gps_lat,
            .lon = second ? fc.gps2_lon : fc.gps_lon,
            .alt = second ? fc.gps2_alt : fc.gps_alt};
}

bool echoes(const WatchedGps& gps, const FeedPosition& fed) {
    if (gps.fix < gps_fix_3d || !gps.raw_seen || !gps.live) return false;
    // Written as a negated comparison so that a NaN altitude counts as no echo.
    if (!(std::fabs(gps.alt - fed.alt_m) <= echo_tolerance_m)) return false;
    return ::map::bearing_dist(fed.lat, fed.lon, gps.lat, gps.lon).distance_m <= echo_tolerance_m;
}

Accuracy feed_accuracy(const EkfTakeoffState& st, const protocol::FcState& fc) {
    float v = v_acc_min;
    // Descending below the reference widens the accuracy as much as climbing: a reference of 120 m
    // and a present 150 m or 90 m both give 31 m.
    if (fc.armed && st.arm_alt) v = std::fabs(fc.alt_msl - *st.arm_alt) + 1;
    // 40 m flown gives 40.5 m; from 99.5 m on, the cap of 100 holds.
    const float h = std::max(st.flown_m, 0.0f) + h_acc_min;
    // NaN falls to the lower bound.
    const auto limit = [](float x, float lo) { return !(x >= lo) ? lo : std::min(x, acc_max); };
    return {limit(h, h_acc_min), limit(v, v_acc_min)};
}

std::optional<float> parse_release(std::string_view text) {
    float value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "12 m" fails on ptr != end. It
    // also accepts "inf" and "nan", which the finite check turns away.
    if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void start_feed(EkfTakeoffState& st, const protocol::FcState& fc, const TakeoffLocation& location,
                std::uint8_t active_set, std::string_view gps_name, timebase::SteadyTime now,
                Outcomes& out) {
    const auto [lat, lon, alt_m] = location;
    // Low goes first: an earlier high would keep the EKF from using the GPS this feed stands in
    // for.
    send(out, Command::DoAuxFunction{aux_gps_disable, aux_low});
    send(out, Command::SetOrigin{lat, lon, alt_m});
    send(out, Command::SetHome{lat, lon, alt_m});
    send(out, Command::ExternalPositionEstimate{lat, lon, position_estimate_acc_m});
    log(out, protocol::LogLevel::Info,
        fmt::format("EKF takeoff: feeding — AUX 65 low, source set {}, origin/home {:.6f},{:.6f} "
                    "alt {}m, GPS_INPUT 5 Hz as {}",
                    active_set, lat, lon, alt_m, gps_name));
    st.feed_started = FeedStart{now, lat, lon};
    st.feed_position = FeedPosition{lat, lon, alt_m};
    // With no last send, the next tick sends at once and counts no elapsed time.
    st.last_send.reset();
    st.last_armed = fc.armed;
    st.echo_ok = false;
    st.flown_m = 0;
    // Gives a reference even when the feed starts armed, as tick moves it only while disarmed.
    st.arm_alt = fc.alt_msl;
    st.feed_state = FeedState::Feeding;
}

void stop_feed(EkfTakeoffState& st, Outcomes& out) {
    // feed_started is kept, so the origin read-out still knows that an origin was sent.
    st.feed_state = FeedState::Idle;
    st.feed_position.reset();
    log(out, protocol::LogLevel::Info, "EKF takeoff: feed stopped by operator");
}

void reset_feed(EkfTakeoffState& st) {
    st.feed_state = FeedState::Idle;
    st.feed_position.reset();
}

void tick(EkfTakeoffState& st, const protocol::FcState& fc, bool open, timebase::SteadyTime now,
          Outcomes& out) {
    using namespace std::chrono;
    if (st.feed_state != FeedState::Feeding) return;
    if (!fc.connected) {
        reset_feed(st);
        log(out, protocol::LogLevel::Error, "EKF takeoff: feed aborted — link lost");
        return;
    }
    if (!open) {
        reset_feed(st);
        log(out, protocol::LogLevel::Warn, "EKF takeoff: feed stopped — wizard closed");
        return;
    }
    // Guards the dereference below; start_feed sets the position together with Feeding.
    if (!st.feed_position) return;
    const FeedPosition fed = *st.feed_position;

    if (fc.armed != st.last_armed) {
        st.last_armed = fc.armed;
        log(out, protocol::LogLevel::Info,
            fc.armed ? "EKF takeoff: armed — awaiting launch"
                     : "EKF takeoff: disarmed while feeding");
    }

    // The cast drops fractions of a millisecond, so 199.9 ms counts as 199 and is not yet due.
    const bool due =
        !st.last_send || duration_cast<milliseconds>(now - *st.last_send) >= send_period;
    if (due) {
        // The measured interval, not the nominal 200 ms: at 20 m/s a late send after 0.25 s adds 5
        // m.
        const float dt = st.last_send ? duration<float>(now - *st.last_send).count() : 0.0f;
        st.last_send = now;
        if (fc.airspeed > min_flown_speed && fc.armed) st.flown_m += fc.airspeed * dt;
        // Follows the altitude until arming and then stays, so the climb is measured from the
        // ground.
        if (!fc.armed) st.arm_alt = fc.alt_msl;
        // Comes after both updates so that the fix carries the error of the interval just ended.
        const Accuracy acc = feed_accuracy(st, fc);
        send(out, Command::GpsInput{fed.lat, fed.lon, fed.alt_m, st.gps_id, acc.h, acc.v});
    }

    const bool echo = echoes(watched_gps(fc, st.gps_id, now), fed);
    if (echo && !st.echo_ok) {
        st.echo_ok = true;
        log(out, protocol::LogLevel::Info, "EKF takeoff: FC echoes injected fix");
    } else if (!echo && st.echo_ok) {
        st.echo_ok = false;
        log(out, protocol::LogLevel::Warn, "EKF takeoff: FC stopped echoing injected fix");
    }

    // Keeps frames coming without user input; the next send depends on tick being called again.
    out.push_back(RedrawAfter{send_period});

    const float threshold = parse_release(st.release_text).value_or(default_release);
    // Tested after the send, so a last fix can go out in the frame that releases.
    if (fc.armed && fc.airspeed >= threshold) {
        st.feed_state = FeedState::Released;
        st.released_airspeed = fc.airspeed;
        log(out, protocol::LogLevel::Info,
            fmt::format("EKF takeoff: released at {:.1f} m/s — GPS feed stopped", fc.airspeed));
        if (st.set1_on_release) {
            send(out, Command::SetEkfSourceSet{1});
            log(out, protocol::LogLevel::Info, "EKF takeoff: EKF source set 1 (GPS)");
        }
        if (st.aux65_on_release) {
            send(out, Command::DoAuxFunction{aux_gps_disable, aux_high});
            log(out, protocol::LogLevel::Info, "EKF takeoff: AUX 65 -> high");
        }
    }
}

} // namespace views::ekf_takeoff
