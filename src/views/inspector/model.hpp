#pragma once
// What the Messages tab (the MAVLink message inspector) shows, decided without a window: which
// rows the filter lets through, the component label and the row text of each, and what "Expand
// all" and "Collapse all" do. The link engine keeps the table (`FcState::msg_table`, key
// "{:03}:{:03}:{}" of system id, component id and message name) with its counts, rates and decoded
// fields; this tab only shows them.
#include "model/protocol.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace views::inspector {

inline constexpr std::string_view not_connected_text =
    "Connect to a MAVLink vehicle to see messages";

// The three pieces of a table key split at ':' (the third keeps any further ':'); none when the
// key has fewer than three pieces.
struct KeyParts {
    std::string_view sysid;
    std::string_view compid;
    std::string_view name;
    bool operator==(const KeyParts&) const = default;
};
std::optional<KeyParts> parse_table_key(std::string_view key);

// The MAVLink name of a component id ("autopilot1", "camera2", "gimbal1" ... "comp{}").
std::string component_name(std::uint8_t compid);
// The label of a row's component: the bus entry of (sysid, compid) without its leading
// "{sysid}:{compid} " when it has one, else `component_name`.
std::string component_label(const protocol::BusMap& bus, std::uint8_t sysid, std::uint8_t compid);

// Receive rate right-aligned in 9 columns: "{:.0} Hz" from 10 Hz, "{:.1} Hz" from 1 Hz,
// "{:.2} Hz" from 0.01 Hz, "<0.01 Hz" above 0, else "0 Hz".
std::string rate_text(float hz);
// Bandwidth right-aligned in 10 columns: "{:.1} kB/s" from 1024 B/s, else "{:.0} B/s".
std::string bandwidth_text(float bps);
// One row: open/closed marker, system, component label, message name, rate, bandwidth, count.
std::string row_text(bool expanded, const protocol::MavMsgEntry& entry, std::string_view label,
                     std::string_view name);

// The keys the filter lets through, in table order. An empty filter passes every key; otherwise a
// key passes when "SYS{} COMP{} {name} {key}" contains the filter, both upper-cased.
std::vector<std::string> visible_keys(const protocol::MsgTable& table, std::string_view filter);

// "Expand all" and "Collapse all" act on the visible keys only.
void expand_all(std::set<std::string>& expanded, const std::vector<std::string>& visible);
void collapse_all(std::set<std::string>& expanded, const std::vector<std::string>& visible);

} // namespace views::inspector
