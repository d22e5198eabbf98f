#pragma once
// What the Joystick tab shows and how its choices change the gamepad engine's mappings, decided
// without a window: channel labels from the vehicle's parameters, the control names, the
// outgoing-packet texts, the Start Sending gate, the CRSF row lines and the destination choices.
// joystick.cpp only draws what these return and calls the engine's operations.
#include "input/gamepad.hpp"
#include "model/protocol.hpp"
#include "proxy/output_config.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/outcome.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::joystick {

// Everything the engine asks of the application, plus the common kinds (a later frame).
using Outcomes = views::Outcomes<input::JoystickOutcome>;

// What the tab is told about the CRSF RC rows.
struct CrsfRows {
    std::vector<proxy::ProxyOutputState> enabled; // enabled CRSF RC rows of the status, in order
    bool proxy_running = false;
    bool any_row = false; // the application's rows hold a CRSF RC row
};

// The 16 channel labels: "CH{n}", with an auxiliary function, the flight-mode channel and the
// stick roles (later ones win).
std::array<std::string, 16> channel_labels(const protocol::ParamTable& params);
// Channels offered in the destination lists: 16 in CRSF out and wide RC override, else 8.
int channel_count(input::JoystickMode mode, bool wide);
// The mappings (axes to RcCh, buttons to a channel kind) to a channel above 8.
int mappings_above_ch8(const input::AxisMap& axes, const input::ButtonMap& buttons);
std::optional<std::string> ch9_warning(const input::AxisMap& axes, const input::ButtonMap& buttons);

std::string axis_name(std::uint16_t axis_id, std::uint32_t code);
std::string button_name(std::uint16_t button_id, std::uint32_t code);
// Less than one whole second since `at`.
bool recently_active(std::optional<timebase::SteadyTime> at, timebase::SteadyTime now);

std::string_view mode_description(input::JoystickMode mode);
// "x=+250  y=-1000  z=—  r=—  buttons=0x0000"
std::string manual_line(const std::array<std::int16_t, 4>& manual, std::uint16_t buttons);
// "CH{} {}" for the first `count` channels, "—" for 65535.
std::vector<std::string> channel_cells(const input::Rc16& values, int count);
// The throttle note under the style row, none with FullRange.
std::optional<std::string> throttle_note(input::JoystickMode mode, input::ThrottleStyle style,
                                         std::uint8_t throttle_channel);
// The note under the rate and channel choices, for the connected vehicle: 50 Hz is named as
// ArduPlane's RC read rate only when an ArduPilot plane (fixed wing or VTOL type) is connected.
std::string rate_note(const protocol::FcState& vehicle);
// The virtual throttle's bar fill and its PWM label.
float virtual_throttle_fill(float virtual_throttle);
int virtual_throttle_pwm(float virtual_throttle);

struct Gate {
    bool enabled = false;
    std::string_view tooltip;
    bool operator==(const Gate&) const = default;
};
Gate start_gate(bool has_pad, input::JoystickMode mode, const CrsfRows& crsf, bool mavlink);

struct Line {
    std::string text;
    theme::Rgba colour{};
    bool operator==(const Line&) const = default;
};
// The CRSF status lines shown in CRSF out mode.
std::vector<Line> crsf_lines(const CrsfRows& crsf);

// The button's channel as the destination dropdown shows it outside MANUAL_CONTROL (0: "Off").
std::uint8_t button_channel(const input::ButtonMap& map, std::uint32_t code);
// Choosing an axis destination: Off removes the mapping, anything else is stored.
void choose_axis(input::AxisMap& map, std::uint32_t code, input::AxisDest dest);
// Choosing a MANUAL_CONTROL button destination: Off removes it, anything else is stored.
void choose_button(input::ButtonMap& map, std::uint32_t code, input::ButtonDest dest);
// Choosing a channel outside MANUAL_CONTROL (0: "Off"): keeps a channel destination's kind, a new
// one is momentary; "Off" removes a channel destination and leaves a bit mapping alone.
void choose_button_channel(input::ButtonMap& map, std::uint32_t code, std::uint8_t channel);
// Choosing a behaviour: the same channel with the new kind, and the latch back to 0.
void choose_behaviour(input::JoystickState& s, std::uint32_t code, input::ButtonDest::Kind kind);
// The state column of a button row: the latch's value, or "●"/"—".
std::string button_state_text(const input::ButtonMap& map, const input::ButtonEntry& button);

// When the tab wants its next frame: sooner while sending fast, later with a pad or a search.
std::optional<std::chrono::milliseconds> redraw_after(const input::JoystickState& s);

} // namespace views::joystick
