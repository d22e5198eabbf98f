/*
 * Turns the message table and the typed filter into the list of keys to show and the text of each
 * row, with no window involved. `visible_keys` picks the keys, `row_text` joins the rate and
 * bandwidth texts with a component label the caller got from `component_label`, and the expand and
 * collapse functions edit the caller's set of open keys. Nothing is kept between calls.
 */
#include "views/inspector/model.hpp"

#include "util/text_case.hpp"

#include <fmt/format.h>

namespace views::inspector {

// "001:154:ATTITUDE" has its colons at 3 and 7, so the middle piece is the 3 characters from 4.
// Pieces may be empty, as nothing but the two colons is checked. The views point into `key`, which
// must outlive the result.
std::optional<KeyParts> parse_table_key(std::string_view key) {
    const std::size_t first = key.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = key.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    return KeyParts{key.substr(0, first), key.substr(first + 1, second - first - 1),
                    key.substr(second + 1)};
}

std::string component_name(std::uint8_t compid) {
    struct Range {
        std::uint8_t first;
        std::uint8_t last;
        std::string_view name; // numbered from 1 within the range
    };
    // clang-format off
    static constexpr Range numbered[] = {
        {100, 105, "camera"},  {140, 153, "servo"}, {154, 159, "gimbal"},
        {160, 169, "log"},     {170, 179, "adsb"},  {180, 189, "osd"},
        {190, 199, "peripheral"}, {200, 224, "flarm"}, {250, 251, "imu"},
    };
    // clang-format on
    switch (compid) {
    case 0:
        return "all";
    case 1:
        return "autopilot1";
    case 25:
        return "user1";
    case 26:
        return "user2";
    case 240:
        return "obstacle_avoidance";
    case 241:
        return "vio";
    case 242:
        return "pairing_manager";
    case 252:
        return "gps";
    case 253:
        return "udp_bridge";
    case 254:
        return "uart_bridge";
    case 255:
        return "tunnel_node";
    default:
        break;
    }
    // The ranges overlap neither each other nor the cases above, so their order is free. Id 101
    // lies in 100..105 and gives "camera2" (101 - 100 + 1).
    for (const Range& r : numbered)
        if (compid >= r.first && compid <= r.last)
            return fmt::format("{}{}", r.name, compid - r.first + 1);
    return fmt::format("comp{}", compid);
}

std::string component_label(const protocol::BusMap& bus, std::uint8_t sysid, std::uint8_t compid) {
    const auto it = bus.find({sysid, compid});
    if (it == bus.end()) return component_name(compid);
    // The prefix goes only when it names this very pair: for (1, 154), "1:154 Gimbal" becomes
    // "Gimbal", while an entry without it is returned whole.
    const std::string prefix = fmt::format("{}:{} ", sysid, compid);
    std::string_view text = it->second;
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return std::string(text);
}

std::string rate_text(float hz) {
    std::string text;
    // The limits are tested before rounding, so 9.96 gives "10.0 Hz" and not "10 Hz". A NaN fails
    // each comparison and ends as "0 Hz".
    if (hz >= 10)
        text = fmt::format("{:.0f} Hz", hz);
    else if (hz >= 1)
        text = fmt::format("{:.1f} Hz", hz);
    else if (hz >= 0.01f)
        text = fmt::format("{:.2f} Hz", hz);
    else if (hz > 0)
        text = "<0.01 Hz";
    else
        text = "0 Hz"; // nothing in the rate window: the stream has stopped
    return fmt::format("{:>9}", text);
}

std::string bandwidth_text(float bps) {
    constexpr float kilo = 1024;
    // 1536 gives "1.5 kB/s"; 1023.7 is still below the limit and gives "1024 B/s".
    const std::string text =
        bps >= kilo ? fmt::format("{:.1f} kB/s", bps / kilo) : fmt::format("{:.0f} B/s", bps);
    return fmt::format("{:>10}", text);
}

std::string row_text(bool expanded, const protocol::MavMsgEntry& entry, std::string_view label,
                     std::string_view name) {
    // The widths are minimums: a label longer than 26 characters is not cut but pushes the later
    // columns right.
    return fmt::format("{}  sys{:<3}  {:<26}  {:<30}  {}  {}  #{}", expanded ? "▼" : "▶",
                       entry.sysid, label, name, rate_text(entry.rate_hz),
                       bandwidth_text(entry.bps), entry.count);
}

std::vector<std::string> visible_keys(const protocol::MsgTable& table, std::string_view filter) {
    std::vector<std::string> visible;
    if (filter.empty()) {
        for (const auto& [key, entry] : table)
            visible.push_back(key);
        return visible;
    }
    const std::string needle = text::to_upper(filter);
    for (const auto& [key, entry] : table) {
        const auto parts = parse_table_key(key);
        // Matching is by plain substring, so "sys1" also finds systems 10 to 19 and 100 to 199. A
        // key that does not parse has an empty name here but can still match through the key
        // itself.
        const std::string haystack =
            text::to_upper(fmt::format("SYS{} COMP{} {} {}", entry.sysid, entry.compid,
                                       parts ? parts->name : std::string_view{}, key));
        if (haystack.find(needle) != std::string::npos) visible.push_back(key);
    }
    return visible;
}

void expand_all(std::set<std::string>& expanded, const std::vector<std::string>& visible) {
    expanded.insert(visible.begin(), visible.end());
}

void collapse_all(std::set<std::string>& expanded, const std::vector<std::string>& visible) {
    // Erasing a key that is not open does nothing, so the whole visible list can be passed.
    for (const std::string& key : visible)
        expanded.erase(key);
}

} // namespace views::inspector
