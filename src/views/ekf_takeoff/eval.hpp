#pragma once
// The launch wizard's readiness, evaluated every frame from the newest vehicle state before the
// window draws: the parameter checklist, the GPS instance to feed, the EKF source set in use, the
// takeoff location and its altitude, the vehicle's echo of the fed fix, the EKF's health, the
// release settings, the six step states with their texts, the step shown open and the banner.
// Pure: the time, the phone fix and the terrain lookup come in as inputs.
#include "model/protocol.hpp"
#include "proxy/formats/tracks.hpp"
#include "views/ekf_takeoff/feed.hpp"
#include "views/ekf_takeoff/state.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::ekf_takeoff {

// "0+2" for 5: the set bits, lowest first; empty for 0.
std::string bit_list(std::uint32_t mask);

// The value a checklist parameter needs.
struct Want {
    enum class Kind : std::uint8_t { Exact, BitsSet, BitsClear, NonZero };
    Kind kind = Kind::Exact;
    float value = 0;        // Exact
    std::uint32_t mask = 0; // BitsSet, BitsClear

    static Want exact(float x) { return {Kind::Exact, x, 0}; }
    static Want bits_set(std::uint32_t m) { return {Kind::BitsSet, 0, m}; }
    static Want bits_clear(std::uint32_t m) { return {Kind::BitsClear, 0, m}; }
    static Want non_zero() { return {Kind::NonZero, 0, 0}; }

    // A missing parameter never satisfies.
    bool satisfied(std::optional<float> current) const;
    std::string label() const;
    // What "Set" writes for `current`: the wanted value, or the current bits with the mask set or
    // cleared; none for a non-zero row (only a sensor fitted fixes it).
    std::optional<float> fixed_value(float current) const;
    bool operator==(const Want&) const = default;
};

struct ChecklistRow {
    std::string name;
    std::optional<Want> want; // none: shown, never fails ("any")
    bool operator==(const ChecklistRow&) const = default;
};
inline constexpr std::size_t checklist_size = 11;
// The 11 rows for the fed instance; a firmware without GPS1_TYPE but with GPS_TYPE gets the older
// names.
std::vector<ChecklistRow> checklist(const protocol::ParamTable& params, std::uint8_t gps_id);

// The GPS instance to feed: the one of MAVLink type 14 (GPS_PRIMARY decides between two); without
// one, GPS2 when GPS1 drives a real receiver.
struct GpsChoice {
    std::uint8_t gps_id = 0;
    bool has_mav_gps = false;
    bool operator==(const GpsChoice&) const = default;
};
GpsChoice choose_gps(const protocol::ParamTable& params);

// The EKF source set in use and how it is known: "GCS", "RC" or "boot default".
struct ActiveSet {
    std::uint8_t set = 1;
    std::string_view source = "boot default";
    bool operator==(const ActiveSet&) const = default;
};
ActiveSet active_src_set(const protocol::FcState& fc);
// The name of an EK3_SRCn_<axis> value ("GPS", "Baro", ...), else the value in decimal.
std::string ekf_src_name(std::string_view axis, std::int32_t value);
inline constexpr std::array<std::string_view, 5> src_axes = {"POSXY", "VELXY", "POSZ", "VELZ",
                                                             "YAW"};

// From the flags of a live report (a report older than protocol::report_live_for counts as none).
enum class EkfState : std::uint8_t { NoReport = 0, NotNavigating = 1, Navigating = 2 };
EkfState ekf_state(std::uint16_t flags);
inline constexpr float variance_limit = 0.8f;
// The first EKF health fault, if any.
std::optional<std::string> ekf_problem(const protocol::FcState& fc);

enum class EchoState : std::uint8_t {
    NoReport = 0,
    NoFix = 1,
    NotOurs = 2,
    Echoing = 3,
    NotFeeding = 4
};
struct Echo {
    EchoState state = EchoState::NotFeeding;
    std::uint8_t fix = 0;
    std::uint8_t sats = 0;
    float alt_diff = 0;    // instance − fed, m
    double distance_m = 0; // fed to instance
    // NoReport of an instance that did report: seconds since its newest report, which is too old
    // to count.
    std::optional<float> silent_secs;
};
// As of `now`: only a live report of the fed instance counts.
Echo echo_of(const EkfTakeoffState& st, const protocol::FcState& fc, timebase::SteadyTime now);

// How long after START the origin the vehicle was given may take to come back.
inline constexpr float origin_echo_wait_secs = 5;

enum class StepState : std::uint8_t {
    Pending = 0,
    Working = 1,
    Done = 2,
    DoneWarn = 3,
    Problem = 4
};
constexpr bool counts_as_done(StepState s) {
    return s == StepState::Done || s == StepState::DoneWarn;
}
inline constexpr std::size_t step_count = 6;
inline constexpr std::array<std::string_view, step_count> step_names = {
    "Parameters", "Takeoff location", "GPS feed", "EKF", "After launch", "Arm & launch"};
// Source names of the step texts, by `LocationSource`.
inline constexpr std::array<std::string_view, 3> source_names = {"FC home", "AHRS origin",
                                                                 "Home GPS"};

struct Step {
    StepState state = StepState::Pending;
    std::string text;
    bool operator==(const Step&) const = default;
};

struct Banner {
    bool ready = false; // green; else amber
    std::string text;
};

// A switch mapped to an RC auxiliary function: its channel (1..16) and PWM.
struct RcSwitch {
    std::uint8_t channel = 0;
    std::uint16_t pwm = 0;
    bool operator==(const RcSwitch&) const = default;
};

// The inputs of the evaluation besides the state records.
struct EvalInputs {
    timebase::SteadyTime now{};
    std::optional<proxy::AgedFix> phone;                                // the newest phone fix
    std::function<std::optional<float>(double, double)> elevation = {}; // terrain, m MSL
};

struct LaunchEval {
    bool has_mav_gps = false;
    std::string gps_name = "GPS1";
    std::vector<ChecklistRow> rows;
    std::vector<std::string> failing;
    bool params_loaded = false;
    bool airspeed_ok = false;
    bool compass_usable = false;
    ActiveSet active_set;
    std::optional<std::int32_t> yaw_source;
    bool yaw_needs_compass = false;
    bool compass_problem = false;
    bool location_valid = false;
    double lat = 0;
    double lon = 0;
    float location_alt = 0;
    std::string_view alt_label = "unknown";
    bool origin_is_ours = false;
    EkfState ekf_state = EkfState::NoReport;
    bool ekf_live = false; // the newest EKF report is fresh: the EKF read-outs are current
    // An EKF report that did arrive but is too old to count: seconds since it did.
    std::optional<float> ekf_silent_secs;
    std::optional<std::string> ekf_problem;
    Echo echo;
    float feed_secs = 0;
    float release = -1;
    bool release_valid = false;
    std::optional<RcSwitch> disable_switch;
    bool switch_high = false;
    bool aux_rejected = false;
    std::array<Step, step_count> steps;
    std::optional<std::size_t> shown_step; // none: no body shown
    Banner banner;

    TakeoffLocation location() const { return {lat, lon, location_alt}; }
};

// The frame's evaluation. Also, in the state: the fed GPS instance follows the parameters while
// the feed is idle; the first evaluation after opening asks for the EKF origin (appended to
// `out`); the shown step follows the first unfinished one.
LaunchEval evaluate(EkfTakeoffState& st, const protocol::FcState& fc, const EvalInputs& in,
                    Outcomes& out);

} // namespace views::ekf_takeoff
