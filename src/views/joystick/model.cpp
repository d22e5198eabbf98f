/*
 * Turns the gamepad engine's state, the vehicle's parameters and the CRSF rows into the words,
 * numbers and gates the tab shows, and applies the user's choices to the mapping tables. The
 * functions keep no state of their own: each result follows from the arguments, and only the
 * choose functions write, into the map or state passed to them. An absent map entry means Off, so
 * an Off destination is erased rather than stored. Channels are numbered from 1 throughout, arrays
 * are indexed with n - 1, and channel 0 stands for no channel.
 */
#include "views/joystick/model.hpp"

#include "views/rcin/model.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace views::joystick {
namespace {

using input::AxisDest;
using input::ButtonDest;
using input::JoystickMode;
using namespace std::chrono_literals;

// Only for these kinds is a button's value a channel number. Code that reads it as a channel has
// to pass this test first, or a bit mapping would be taken for a channel.
bool is_channel_kind(ButtonDest::Kind kind) {
    return kind == ButtonDest::Kind::RcCh || kind == ButtonDest::Kind::RcChLatch2 ||
           kind == ButtonDest::Kind::RcChLatch3;
}

// The sign is printed for positive values and zero too, so 250 gives "+250" and 0 gives "+0". That
// keeps a centred axis distinct from an unset one, which is a dash.
std::string signed_or_dash(std::int16_t v) {
    return v == input::manual_unset ? std::string("—") : fmt::format("{:+}", v);
}

} // namespace

// Labels are written in passes over the same array, so a later pass replaces the whole text
// instead of adding to it. With an empty table the result is still useful: CH1 to CH4 carry the
// default stick roles and the rest stay plain.
std::array<std::string, 16> channel_labels(const protocol::ParamTable& params) {
    std::array<std::string, 16> out;
    for (int n = 1; n <= 16; ++n)
        out[static_cast<std::size_t>(n - 1)] = fmt::format("CH{}", n);
    const auto label = [&](int n, std::string_view name) {
        out[static_cast<std::size_t>(n - 1)] = fmt::format("CH{} — {}", n, name);
    };
    if (!params.empty()) {
        for (int n = 1; n <= 16; ++n) {
            // A channel keeps its plain label when the parameter is absent, is 0, or holds a code
            // with no known name. An empty name is skipped as well, since it would leave a
            // dangling dash.
            const auto option = toolkit::param_value(params, fmt::format("RC{}_OPTION", n));
            if (!option) continue;
            const std::int32_t code = toolkit::as_i32(*option);
            if (code == 0) continue;
            if (const auto name = rcin::rc_option_name(code); name && !name->empty())
                label(n, *name);
        }
        if (const auto fltmode = toolkit::param_value(params, "FLTMODE_CH")) {
            const std::uint8_t n = rcin::channel_number(*fltmode);
            // The range test protects the array index in label: a channel number of 0 would wrap
            // to a huge index.
            if (n >= 1 && n <= 16) label(n, "Flight mode");
        }
    }
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> roles = {
        {{"Roll", "RCMAP_ROLL"},
         {"Pitch", "RCMAP_PITCH"},
         {"Throttle", "RCMAP_THROTTLE"},
         {"Yaw", "RCMAP_YAW"}}};
    // Each role starts from its position in the list, Roll on 1 up to Yaw on 4, and a parameter
    // that is present overrides it. With RCMAP_THROTTLE at 1 and RCMAP_ROLL at 3, CH1 reads
    // Throttle and CH3 reads Roll. A role whose parameter is out of range gets no label at all,
    // not its default.
    for (std::size_t i = 0; i < roles.size(); ++i) {
        std::uint8_t n = static_cast<std::uint8_t>(i + 1);
        if (!params.empty())
            if (const auto v = toolkit::param_value(params, roles[i].second))
                n = rcin::channel_number(*v);
        if (n >= 1 && n <= 16) label(n, roles[i].first);
    }
    return out;
}

// The wide flag matters in RC override alone; CRSF out gives 16 whatever it says, and manual
// control gives 8.
int channel_count(JoystickMode mode, bool wide) {
    return mode == JoystickMode::CrsfOut || (mode == JoystickMode::RcOverride && wide) ? 16 : 8;
}

// Counts mappings, not distinct channels: an axis and a button both on CH10 make 2.
int mappings_above_ch8(const input::AxisMap& axes, const input::ButtonMap& buttons) {
    int count = 0;
    for (const auto& [code, d] : axes)
        if (d.kind == AxisDest::Kind::RcCh && d.channel > 8) ++count;
    for (const auto& [code, d] : buttons)
        if (is_channel_kind(d.kind) && d.value > 8) ++count;
    return count;
}

// Neither mode nor width is looked at here, so the text is true only while eight channels are
// sent; the caller has to decide when it applies.
std::optional<std::string> ch9_warning(const input::AxisMap& axes,
                                       const input::ButtonMap& buttons) {
    const int count = mappings_above_ch8(axes, buttons);
    if (count == 0) return std::nullopt;
    return fmt::format("{} mapping(s) target CH9+ and are NOT sent in 8ch mode", count);
}

// Unknown and any id outside the listed names fall out of the switch to the raw code in hex, so
// code 16 reads "Axis 0x10" and unnamed controls can still be told apart.
std::string axis_name(std::uint16_t axis_id, std::uint32_t code) {
    using input::NamedAxis;
    switch (static_cast<NamedAxis>(axis_id)) {
    case NamedAxis::LeftX:
        return "Left X";
    case NamedAxis::LeftY:
        return "Left Y";
    case NamedAxis::LeftZ:
        return "Left Z";
    case NamedAxis::RightX:
        return "Right X";
    case NamedAxis::RightY:
        return "Right Y";
    case NamedAxis::RightZ:
        return "Right Z";
    case NamedAxis::DPadX:
        return "DPad X";
    case NamedAxis::DPadY:
        return "DPad Y";
    case NamedAxis::Unknown:
        break;
    }
    return fmt::format("Axis {:#x}", code);
}

// Works like axis_name, with the same hex fallback for unnamed buttons.
std::string button_name(std::uint16_t button_id, std::uint32_t code) {
    using input::NamedButton;
    switch (static_cast<NamedButton>(button_id)) {
    case NamedButton::South:
        return "A / South";
    case NamedButton::East:
        return "B / East";
    case NamedButton::North:
        return "Y / North";
    case NamedButton::West:
        return "X / West";
    case NamedButton::L1:
        return "L1";
    case NamedButton::R1:
        return "R1";
    case NamedButton::L2:
        return "L2";
    case NamedButton::R2:
        return "R2";
    case NamedButton::Select:
        return "Select";
    case NamedButton::Start:
        return "Start";
    case NamedButton::Mode:
        return "Mode";
    case NamedButton::L3:
        return "L3";
    case NamedButton::R3:
        return "R3";
    case NamedButton::DPadUp:
        return "DPad Up";
    case NamedButton::DPadDown:
        return "DPad Down";
    case NamedButton::DPadLeft:
        return "DPad Left";
    case NamedButton::DPadRight:
        return "DPad Right";
    case NamedButton::Unknown:
        break;
    }
    return fmt::format("Button {:#x}", code);
}

bool recently_active(std::optional<timebase::SteadyTime> at, timebase::SteadyTime now) {
    if (!at) return false;
    // The cast drops the fraction, so 999 ms counts as 0 seconds and is recent, while 1000 ms is
    // not. A time later than now gives a count of zero or less and is recent too.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *at).count() < 1;
}

std::string_view mode_description(JoystickMode mode) {
    switch (mode) {
    case JoystickMode::ManualControl:
        return "Send pilot input over MAVLink. Sample rate: 10 Hz when active.";
    case JoystickMode::CrsfOut:
        return "Send pilot input as CRSF RC frames via Sharing → RC LINK (rate per row, 50 Hz "
               "default). Frames stop within 0.4 s of losing joystick data so the FC failsafes — "
               "keep this window un-minimized while flying.";
    case JoystickMode::RcOverride:
        break;
    }
    return "Send pilot input as RC_CHANNELS_OVERRIDE. The link's TX thread repeats the newest "
           "frame at the chosen rate, independent of telemetry load.";
}

// The array order is x, y, z, r. The button mask is padded to four hex digits, so 5 prints as
// 0x0005 and the line keeps its shape as buttons change.
std::string manual_line(const std::array<std::int16_t, 4>& m, std::uint16_t buttons) {
    return fmt::format("x={}  y={}  z={}  r={}  buttons=0x{:04x}", signed_or_dash(m[0]),
                       signed_or_dash(m[1]), signed_or_dash(m[2]), signed_or_dash(m[3]), buttons);
}

std::vector<std::string> channel_cells(const input::Rc16& values, int count) {
    std::vector<std::string> out;
    // The cap at 16 keeps the index inside the array for a larger count; zero or a negative count
    // gives an empty list.
    for (int n = 1; n <= std::min(count, 16); ++n) {
        const std::uint16_t v = values[static_cast<std::size_t>(n - 1)];
        out.push_back(v == input::rc_unset ? fmt::format("CH{} —", n)
                                           : fmt::format("CH{} {}", n, v));
    }
    return out;
}

// Manual control has no channels, so the throttle is named by its Z axis there; the other modes
// name the channel passed in.
std::optional<std::string> throttle_note(JoystickMode mode, input::ThrottleStyle style,
                                         std::uint8_t throttle_channel) {
    if (style == input::ThrottleStyle::FullRange) return std::nullopt;
    const std::string axis = mode == JoystickMode::ManualControl
                                 ? std::string("Z")
                                 : fmt::format("CH{}", throttle_channel);
    return fmt::format("Applies only to the axis mapped to throttle ({}); pitch stays centered = "
                       "neutral",
                       axis);
}

std::string rate_note(const protocol::FcState& vehicle) {
    // MAV_TYPE_FIXED_WING, and the VTOL types 19 to 25 that a quadplane reports.
    const bool plane =
        vehicle.vehicle_type == 1 || (vehicle.vehicle_type >= 19 && vehicle.vehicle_type <= 25);
    // Both conditions are needed, since the vehicle type alone does not tell which firmware reads
    // the channels. The air time share in the text below is fixed wording, not computed from the
    // link.
    const std::string_view rate = plane && vehicle.firmware == "ArduPilot"
                                      ? "50 Hz matches ArduPlane's RC read rate"
                                      : "50 Hz sends the sticks every 20 ms";
    return fmt::format("{}; on a half-duplex telemetry radio it takes ~25% of the air time. 16ch "
                       "needs a MAVLink 2 link (default on ArduPilot).",
                       rate);
}

// Maps -1 to 0, 0 to 0.5 and 1 to 1, and clamps values beyond that so the bar cannot overfill.
float virtual_throttle_fill(float v) {
    return std::clamp(v * 0.5F + 0.5F, 0.0F, 1.0F);
}

int virtual_throttle_pwm(float v) {
    return std::clamp(static_cast<int>(std::trunc(v * 500.0F + 1500.0F)), 1000, 2000);
}

// The checks run in the order the user has to satisfy them, and the first unmet one supplies the
// tooltip. CRSF out is decided before the MAVLink check because it goes through the proxy and
// needs no MAVLink link. The tooltip is a view, so it must point at text that outlives the call,
// as these literals do.
Gate start_gate(bool has_pad, JoystickMode mode, const CrsfRows& crsf, bool mavlink) {
    if (!has_pad) return {false, "Connect a joystick first"};
    if (mode == JoystickMode::CrsfOut) {
        if (crsf.proxy_running && !crsf.enabled.empty())
            return {true, "Transmit mapped axes as CRSF frames at the row's rate"};
        return {false, "Enable a CRSF RC row in Sharing → RC LINK and start the proxy first"};
    }
    if (!mavlink) return {false, "Connect to a MAVLink vehicle first"};
    return {true, mode == JoystickMode::RcOverride
                      ? "Transmit mapped channels to the FC at the chosen rate"
                      : "Transmit mapped axes to the FC at 10 Hz"};
}

// The early returns go from the most basic obstacle to the least, so one hint shows at a time and
// per-row lines appear only when the proxy runs with an enabled row.
std::vector<Line> crsf_lines(const CrsfRows& crsf) {
    if (!crsf.any_row)
        return {{"No CRSF RC row — add one in Sharing → RC LINK and enable it", toolkit::amber}};
    if (!crsf.proxy_running) return {{"Proxy stopped — Start Proxy in Sharing", toolkit::amber}};
    if (crsf.enabled.empty())
        return {{"CRSF RC rows are disabled — enable one in Sharing → RC LINK", toolkit::amber}};
    std::vector<Line> out;
    for (const proxy::ProxyOutputState& row : crsf.enabled) {
        // The order matters: an error hides the connection state, and the count is read only for a
        // connected row. Green is kept for rows that are really sending.
        if (row.error)
            out.push_back({fmt::format("{}: error: {}", row.label, *row.error), toolkit::red});
        else if (!row.connected)
            out.push_back({fmt::format("{}: opening…", row.label), toolkit::amber});
        else if (row.count == 0)
            out.push_back({fmt::format("{}: ready", row.label), toolkit::amber});
        else
            out.push_back(
                {fmt::format("{}: sending {} f/s", row.label, row.count), toolkit::green});
    }
    return out;
}

// A bit mapping gives 0 just like a missing one, so its bit number never appears as a channel.
std::uint8_t button_channel(const input::ButtonMap& map, std::uint32_t code) {
    const auto it = map.find(code);
    if (it == map.end() || !is_channel_kind(it->second.kind)) return 0;
    return it->second.value;
}

void choose_axis(input::AxisMap& map, std::uint32_t code, AxisDest dest) {
    if (dest.kind == AxisDest::Kind::Off)
        map.erase(code);
    else
        map[code] = dest;
}

void choose_button(input::ButtonMap& map, std::uint32_t code, ButtonDest dest) {
    if (dest.kind == ButtonDest::Kind::Off)
        map.erase(code);
    else
        map[code] = dest;
}

// With a three-step latch on CH7, choosing 9 gives the same latch on CH9. With a bit mapping,
// choosing 9 replaces it by a momentary CH9, while choosing 0 leaves the bit in place for manual
// control.
void choose_button_channel(input::ButtonMap& map, std::uint32_t code, std::uint8_t channel) {
    const auto it = map.find(code);
    const bool has_channel = it != map.end() && is_channel_kind(it->second.kind);
    if (channel == 0) {
        if (has_channel) map.erase(it);
        return;
    }
    // The iterator is read only when the entry was found, so it is never dereferenced at the end
    // of the map.
    map[code] = {has_channel ? it->second.kind : ButtonDest::Kind::RcCh, channel};
}

// Does nothing for an unmapped button or a bit mapping, since a behaviour needs a channel to act
// on.
void choose_behaviour(input::JoystickState& s, std::uint32_t code, ButtonDest::Kind kind) {
    const auto it = s.button_map.find(code);
    if (it == s.button_map.end() || !is_channel_kind(it->second.kind)) return;
    it->second.kind = kind;
    // The latch is read differently by each kind: a latch of 1 is 2000 with two steps but 1500
    // with three. Clearing it makes the new behaviour start from 1000 instead of a leftover
    // position.
    for (input::ButtonEntry& b : s.buttons)
        if (b.code == code) b.latch = 0;
}

// The latch is reduced by the number of steps, so it may keep counting: a latch of 4 shows 1000
// with two steps and 1500 with three. Other kinds, and unmapped buttons, show whether the button
// is held.
std::string button_state_text(const input::ButtonMap& map, const input::ButtonEntry& button) {
    const auto it = map.find(button.code);
    const auto kind = it == map.end() ? ButtonDest::Kind::Off : it->second.kind;
    if (kind == ButtonDest::Kind::RcChLatch2) return button.latch % 2 == 0 ? "1000" : "2000";
    if (kind == ButtonDest::Kind::RcChLatch3)
        return fmt::format("{}", 1000 + 500 * (button.latch % 3));
    return button.pressed ? "●" : "—";
}

// The sending test comes first because a pad is usually active then too, and the slower interval
// would win. 20 ms allows 50 frames a second; manual control and slower override rates fall
// through to 50 ms. No value means the tab asks for no timed frame.
std::optional<std::chrono::milliseconds> redraw_after(const input::JoystickState& s) {
    if (s.sending && (s.mode == JoystickMode::CrsfOut ||
                      (s.mode == JoystickMode::RcOverride && s.rate_hz >= 50)))
        return 20ms;
    if (s.active_pad || s.search_until) return 50ms;
    return std::nullopt;
}

} // namespace views::joystick
