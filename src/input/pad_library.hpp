#pragma once
// What the gamepad engine needs of a gamepad library: pending events without waiting, the list of
// connected pads, and one pad looked up. The SDL implementation is `sdl_pads.hpp`; tests script
// their own.
#include "util/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace input {

using PadId = std::int32_t;

struct PadEvent {
    enum class Kind : std::uint8_t {
        ButtonPressed,
        ButtonRepeated,
        ButtonReleased,
        ButtonValue, // value 0 ... 1
        Axis,        // value -1 ... 1
        Other,
    };
    PadId pad = 0;
    Kind kind = Kind::Other;
    std::uint16_t named_id = 0; // the library's named button or axis, 0 when unknown
    std::uint32_t code = 0;     // the control's code, stable across starts
    float value = 0;
};

struct PadInfo {
    PadId id = 0;
    bool connected = false;
    std::string name;
};

class PadLibrary {
public:
    virtual ~PadLibrary() = default;
    // The next pending event, none when nothing is pending; never waits.
    virtual std::optional<PadEvent> next_event() = 0;
    // The pads present, in the library's order.
    virtual std::vector<PadInfo> pads() = 0;
    // One pad; none once the library no longer knows it.
    virtual std::optional<PadInfo> pad(PadId id) = 0;
};

// Creates the library context (on the operator's Connect only); the error has a display text.
using PadLibraryFactory = std::function<Result<std::unique_ptr<PadLibrary>>()>;

// Named buttons and axes (`PadEvent::named_id`): 0 unknown, then these, each one more than the
// one before.
enum class NamedButton : std::uint16_t {
    Unknown = 0,
    South,
    East,
    North,
    West,
    L1,
    R1,
    L2,
    R2,
    Select,
    Start,
    Mode,
    L3,
    R3,
    DPadUp,
    DPadDown,
    DPadLeft,
    DPadRight,
};
enum class NamedAxis : std::uint16_t {
    Unknown = 0,
    LeftX,
    LeftY,
    LeftZ,
    RightX,
    RightY,
    RightZ,
    DPadX,
    DPadY,
};

} // namespace input
