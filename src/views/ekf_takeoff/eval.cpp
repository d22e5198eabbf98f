/*
 * Computes one frame's launch readiness from the vehicle state, the wizard state and the frame's
 * inputs. `evaluate` fills the result in order of dependency: the GPS instance first, since the
 * checklist, the names and the echo use it, then location, EKF, echo and release settings.
 * `evaluate_steps` then turns those results into step states and texts, where later steps read
 * earlier ones, and the banner follows from the steps. The other functions are lookups and tests
 * that change nothing. Between frames only the wizard state carries over: the fed instance, the
 * time of the origin request and the open step.
 */
#include "views/ekf_takeoff/eval.hpp"

#include "ui/map/map_view.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>

namespace views::ekf_takeoff {
namespace {

namespace tk = views::toolkit;
using protocol::ParamTable;

// `checklist` asks for the same type with its own literal 14, so the two must change together.
constexpr std::int32_t mav_gps_type = 14;
constexpr std::int32_t rc_option_src_switch = 90;
constexpr std::int32_t rc_option_gps_disable = 65;
constexpr std::uint16_t switch_high_pwm = 1800;
// Compared per axis; in latitude this is about 1.1 m.
constexpr double origin_match_deg = 0.00001;
// Time after the feed starts in which a missing or not yet navigating EKF is shown as work in
// progress instead of a problem.
constexpr float warm_up_secs = 10;
// Time after the feed starts in which a missing or wrong echo still reads as "starting".
constexpr float echo_grace_secs = 3;
// Both limits are inclusive, and the text of step 5 spells them out, so a change here needs a
// change there.
constexpr float release_min = 3;
constexpr float release_max = 40;

bool has(const ParamTable& params, std::string_view name) {
    return params.find(std::string(name)) != params.end();
}

// GPS1_TYPE, or GPS_TYPE on a firmware with the older names.
std::optional<std::int32_t> gps_type(const ParamTable& params, int instance) {
    if (instance == 1) {
        if (auto t = tk::param_i32(params, "GPS1_TYPE")) return t;
        return tk::param_i32(params, "GPS_TYPE");
    }
    if (auto t = tk::param_i32(params, "GPS2_TYPE")) return t;
    return tk::param_i32(params, "GPS_TYPE2");
}

// The first channel whose RCn_OPTION is `option`, with its PWM.
std::optional<RcSwitch> switch_for(const protocol::FcState& fc, std::int32_t option) {
    // An absent parameter is an empty optional and never equals `option`, so that channel is
    // skipped. The lowest matching channel wins; channels count from 1 but `rc_raw` from 0, so RC7
    // reads index 6.
    for (std::uint8_t n = 1; n <= 16; ++n)
        if (tk::param_i32(*fc.params, fmt::format("RC{}_OPTION", n)) == option)
            return RcSwitch{n, fc.rc_raw[n - 1]};
    return std::nullopt;
}

bool slot_usable(const ParamTable& params, std::string_view dev, std::string_view use) {
    // A slot counts only if both parameters are present and non-zero, so an empty table gives no
    // usable compass.
    const auto d = tk::param_i32(params, dev);
    const auto u = tk::param_i32(params, use);
    return d && u && *d != 0 && *u != 0;
}

std::string problem_items(const std::vector<std::string>& items) {
    std::string text;
    // Names at most three items and counts the rest: five items A to E give "A, B, C +2".
    for (std::size_t i = 0; i < items.size() && i < 3; ++i) {
        if (i > 0) text += ", ";
        text += items[i];
    }
    if (items.size() > 3) text += fmt::format(" +{}", items.size() - 3);
    return text;
}

std::string_view release_action(bool set1, bool aux65) {
    if (set1 && aux65) return "AUX 65 + EKF set 1";
    if (aux65) return "disable GPS (AUX 65)";
    if (set1) return "EKF set 1";
    return "no GPS change";
}

// Needs the other results in `e` to be filled already. The blocks must keep their order: step 4
// reads the state of step 3, step 6 needs steps 1 to 5, and the banner reads the finished steps.
void evaluate_steps(const EkfTakeoffState& st, const protocol::FcState& fc, LaunchEval& e) {
    auto& s = e.steps;
    const std::string_view name = e.gps_name;

    // 1 Parameters
    if (!e.params_loaded) {
        // Tested first because `failing` is also empty when no parameters were loaded, which must
        // not pass for a checklist that is met.
        s[0] = {StepState::Pending, "fetch parameters"};
    } else if (e.failing.empty() && !e.compass_problem && e.airspeed_ok) {
        s[0] = {StepState::Done,
                fmt::format("{} params OK · {} MAVLink · airspeed healthy", checklist_size, name)};
    } else {
        // A copy, so that `failing` keeps only parameter names while the texts for sensors are
        // added here.
        std::vector<std::string> items = e.failing;
        if (e.compass_problem) items.emplace_back("compass");
        if (!e.airspeed_ok) items.emplace_back("airspeed sensor");
        s[0] = {StepState::Problem, problem_items(items)};
    }

    // 2 Takeoff location
    const std::string_view source = source_names[static_cast<std::size_t>(st.location_source)];
    // A differing origin outranks a valid location. With the AHRS origin as source the location is
    // the origin itself, so this branch does not apply.
    if (fc.origin_valid && e.location_valid && !e.origin_is_ours)
        s[1] = {StepState::Problem, "FC ORIGIN DIFFERS — REBOOT FC TO MOVE IT"};
    else if (e.location_valid)
        s[1] = {StepState::Done, fmt::format("{} · {:.5f}, {:.5f} · {} m ({})", source, e.lat,
                                             e.lon, e.location_alt, e.alt_label)};
    else
        s[1] = {StepState::Pending, fmt::format("{} not available", source)};

    // 3 GPS feed
    switch (st.feed_state) {
    case FeedState::Idle:
        s[2] = {StepState::Pending, "not started"};
        break;
    case FeedState::Released:
        s[2] = {StepState::Done, "stopped at release"};
        break;
    // The echo is judged before the grace time, so a matching echo counts from the first frame. An
    // echo without an origin is Working up to 5 s and a problem after that. Without an echo, 2 s
    // still reads "starting", while at 4 s a fix of 1 on GPS1 gives "GPS1 FIX 1 — FC NOT ACCEPTING
    // FEED".
    case FeedState::Feeding:
        // The fix and the origin START planted must both come back; the origin's row in the
        // step's panel says the same as the step.
        if (e.echo.state == EchoState::Echoing && fc.origin_valid)
            s[2] = {StepState::Done, fmt::format("feeding {} · FC echoes fix", name)};
        else if (e.echo.state == EchoState::Echoing && e.feed_secs <= origin_echo_wait_secs)
            s[2] = {StepState::Working,
                    fmt::format("feeding {} · waiting for the FC origin", name)};
        else if (e.echo.state == EchoState::Echoing)
            s[2] = {StepState::Problem, "NO ORIGIN ECHO FROM FC — RETRY START FEED"};
        else if (e.feed_secs < echo_grace_secs)
            s[2] = {StepState::Working, fmt::format("starting {} feed", name)};
        else if (e.echo.state == EchoState::NoFix)
            s[2] = {StepState::Problem,
                    fmt::format("{} FIX {} — FC NOT ACCEPTING FEED", name, e.echo.fix)};
        else if (e.echo.state == EchoState::NotOurs)
            s[2] = {StepState::Problem,
                    fmt::format("{} POSITION IS NOT OURS — off {:.1f} m", name, e.echo.distance_m)};
        else
            s[2] = {StepState::Problem, fmt::format("NO {} REPORT FROM FC", name)};
        break;
    }

    // 4 EKF
    switch (st.feed_state) {
    case FeedState::Released:
        s[3] = {StepState::Done, "released — dead-reckoning on airspeed"};
        break;
    // The flag is read only when the EKF state comes from a live report, so leftover flags do not
    // add the hint. `ekf_problem` reads the same bit 10 as not initialised.
    case FeedState::Idle:
        s[3] = {StepState::Pending,
                fmt::format("waiting for GPS feed{}",
                            e.ekf_state != EkfState::NoReport && (fc.ekf_flags & (1u << 10)) != 0
                                ? " (EKF3 initialises after the first 3D fix)"
                                : "")};
        break;
    case FeedState::Feeding: {
        // The warm-up excuses only the first two cases below: a vehicle not navigating is Working
        // at 9.9 s and a problem at 10 s. A problem found by `ekf_problem` while navigating shows
        // at once.
        const bool warming = e.feed_secs < warm_up_secs;
        if (e.ekf_state == EkfState::NoReport)
            s[3] = warming ? Step{StepState::Working,
                                  fmt::format("WARMING UP — waiting for EKF report ({:.1f}/{} s)",
                                              e.feed_secs, warm_up_secs)}
                           : Step{StepState::Problem, "NOT READY — no EKF report"};
        else if (e.ekf_state == EkfState::NotNavigating)
            s[3] = warming ? Step{StepState::Working,
                                  fmt::format("WARMING UP — keep the aircraft still ({:.1f}/{} s)",
                                              e.feed_secs, warm_up_secs)}
                           : Step{StepState::Problem, "NOT READY — EKF not fusing GPS"};
        else if (e.ekf_problem)
            s[3] = {StepState::Problem, fmt::format("NOT READY — {}", *e.ekf_problem)};
        // Navigation flags alone do not show which GPS the EKF uses: a vehicle that ignores the
        // feed navigates on its own receiver. Only the FC's echo of the fed fix (step 3) does,
        // and the EKF is not ready to fly while step 3 is not done.
        else if (e.echo.state != EchoState::Echoing && s[2].state == StepState::Working)
            s[3] = {StepState::Working, "waiting for the FC to report the injected fix"};
        else if (e.echo.state != EchoState::Echoing)
            s[3] = {StepState::Problem, "NOT READY — the FC does not report the injected fix"};
        else if (s[2].state == StepState::Working)
            s[3] = {StepState::Working, "waiting for the FC to echo the origin"};
        else if (!counts_as_done(s[2].state))
            s[3] = {StepState::Problem, "NOT READY — the FC did not echo the origin"};
        else
            s[3] = {StepState::Done, "READY TO FLY — EKF navigating on injected GPS"};
        break;
    }
    }

    // 5 After launch
    if (!e.release_valid)
        s[4] = {StepState::Problem, "RELEASE AIRSPEED MUST BE 3–40 m/s"};
    else if (e.switch_high)
        s[4] = {StepState::Problem,
                fmt::format("RC{} GPS DISABLE SWITCH IS HIGH", e.disable_switch->channel)};
    else if (fc.aux65_cmd_high && st.feed_state != FeedState::Released)
        s[4] = {StepState::Problem, "GPS DISABLED BY GCS — PRESS GPS ENABLE"};
    else if (e.aux_rejected)
        s[4] = {StepState::Problem, fmt::format("FC REJECTED AUX 65: {}", *fc.aux65_ack)};
    else
        s[4] = {e.disable_switch && st.aux65_on_release ? StepState::DoneWarn : StepState::Done,
                fmt::format("release at {} m/s · {}", e.release,
                            release_action(st.set1_on_release, st.aux65_on_release))};

    // 6 Arm & launch
    const bool ready = std::all_of(s.begin(), s.begin() + 5,
                                   [](const Step& x) { return counts_as_done(x.state); });
    // Release is tested first, so step 6 stays done in flight even if an earlier step, such as the
    // parameters, no longer is. Before release this step is at most Working.
    if (st.feed_state == FeedState::Released)
        s[5] = {StepState::Done, fmt::format("released at {:.1f} m/s", st.released_airspeed)};
    else if (ready && st.feed_state == FeedState::Feeding)
        s[5] = {StepState::Working,
                fc.armed ? "ARMED — launch now" : "arm in TAKEOFF / FBWA / STABILIZE, then launch"};
    else
        s[5] = {StepState::Pending, "after the EKF is ready"};

    // Banner
    if (st.feed_state == FeedState::Released) {
        e.banner = {true, "RELEASED — flight in progress"};
    } else if (ready && st.feed_state == FeedState::Feeding) {
        e.banner = {true, "READY FOR LAUNCH — arm and launch manually"};
    } else {
        // Finds the first unfinished step, numbered from 1 for the reader. One is found in this
        // branch, because step 6 counts as done only after release. With no FC home the text is
        // "NOT READY: step 2 — FC home not available", provided step 1 is done.
        for (std::size_t i = 0; i < step_count; ++i)
            if (!counts_as_done(s[i].state)) {
                e.banner = {false, fmt::format("NOT READY: step {} — {}", i + 1, s[i].text)};
                break;
            }
    }
}

} // namespace

std::string bit_list(std::uint32_t mask) {
    std::string text;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((mask & (1u << bit)) == 0) continue;
        if (!text.empty()) text += '+';
        text += fmt::format("{}", bit);
    }
    return text;
}

// Exact values are compared without a tolerance. Bit masks ignore the other bits: for mask 5, a
// current 7 passes `BitsSet` as 7 & 5 = 5, but 4 fails; for mask 9, a current 4 passes `BitsClear`
// and 8 fails.
bool Want::satisfied(std::optional<float> current) const {
    if (!current) return false;
    switch (kind) {
    case Kind::Exact:
        return *current == value;
    case Kind::BitsSet:
        return (tk::as_u32_mask(*current) & mask) == mask;
    case Kind::BitsClear:
        return (tk::as_u32_mask(*current) & mask) == 0;
    case Kind::NonZero:
        return *current != 0;
    }
    return false;
}

std::string Want::label() const {
    switch (kind) {
    case Kind::Exact:
        return fmt::format("{}", value);
    case Kind::BitsSet:
        return fmt::format("bits {}", bit_list(mask));
    case Kind::BitsClear:
        return fmt::format("not bits {}", bit_list(mask));
    case Kind::NonZero:
        break;
    }
    return "≠ 0";
}

// Bits outside the mask survive: setting mask 5 on 2 gives 7, and clearing mask 9 on 13 gives 4.
std::optional<float> Want::fixed_value(float current) const {
    switch (kind) {
    case Kind::Exact:
        return value;
    case Kind::BitsSet:
        return static_cast<float>(tk::as_u32_mask(current) | mask);
    case Kind::BitsClear:
        return static_cast<float>(tk::as_u32_mask(current) & ~mask);
    case Kind::NonZero:
        break;
    }
    return std::nullopt;
}

std::vector<ChecklistRow> checklist(const ParamTable& params, std::uint8_t gps_id) {
    // Old names are used only when the new one is absent and the old one present, so an empty
    // table lists the new names.
    const bool old = !has(params, "GPS1_TYPE") && has(params, "GPS_TYPE");
    const bool gps2 = gps_id == 1;
    // Only the fed instance must have the MAVLink type; the other receiver's type is shown without
    // a requirement.
    const auto type_want = [](bool fed) {
        return fed ? std::optional(Want::exact(14)) : std::nullopt;
    };
    // The number of rows must stay equal to `checklist_size`, which the text of step 1 prints.
    std::vector<ChecklistRow> rows;
    rows.push_back({old ? "GPS_TYPE" : "GPS1_TYPE", type_want(!gps2)});
    rows.push_back({old ? "GPS_TYPE2" : "GPS2_TYPE", type_want(gps2)});
    rows.push_back({"GPS_PRIMARY", Want::exact(gps2 ? 1 : 0)});
    rows.push_back({"GPS_AUTO_SWITCH", Want::exact(0)});
    rows.push_back(
        {old ? (gps2 ? "GPS_RATE_MS2" : "GPS_RATE_MS") : (gps2 ? "GPS2_RATE_MS" : "GPS1_RATE_MS"),
         Want::exact(200)});
    rows.push_back({"AHRS_GPS_USE", Want::exact(1)});
    rows.push_back({"AHRS_GPS_MINSATS", Want::exact(6)});
    // The argument is a mask, not a bit number: 5 means bits 0 and 2. Likewise 9 in the
    // ARSPD_OPTIONS row means bits 0 and 3.
    rows.push_back({"AHRS_OPTIONS", Want::bits_set(5)});
    rows.push_back({"ARSPD_TYPE", Want::non_zero()});
    rows.push_back({"ARSPD_USE", Want::exact(1)});
    rows.push_back({"ARSPD_OPTIONS", Want::bits_clear(9)});
    return rows;
}

GpsChoice choose_gps(const ParamTable& params) {
    const auto t1 = gps_type(params, 1);
    const auto t2 = gps_type(params, 2);
    const bool mav1 = t1 == mav_gps_type;
    const bool mav2 = t2 == mav_gps_type;
    // With two MAVLink instances only GPS_PRIMARY = 1 picks GPS2; another value or a missing
    // parameter picks GPS1.
    if (mav1 && mav2)
        return {tk::param_i32(params, "GPS_PRIMARY") == 1 ? std::uint8_t{1} : std::uint8_t{0},
                true};
    if (mav1) return {0, true};
    if (mav2) return {1, true};
    // Neither instance is of the MAVLink type. A GPS1 type of 1, for example, is left to its
    // receiver and GPS2 is chosen; a zero or missing GPS1 type leaves GPS1 free to be fed. The
    // false flag tells the caller that the type still has to be set.
    return {t1 && *t1 != 0 ? std::uint8_t{1} : std::uint8_t{0}, false};
}

ActiveSet active_src_set(const protocol::FcState& fc) {
    // A set commanded from the ground station takes precedence over the position of the RC switch.
    if (fc.ekf_src_set_cmd != 0) return {fc.ekf_src_set_cmd, "GCS"};
    if (fc.params->empty()) return {};
    const auto sw = switch_for(fc, rc_option_src_switch);
    // A PWM of 0 is treated like having no switch, so the default set 1 is returned instead of the
    // low switch position.
    if (!sw || sw->pwm == 0) return {};
    // The upper bounds are inclusive: 1230 is set 1, 1231 and 1750 are set 2, and 1751 is set 3.
    if (sw->pwm <= 1230) return {1, "RC"};
    if (sw->pwm <= 1750) return {2, "RC"};
    return {3, "RC"};
}

std::string ekf_src_name(std::string_view axis, std::int32_t value) {
    // The same number can mean different sources per axis. A `break` leads to the decimal
    // fallback: 1 is "Compass" for YAW and "Baro" for POSZ, but "1" for POSXY.
    switch (value) {
    case 0:
        return "None";
    case 1:
        if (axis == "YAW") return "Compass";
        if (axis == "POSZ") return "Baro";
        break;
    case 2:
        if (axis == "YAW") return "GPS";
        if (axis == "POSZ") return "RngFnd";
        break;
    case 3:
        return axis == "YAW" ? "GPS+Cmp" : "GPS";
    case 4:
        return "Beacon";
    case 5:
        if (axis == "VELXY") return "OptFlow";
        break;
    case 6:
        return "ExtNav";
    case 7:
        if (axis == "VELXY") return "WheelEnc";
        break;
    case 8:
        if (axis == "YAW") return "GSF";
        break;
    default:
        break;
    }
    return fmt::format("{}", value);
}

EkfState ekf_state(std::uint16_t flags) {
    // Zero flags stand for no report, so a caller cannot tell them apart from silence.
    if (flags == 0) return EkfState::NoReport;
    const bool pos_abs = (flags & (1u << 4)) != 0;
    const bool const_pos = (flags & (1u << 7)) != 0;
    // Flags of 16 (bit 4) give Navigating; 144 adds bit 7 and gives NotNavigating.
    return pos_abs && !const_pos ? EkfState::Navigating : EkfState::NotNavigating;
}

std::optional<std::string> ekf_problem(const protocol::FcState& fc) {
    const std::uint16_t f = fc.ekf_flags;
    // The checks run from basic to specific and the first hit is returned, so variances matter
    // only once the flags are good.
    if (f == 0 || (f & (1u << 10)) != 0) return "EKF not initialised";
    // 0x25 is bits 0, 2 and 5, and all three are needed: 0x21 lacks bit 2 and fails. The next test
    // needs bit 1 and at least one of bits 3 and 4.
    if ((f & 0x25u) != 0x25u) return "EKF attitude/vertical not healthy";
    if ((f & (1u << 1)) == 0 || (f & ((1u << 3) | (1u << 4))) == 0)
        return "EKF horizontal velocity/position not healthy";
    const std::pair<std::string_view, float> variances[] = {
        {"compass", fc.ekf_compass_variance},
        {"pos horiz", fc.ekf_pos_horiz_variance},
        {"pos vert", fc.ekf_pos_vert_variance},
        {"velocity", fc.ekf_vel_variance}};
    const std::pair<std::string_view, float>* worst = nullptr;
    // Keeps the largest variance at or above the limit; on a tie the later entry wins. Compass
    // 0.85 with pos vert 1.2 gives "EKF pos vert variance 1.20".
    for (const auto& v : variances)
        if (v.second >= variance_limit && (!worst || v.second >= worst->second)) worst = &v;
    if (!worst) return std::nullopt;
    return fmt::format("EKF {} variance {:.2f}", worst->first, worst->second);
}

Echo echo_of(const EkfTakeoffState& st, const protocol::FcState& fc, timebase::SteadyTime now) {
    Echo e;
    // Returns the default state NotFeeding; it also guards the reads of `feed_position` below.
    if (!st.feed_position || st.feed_state != FeedState::Feeding) return e;
    const WatchedGps gps = watched_gps(fc, st.gps_id, now);
    e.fix = gps.fix;
    e.sats = gps.sats;
    // The differences are filled in before the state is known; they mean something only when the
    // state ends up NotOurs or Echoing.
    e.alt_diff = gps.alt - st.feed_position->alt_m;
    e.distance_m =
        ::map::bearing_dist(st.feed_position->lat, st.feed_position->lon, gps.lat, gps.lon)
            .distance_m;
    // Never seen and gone silent are both NoReport, but only the second sets `silent_secs`. Age is
    // tested before the fix, so an old 3D fix cannot count as an echo.
    if (!gps.raw_seen) {
        e.state = EchoState::NoReport;
    } else if (!gps.live) {
        e.state = EchoState::NoReport;
        e.silent_secs = gps.age_secs;
    } else if (gps.fix < 3) {
        e.state = EchoState::NoFix;
    } else {
        // Altitude and horizontal distance must each be within the tolerance, limit included; they
        // are not combined into one distance.
        e.state = std::fabs(e.alt_diff) <= echo_tolerance_m && e.distance_m <= echo_tolerance_m
                      ? EchoState::Echoing
                      : EchoState::NotOurs;
    }
    return e;
}

LaunchEval evaluate(EkfTakeoffState& st, const protocol::FcState& fc, const EvalInputs& in,
                    Outcomes& out) {
    // `fc.params` is dereferenced without a test, so it must point to a table, which may be empty.
    const ParamTable& params = *fc.params;
    LaunchEval e;
    e.params_loaded = !params.empty();

    const GpsChoice gps = choose_gps(params);
    e.has_mav_gps = gps.has_mav_gps;
    // Once the feed has started the instance is frozen, so a parameter change cannot move a
    // running feed to the other GPS. This must come before the name, the rows and the echo, which
    // use it.
    if (st.feed_state == FeedState::Idle) st.gps_id = gps.gps_id;
    e.gps_name = fmt::format("GPS{}", st.gps_id + 1);

    e.rows = checklist(params, st.gps_id);
    // Without this guard an empty table would list each row that has a wanted value as failing.
    if (e.params_loaded)
        for (const ChecklistRow& row : e.rows)
            if (row.want && !row.want->satisfied(tk::param_value(params, row.name)))
                e.failing.push_back(row.name);

    e.airspeed_ok = fc.sensor_airspeed && fc.health_airspeed;
    e.compass_usable = slot_usable(params, "COMPASS_DEV_ID", "COMPASS_USE") ||
                       slot_usable(params, "COMPASS_DEV_ID2", "COMPASS_USE2") ||
                       slot_usable(params, "COMPASS_DEV_ID3", "COMPASS_USE3");
    e.active_set = active_src_set(fc);
    e.yaw_source = tk::param_i32(params, fmt::format("EK3_SRC{}_YAW", e.active_set.set));
    // 1 and 3 are the yaw sources that `ekf_src_name` calls "Compass" and "GPS+Cmp". A missing
    // parameter equals neither, so no compass is demanded.
    e.yaw_needs_compass = e.yaw_source == 1 || e.yaw_source == 3;
    e.compass_problem = !e.compass_usable && e.yaw_needs_compass && e.params_loaded;

    // The takeoff location and its altitude.
    const proxy::NmeaFix* phone = in.phone ? &in.phone->fix : nullptr;
    switch (st.location_source) {
    case LocationSource::FcHome:
        e.location_valid = fc.home_valid;
        e.lat = fc.home_lat;
        e.lon = fc.home_lon;
        break;
    case LocationSource::AhrsOrigin:
        e.location_valid = fc.origin_valid;
        e.lat = fc.origin_lat;
        e.lon = fc.origin_lon;
        break;
    case LocationSource::HomeGps:
        // A quality of 0 makes the location invalid, though the coordinates are still copied.
        e.location_valid = phone && phone->quality != 0;
        if (phone) {
            e.lat = phone->lat;
            e.lon = phone->lon;
        }
        break;
    }
    std::optional<float> terrain;
    // The lookup may be an empty function, and it is asked only for a valid location, as the
    // coordinates could otherwise be the initial zeros.
    if (e.location_valid && in.elevation) terrain = in.elevation(e.lat, e.lon);
    // The first altitude available wins: the phone's if chosen, then terrain, then home. The
    // phone's altitude is used whatever the location source is. With none of them it stays 0 and
    // the label "unknown".
    if (st.use_nmea_alt && phone && phone->alt_m) {
        e.location_alt = *phone->alt_m;
        e.alt_label = "nmea";
    } else if (terrain) {
        e.location_alt = *terrain;
        e.alt_label = "terrain";
    } else if (fc.home_valid) {
        e.location_alt = fc.home_alt;
        e.alt_label = "home";
    }
    // Both axes must match: an origin 0.000005° away in latitude is ours, one 0.00002° away is
    // not.
    e.origin_is_ours = fc.origin_valid && e.location_valid &&
                       std::fabs(fc.origin_lat - e.lat) < origin_match_deg &&
                       std::fabs(fc.origin_lon - e.lon) < origin_match_deg;

    // Only a live EKF report says anything about the EKF now.
    e.ekf_live = protocol::report_live(fc, protocol::Report::Ekf, in.now);
    // Without a live report the state stays NoReport and no EKF problem is set, so old flags and
    // variances are not judged.
    if (e.ekf_live) {
        e.ekf_state = ekf_state(fc.ekf_flags);
        e.ekf_problem = ekf_problem(fc);
    } else {
        e.ekf_silent_secs = protocol::report_age(fc, protocol::Report::Ekf, in.now);
    }
    e.echo = echo_of(st, fc, in.now);
    if (st.feed_started)
        e.feed_secs = std::chrono::duration<float>(in.now - st.feed_started->at).count();
    // Text that gives no number becomes -1, which lies outside the limits and makes the release
    // invalid.
    e.release = parse_release(st.release_text).value_or(-1);
    e.release_valid = e.release >= release_min && e.release <= release_max;
    e.disable_switch = switch_for(fc, rc_option_gps_disable);
    // Strictly above the threshold: 1800 is not high, 1801 is.
    e.switch_high = e.disable_switch && e.disable_switch->pwm > switch_high_pwm;
    // No answer yet and "in progress" are not rejections; another text is.
    e.aux_rejected = fc.aux65_ack && *fc.aux65_ack != "accepted" && *fc.aux65_ack != "in progress";

    // Setting the time along with the request keeps later frames from sending it again.
    if (!st.origin_query_at) {
        out.push_back(Send{protocol::Command::RequestGlobalOrigin{}});
        st.origin_query_at = in.now;
    }

    evaluate_steps(st, fc, e);

    // The search skips step 6, which is therefore the choice when steps 1 to 5 are done.
    std::size_t first = step_count - 1;
    for (std::size_t i = 0; i + 1 < step_count; ++i)
        if (!counts_as_done(e.steps[i].state)) {
            first = i;
            break;
        }
    // The user's pick lasts until the first unfinished step changes. With step 3 unfinished the
    // user may open step 1; when step 3 is done, `first` goes from 2 to 3, the pick is dropped and
    // step 4 opens.
    if (first != st.auto_step) {
        st.auto_step = first;
        st.selected_step.reset();
    }
    e.shown_step = st.selected_step.value_or(first);
    // A selected index of `step_count` or more means that no step is open, so a reader must test
    // `shown_step` before indexing.
    if (e.shown_step >= step_count) e.shown_step.reset();
    return e;
}

} // namespace views::ekf_takeoff
