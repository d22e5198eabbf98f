#pragma once
// What the gamepad engine asks the application to do after a poll: a vehicle command
// (MANUAL_CONTROL, ...), the RC override to hold or release, the channels of the proxy's CRSF
// output, or a console line.
#include "model/command.hpp"
#include "model/console.hpp"
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace input {

struct JoystickOutcome {
    struct RcOverride {
        std::optional<protocol::RcOverrideFrame> frame; // empty releases the override
    };
    struct CrsfChannels {
        std::optional<std::vector<std::uint16_t>> channels; // empty clears the CRSF output
    };
    struct Console {
        protocol::ConsoleLine line;
        bool answer = false; // answers the operator's own action: the status bar shows it too
    };
    std::variant<Console, protocol::Command, RcOverride, CrsfChannels> value;
};

} // namespace input
