/*
 * Sorts a connection string into one of the target types by its prefix, and explains why a string
 * cannot name a link. parse_connection does not fail: text without a known prefix becomes a serial
 * target, and malformed parts become defaults or empty fields. connection_problem parses the same
 * way and then judges the resulting target, so the two cannot disagree about the kind.
 */
#include "link/connection_string.hpp"

#include "util/text_format.hpp"

#include <charconv>
#include <fmt/format.h>
#include <type_traits>

namespace transport {
namespace {

// Only ASCII letters change, whatever the locale: " ab-12 " becomes "AB-12".
std::string pair_code(std::string_view text) {
    std::string out(text::trim(text));
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

double replay_speed(std::string_view text) {
    // from_chars rejects a leading plus, so one is dropped first: "+2.5" gives 2.5.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up; "2x" stops at the x and gives 1.0.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 1.0;
    return value;
}

// Splits at the first two colons only. "2:1:/logs/a:b" gives speed 2, loop on and path
// "/logs/a:b"; "2" alone leaves the path empty, which connection_problem reports.
TlogTarget tlog_target(std::string_view rest) {
    TlogTarget out;
    const auto first = rest.find(':');
    out.speed = replay_speed(rest.substr(0, first));
    if (first == std::string_view::npos) return out;
    rest.remove_prefix(first + 1);
    const auto second = rest.find(':');
    out.loop = rest.substr(0, second) == "1";
    if (second != std::string_view::npos) out.path = std::string(rest.substr(second + 1));
    return out;
}

// "host:port" or "[v6]:port", as the resolver reads it.
std::optional<std::string> address_problem(std::string_view host_port) {
    std::string_view port;
    if (host_port.starts_with('[')) {
        // The closing bracket is sought first because the colons inside an IPv6 address do not
        // mark the port.
        const auto close = host_port.find(']');
        if (close == std::string_view::npos || close + 1 >= host_port.size() ||
            host_port[close + 1] != ':')
            return fmt::format("\"{}\" is not HOST:PORT", host_port);
        port = host_port.substr(close + 2);
    } else {
        const auto colon = host_port.rfind(':');
        if (colon == std::string_view::npos)
            return fmt::format("\"{}\" has no port (HOST:PORT)", host_port);
        port = host_port.substr(colon + 1);
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // 70000 fails the range check, while a number too big for unsigned fails through ec; trailing
    // characters and an empty port fail too.
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535)
        return fmt::format("the port \"{}\" is not a number from 0 to 65535", port);
    return std::nullopt;
}

} // namespace

std::optional<std::string> connection_problem(std::string_view text) {
    // The explicit return type lets the branches return nullopt, a literal or a string.
    return std::visit(
        [&]<class T>(const T& target) -> std::optional<std::string> {
            if constexpr (std::is_same_v<T, TcpTarget>) {
                if (target.address.empty()) return std::nullopt;
                return address_problem(target.address);
            } else if constexpr (std::is_same_v<T, UdpInTarget> ||
                                 std::is_same_v<T, UdpOutTarget>) {
                if (target.address.empty()) return "no address (HOST:PORT)";
                return address_problem(target.address);
            } else if constexpr (std::is_same_v<T, RemoteTarget>) {
                if (target.pair_code.empty()) return "no pair code";
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, TlogTarget>) {
                if (target.path.empty()) return "no file (tlog:SPEED:LOOP:FILE)";
                return std::nullopt;
            } else if constexpr (std::is_same_v<T, CrsfTarget>) {
                if (target.port.empty()) return "no serial device (crsf:DEVICE)";
                return std::nullopt;
            } else {
                // Serial targets land here, as would any alternative added to the variant without
                // its own branch.
                if (target.port.starts_with('/')) return std::nullopt;
                return std::string("neither a serial device path (/dev/…) nor tcp:, udpin:, "
                                   "udpout:, remote:, tlog: or crsf:");
            }
        },
        parse_connection(text));
}

// Each substr count is the length of its prefix and must change with it. Matching is
// case-sensitive, so "TCP:host:1" becomes a serial target.
ConnectionTarget parse_connection(std::string_view text) {
    if (text.starts_with("tcp:")) return TcpTarget{std::string(text.substr(4))};
    if (text.starts_with("udpin:")) return UdpInTarget{std::string(text.substr(6))};
    if (text.starts_with("udpout:")) return UdpOutTarget{std::string(text.substr(7))};
    if (text.starts_with("remote:")) return RemoteTarget{pair_code(text.substr(7))};
    if (text.starts_with("tlog:")) return tlog_target(text.substr(5));
    if (text.starts_with("crsf:")) return CrsfTarget{std::string(text.substr(5))};
    return SerialTarget{std::string(text)};
}

} // namespace transport
