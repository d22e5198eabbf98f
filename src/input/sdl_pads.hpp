#pragma once
// The gamepad library of the program: SDL2's joystick and game-controller subsystems. Controls
// are read as states at each `next_event` (so the window's own event loop may take SDL's joystick
// events) and turned into events against the states last seen; a pad's first states are the base
// and produce no event. Codes follow the HID usages SDL's indices stand for: axis i is generic
// desktop X, Y, Z, Rx, Ry, Rz, Slider, Dial (page 0x01, usage 0x30 + i), button i is button page
// usage i + 1 (0x09), hat 0 is the D-pad usages (0x01, 0x90 up, 0x91 down, 0x92 right, 0x93 left);
// further axes and hats take vendor pages. A pad SDL knows as a game controller names its
// controls through the controller's bindings. UI thread only, like SDL.
#include "input/pad_library.hpp"

namespace input {

// Initialises SDL's joystick and game-controller subsystems; the error is SDL's text.
Result<std::unique_ptr<PadLibrary>> open_sdl_pads();

inline constexpr std::uint32_t hid_code(std::uint16_t page, std::uint16_t usage) {
    return (static_cast<std::uint32_t>(page) << 16) | usage;
}
std::uint32_t sdl_axis_code(int index);
std::uint32_t sdl_button_code(int index);
// `direction`: 0 up, 1 down, 2 right, 3 left.
std::uint32_t sdl_hat_code(int hat, int direction);

} // namespace input
