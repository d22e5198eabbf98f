#pragma once
// The gamepad settings: the output mode, the throttle style, where each axis and button goes, and
// the named presets. The preferences store them key by key under their variant names (the name
// tables below); the gamepad engine runs on them.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace input {

// What the sticks become: RC override, MANUAL_CONTROL, or CRSF channels for the proxy's output.
enum class JoystickMode : std::uint8_t { RcOverride = 0, ManualControl = 1, CrsfOut = 2 };
inline constexpr std::array<std::string_view, 3> joystick_mode_names = {"RcOverride",
                                                                        "ManualControl", "CrsfOut"};

enum class ThrottleStyle : std::uint8_t { FullRange = 0, HalfCentered = 1, IncrCentered = 2 };
inline constexpr std::array<std::string_view, 3> throttle_style_names = {
    "FullRange", "HalfCentered", "IncrCentered"};

// Where a gamepad axis goes; `RcCh` carries an RC channel number.
struct AxisDest {
    enum class Kind : std::uint8_t { Off, RcCh, Mx, My, Mz, Mr };
    Kind kind = Kind::Off;
    std::uint8_t channel = 0; // RcCh only
    bool operator==(const AxisDest&) const = default;
};
inline constexpr std::array<std::string_view, 6> axis_dest_names = {"Off", "RcCh", "Mx",
                                                                    "My",  "Mz",   "Mr"};

// Where a gamepad button goes; every kind but `Off` carries a number (RC channel or button bit).
struct ButtonDest {
    enum class Kind : std::uint8_t { Off, RcCh, RcChLatch2, RcChLatch3, Bit };
    Kind kind = Kind::Off;
    std::uint8_t value = 0;
    bool operator==(const ButtonDest&) const = default;
};
inline constexpr std::array<std::string_view, 5> button_dest_names = {"Off", "RcCh", "RcChLatch2",
                                                                      "RcChLatch3", "Bit"};

// (SDL axis or button code, destination) pairs.
using AxisCodes = std::vector<std::pair<std::uint32_t, AxisDest>>;
using ButtonCodes = std::vector<std::pair<std::uint32_t, ButtonDest>>;

struct JoyPreset {
    std::string name;                             // required
    JoystickMode mode = JoystickMode::RcOverride; // required
    ThrottleStyle throttle_style = ThrottleStyle::FullRange;
    AxisCodes axis_map;     // required
    ButtonCodes button_map; // required
    bool operator==(const JoyPreset&) const = default;
};

// What the gamepad engine runs on; saved in the preferences' "joy_..." keys.
struct JoystickSettings {
    JoystickMode mode = JoystickMode::RcOverride;
    ThrottleStyle throttle_style = ThrottleStyle::FullRange;
    std::uint8_t rate_hz = 10;
    bool wide = false;
    AxisCodes axis_codes;
    ButtonCodes button_codes;
    std::vector<JoyPreset> presets;
    bool operator==(const JoystickSettings&) const = default;
};

} // namespace input
