#pragma once
// What a connection string names. Prefixes are matched byte for byte, lower case, in this order:
// "tcp:", "udpin:", "udpout:", "remote:", "tlog:", "crsf:"; anything else is a serial port path.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace transport {

struct TcpTarget {
    std::string address; // the rest of the string: "host:port", empty for the default
    bool operator==(const TcpTarget&) const = default;
};
struct UdpInTarget {
    std::string address; // local "host:port"
    bool operator==(const UdpInTarget&) const = default;
};
struct UdpOutTarget {
    std::string address; // remote "host:port"
    bool operator==(const UdpOutTarget&) const = default;
};
struct RemoteTarget {
    std::string pair_code; // white space around it removed, letters upper-cased
    bool operator==(const RemoteTarget&) const = default;
};
struct TlogTarget {
    double speed = 1;  // 1 when the text does not parse as a number
    bool loop = false; // only for exactly "1"
    std::string path;  // everything after the second colon (may contain colons)
    bool operator==(const TlogTarget&) const = default;
};
struct CrsfTarget {
    std::string port;
    bool operator==(const CrsfTarget&) const = default;
};
struct SerialTarget {
    std::string port;
    bool operator==(const SerialTarget&) const = default;
};

using ConnectionTarget = std::variant<TcpTarget, UdpInTarget, UdpOutTarget, RemoteTarget,
                                      TlogTarget, CrsfTarget, SerialTarget>;

ConnectionTarget parse_connection(std::string_view text);

// Why a connection string cannot name a link, judged by its form alone (nothing is resolved or
// opened); nothing when it can. A network form needs "host:port" with a port from 0 to 65535
// ("tcp:" alone is the default address), "remote:" a pair code, "tlog:" a file, "crsf:" a device,
// and a serial port is an absolute device path ("/dev/ttyACM0").
std::optional<std::string> connection_problem(std::string_view text);

} // namespace transport
