#pragma once
// What the Calibration tab shows and does, decided without a window: the guards, the pre-arm
// filter, the feedback echo, the board orientation, the 6-point accelerometer calibration that
// follows the vehicle's requests and result, the gyro wait, and every operator action as a step
// over the tab's state that returns the commands to send and its console line. The compass and
// radio sections' own decisions are in compass.hpp and radio.hpp; their actions run through the
// same `step`.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/calibration/state.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace views::calibration {

// --- Frame
// ----------------------------------------------------------------------------------------

inline constexpr std::string_view not_connected_text =
    "Connect to a flight controller to begin calibration.";
inline constexpr std::string_view not_mavlink_text =
    "Calibration is currently available for MAVLink (ArduPilot) only.";
inline constexpr std::string_view armed_banner_text = "VEHICLE ARMED — DISARM BEFORE CALIBRATION";

enum class Screen : std::uint8_t { NotConnected, NotMavlink, Body };
Screen screen_of(const protocol::FcState& fc);

// The pre-arm failures that concern calibration, in the set's order.
std::vector<std::string> prearm_issues(const protocol::TextSet& failures);

// The feedback text of the snapshot, if any.
std::optional<std::string_view> feedback_text(const protocol::FcState& fc);

// A feedback text different from the previous frame's is remembered and, when it concerns
// calibration, returned as the console line "[FC] {}". Absent feedback forgets the remembered
// text.
std::optional<std::string> echo_feedback(CalibrationUi& cal, const protocol::FcState& fc);

// --- Board orientation ------------------------------------------------------------------------

struct OrientationName {
    std::uint64_t code = 0;
    std::string_view name{};
};
extern const std::array<OrientationName, 46> orientation_names;
// The code's name, "?" for a code the table does not hold.
std::string_view orientation_name(std::uint64_t code);
// "{code}: {name}"
std::string orientation_item(std::uint64_t code);

// AHRS_ORIENTATION truncated toward zero and clamped to 0 ... 255; none while missing.
std::optional<std::uint8_t> current_orientation(const protocol::ParamTable& params);

struct OrientationRow {
    std::uint8_t shown = 0; // the choice, else the vehicle's value, else 0
    bool apply_enabled = false;
};
// Clears a choice the vehicle now reports, then decides the row.
OrientationRow follow_orientation(CalibrationUi& cal, const protocol::FcState& fc);

// "roll {:+.2}°  pitch {:+.2}°" from AHRS_TRIM_X/Y (radians); none unless both are present.
std::optional<std::string> trim_text(const protocol::ParamTable& params);

// --- 6-point accelerometer calibration ---------------------------------------------------------

inline constexpr std::array<std::string_view, accel_positions> position_names = {
    "LEVEL", "LEFT", "RIGHT", "NOSE DOWN", "NOSE UP", "ON BACK"};
// The position's name, "?" from 6 on.
std::string_view position_name(std::uint8_t index);

inline constexpr std::uint8_t accel_result_success = 100;
inline constexpr std::uint8_t accel_result_failure = 200;
inline constexpr std::string_view accel_complete_text =
    "6-point accelerometer calibration complete";
inline constexpr std::string_view accel_failed_text = "6-point accelerometer calibration failed";

// The vehicle's side of a running calibration: its requested position, its result (100/200) and
// its success or failure text. A value or text that was already there when the run started is
// stale and ignored until it changes. Success returns the complete line, failure the failed line
// (the console lines of an ended run).
std::optional<std::string> follow_accel(CalibrationUi& cal, const protocol::FcState& fc);

bool accel_running(const CalibrationUi& cal);
// Running with all six positions acknowledged: only the vehicle's result ends the run.
bool accel_awaiting_result(const CalibrationUi& cal);

enum class TileLook : std::uint8_t { Done, Highlighted, Plain };
struct Tile {
    TileLook look = TileLook::Plain;
    bool clickable = false; // only the position the vehicle asked for, while not done
    std::string text{};
};
Tile tile_of(const CalibrationUi& cal, std::uint8_t index);

// The triangle wave 0 ... 1 ... 0 with a period of 2/3 s that makes the requested tile pulse.
float pulse(double gui_time_s);
// The requested tile's outline, and the light end of its pulsing fill.
inline constexpr theme::Rgba light_amber = theme::rgb(255, 240, 180);
// The requested tile's fill for a pulse (the toolkit's amber at 0, light amber at 1).
theme::Rgba highlight_fill(float pulse);
inline constexpr std::chrono::milliseconds pulse_redraw_every{33};
// A requested tile is waiting for its click, or the gyro spinner turns: draw again soon.
bool wants_redraw(const CalibrationUi& cal);

// The amber instruction under the tiles while running: the position the vehicle asks for, or, once
// that one is done, that the next request is awaited; none when nothing is requested.
std::optional<std::string> instruction_text(const CalibrationUi& cal);
inline constexpr std::string_view idle_instruction_text =
    "Place the vehicle in the requested orientation; attitude shown in the HUD panel.";
inline constexpr std::string_view awaiting_result_text =
    "All positions done — waiting for the vehicle's result...";
// "Next: place vehicle {} and click" naming the first position not done; none while the
// instruction speaks (one text names one position) or when every position is done.
std::optional<std::string> next_text(const CalibrationUi& cal);

// --- Gyro --------------------------------------------------------------------------------------

inline constexpr std::int64_t gyro_ack_timeout_s = 35;
inline constexpr std::string_view gyro_timeout_text = "Gyro calibration: no ACK within 35 s";
// Ends the wait on new feedback naming PREFLIGHT_CALIBRATION, or after more than 35 whole
// seconds (returning the time-out line). Runs before the echo, so "new" is against last frame.
std::optional<std::string> follow_gyro(CalibrationUi& cal, const protocol::FcState& fc,
                                       timebase::SteadyTime now);

// --- Actions -----------------------------------------------------------------------------------

namespace act {
struct ApplyOrientation {};
struct RebootFc {};
struct Start6Point {};
struct LevelHorizon {};
struct SimpleAccel {};
struct AckPosition {
    std::uint8_t index = 0;
};
struct RestartAccel {};
struct CancelAccel {};
struct CalibrateGyro {};
struct CalibrateBaro {};
struct StartMag {};
struct AcceptMag {};
struct CancelMag {};
struct RestartMag {};
struct FixedYaw {};
struct SetPriority {
    std::uint8_t slot = 1; // 1 ... 3
    std::uint32_t id = 0;
};
struct BeginCapture {};
struct CaptureTrim {};
struct CommitRadio {};
struct AbortRadio {};
} // namespace act

using Action =
    std::variant<act::ApplyOrientation, act::RebootFc, act::Start6Point, act::LevelHorizon,
                 act::SimpleAccel, act::AckPosition, act::RestartAccel, act::CancelAccel,
                 act::CalibrateGyro, act::CalibrateBaro, act::StartMag, act::AcceptMag,
                 act::CancelMag, act::RestartMag, act::FixedYaw, act::SetPriority,
                 act::BeginCapture, act::CaptureTrim, act::CommitRadio, act::AbortRadio>;

// Whether the action's button is enabled at `now` (the frame's time, which ages the vehicle's GPS
// report). Stopping something (accelerometer and compass Cancel, radio Abort) stays possible while
// armed; everything else needs a disarmed vehicle and its own condition.
bool allowed(const CalibrationUi& cal, const protocol::FcState& fc, const Action& action,
             timebase::SteadyTime now);
// Why the action's button is disabled at `now` (the button's hover text); nothing while it is
// allowed.
std::optional<std::string_view> refusal(const CalibrationUi& cal, const protocol::FcState& fc,
                                        const Action& action, timebase::SteadyTime now);
inline constexpr std::string_view refusal_armed_text = "Disarm the vehicle first";
inline constexpr std::string_view refusal_accel_text =
    "An accelerometer calibration is running: finish or cancel it first";

// What one action asks for: the commands to send in order, and its console line.
struct ActionResult {
    std::vector<protocol::Command> commands{};
    std::optional<std::string> line{};
    bool operator==(const ActionResult&) const = default;
};

// Carries out one action: changes the tab's state and returns its commands and console line. An
// action that is not allowed does nothing.
ActionResult step(CalibrationUi& cal, const protocol::FcState& fc, const Action& action,
                  timebase::SteadyTime now);

// A parameter write with the parameter's own type (9, float, when the vehicle has not reported
// it).
protocol::Command write_param(const protocol::ParamTable& params, std::string_view name,
                              float value);

} // namespace views::calibration
