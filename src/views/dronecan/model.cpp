/*
 * Turns node records, codes and counters into the strings and colours the tab draws, keeping no
 * state between calls. A node row first asks whether the node is online, and that one answer picks
 * either the reported mode, health and uptime or dashes. The current time is an argument, so equal
 * inputs give equal cells.
 */
#include "views/dronecan/model.hpp"

#include "views/toolkit.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>

namespace views::dronecan {
namespace {

constexpr std::string_view dash = "—";

float seconds_since(protocol::Instant then, protocol::Instant now) {
    return std::chrono::duration<float>(now - then).count();
}

} // namespace

std::optional<std::string_view> gate_text(bool has_backend, std::string_view protocol) {
    return toolkit::link_gate(has_backend, protocol, no_backend_text, not_mavlink_text);
}

bool node_online(const protocol::DroneCanNode& node, protocol::Instant now) {
    // The optional is tested before it is read, so a node never seen is offline. A time ahead of
    // `now` gives a negative age and counts as online.
    return node.last_seen && seconds_since(*node.last_seen, now) <= offline_after_s;
}

std::string_view mode_name(std::uint8_t mode) {
    switch (mode) {
    case 0:
        return "Operational";
    case 1:
        return "Initialization";
    case 2:
        return "Maintenance";
    case 3:
        return "SW Update";
    case 7:
        return "Offline";
    default:
        return "?";
    }
}

Word health_word(std::uint8_t health) {
    switch (health) {
    case 0:
        return {"OK", toolkit::green};
    case 1:
        return {"WARNING", toolkit::amber};
    case 2:
        return {"ERROR", toolkit::red};
    default:
        return {"CRITICAL", toolkit::red};
    }
}

Word level_word(std::uint8_t level, theme::Theme theme) {
    switch (level) {
    case 0:
        return {"DEBUG", theme::palette(theme).text_dim};
    case 1:
        return {"INFO", toolkit::green};
    case 2:
        return {"WARNING", toolkit::amber};
    default:
        return {"ERROR", toolkit::red};
    }
}

std::string uptime_text(std::uint32_t seconds) {
    // 3725 s gives 3725 / 3600 = 1, 62 % 60 = 2 and 3725 % 60 = 5, so "01:02:05"; 360000 s gives
    // "100:00:00".
    return fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

std::string age_text(protocol::Instant received, protocol::Instant now) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - received).count();
    // The cast drops fractions, so 2.9 s shows as 2; the clamp keeps the number within the three
    // columns padded below.
    const auto shown = std::clamp<std::int64_t>(whole, 0, max_age_shown_s);
    return fmt::format("{:>3}s", shown);
}

std::string bus_label(unsigned bus) {
    return fmt::format("CAN{}", bus);
}

std::string forwarding_text(std::uint8_t bus, std::uint64_t frames) {
    return fmt::format("forwarding CAN{} — {} frames", bus, frames);
}

NodeCells node_cells(std::uint8_t id, const protocol::DroneCanNode& node, protocol::Instant now) {
    const bool online = node_online(node, now);
    const std::string name = node.name.empty() ? std::string("?") : node.name;
    NodeCells c;
    c.id = fmt::format("{}", id);
    c.weak = !online;
    c.name = online ? name : fmt::format("{} (offline)", name);
    c.mode = online ? std::string(mode_name(node.mode)) : std::string(dash);
    // Must stay ahead of the next line, which reads `c.health` for an online node; offline it
    // stays empty.
    if (online) c.health = health_word(node.health);
    c.health_text = online ? std::string(c.health->text) : std::string(dash);
    c.uptime = online ? uptime_text(node.uptime_s) : std::string(dash);
    c.hw = node.hw_version.empty() ? std::string(dash) : node.hw_version;
    c.sw = node.sw_version.empty() ? std::string(dash) : node.sw_version;
    if (!node.unique_id.empty()) c.sw_tooltip = fmt::format("UID {}", node.unique_id);
    return c;
}

} // namespace views::dronecan
