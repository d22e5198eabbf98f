/*
 * Decides what the calibration screen offers, says and sends, keeping its state in a
 * `CalibrationUi` and reading the vehicle's reports from an `FcState`. An action goes through
 * `step`, which asks the `Refusal` visitor for a reason against it and, if there is none, lets the
 * `Apply` visitor change the state, queue commands and set a console line. The follow functions
 * work the other way: they compare the latest reports with the stored state and end a run, a gyro
 * wait or an orientation choice. `follow_gyro` and `echo_feedback` share `last_feedback`, so
 * `follow_gyro` must see new text first. The rest derives texts, tiles and colours.
 */
#include "views/calibration/model.hpp"

#include "util/saturate.hpp"
#include "views/calibration/compass.hpp"
#include "views/calibration/radio.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fmt/format.h>

namespace views::calibration {
namespace {

using protocol::Command;

// The type sent with a parameter that the table does not hold; see `write_param`.
constexpr std::uint8_t float_type = 9;
constexpr float rad_to_deg = 57.29578f;
// Pulses per second of the highlight, so one full cycle takes two thirds of a second.
constexpr float pulse_rate = 1.5f;

// Goes through unsigned char because `std::tolower` is undefined for negative values, which the
// bytes of non-ASCII text can be where char is signed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A plain, case-sensitive substring search: callers lower the text first, so the words must be
// given in lower case.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::ranges::any_of(words,
                               [&](std::string_view w) { return text.find(w) != text.npos; });
}

// Ends the run; returns its console line.
std::string finish_accel(CalibrationUi& cal, bool success) {
    cal.accel_mode = AccelCalMode::Idle;
    cal.accel_requested.reset();
    cal.accel_stale_pos.reset();
    cal.accel_stale_feedback.reset();
    if (success) cal.accel_done.fill(true);
    return std::string(success ? accel_complete_text : accel_failed_text);
}

// A new or restarted run: nothing done, LEVEL asked first, and what the vehicle reports now
// belongs to the run before.
void begin_accel_run(CalibrationUi& cal, const protocol::FcState& fc) {
    cal.accel_mode = AccelCalMode::SixPoint;
    cal.accel_done.fill(false);
    cal.accel_requested = 0;
    // Remembers the value still on display. Without it a result code left from the previous run
    // would end the new one on the next `follow_accel`.
    cal.accel_stale_pos = fc.accel_cal_requested_pos;
    cal.accel_stale_feedback.reset();
    // Copied into a string of its own, because `feedback_text` returns a view into `fc` and the
    // marker has to outlast that message.
    if (const auto text = feedback_text(fc)) cal.accel_stale_feedback = std::string(*text);
}

// Why an action's button cannot act now; nothing when it can.
struct Refusal {
    using Reason = std::optional<std::string_view>;
    const CalibrationUi& cal;
    const protocol::FcState& fc;
    timebase::SteadyTime now;

    // The first reason that holds, in the order given.
    static Reason first(std::initializer_list<std::pair<bool, std::string_view>> checks) {
        for (const auto& [refused, reason] : checks)
            if (refused) return reason;
        return std::nullopt;
    }
    Reason armed() const { return first({{fc.armed, refusal_armed_text}}); }
    Reason accel_idle() const {
        return first({{fc.armed, refusal_armed_text}, {accel_running(cal), refusal_accel_text}});
    }

    Reason operator()(const act::ApplyOrientation&) const {
        const auto current = current_orientation(fc.params);
        // The last check tests both optionals again before dereferencing them, since the two
        // checks above do not stop its evaluation.
        return first({{fc.armed, refusal_armed_text},
                      {!current, "AHRS_ORIENTATION has not been read from the vehicle"},
                      {!cal.orientation_choice, "Choose an orientation first"},
                      {cal.orientation_choice && current && *cal.orientation_choice == *current,
                       "The vehicle has this orientation already"}});
    }
    Reason operator()(const act::RebootFc&) const { return armed(); }
    Reason operator()(const act::Start6Point&) const { return accel_idle(); }
    Reason operator()(const act::LevelHorizon&) const { return accel_idle(); }
    Reason operator()(const act::SimpleAccel&) const { return accel_idle(); }
    // Uses the tile's own `clickable`, so the drawn tile and the accepted action cannot disagree.
    // An index out of range gives a default tile.
    Reason operator()(const act::AckPosition& a) const {
        return first({{!tile_of(cal, a.index).clickable, "The vehicle does not ask for this "
                                                         "position now"}});
    }
    Reason operator()(const act::RestartAccel&) const {
        return first({{fc.armed, refusal_armed_text},
                      {!accel_running(cal), "No accelerometer calibration is running"}});
    }
    // The armed state does not matter here: a running calibration can be cancelled while armed.
    Reason operator()(const act::CancelAccel&) const {
        return first({{!accel_running(cal), "No accelerometer calibration is running"}});
    }
    // `gyro_started` stays set until `follow_gyro` sees the acknowledgement or the timeout, which
    // blocks a second request meanwhile.
    Reason operator()(const act::CalibrateGyro&) const {
        return first({{fc.armed, refusal_armed_text},
                      {cal.gyro_started.has_value(), "The gyro calibration is running"}});
    }
    Reason operator()(const act::CalibrateBaro&) const { return armed(); }
    Reason operator()(const act::StartMag&) const { return armed(); }
    Reason operator()(const act::AcceptMag&) const { return armed(); }
    // Never refused, whether the vehicle is armed or no calibration is known to run.
    Reason operator()(const act::CancelMag&) const { return std::nullopt; }
    Reason operator()(const act::RestartMag&) const {
        return first({{fc.armed, refusal_armed_text},
                      {!fc.mag_cal_active, "No compass calibration is running"}});
    }
    Reason operator()(const act::FixedYaw&) const { return fixed_yaw_blocked(fc, now); }
    // The range test comes first, so a parameter name is only looked up for slots 1 to 3. The
    // slot's parameter must also exist, as a vehicle may have fewer slots.
    Reason operator()(const act::SetPriority& a) const {
        return first(
            {{a.slot < 1 || a.slot > compasses ||
                  !toolkit::param_value(fc.params, fmt::format("COMPASS_PRIO{}_ID", a.slot)),
              "No compass in this priority slot"}});
    }
    Reason operator()(const act::BeginCapture&) const { return armed(); }
    Reason operator()(const act::CaptureTrim&) const {
        return first({{fc.armed, refusal_armed_text},
                      {cal.rc_state != RcCalState::Capturing, "Begin the capture first"}});
    }
    // Needs the Ready state that `CaptureTrim` sets, which enforces the order begin, capture trim,
    // commit. At least one valid channel is required, or the commit would write nothing.
    Reason operator()(const act::CommitRadio&) const {
        return first({{fc.armed, refusal_armed_text},
                      {cal.rc_state != RcCalState::Ready,
                       "Capture the sticks' full travel first, then commit"},
                      {valid_channels(cal).empty(), no_valid_channel_text}});
    }
    Reason operator()(const act::AbortRadio&) const {
        return first({{cal.rc_state == RcCalState::Idle, "No capture is running"}});
    }
};

// Carries out an action that `Refusal` has let through and relies on that: it repeats none of the
// checks. The members are references, so the const operators can still change the state and the
// result.
struct Apply {
    CalibrationUi& cal;
    const protocol::FcState& fc;
    timebase::SteadyTime now;
    ActionResult& result;
    // Bound to the vector inside `result`, so `result` has to stay declared before it: members are
    // initialised in declaration order.
    std::vector<Command>& out = result.commands;

    void console(std::string line) const { result.line = std::move(line); }

    void operator()(const act::ApplyOrientation&) const {
        // Dereferenced without a test because `Refusal` rejects the action when no orientation is
        // chosen.
        const std::uint8_t choice = *cal.orientation_choice;
        out.push_back(write_param(fc.params, "AHRS_ORIENTATION", static_cast<float>(choice)));
        console(
            fmt::format("[GCS] Set AHRS_ORIENTATION={} ({})", choice, orientation_name(choice)));
    }
    void operator()(const act::RebootFc&) const { out.emplace_back(Command::Reboot{}); }
    void operator()(const act::Start6Point&) const {
        begin_accel_run(cal, fc);
        out.emplace_back(Command::CalibrateAccel6Point{});
        console("6-point accel calibration started");
    }
    void operator()(const act::LevelHorizon&) const {
        out.emplace_back(Command::Calibrate{});
        console("Level horizon calibration sent");
    }
    void operator()(const act::SimpleAccel&) const {
        out.emplace_back(Command::CalibrateAccelSimple{});
        console("Simple accel calibration sent");
    }
    void operator()(const act::AckPosition& a) const {
        // Positions are counted from 0 here but from 1 in the command: index 0 is acknowledged as
        // 1.
        out.emplace_back(Command::AccelCalAckPosition{static_cast<std::uint8_t>(a.index + 1)});
        // Marked at the click, without waiting for an answer. This makes the tile unclickable, so
        // the same position is not acknowledged twice.
        cal.accel_done[a.index] = true;
        console(fmt::format("Accel cal: {} done", position_name(a.index)));
    }
    void operator()(const act::RestartAccel&) const {
        // The cancel is queued ahead of the start; in the reverse order it would apply to the run
        // just requested.
        out.emplace_back(Command::CancelAccelCal{});
        out.emplace_back(Command::CalibrateAccel6Point{});
        begin_accel_run(cal, fc);
        console("6-point accel calibration restarted");
    }
    void operator()(const act::CancelAccel&) const {
        out.emplace_back(Command::CancelAccelCal{});
        cal.accel_mode = AccelCalMode::Idle;
        // Unlike a failed run, a cancelled one also loses its done marks.
        cal.accel_done.fill(false);
        cal.accel_requested.reset();
        cal.accel_stale_pos.reset();
        cal.accel_stale_feedback.reset();
    }
    void operator()(const act::CalibrateGyro&) const {
        out.emplace_back(Command::CalibrateGyro{});
        // Serves both as the start of the timeout and as the mark that a calibration is under way.
        cal.gyro_started = now;
        console("Gyro calibration started — keep vehicle still");
    }
    void operator()(const act::CalibrateBaro&) const {
        out.emplace_back(Command::CalibrateBaro{});
        console("Baro ground-pressure calibration sent");
    }
    void operator()(const act::StartMag&) const {
        out.emplace_back(Command::StartMagCal{});
        console("Compass calibration started — rotate vehicle slowly in all directions");
    }
    void operator()(const act::AcceptMag&) const {
        out.emplace_back(Command::AcceptMagCal{});
        console("Compass calibration accepted");
    }
    void operator()(const act::CancelMag&) const {
        out.emplace_back(Command::CancelMagCal{});
        console("Compass calibration cancelled");
    }
    void operator()(const act::RestartMag&) const {
        // Cancel comes first for the same reason as in the accelerometer restart.
        out.emplace_back(Command::CancelMagCal{});
        out.emplace_back(Command::StartMagCal{});
        console("Compass calibration restarted");
    }
    void operator()(const act::FixedYaw&) const {
        // Clamped again so that the command and the console line carry the same valid heading,
        // whatever is stored in the field.
        const float yaw = clamp_yaw(cal.fixed_yaw_deg);
        out.emplace_back(Command::FixedMagCalYaw{yaw});
        console(fmt::format("Fixed-yaw compass cal sent at {:.1f} deg", yaw));
    }
    void operator()(const act::SetPriority& a) const {
        const std::string name = fmt::format("COMPASS_PRIO{}_ID", a.slot);
        // Parameters are written as floats, so the id is converted; id 0 empties the slot and is
        // logged as "None".
        out.push_back(write_param(fc.params, name, static_cast<float>(a.id)));
        console(fmt::format("{} → {}", name, device_label(a.id)));
    }
    void operator()(const act::BeginCapture&) const {
        // Discards the former capture. The minimum starts at `rc_min_none` and not at 0, because 0
        // would already lie below any real pulse.
        cal.rc_min = filled(rc_min_none);
        cal.rc_max = {};
        cal.rc_trim = {};
        cal.rc_seen = {};
        cal.rc_state = RcCalState::Capturing;
    }
    void operator()(const act::CaptureTrim&) const {
        // A channel without a valid pulse at this moment keeps the trim it had, which is the zero
        // set by `BeginCapture` unless something else wrote it.
        for (std::size_t ch = 0; ch < rc_channels; ++ch)
            if (valid_pulse(fc.rc_raw[ch])) cal.rc_trim[ch] = fc.rc_raw[ch];
        cal.rc_state = RcCalState::Ready;
    }
    void operator()(const act::CommitRadio&) const {
        // Each valid channel adds three writes, minimum, maximum and trim. Channel numbers in the
        // names start at 1, so index 0 writes RC1_MIN, RC1_MAX and RC1_TRIM.
        for (const std::size_t ch : valid_channels(cal)) {
            const std::size_t n = ch + 1;
            out.push_back(write_param(fc.params, fmt::format("RC{}_MIN", n),
                                      static_cast<float>(cal.rc_min[ch])));
            out.push_back(write_param(fc.params, fmt::format("RC{}_MAX", n),
                                      static_cast<float>(cal.rc_max[ch])));
            out.push_back(write_param(fc.params, fmt::format("RC{}_TRIM", n),
                                      static_cast<float>(cal.rc_trim[ch])));
        }
        // Leaving Ready makes a second commit refused until a new capture has been made. The
        // captured values themselves are kept.
        cal.rc_state = RcCalState::Idle;
    }
    void operator()(const act::AbortRadio&) const { cal.rc_state = RcCalState::Idle; }
};

} // namespace

// --- Frame --------------------------------------------------------------------------------------

Screen screen_of(const protocol::FcState& fc) {
    // The connection is tested first, so the protocol name is only judged on a live link. The
    // prefix test accepts any text after "MAVLink".
    if (!fc.connected) return Screen::NotConnected;
    if (!fc.protocol.starts_with("MAVLink")) return Screen::NotMavlink;
    return Screen::Body;
}

// Picks the failures that concern calibration, matching in lower case but returning the original
// text. The blank in "rc " keeps words such as "arch" from matching.
std::vector<std::string> prearm_issues(const protocol::TextSet& failures) {
    std::vector<std::string> out;
    for (const std::string& text : failures)
        if (contains_any(lower(text), {"compass", "accel", "gyro", "baro", "rc ", "ahrs"}))
            out.push_back(text);
    return out;
}

// Returns a view into `fc`, valid only as long as that feedback message is unchanged; callers that
// keep the text copy it.
std::optional<std::string_view> feedback_text(const protocol::FcState& fc) {
    if (!fc.feedback) return std::nullopt;
    return std::string_view(fc.feedback->message);
}

std::optional<std::string> echo_feedback(CalibrationUi& cal, const protocol::FcState& fc) {
    const auto text = feedback_text(fc);
    // Cleared feedback (a calibration request just went out): whatever comes next is new, even
    // the same text again.
    if (!text) {
        cal.last_feedback.clear();
        return std::nullopt;
    }
    // The same message stays in `fc` over many calls, so it is echoed only when it differs from
    // the last one seen.
    if (*text == cal.last_feedback) return std::nullopt;
    std::optional<std::string> line;
    if (contains_any(lower(*text),
                     {"calibrat", "accel", "level", "trim", "gyro", "compass", "baro"}))
        line = fmt::format("[FC] {}", *text);
    // Stored even when the text did not match, so an unrelated message is also examined only once.
    cal.last_feedback = std::string(*text);
    return line;
}

// --- Board orientation --------------------------------------------------------------------------

const std::array<OrientationName, 46> orientation_names = {{
    {0, "None"},
    {1, "Yaw45"},
    {2, "Yaw90"},
    {3, "Yaw135"},
    {4, "Yaw180"},
    {5, "Yaw225"},
    {6, "Yaw270"},
    {7, "Yaw315"},
    {8, "Roll180"},
    {9, "Yaw45Roll180"},
    {10, "Yaw90Roll180"},
    {11, "Yaw135Roll180"},
    {12, "Pitch180"},
    {13, "Yaw225Roll180"},
    {14, "Yaw270Roll180"},
    {15, "Yaw315Roll180"},
    {16, "Roll90"},
    {17, "Yaw45Roll90"},
    {18, "Yaw90Roll90"},
    {19, "Yaw135Roll90"},
    {20, "Roll270"},
    {21, "Yaw45Roll270"},
    {22, "Yaw90Roll270"},
    {23, "Yaw135Roll270"},
    {24, "Pitch90"},
    {25, "Pitch270"},
    {26, "Yaw90Pitch180"},
    {27, "Yaw270Pitch180"},
    {28, "Pitch90Roll90"},
    {29, "Pitch90Roll180"},
    {30, "Pitch90Roll270"},
    {31, "Pitch180Roll90"},
    {32, "Pitch180Roll270"},
    {33, "Pitch270Roll90"},
    {34, "Pitch270Roll180"},
    {35, "Pitch270Roll270"},
    {36, "Yaw90Pitch180Roll90"},
    {37, "Yaw270Roll90"},
    {38, "Yaw293Pitch68Roll180"},
    {39, "Pitch315"},
    {40, "Pitch315Roll90"},
    {42, "Roll45"},
    {43, "Roll315"},
    {100, "Custom (legacy 4.1)"},
    {101, "Custom 1"},
    {102, "Custom 2"},
}};

// The codes have gaps (41, and 44 to 99), so the table is searched by code and not indexed. An
// unlisted code gives "?".
std::string_view orientation_name(std::uint64_t code) {
    for (const OrientationName& o : orientation_names)
        if (o.code == code) return o.name;
    return "?";
}

std::string orientation_item(std::uint64_t code) {
    return fmt::format("{}: {}", code, orientation_name(code));
}

std::optional<std::uint8_t> current_orientation(const protocol::ParamTable& params) {
    const auto value = toolkit::param_value(params, "AHRS_ORIENTATION");
    if (!value) return std::nullopt;
    return numeric::saturating_cast<std::uint8_t>(*value);
}

OrientationRow follow_orientation(CalibrationUi& cal, const protocol::FcState& fc) {
    const auto current = current_orientation(fc.params);
    // A choice equal to the vehicle's value is dropped, which happens once an applied change has
    // been read back. From then on the row follows the vehicle. While the parameter is missing the
    // two differ, so the choice is kept.
    if (cal.orientation_choice && cal.orientation_choice == current) cal.orientation_choice.reset();
    OrientationRow row;
    // The user's choice comes first, then the vehicle's value, then 0; in that last case Apply is
    // disabled, as the parameter has not been read.
    row.shown = cal.orientation_choice.value_or(current.value_or(0));
    // No time is passed because the rule for this action does not read it.
    row.apply_enabled = !Refusal{cal, fc}(act::ApplyOrientation{});
    return row;
}

std::optional<std::string> trim_text(const protocol::ParamTable& params) {
    const auto x = toolkit::param_value(params, "AHRS_TRIM_X");
    const auto y = toolkit::param_value(params, "AHRS_TRIM_Y");
    if (!x || !y) return std::nullopt;
    // The parameters are in radians: 0.01 is shown as "+0.57°". The sign is always printed.
    return fmt::format("roll {:+.2f}°  pitch {:+.2f}°", *x * rad_to_deg, *y * rad_to_deg);
}

// --- 6-point accelerometer calibration ----------------------------------------------------------

std::string_view position_name(std::uint8_t index) {
    return index < accel_positions ? position_names[index] : std::string_view("?");
}

bool accel_running(const CalibrationUi& cal) {
    return cal.accel_mode == AccelCalMode::SixPoint;
}

// True between the click on the last position and the vehicle's verdict, which ends the run in
// `follow_accel`.
bool accel_awaiting_result(const CalibrationUi& cal) {
    return accel_running(cal) && std::ranges::all_of(cal.accel_done, [](bool d) { return d; });
}

// Moves a running calibration on from two sources: the requested position, whose special values
// also report the result, and the feedback text. Returns the console line when the run ends,
// otherwise nothing.
std::optional<std::string> follow_accel(CalibrationUi& cal, const protocol::FcState& fc) {
    if (!accel_running(cal)) return std::nullopt;

    const std::optional<std::uint8_t> pos = fc.accel_cal_requested_pos;
    bool fresh_pos = true;
    // A value left from before the run is ignored until it changes. The marker is then dropped, so
    // the same value counts if it comes again later.
    if (cal.accel_stale_pos) {
        if (*cal.accel_stale_pos == pos)
            fresh_pos = false;
        else
            cal.accel_stale_pos.reset();
    }
    if (fresh_pos && pos) {
        // A value below `accel_positions` is a request for that position; the two result codes end
        // the run, and any other value is ignored.
        if (*pos < accel_positions)
            cal.accel_requested = *pos;
        else if (*pos == accel_result_success)
            return finish_accel(cal, true);
        else if (*pos == accel_result_failure)
            return finish_accel(cal, false);
    }

    const auto text = feedback_text(fc);
    if (!text) return std::nullopt;
    // The same rule for the text: an old "calibration successful" must not end the new run. Once
    // another text has come, every text counts.
    if (cal.accel_stale_feedback) {
        if (*cal.accel_stale_feedback == *text) return std::nullopt;
        cal.accel_stale_feedback.reset();
    }
    const std::string low = lower(*text);
    if (contains_any(low, {"calibration successful", "accel cal complete"}))
        return finish_accel(cal, true);
    if (contains_any(low, {"calibration failed", "accel cal failed"}))
        return finish_accel(cal, false);
    return std::nullopt;
}

Tile tile_of(const CalibrationUi& cal, std::uint8_t index) {
    Tile tile;
    // An index out of range gives the default tile; the test also guards the `accel_done` access
    // below.
    if (index >= accel_positions) return tile;
    const bool done = cal.accel_done[index];
    const bool requested = accel_running(cal) && cal.accel_requested == index;
    if (done) {
        tile.look = TileLook::Done;
        tile.text = fmt::format("{} ✓", position_name(index));
    } else {
        tile.look = requested ? TileLook::Highlighted : TileLook::Plain;
        tile.text = std::string(position_name(index));
    }
    // Only the position the vehicle asks for can be clicked, and only until it is done. If a
    // finished position is asked for again, its tile keeps the done look.
    tile.clickable = requested && !done;
    return tile;
}

float pulse(double gui_time_s) {
    const double x = gui_time_s * pulse_rate;
    // A triangle wave from 1 down to 0 and back: at 0.5 s, x is 0.75, its fraction doubled less 1
    // is 0.5, and so is the result.
    return static_cast<float>(std::abs((x - std::floor(x)) * 2 - 1));
}

theme::Rgba highlight_fill(float p) {
    const float w = std::clamp(p, 0.0f, 1.0f);
    const auto channel = [w](std::uint8_t from, std::uint8_t to) {
        // Calculated in float because the target channel may be the darker one, giving a negative
        // span: from 200 to 100 at 0.25 yields 175.
        const float span = static_cast<float>(to) - static_cast<float>(from);
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(from) + span * w));
    };
    const theme::Rgba from = toolkit::amber;
    return theme::rgb(channel(from.r, light_amber.r), channel(from.g, light_amber.g),
                      channel(from.b, light_amber.b));
}

// True while something changes without user input: a pulsing tile, or a gyro wait, whose timeout
// is only noticed when `follow_gyro` is called again.
bool wants_redraw(const CalibrationUi& cal) {
    const bool tile_waiting = accel_running(cal) && cal.accel_requested &&
                              *cal.accel_requested < accel_positions &&
                              !cal.accel_done[*cal.accel_requested];
    return tile_waiting || cal.gyro_started.has_value();
}

namespace {

// The first position not done yet (accel_positions when all are).
std::uint8_t first_not_done(const CalibrationUi& cal) {
    std::uint8_t next = 0;
    // The bound is tested before the access, so the loop stops at the array's end when every
    // position is done.
    while (next < accel_positions && cal.accel_done[next])
        ++next;
    return next;
}

} // namespace

std::optional<std::string> instruction_text(const CalibrationUi& cal) {
    if (!accel_running(cal) || !cal.accel_requested) return std::nullopt;
    const std::uint8_t requested = *cal.accel_requested;
    // The click marks a position before the vehicle asks for the next one. In between, the text
    // says what is awaited: with position 0 done and still requested, it names position 1.
    if (requested < accel_positions && cal.accel_done[requested]) {
        const std::uint8_t next = first_not_done(cal);
        // All are done and only the result is missing, so there is no position left to name.
        if (next >= accel_positions) return std::nullopt;
        return fmt::format("{} done — waiting for the vehicle to ask for {}",
                           position_name(requested), position_name(next));
    }
    return fmt::format("Place vehicle {} and click the button above", position_name(requested));
}

std::optional<std::string> next_text(const CalibrationUi& cal) {
    // Gives way to the instruction, so the two texts never appear together. After a successful run
    // all positions are done and this too is empty.
    if (instruction_text(cal)) return std::nullopt;
    const std::uint8_t next = first_not_done(cal);
    if (next >= accel_positions) return std::nullopt;
    return fmt::format("Next: place vehicle {} and click", position_name(next));
}

// --- Gyro ---------------------------------------------------------------------------------------

std::optional<std::string> follow_gyro(CalibrationUi& cal, const protocol::FcState& fc,
                                       timebase::SteadyTime now) {
    if (!cal.gyro_started) return std::nullopt;
    const auto text = feedback_text(fc);
    // The text must differ from `last_feedback`, so an older acknowledgement does not end the
    // wait. If `echo_feedback` ran first it would already have stored the new text, and the
    // acknowledgement would be missed.
    if (text && *text != cal.last_feedback &&
        upper(*text).find("PREFLIGHT_CALIBRATION") != std::string::npos) {
        cal.gyro_started.reset();
        return std::nullopt;
    }
    // The wait goes on up to and including the limit. Clearing the start afterwards reports the
    // timeout once and enables the button again.
    if (timebase::whole_seconds(*cal.gyro_started, now) <= gyro_ack_timeout_s) return std::nullopt;
    cal.gyro_started.reset();
    return std::string(gyro_timeout_text);
}

// --- Actions ------------------------------------------------------------------------------------

std::optional<std::string_view> refusal(const CalibrationUi& cal, const protocol::FcState& fc,
                                        const Action& action, timebase::SteadyTime now) {
    return std::visit(Refusal{cal, fc, now}, action);
}

// The yes-or-no form of `refusal`, used where the reason is not needed.
bool allowed(const CalibrationUi& cal, const protocol::FcState& fc, const Action& action,
             timebase::SteadyTime now) {
    return !refusal(cal, fc, action, now);
}

ActionResult step(CalibrationUi& cal, const protocol::FcState& fc, const Action& action,
                  timebase::SteadyTime now) {
    ActionResult result;
    // Checked again here because the state may have changed since the button was drawn. A refused
    // action changes nothing and returns an empty result.
    if (!allowed(cal, fc, action, now)) return result;
    std::visit(Apply{cal, fc, now, result}, action);
    return result;
}

Command write_param(const protocol::ParamTable& params, std::string_view name, float value) {
    // Sends the type the vehicle reported for this parameter, and falls back to `float_type` when
    // the table does not hold the name.
    const auto it = params.find(std::string(name));
    return Command::SetParam{std::string(name), value,
                             it != params.end() ? it->second.param_type : float_type};
}

} // namespace views::calibration
