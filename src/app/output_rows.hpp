#pragma once
// The saved form of the Sharing tab's output rows: one `ProxyOutputPref` per row in the
// preferences key "proxy_outputs", the row's kind written as a short lower-case word.
#include "proxy/output_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// The kind word of each `ProxyKind`, by kind number ("udpout" for the UDP client, "web" for web
// sharing, ...).
std::string_view kind_word(proxy::ProxyKind kind);
// ASCII letters folded to lower case, then compared whole; anything unknown (including "udpout"
// itself) is the UDP client.
proxy::ProxyKind kind_from_word(std::string_view word);

struct ProxyOutputPref {
    std::string kind;                                   // required
    std::string host;                                   // required
    std::uint16_t port = 0;                             // required
    bool enabled = false;                               // required
    std::string name{};                                 // default empty
    bool bidirectional = false;                         // default false
    std::optional<std::uint16_t> track_id{};            // default none
    std::optional<std::uint8_t> sic{};                  // default none
    std::optional<std::uint8_t> sac{};                  // default none
    bool ekf_aid = false;                               // default false
    std::string token{};                                // default empty
    bool nmea_tcp = false;                              // default false
    std::string pair_code{};                            // default empty
    std::string serial_port{};                          // default empty
    std::uint32_t baud = proxy::default_row_baud;       // default 115200
    std::uint16_t rate_hz = proxy::default_row_rate_hz; // default 50

    static ProxyOutputPref from_proxy(const proxy::ProxyOutputConfig& row);
    proxy::ProxyOutputConfig to_proxy() const;

    bool operator==(const ProxyOutputPref&) const = default;
};

// The rows of a first start: web sharing on 127.0.0.1:8580 and a UDP client to 19415 switched
// on; the peer-to-peer share, a second UDP client, a TCP server, the phone GPS input and a CRSF
// RC (UDP) output switched off.
std::vector<ProxyOutputPref> default_proxy_outputs();

} // namespace app
