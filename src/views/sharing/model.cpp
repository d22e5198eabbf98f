/*
 * Holds the rules behind the Sharing tab without drawing anything: row defaults and order, the
 * reading of typed fields, the wording of each status cell, and what the buttons do. Edit texts
 * are kept beside the rows and matched by position, so sync_row_texts has to run before the rows
 * are drawn, and code that reorders, adds or removes rows must call reset_rows. The apply and pick
 * functions turn input into row values while the table is drawn. finish_table then carries out the
 * collected requests, and the press functions queue outcomes for the application. The dirty flag
 * marks edits not yet applied; Start, Apply, Sort and a removal clear it.
 */
#include "views/sharing/model.hpp"

#include "model/api_types.hpp"
#include "proxy/row_checks.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "util/utf8.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <limits>
#include <utility>

namespace views::sharing {
namespace {

// Host and port that new_row gives a kind. An empty host with port 0 marks a kind that is not set
// up by host and port. The view must refer to static storage, since the table lives as long as the
// program.
struct KindDefault {
    std::string_view host;
    std::uint16_t port = 0;
};

// By kind number.
constexpr std::array<KindDefault, proxy::proxy_kind_count> kind_defaults = {{
    {"127.0.0.1", 14550}, // UdpClient
    {"0.0.0.0", 14555},   // UdpServer
    {"127.0.0.1", 5760},  // TcpClient
    {"0.0.0.0", 5760},    // TcpServer
    {"127.0.0.1", 1170},  // Cat062Client
    {"0.0.0.0", 1170},    // Cat062Publish
    {"0.0.0.0", 1180},    // Cat062Server
    {"0.0.0.0", 11123},   // HomeGps
    {proxy::default_web_host, proxy::default_web_port},
    {"", 0},              // P2pRemote
    {"127.0.0.1", 14560}, // CrsfUdp
    {"", 0},              // CrsfSerial
}};

// Indexed by kind number like the other tables. An array with too few entries still compiles and
// leaves the rest empty, so a new kind needs its entry in each table, at the same position.
constexpr std::array<std::string_view, proxy::proxy_kind_count> arrow_labels = {
    "→ UDP Client",     "← UDP Server",      "→ TCP Client",     "← TCP Server",
    "→ CAT-062 Client", "← CAT-062 Publish", "← CAT-062 Server", "← Home Position GPS",
    "← SkarnVeldeWeb",  "↔ P2P Remote",      "→ CRSF RC (UDP)",  "→ CRSF RC (Serial)"};

// The index is the kind number, the value its place in the sorted table. The values must differ,
// or rows of two kinds would mix by port.
constexpr std::array<int, proxy::proxy_kind_count> sort_orders = {
    2,  // UdpClient
    3,  // UdpServer
    4,  // TcpClient
    5,  // TcpServer
    6,  // Cat062Client
    8,  // Cat062Publish: after the Server
    7,  // Cat062Server
    9,  // HomeGps
    0,  // SkarnVeldeWeb
    1,  // P2pRemote
    10, // CrsfUdp
    11, // CrsfSerial
};

// The remainder keeps a kind number outside the enum within the tables: with 12 kinds, 13 reads
// entry 1.
std::size_t index(ProxyKind kind) {
    return static_cast<std::size_t>(kind) % proxy::proxy_kind_count;
}

// The kinds that count what they send or receive ("ready" until the count moves).
std::optional<std::string_view> activity_word(ProxyKind kind) {
    // For a kind without a word, status_word shows plain "connected" instead.
    switch (kind) {
    case ProxyKind::Cat062Publish:
    case ProxyKind::CrsfUdp:
    case ProxyKind::CrsfSerial:
        return "sending";
    case ProxyKind::Cat062Server:
    case ProxyKind::HomeGps:
        return "receiving";
    default:
        return std::nullopt;
    }
}

constexpr std::string_view lan_host = "0.0.0.0";
constexpr std::string_view local_host = "127.0.0.1";

// Returns the first phone with exactly this address, or null. The pointer refers into the vector
// and is valid only while the vector is unchanged.
const proxy::Beacon* phone_at(const std::vector<proxy::Beacon>& phones, std::string_view address) {
    for (const proxy::Beacon& phone : phones)
        if (phone.address == address) return &phone;
    return nullptr;
}

template <class T>
bool apply_hex(std::string_view text, std::optional<T>& value) {
    // Returns true only when the value really changed, so retyping the same number does not mark
    // the tab dirty. With an 8-bit value of 26, "1a" returns false, and "100" is over 255 and
    // leaves 26 in place.
    const std::string_view trimmed = text_parse::trim(text);
    // Blank text removes the value rather than setting it to 0, because the fields give blank a
    // meaning of its own.
    if (trimmed.empty()) {
        if (!value) return false;
        value.reset();
        return true;
    }
    const auto read = parse_hex(trimmed, std::numeric_limits<T>::max());
    if (!read || (value && *value == *read)) return false;
    // parse_hex has already limited the number to the range of T, so the cast loses nothing.
    value = static_cast<T>(*read);
    return true;
}

} // namespace

// ---- State ------------------------------------------------------------------------------------

void SharingUiState::reset_rows() {
    // Emptying both lists makes the next sync_row_texts rebuild them, since their sizes no longer
    // match the rows.
    port_text.clear();
    hex_text.clear();
}

// Rebuilds a list only when its size differs from the row count, so half-typed text survives from
// frame to frame. A new order or changed values with the same count go unnoticed here; whoever
// makes such a change must reset or update the texts.
void sync_row_texts(SharingUiState& state, const std::vector<ProxyOutputConfig>& rows) {
    if (state.port_text.size() != rows.size()) {
        state.port_text.clear();
        for (const ProxyOutputConfig& row : rows)
            state.port_text.push_back(fmt::format("{}", row.port));
    }
    if (state.hex_text.size() != rows.size()) {
        // Track, SAC and SIC stand in the order in which the menu indexes them through hex_track,
        // hex_sac and hex_sic.
        state.hex_text.clear();
        for (const ProxyOutputConfig& row : rows)
            state.hex_text.push_back(
                {hex_text(row.track_id, 4), hex_text(row.sac, 2), hex_text(row.sic, 2)});
    }
}

// ---- Rows -------------------------------------------------------------------------------------

ProxyOutputConfig new_row(ProxyKind kind, std::string_view pair_code,
                          std::string_view serial_port) {
    // The pair code is used only for P2pRemote and the serial port only for CrsfSerial; for other
    // kinds both arguments are ignored.
    ProxyOutputConfig row;
    row.kind = kind;
    row.host = std::string(kind_defaults[index(kind)].host);
    row.port = kind_defaults[index(kind)].port;
    if (kind == ProxyKind::P2pRemote) row.pair_code = std::string(pair_code);
    if (kind == ProxyKind::CrsfSerial) row.serial_port = std::string(serial_port);
    return row;
}

void normalize_outputs(std::vector<ProxyOutputConfig>& rows,
                       const std::function<std::string()>& new_pair_code) {
    proxy::normalize_outputs(rows, new_pair_code);
}

int sort_order(ProxyKind kind) {
    return sort_orders[index(kind)];
}

void sort_rows(std::vector<ProxyOutputConfig>& rows) {
    // Sorts by place of the kind, then by port, so a web row (place 0) comes before a UDP client
    // (place 2) whatever their ports. The stable sort keeps rows of equal kind and port in their
    // present order.
    std::stable_sort(
        rows.begin(), rows.end(), [](const ProxyOutputConfig& a, const ProxyOutputConfig& b) {
            return std::pair(sort_order(a.kind), a.port) < std::pair(sort_order(b.kind), b.port);
        });
}

// ---- Sections ---------------------------------------------------------------------------------

const std::array<Section, section_count>& sections() {
    // Built on the first call and kept, so the returned reference stays valid. The position of
    // each entry is the number section_of returns; the two must be changed together. SERVICES
    // names no kind because both of its kinds are fixed.
    static const std::array<Section, section_count> all = {{
        {"SERVICES",
         "SkarnVelde's own outputs: the browser map viewer + /api/v1 REST API (view-only — "
         "browser clients can never command the FC), and the P2P remote link to another "
         "SkarnVelde.",
         std::nullopt},
        {"GCS LINKS",
         "MAVLink to and from other ground-station apps: client rows (→) dial out to host:port, "
         "server rows (←) listen on host:port.",
         ProxyKind::UdpClient},
        {"RADAR / ATC FEEDS",
         "ASTERIX CAT-062 track feeds: send our vehicle to a radar picture (Client dials a fixed "
         "address; Publish streams to every consumer that announces itself), or receive external "
         "tracks onto the map.",
         ProxyKind::Cat062Client},
        {"HOME POSITION GPS",
         "NMEA from a phone GPS app — plants the operator's own position as the home position "
         "for EKF TAKEOFF.",
         ProxyKind::HomeGps},
        {"RC LINK",
         "Pilot input from the Joystick tab (mode: CRSF out) as CRSF RC_CHANNELS_PACKED frames — "
         "over UDP to an air-side companion that writes the FC's RC UART, or TX-only on a "
         "USB-UART wired to it. Bypasses the MAVLink link: the FC sees a real receiver and "
         "failsafes when the frames stop.",
         ProxyKind::CrsfUdp},
    }};
    return all;
}

std::size_t section_of(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::SkarnVeldeWeb:
    case ProxyKind::P2pRemote:
        return 0;
    case ProxyKind::UdpClient:
    case ProxyKind::UdpServer:
    case ProxyKind::TcpClient:
    case ProxyKind::TcpServer:
        return 1;
    case ProxyKind::Cat062Client:
    case ProxyKind::Cat062Publish:
    case ProxyKind::Cat062Server:
        return 2;
    case ProxyKind::HomeGps:
        return 3;
    case ProxyKind::CrsfUdp:
    case ProxyKind::CrsfSerial:
        return 4;
    }
    // Reached only by a number outside the enum. Such a row is filed under GCS LINKS, which keeps
    // the result a valid index into sections().
    return 1;
}

std::string add_tooltip(ProxyKind kind) {
    return fmt::format("Add a {} row (disabled until you enable it)", proxy::kind_label(kind));
}

// ---- Cells ------------------------------------------------------------------------------------

std::string_view kind_arrow_label(ProxyKind kind) {
    return arrow_labels[index(kind)];
}

// Rows of these kinds cannot be removed; see removable().
bool kind_fixed(ProxyKind kind) {
    return kind == ProxyKind::SkarnVeldeWeb || kind == ProxyKind::P2pRemote;
}

// These two kinds start with port 0 and have no port worth showing. Other rows end in their port,
// such as " :14550".
std::string name_hint(const ProxyOutputConfig& row) {
    if (row.kind == ProxyKind::P2pRemote || row.kind == ProxyKind::CrsfSerial)
        return std::string(proxy::kind_label(row.kind));
    return fmt::format("{} :{}", proxy::kind_label(row.kind), row.port);
}

// True for the kinds whose host field is a local address to listen on rather than a peer to dial.
// A new kind counts as not binding until it is listed here.
bool binds(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::UdpServer:
    case ProxyKind::TcpServer:
    case ProxyKind::Cat062Publish:
    case ProxyKind::Cat062Server:
    case ProxyKind::HomeGps:
    case ProxyKind::SkarnVeldeWeb:
        return true;
    default:
        return false;
    }
}

std::string_view bind_tooltip(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Cat062Publish:
        return "Bind address — the consumer connects to US: it sends a 6-byte VTPING heartbeat "
               "every few seconds and we stream CAT-062 back to it (every live sender gets the "
               "feed)";
    case ProxyKind::Cat062Server:
        return "Bind address — the radar/fusion source sends CAT-062 datagrams to us";
    case ProxyKind::HomeGps:
        return "Bind address — the phone's NMEA streamer app sends UDP here (GPSd Forwarder on "
               "Android; GPS2IP on iOS in UDP Push mode, not its default TCP socket). \"phone:\" "
               "entries are gps-share apps found via the discovery beacon — picking one connects "
               "TO the phone instead (TCP)";
    case ProxyKind::SkarnVeldeWeb:
        return "Bind address — browsers open the viewer here. Set a token (…) when exposing to "
               "the LAN.";
    default:
        return "Bind address — which local interface accepts peers";
    }
}

bool has_return_path(ProxyKind kind) {
    return proxy::row_carries_mavlink(kind);
}

// A blank host means all interfaces, so it is returned as the LAN address. The result is a copy
// and does not depend on the caller's text.
std::string bind_value(std::string_view host) {
    const std::string_view trimmed = text_parse::trim(host);
    return std::string(trimmed.empty() ? lan_host : trimmed);
}

std::vector<HostItem> host_items(const ProxyOutputConfig& row,
                                 const std::vector<proxy::Beacon>& phones) {
    // The two standard choices come first, then, for HomeGps only, the phones whose beacon names
    // an NMEA TCP port. Phones without one cannot be connected to this way and are left out.
    std::vector<HostItem> items = {{std::string(lan_host), "LAN (0.0.0.0)"},
                                   {std::string(local_host), "Local (127.0.0.1)"}};
    if (row.kind == ProxyKind::HomeGps)
        for (const proxy::Beacon& phone : phones)
            if (phone.nmea_tcp)
                items.push_back(
                    {phone.address, fmt::format("phone: {} ({})", phone.address, phone.device)});
    // The row's present host is always among the items, so the list can show it. If nothing above
    // matches, it is added as a phone without a beacon when the row connects to a phone, otherwise
    // as a custom address.
    const std::string current = bind_value(row.host);
    if (std::none_of(items.begin(), items.end(),
                     [&](const HostItem& item) { return item.value == current; }))
        items.push_back({current, row.nmea_tcp ? fmt::format("phone: {} (no beacon)", current)
                                               : fmt::format("custom: {}", current)});
    return items;
}

// Stores the chosen host. For HomeGps the choice also decides the direction: a known phone sets
// nmea_tcp, so the row connects to it, and another address clears the flag, so the row listens
// again.
void pick_host(ProxyOutputConfig& row, std::string& port_text, const std::string& value,
               const std::vector<proxy::Beacon>& phones) {
    if (row.kind == ProxyKind::HomeGps) {
        if (const proxy::Beacon* phone = phone_at(phones, value)) {
            row.nmea_tcp = true;
            // The phone's port replaces the row's. The edit text must be set along with it,
            // because sync_row_texts does not rebuild texts while the row count stays the same.
            // When a listening address is chosen later, this port remains.
            if (phone->nmea_tcp) {
                row.port = *phone->nmea_tcp;
                port_text = fmt::format("{}", row.port);
            }
        } else {
            row.nmea_tcp = false;
        }
    }
    row.host = value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    return text_parse::u16(text);
}

// Returns true only for a readable port that differs from the stored one. While the text is half
// typed or invalid, the row keeps its last good port.
bool apply_port_text(std::string_view text, std::uint16_t& port) {
    const auto read = parse_port(text);
    if (!read || *read == port) return false;
    port = *read;
    return true;
}

// Reads hexadecimal digits in either case, with spaces around them and one leading plus sign
// allowed. Blank text, a lone "+", a "0x" prefix or a number above max gives nullopt.
std::optional<std::uint32_t> parse_hex(std::string_view text, std::uint32_t max) {
    const std::string_view trimmed = text_parse::trim(text);
    std::string_view digits = trimmed;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        // Checking after every digit keeps the value at or below a 32-bit max before the next
        // multiplication, so 64 bits cannot overflow however long the text is. With max 255, "1A"
        // goes 1, 26 and is accepted; "100" goes 1, 16, 256 and is refused.
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The type of the value sets the limit: 255 here, 65535 in the 16-bit overload below.
bool apply_hex_text(std::string_view text, std::optional<std::uint8_t>& value) {
    return apply_hex(text, value);
}

bool apply_hex_text(std::string_view text, std::optional<std::uint16_t>& value) {
    return apply_hex(text, value);
}

// Pads with zeros to the given number of digits, in capitals: 26 with two digits gives "1A", 1
// with four gives "0001". No value gives empty text, which apply_hex reads back as no value.
std::string hex_text(std::optional<std::uint32_t> value, int digits) {
    if (!value) return {};
    return fmt::format("{:0{}X}", *value, digits);
}

// Due at once when the ports were never listed, then again only after more than 3 seconds, so the
// listing is not repeated each frame.
bool ports_due(std::optional<timebase::SteadyTime> listed_at, timebase::SteadyTime now) {
    return !listed_at || now - *listed_at > std::chrono::seconds(3);
}

std::vector<HostItem> serial_items(std::string_view serial_port,
                                   const std::vector<transport::PortInfo>& ports) {
    std::vector<HostItem> items;
    bool listed = false;
    for (const transport::PortInfo& port : ports) {
        items.push_back({port.name, port.label});
        listed = listed || port.name == serial_port;
    }
    // A chosen port that is not present now stays in the list as "unplugged", so the row's setting
    // remains visible. An empty choice adds nothing.
    if (!serial_port.empty() && !listed)
        items.push_back({std::string(serial_port), fmt::format("unplugged: {}", serial_port)});
    return items;
}

// ---- Status -----------------------------------------------------------------------------------

StatusWord status_word(const ProxyOutputConfig& row, const ProxyOutputState* entry, bool running,
                       const WebShareStatus& web) {
    // The first match wins, so the order of the checks is part of the result. The row's own switch
    // and the running state come first, because the entry's details mean nothing for a row that is
    // off or stopped.
    if (!row.enabled) return {"disabled", toolkit::dim_grey};
    if (!running) return {"stopped", toolkit::dim_grey};
    // The web row is judged by the web server's status alone and returns here, so a missing entry
    // does not matter for it.
    if (row.kind == ProxyKind::SkarnVeldeWeb) {
        if (!web.http_running || web.error) return {"error", toolkit::red};
        return web.viewers == 0 ? StatusWord{"ready", toolkit::amber}
                                : StatusWord{"serving", toolkit::green};
    }
    if (entry == nullptr) return {"—", toolkit::dim_grey};
    // The row is enabled in the tab but its running entry is not: the edit still waits for Apply.
    if (!entry->enabled) return {"not applied", toolkit::amber};
    // Must come before the connected checks, since such an entry also counts as connected and
    // would otherwise show "sending" or "connected".
    if (entry->connected && entry->no_listener) return {"no listener", toolkit::dim_grey};
    if (const auto active = activity_word(row.kind); active && entry->connected)
        return entry->count == 0 ? StatusWord{"ready", toolkit::amber}
                                 : StatusWord{*active, toolkit::green};
    if (entry->connected) return {"connected", toolkit::green};
    // Not connected and no error yet means that the row is still trying.
    if (!entry->error) return {"waiting", toolkit::amber};
    return {"error", toolkit::red};
}

// When the shown text is cut off, the hover must also carry the full text. If that text already
// contains the hover, it is enough alone; otherwise both are shown on two lines, as for an error
// shortened by cut_error.
std::optional<std::string> status_text_hover(const StatusCell& cell, bool cut) {
    if (!cut) return cell.text_hover;
    if (!cell.text_hover || cell.text.find(*cell.text_hover) != std::string::npos) return cell.text;
    return fmt::format("{}\n{}", cell.text, *cell.text_hover);
}

std::string no_listener_hover(std::string_view label, std::uint64_t refused) {
    return fmt::format("No program listens on {} right now; the row keeps sending and the peer "
                       "gets the frames once it listens. Datagrams refused so far: {}",
                       label, refused);
}

std::string cut_error(std::string_view error) {
    constexpr std::size_t keep = 40;
    std::size_t at = 0;
    // Counts characters rather than bytes, so a multi-byte UTF-8 character is never split. A byte
    // that starts no valid sequence has length 0 and is stepped over as one character, which keeps
    // the loop moving.
    for (std::size_t chars = 0; at < error.size() && chars < keep; ++chars) {
        const std::size_t len = utf8::sequence_length(error, at);
        at += len == 0 ? 1 : len;
    }
    // Text of exactly 40 characters is returned whole; with 41 the first 40 are kept and "…" is
    // added.
    if (at >= error.size()) return std::string(error);
    return fmt::format("{}…", error.substr(0, at));
}

// Parts the fix does not report are left out. HDOP times 4 is shown as metres, and the age is cut
// to whole seconds: 9 satellites, HDOP 1.2 and 2.7 s give "fix 9 sats ±5m 2s".
std::string fix_summary(const proxy::AgedFix& fix) {
    std::string text = "fix";
    if (fix.fix.sats) text += fmt::format(" {} sats", *fix.fix.sats);
    if (fix.fix.hdop) text += fmt::format(" ±{:.0f}m", static_cast<double>(*fix.fix.hdop) * 4.0);
    text += fmt::format(" {}s", std::chrono::duration_cast<std::chrono::seconds>(fix.age).count());
    return text;
}

std::string aid_word(const std::optional<std::string>& aid_result) {
    if (!aid_result) return "no ack yet";
    if (*aid_result == "accepted") return "applied";
    // The firmware refuses the position while its GPS is good, so "failed" is the normal idle
    // state here and is worded as standby. Results not listed are shown as they came.
    if (*aid_result == "failed") return "standby (GPS ok)";
    return *aid_result;
}

// Starts from the status word and lets each block extend or replace the text, so later blocks win.
// A null entry is allowed.
StatusCell status_cell(const ProxyOutputConfig& row, const ProxyOutputState* entry, bool running,
                       const WebShareStatus& web, const std::optional<std::string>& aid_result,
                       const std::optional<proxy::AgedFix>& fix) {
    StatusCell cell;
    cell.word = status_word(row, entry, running, web);
    cell.text = std::string(cell.word.word);
    // Keeps the bare word, because cell.text changes below and the later conditions must still
    // compare against the status itself.
    const std::string_view word = cell.word.word;
    const bool has_error = entry != nullptr && entry->error.has_value();
    // Set whatever the present status is, so a row that has recovered still tells its last error
    // on the dot.
    if (has_error) cell.dot_hover = fmt::format("Last error: {}", *entry->error);
    if (has_error && word == "error") {
        cell.text = fmt::format("{}: {}", word, cut_error(*entry->error));
        // The cell shows at most 40 characters of the error; the hover holds all of it.
        cell.text_hover = *entry->error;
    }
    if (row.kind == ProxyKind::Cat062Server && row.ekf_aid && row.enabled)
        cell.text = fmt::format("{} · aid: {}", cell.text, aid_word(aid_result));
    if (row.kind == ProxyKind::HomeGps && row.enabled) {
        if (fix)
            cell.text = fmt::format("{} · {}", cell.text, fix_summary(*fix));
        else if (entry != nullptr && entry->connected && entry->received != 0)
            cell.text = fmt::format("{} · no fix", cell.text);
    }
    // The link's own detail says more than the general word and replaces it; an error stays in
    // front of it. The three excluded words describe the row's switch or a pending Apply, which a
    // detail must not hide.
    if (row.kind == ProxyKind::P2pRemote && entry != nullptr && entry->detail &&
        word != "disabled" && word != "stopped" && word != "not applied")
        cell.text =
            word == "error" ? fmt::format("{} · {}", cell.text, *entry->detail) : *entry->detail;
    // The web server reports its errors through its own status, so this replaces what an entry may
    // have set above. Without an error text the server is simply not running, and the hover names
    // the likely cause.
    if (row.kind == ProxyKind::SkarnVeldeWeb && word == "error") {
        if (web.error) {
            cell.text = fmt::format("{}: {}", word, cut_error(*web.error));
            cell.text_hover = fmt::format("{} — see console", *web.error);
        } else {
            cell.text_hover = "HTTP failed to bind (port in use?) — see console";
        }
    }
    if (word == "no listener") {
        // The entry cannot be null here, because status_word gives "no listener" only after
        // reading it. The dot keeps an earlier "Last error" if there is one.
        const std::string hover = no_listener_hover(entry->label, entry->refused);
        cell.text_hover = hover;
        if (!cell.dot_hover) cell.dot_hover = hover;
    }
    if (row.kind == ProxyKind::SkarnVeldeWeb && word != "error" && row.enabled && running) {
        // Refused writes take precedence over a short token, so only one of the two notes is
        // shown.
        if (web.writes_refused) {
            cell.text = fmt::format("{} · {}", cell.text, web_read_only_word);
            cell.text_hover = std::string(web_read_only_hover);
        } else if (web.short_token) {
            cell.text = fmt::format("{} · {}", cell.text, web_short_token_word);
            cell.text_hover = short_token_note();
        }
    }
    return cell;
}

std::string short_token_note() {
    return fmt::format("Short token: use at least {} characters. A few wrong tokens hold an "
                       "address back for a while, but a short token still falls to a patient "
                       "guesser on the network.",
                       api::short_token_chars);
}

// Gives nothing for a disabled row, viewers for the web row and datagram counts otherwise. Dropped
// ones appear only when there are some: 120 sent, 3 dropped and 45 received give "120 (-3) / 45".
std::optional<std::string> tx_rx_text(const ProxyOutputConfig& row, const ProxyOutputState* entry,
                                      const WebShareStatus& web) {
    if (!row.enabled) return std::nullopt;
    if (row.kind == ProxyKind::SkarnVeldeWeb) return fmt::format("{} clients", web.viewers);
    if (entry == nullptr) return "0 / 0";
    if (entry->dropped != 0)
        return fmt::format("{} (-{}) / {}", entry->sent, entry->dropped, entry->received);
    return fmt::format("{} / {}", entry->sent, entry->received);
}

// ---- Row menu ---------------------------------------------------------------------------------

std::string_view menu_tooltip(ProxyKind kind) {
    switch (kind) {
    case ProxyKind::Cat062Client:
    case ProxyKind::Cat062Publish:
        return "Track number / SAC / SIC";
    case ProxyKind::Cat062Server:
        return "Own-track filter / EKF position aid";
    case ProxyKind::SkarnVeldeWeb:
        return "API token";
    case ProxyKind::P2pRemote:
        return "Pair code";
    case ProxyKind::CrsfUdp:
    case ProxyKind::CrsfSerial:
        return "Frame rate";
    default:
        return "Remove row";
    }
}

// Has to agree with the kinds draw_row_menu draws settings for. P2pRemote is let through even
// where it counts as carrying MAVLink, because its menu holds the pair code.
bool menu_has_contents(ProxyKind kind) {
    return !(proxy::row_carries_mavlink(kind) && kind != ProxyKind::P2pRemote) &&
           kind != ProxyKind::HomeGps;
}

bool removable(ProxyKind kind) {
    return !kind_fixed(kind);
}

// False when nothing was copied yet; the limit itself is already outside the time shown.
bool copied_shown(std::optional<double> copied_at, double now) {
    return copied_at && now - *copied_at < copied_seconds;
}

// ---- Frame ------------------------------------------------------------------------------------

void finish_table(std::vector<ProxyOutputConfig>& rows, SharingUiState& state,
                  const FrameRequests& requests, Outcomes& out) {
    // Runs after the rows are drawn, since adding or erasing may move them in memory. An added row
    // goes to the end, so the position noted for a removal in the same frame still fits.
    if (requests.add) {
        rows.push_back(new_row(*requests.add));
        state.reset_rows();
    }
    // The position is checked against the present size, so an outdated one is ignored. A removal
    // is applied at once, unlike an added row, which waits for Apply.
    if (requests.remove && *requests.remove < rows.size()) {
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*requests.remove));
        state.reset_rows();
        out.emplace_back(Outcome::Apply);
        state.dirty = false;
    }
    if (requests.changed || requests.add) state.dirty = true;
}

void press_start(SharingUiState& state, Outcomes& out) {
    out.emplace_back(Outcome::Start);
    state.dirty = false;
}

// Leaves the dirty flag alone: edits not yet applied are still pending after a stop.
void press_stop(Outcomes& out) {
    out.emplace_back(Outcome::Stop);
}

void press_apply(SharingUiState& state, Outcomes& out) {
    out.emplace_back(Outcome::Apply);
    state.dirty = false;
}

void press_sort(std::vector<ProxyOutputConfig>& rows, SharingUiState& state, Outcomes& out) {
    sort_rows(rows);
    // Sorting keeps the row count, so sync_row_texts alone would leave each text at its old
    // position, beside another row. The reset forces a rebuild in the new order.
    state.reset_rows();
    press_apply(state, out);
}

} // namespace views::sharing
