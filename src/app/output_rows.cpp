/*
 * Converts proxy output rows between the preference form, which holds the kind as a word, and the
 * proxy form, which holds it as an enum, and supplies the default rows. Both directions share one
 * word table. Every field is copied by hand, so a new one must be added to from_proxy and to_proxy
 * or it is lost on the way.
 */
#include "app/output_rows.hpp"

#include <array>

namespace app {
namespace {

// A word's position is its ProxyKind value, so the order must follow the enum.
constexpr std::array<std::string_view, proxy::proxy_kind_count> kind_words = {
    "udpout",    "udpin",  "tcp", "tcpin",    "asterix", "veltor",
    "asterixin", "nmeain", "web", "p2pshare", "crsfudp", "crsfserial"};

ProxyOutputPref default_row(std::string_view kind, std::string_view host, std::uint16_t port,
                            bool enabled) {
    ProxyOutputPref row;
    row.kind = std::string(kind);
    row.host = std::string(host);
    row.port = port;
    row.enabled = enabled;
    return row;
}

} // namespace

std::string_view kind_word(proxy::ProxyKind kind) {
    // The remainder keeps the index inside the table; a value equal to the table's size wraps to
    // "udpout".
    return kind_words[static_cast<std::size_t>(kind) % kind_words.size()];
}

// Ignores ASCII case: "TcpIn" becomes "tcpin" and matches index 3. Unknown and empty words give
// UdpClient.
proxy::ProxyKind kind_from_word(std::string_view word) {
    std::string lower(word);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Index 0 ("udpout") is the fallback, so matching it is not needed.
    for (std::size_t i = 1; i < kind_words.size(); ++i)
        if (kind_words[i] == lower) return static_cast<proxy::ProxyKind>(i);
    return proxy::ProxyKind::UdpClient;
}

ProxyOutputPref ProxyOutputPref::from_proxy(const proxy::ProxyOutputConfig& row) {
    ProxyOutputPref p;
    p.kind = std::string(kind_word(row.kind));
    p.host = row.host;
    p.port = row.port;
    p.enabled = row.enabled;
    p.name = row.name;
    p.bidirectional = row.bidirectional;
    p.track_id = row.track_id;
    p.sic = row.sic;
    p.sac = row.sac;
    p.ekf_aid = row.ekf_aid;
    p.token = row.token;
    p.nmea_tcp = row.nmea_tcp;
    p.pair_code = row.pair_code;
    p.serial_port = row.serial_port;
    p.baud = row.baud;
    p.rate_hz = row.rate_hz;
    return p;
}

// An unknown kind word doesn't survive a round trip: it turns into UdpClient here and comes back
// from from_proxy as "udpout".
proxy::ProxyOutputConfig ProxyOutputPref::to_proxy() const {
    proxy::ProxyOutputConfig row;
    row.kind = kind_from_word(kind);
    row.host = host;
    row.name = name;
    row.token = token;
    row.pair_code = pair_code;
    row.serial_port = serial_port;
    row.port = port;
    row.baud = baud;
    row.rate_hz = rate_hz;
    row.track_id = track_id;
    row.sic = sic;
    row.sac = sac;
    row.enabled = enabled;
    row.bidirectional = bidirectional;
    row.ekf_aid = ekf_aid;
    row.nmea_tcp = nmea_tcp;
    return row;
}

// Only the web row and the first udpout row start enabled. Fields that default_row doesn't set
// keep the defaults of ProxyOutputPref.
std::vector<ProxyOutputPref> default_proxy_outputs() {
    return {
        default_row("web", "127.0.0.1", 8580, true),
        default_row("p2pshare", "", 0, false),
        default_row("udpout", "127.0.0.1", 19415, true),
        default_row("udpout", "127.0.0.1", 14550, false),
        default_row("tcpin", "0.0.0.0", 5760, false),
        default_row("nmeain", "0.0.0.0", 11123, false),
        default_row("crsfudp", "127.0.0.1", 14560, false),
    };
}

} // namespace app
