#pragma once
// What the DroneCAN tab shows: the gate texts, whether a node is online, the names and colours of
// node modes, health and log levels, and the texts of the node table and the debug rows.
#include "model/protocol.hpp"
#include "ui/theme.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace views::dronecan {

inline constexpr std::string_view no_backend_text =
    "Connect to a MAVLink vehicle to discover DroneCAN nodes";
inline constexpr std::string_view not_mavlink_text =
    "DroneCAN discovery is only available via MAVLink";
inline constexpr std::string_view no_nodes_text =
    "Connect to enumerate nodes on the vehicle's CAN bus (GPS, compass, ESC, rangefinder...). "
    "Requires CAN_Pn_DRIVER configured on the flight controller.";
inline constexpr std::string_view listening_text = "Listening for NodeStatus broadcasts…";
inline constexpr std::string_view no_log_text = "No uavcan.protocol.debug.LogMessage traffic yet";
inline constexpr std::string_view connect_tooltip =
    "Start CAN frame forwarding over the MAVLink link";

// A node is online while its last NodeStatus is at most this old (seconds, as a 32-bit float).
inline constexpr float offline_after_s = 3.0f;
inline constexpr std::uint32_t max_age_shown_s = 999;

// The gate text of the tab, or none when the content is shown.
std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol);

// Never seen, or last seen more than 3.0 s before `now`, is offline (exactly 3.0 s is online).
bool node_online(const protocol::DroneCanNode& node, protocol::Instant now);

// "Operational", "Initialization", "Maintenance", "SW Update", "Offline"; "?" for other codes.
std::string_view mode_name(std::uint8_t mode);

struct Word {
    std::string_view text;
    theme::Rgba colour;
    bool operator==(const Word&) const = default;
};
// "OK" green, "WARNING" amber, "ERROR" and "CRITICAL" (3 or more) red.
Word health_word(std::uint8_t health);
// "DEBUG" in the palette's dim text colour, "INFO" green, "WARNING" amber, "ERROR" (3 or more) red.
Word level_word(std::uint8_t level, theme::Theme theme);

// "{:02}:{:02}:{:02}", hours not wrapped.
std::string uptime_text(std::uint32_t seconds);
// "{:>3}s" with the whole seconds since `received`, at most 999 (0 for a time ahead of `now`).
std::string age_text(protocol::Instant received, protocol::Instant now);
// "CAN{}" with a 1-based bus number.
std::string bus_label(unsigned bus);
// "forwarding CAN{} — {} frames".
std::string forwarding_text(std::uint8_t bus, std::uint64_t frames);

// The cells of one node row. Offline rows are weak: the name gets " (offline)" and mode, health
// and uptime are dashes.
struct NodeCells {
    std::string id;
    std::string name;
    std::string mode;
    std::optional<Word> health; // none: the dash of an offline row
    std::string health_text;
    std::string uptime;
    std::string hw;
    std::string sw;
    std::optional<std::string> sw_tooltip; // "UID {}" when the unique id is known
    bool weak = false;
    bool operator==(const NodeCells&) const = default;
};
NodeCells node_cells(std::uint8_t id, const protocol::DroneCanNode& node, protocol::Instant now);

} // namespace views::dronecan
