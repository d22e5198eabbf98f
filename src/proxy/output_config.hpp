#pragma once
// One output row of the MAVLink proxy router: where the router forwards the vehicle's traffic
// (ground-station links, CAT-062 feeds, the phone GPS input, the peer-to-peer share, CRSF RC
// output) or, for the web-sharing kind, how the local web API is served. The Sharing tab edits the
// rows, the preferences store them (app/output_rows.hpp) and the router runs one worker per
// enabled row.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

// The twelve kinds of output row; the numbers are part of the record.
enum class ProxyKind : std::uint8_t {
    UdpClient = 0,
    UdpServer = 1,
    TcpClient = 2,
    TcpServer = 3,
    Cat062Client = 4,
    Cat062Publish = 5,
    Cat062Server = 6,
    HomeGps = 7,
    SkarnVeldeWeb = 8, // web sharing: the local HTTP API and WebSocket server
    P2pRemote = 9,
    CrsfUdp = 10,
    CrsfSerial = 11,
};

inline constexpr std::size_t proxy_kind_count = 12;

// The names the Sharing tab shows, by kind number.
inline constexpr std::array<std::string_view, proxy_kind_count> proxy_kind_labels = {
    "UDP Client",     "UDP Server",      "TCP Client",     "TCP Server",
    "CAT-062 Client", "CAT-062 Publish", "CAT-062 Server", "Home Position GPS",
    "SkarnVeldeWeb",  "P2P Remote",      "CRSF RC (UDP)",  "CRSF RC (Serial)"};

inline std::string_view kind_label(ProxyKind kind) {
    return proxy_kind_labels[static_cast<std::size_t>(kind) % proxy_kind_count];
}

// The kinds whose rows take MAVLink frames from the router and hand it what their peers send.
constexpr bool row_carries_mavlink(ProxyKind kind) {
    return kind == ProxyKind::UdpClient || kind == ProxyKind::UdpServer ||
           kind == ProxyKind::TcpClient || kind == ProxyKind::TcpServer ||
           kind == ProxyKind::P2pRemote;
}

inline constexpr std::uint32_t default_row_baud = 115200;
inline constexpr std::uint16_t default_row_rate_hz = 50;

struct ProxyOutputConfig {
    ProxyKind kind = ProxyKind::UdpClient;
    std::string host{};        // dialled (client kinds) or bound (server kinds, web sharing)
    std::string name{};        // the operator's label
    std::string token{};       // web-sharing API token
    std::string pair_code{};   // peer-to-peer share
    std::string serial_port{}; // CRSF RC (Serial)
    std::uint16_t port = 0;
    std::uint32_t baud = default_row_baud;
    std::uint16_t rate_hz = default_row_rate_hz; // CRSF RC frame rate
    std::optional<std::uint16_t> track_id{};     // CAT-062 own track number
    std::optional<std::uint8_t> sic{};
    std::optional<std::uint8_t> sac{};
    bool enabled = false;
    bool bidirectional = false; // consumer frames go back to the vehicle
    bool ekf_aid = false;       // own track sent to the vehicle as a position estimate
    bool nmea_tcp = false;      // phone GPS over TCP instead of UDP

    bool operator==(const ProxyOutputConfig&) const = default;
};

// "host:port", or "serial_port@baud" for a CRSF RC (Serial) row: what the status shows and the
// worker thread's name carries.
std::string row_label(const ProxyOutputConfig& row);

// Equal in everything but the fields no worker reads (`name`, `token`, `ekf_aid`): a row applied
// again with only those changed keeps its worker and counters.
bool same_worker(const ProxyOutputConfig& a, const ProxyOutputConfig& b);

// The status of one applied row, as the router last published it.
struct ProxyOutputState {
    std::string label;
    ProxyKind kind = ProxyKind::UdpClient;
    bool enabled = false; // as applied: false for every row while the proxy is stopped
    bool connected = false;
    std::optional<std::string> error;
    std::optional<std::string> detail;
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t dropped = 0;
    std::uint64_t count = 0; // consumers, tracks or frames a second, by kind
    // A row that sends over UDP: datagrams no program took, and whether they still come (the row
    // goes on sending either way).
    std::uint64_t refused = 0;
    bool no_listener = false;
    bool operator==(const ProxyOutputState&) const = default;
};

// What the router publishes every 100 ms: one entry per applied row, in row order.
struct ProxyStatus {
    std::vector<ProxyOutputState> outputs;
    bool running = false;
    bool operator==(const ProxyStatus&) const = default;
};

} // namespace proxy
