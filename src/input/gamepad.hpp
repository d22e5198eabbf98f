#pragma once
// The gamepad engine: the controls seen on the active pad, where each goes, and, while sending,
// the RC override frames, MANUAL_CONTROL commands or CRSF channels made from them at a fixed
// period. Runs on the UI thread: the frame loop calls `poll` once per frame and the Joystick tab
// calls the operations below; what must leave the engine comes back as outcomes.
#include "input/outcome.hpp"
#include "input/pad_library.hpp"
#include "input/settings.hpp"
#include "model/protocol.hpp"
#include "util/clock.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace input {

using Outcomes = std::vector<JoystickOutcome>;
using Rc16 = std::array<std::uint16_t, 16>;
using AxisMap = std::map<std::uint32_t, AxisDest>;
using ButtonMap = std::map<std::uint32_t, ButtonDest>;

inline constexpr std::uint16_t rc_unset = 65535;    // RC override: channel not overridden
inline constexpr std::int16_t manual_unset = 32767; // MANUAL_CONTROL: axis not in use
inline constexpr float moved_threshold = 0.05F;     // an axis movement that counts
inline constexpr auto search_time = std::chrono::seconds(2);

inline constexpr std::string_view lost_sending_text = "Joystick disconnected — override released";
inline constexpr std::string_view lost_text = "Joystick disconnected";
inline constexpr std::string_view not_found_text = "No joystick found — plug in a USB HID device";

// One axis seen on the active pad.
struct AxisEntry {
    std::optional<timebase::SteadyTime> moved_at; // last movement by more than 0.05
    std::uint32_t code = 0;
    float value = 0;
    float ref_value = 0; // the value at the last counted movement
    std::uint16_t axis_id = 0;
};

// One button seen on the active pad.
struct ButtonEntry {
    timebase::SteadyTime changed_at{};
    std::uint32_t code = 0;
    std::uint16_t button_id = 0;
    bool pressed = false;
    std::uint8_t latch = 0; // steps on every new press of a latched button
};

struct JoystickState {
    std::optional<PadId> active_pad;
    std::string pad_name;           // display name of the active pad
    PadLibraryFactory open_library; // used by the first Connect
    std::unique_ptr<PadLibrary> pad_library;
    std::vector<AxisEntry> axes;      // sorted by code
    std::vector<ButtonEntry> buttons; // sorted by code
    std::vector<JoyPreset> presets;
    std::string preset_name;
    timebase::SteadyTime last_send{};
    // When the next output is due on the mode's period; none: one period after `last_send`.
    std::optional<timebase::SteadyTime> next_send;
    std::optional<timebase::SteadyTime> search_until;
    AxisMap axis_map;
    ButtonMap button_map;
    Rc16 last_override{};
    Rc16 crsf_channels{};
    float virtual_throttle = -1.0F;
    std::array<std::int16_t, 4> last_manual{}; // x, y, z, r
    std::uint16_t last_buttons = 0;
    bool sending = false;
    bool wide = false;
    JoystickMode mode = JoystickMode::RcOverride;
    ThrottleStyle throttle_style = ThrottleStyle::FullRange;
    std::uint8_t rate_hz = 10;

    // The state after start, from the saved settings (a saved rate other than 50 runs at 10 Hz).
    static JoystickState from_settings(const JoystickSettings& settings, PadLibraryFactory open,
                                       timebase::SteadyTime now);
    // The settings to save: the maps in their own order, the rest as it stands.
    JoystickSettings settings() const;
};

// --- Reading the controls
// -------------------------------------------------------------------------

Rc16 read_override(const std::vector<AxisEntry>& axes, const std::vector<ButtonEntry>& buttons,
                   const AxisMap& axis_map, const ButtonMap& button_map,
                   std::uint8_t throttle_channel, float virtual_throttle, ThrottleStyle style);

struct ManualReading {
    std::int16_t x = manual_unset;
    std::int16_t y = manual_unset;
    std::int16_t z = manual_unset;
    std::int16_t r = manual_unset;
    std::uint16_t buttons = 0;
    bool operator==(const ManualReading&) const = default;
};
ManualReading read_manual(const std::vector<AxisEntry>& axes,
                          const std::vector<ButtonEntry>& buttons, const AxisMap& axis_map,
                          const ButtonMap& button_map, ThrottleStyle style, float virtual_throttle);

// Copies every source value other than 65535 into the target.
void merge_rc16(Rc16& target, const Rc16& source);

// Records a button state; true when it became pressed (a button first seen pressed included).
bool note_button(std::vector<ButtonEntry>& buttons, std::uint32_t code, std::uint16_t button_id,
                 bool pressed, timebase::SteadyTime now);

// The vehicle's RCMAP_THROTTLE as a channel number (truncated, saturated to 0 ... 255), 3 when
// the vehicle has not reported it.
std::uint8_t throttle_channel(const protocol::ParamTable& params);

// The outcome that ends a mode's output.
JoystickOutcome release_outcome(JoystickMode mode);

// The period of the outputs in a mode at a rate.
std::chrono::milliseconds output_period(JoystickMode mode, std::uint8_t rate_hz);

// When the next output is due on the period while sending (a poll then makes it); none otherwise.
std::optional<timebase::SteadyTime> next_output(const JoystickState& s);

// --- Operations
// -----------------------------------------------------------------------------------

// Once per frame: drains the pad's pending events, notices a lost pad, runs a search, and makes
// the output when one is due. `throttle_channel`: the vehicle's RCMAP_THROTTLE (3 when absent).
Outcomes poll(JoystickState& s, timebase::SteadyTime now, std::uint8_t throttle_channel);

Outcomes connect(JoystickState& s, timebase::SteadyTime now);
Outcomes disconnect(JoystickState& s);
void start_sending(JoystickState& s, timebase::SteadyTime now, std::uint8_t throttle_channel);
Outcomes stop_sending(JoystickState& s);
Outcomes set_mode(JoystickState& s, JoystickMode mode, timebase::SteadyTime now,
                  std::uint8_t throttle_channel);
void set_throttle_style(JoystickState& s, ThrottleStyle style);
void reset_virtual_throttle(JoystickState& s);
// Forgets the values sent and stops sending, without a release (the caller releases).
void reset_output(JoystickState& s);
// CRSF channels at their safe start: 1500 on 1-4, 1000 elsewhere and on the throttle channel.
void reset_crsf_channels(JoystickState& s, std::uint8_t throttle_channel);

// Presets. `name` is trimmed; saving an empty name does nothing.
Outcomes save_preset(JoystickState& s, std::string_view name);
Outcomes load_preset(JoystickState& s, std::size_t index, timebase::SteadyTime now,
                     std::uint8_t throttle_channel);
Outcomes delete_preset(JoystickState& s, std::string_view name);

} // namespace input
