#pragma once
// What the Relays tab shows: six relay rows read from the RELAYn_* parameters (or the older
// RELAY_PIN names), and the gate texts of a tab that cannot work.
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace views::relays {

inline constexpr std::string_view no_backend_text =
    "Connect to a MAVLink vehicle to control relays";
inline constexpr std::string_view not_mavlink_text = "Relays are only available via MAVLink";

// The grid always has six rows, whatever the vehicle has.
inline constexpr std::uint8_t relay_count = 6;

// The note under the grid; it asks for the parameters only while none are held.
std::string note_text(bool params_held);

// The gate text of the tab, or none when the grid is shown: no backend first, then a link that
// does not speak MAVLink. The connected flag plays no part.
std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol);

struct RelayRow {
    std::uint8_t index = 0;            // 0-based, as MAV_CMD_DO_SET_RELAY counts
    std::optional<std::int32_t> pin{}; // RELAYn_PIN, else the older pin name
    bool enabled = true;
    bool operator==(const RelayRow&) const = default;
};

// The row of relay `index` (0-based): RELAYn_FUNCTION decides "enabled" when present (not 0),
// else the older pin name (0 or more), else the relay counts as enabled.
RelayRow relay_row(const protocol::ParamTable& params, std::uint8_t index);

// "Relay {}" with the 1-based number.
std::string relay_label(std::uint8_t index);
// "pin {}", or "—" without a pin parameter.
std::string pin_text(const RelayRow& row);

} // namespace views::relays
