#include "link/connection_string.hpp"

#include <charconv>

namespace transport {
namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string pair_code(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

double replay_speed(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return 1.0;
    return value;
}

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

} // namespace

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
