#pragma once
// The Sharing tab's pure rules: the default row of each kind, the repair of saved
// rows, the order of Sort, the five sections, the status words and texts of a row, the port and
// hexadecimal field texts, the bind-address list with the phones and what picking from it does.
// Nothing here draws; the drawing files (sharing.cpp, row.cpp, menu.cpp) stay thin.
#include "proxy/formats/tracks.hpp"
#include "proxy/output_config.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "views/outcome.hpp"
#include "views/sharing/outcome.hpp"
#include "views/sharing/state.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::sharing {

using proxy::ProxyKind;
using proxy::ProxyOutputConfig;
using proxy::ProxyOutputState;

// The common kinds (a link opened, a later frame) and the tab's own.
using Outcomes = views::Outcomes<Outcome>;

// ---- Per-row texts ------------------------------------------------------------------------------

// Builds each per-row text list again from the rows when its length differs from theirs: the
// port in decimal; the track number as four upper-case hex digits, SAC and SIC as two; empty for
// an absent value.
void sync_row_texts(SharingUiState& state, const std::vector<ProxyOutputConfig>& rows);

// ---- Rows -------------------------------------------------------------------------------------

// The default row of a kind: always disabled. `pair_code` goes to a peer-to-peer row,
// `serial_port` (the first port listed) to a CRSF RC (Serial) row; other kinds ignore them.
ProxyOutputConfig new_row(ProxyKind kind, std::string_view pair_code = {},
                          std::string_view serial_port = {});

// Repairs the rows loaded from the preferences: one web-sharing row and one peer-to-peer row (the
// first of each kept, a default appended when missing, web first), and a pair code from
// `new_pair_code` for every peer-to-peer row without one.
void normalize_outputs(std::vector<ProxyOutputConfig>& rows,
                       const std::function<std::string()>& new_pair_code);

// Sort: Web, P2P, UDP Client, UDP Server, TCP Client, TCP Server, CAT-062 Client, Server,
// Publish, Home Position GPS, CRSF RC (UDP), (Serial).
int sort_order(ProxyKind kind);
// A stable sort of the whole list by (sort order of the kind, port).
void sort_rows(std::vector<ProxyOutputConfig>& rows);

// ---- Sections ---------------------------------------------------------------------------------

struct Section {
    std::string_view title;
    std::string_view help;
    std::optional<ProxyKind> adds; // the kind "+ Add" appends, none for SERVICES
};
inline constexpr std::size_t section_count = 5;
const std::array<Section, section_count>& sections();
std::size_t section_of(ProxyKind kind);

// "Add a {} row (disabled until you enable it)"
std::string add_tooltip(ProxyKind kind);

// ---- Cells ------------------------------------------------------------------------------------

// The kind with its direction arrow: "→ UDP Client", "← CAT-062 Server", "↔ P2P Remote".
std::string_view kind_arrow_label(ProxyKind kind);
// The kinds the kind dropdown offers, in its order (never Web or P2P Remote).
inline constexpr std::array<ProxyKind, 10> kind_choices = {
    ProxyKind::UdpClient,     ProxyKind::UdpServer,    ProxyKind::TcpClient,
    ProxyKind::TcpServer,     ProxyKind::Cat062Client, ProxyKind::Cat062Server,
    ProxyKind::Cat062Publish, ProxyKind::HomeGps,      ProxyKind::CrsfUdp,
    ProxyKind::CrsfSerial};
// Web sharing and the peer-to-peer share keep their kind: the cell is a label.
bool kind_fixed(ProxyKind kind);

// The grey hint of an empty name field: the kind's text, with " :{port}" but for P2P Remote and
// CRSF RC (Serial).
std::string name_hint(const ProxyOutputConfig& row);

// The kinds whose host is the local address to bind.
bool binds(ProxyKind kind);
std::string_view bind_tooltip(ProxyKind kind);
// The kinds with a "GCS (bi-dir)" checkbox.
bool has_return_path(ProxyKind kind);

// One entry of the bind-address dropdown.
struct HostItem {
    std::string value;
    std::string label;
    bool operator==(const HostItem&) const = default;
};
// The dropdown's current value: the host trimmed, "0.0.0.0" when that leaves it empty.
std::string bind_value(std::string_view host);
// LAN, Local, (Home Position GPS) the phones that serve NMEA over TCP, then the current value when
// it is none of those ("phone: {} (no beacon)" for a row that was connected to a phone, else
// "custom: {}").
std::vector<HostItem> host_items(const ProxyOutputConfig& row,
                                 const std::vector<proxy::Beacon>& phones);
// A pick from the dropdown. A Home Position GPS row picking a phone connects to it over TCP (on
// the phone's port, the port field following); any other pick listens on UDP again.
void pick_host(ProxyOutputConfig& row, std::string& port_text, const std::string& value,
               const std::vector<proxy::Beacon>& phones);

// A port field's text read as a port: an optional "+", decimal digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);
// A port field edited: the port takes the text's value when it reads and differs. True when the
// row changed.
bool apply_port_text(std::string_view text, std::uint16_t& port);

// A hex field's text, white space trimmed: an optional "+", hex digits in either case, at most
// `max`; leading zeros allowed.
std::optional<std::uint32_t> parse_hex(std::string_view text, std::uint32_t max);
// A hex field edited: an empty text makes the value absent, a text that reads sets it, any other
// text leaves it. True when the row changed.
bool apply_hex_text(std::string_view text, std::optional<std::uint8_t>& value);
bool apply_hex_text(std::string_view text, std::optional<std::uint16_t>& value);
// The field text of a value: `digits` upper-case hex digits, empty when absent.
std::string hex_text(std::optional<std::uint32_t> value, int digits);

// CRSF RC (Serial): the ports are listed again when never listed or more than 3 s ago.
bool ports_due(std::optional<timebase::SteadyTime> listed_at, timebase::SteadyTime now);
// The serial-port dropdown: one entry per listed port, and the row's port when it is unplugged.
std::vector<HostItem> serial_items(std::string_view serial_port,
                                   const std::vector<transport::PortInfo>& ports);

// ---- Status -----------------------------------------------------------------------------------

// A row's status word in one of the toolkit's colours (green, amber, red, dim grey).
struct StatusWord {
    std::string_view word;
    theme::Rgba colour{};
    bool operator==(const StatusWord&) const = default;
};
// The first rule that applies: disabled, stopped, the web row's server, no entry, not applied,
// no listener (a UDP row whose datagrams nothing takes: grey, for the row goes on sending and UDP
// has no connection to fail), ready or active (sending and receiving rows), connected, waiting,
// error.
StatusWord status_word(const ProxyOutputConfig& row, const ProxyOutputState* entry, bool running,
                       const WebShareStatus& web);

// What the status cell shows.
struct StatusCell {
    StatusWord word;
    std::string text;                      // the word, extended
    std::optional<std::string> dot_hover;  // "Last error: {}"
    std::optional<std::string> text_hover; // the whole error, the web row's bind failure, or
                                           // where a row without a listener sends
    bool operator==(const StatusCell&) const = default;
};
// The status text: a cut error after "error", the aid answer of a CAT-062 Server row that aids
// the EKF, the phone fix of a Home Position GPS row, the stage of the peer-to-peer share.
StatusCell status_cell(const ProxyOutputConfig& row, const ProxyOutputState* entry, bool running,
                       const WebShareStatus& web, const std::optional<std::string>& aid_result,
                       const std::optional<proxy::AgedFix>& fix);

// What hovering the status text shows: the cell's hover text; when the text was cut to its column,
// the whole text first (alone when it already holds the hover text).
std::optional<std::string> status_text_hover(const StatusCell& cell, bool cut);

// The hover text of a row with no listener: where it sends and how many datagrams were refused.
std::string no_listener_hover(std::string_view label, std::uint64_t refused);

// The web row while it serves beyond this computer without a token: the status text gains the
// word and the hover says why (no token).
inline constexpr std::string_view web_read_only_word = "read-only";
inline constexpr std::string_view web_read_only_hover =
    "Shared beyond this computer without a token: other computers see the vehicle and the map, "
    "but every change over /api/v1 is refused (401). Set a token in this row's menu (…) to "
    "allow changes from programs that send it.";

// The web row while it serves with a short token (api::token_is_short): the status text gains the
// word and the hover (and the row's menu, under the token field) says why.
inline constexpr std::string_view web_short_token_word = "short token";
std::string short_token_note();

// The first 40 characters of an error, "…" after it when it was longer.
std::string cut_error(std::string_view error);
// "fix[ {} sats][ ±{}m] {}s"
std::string fix_summary(const proxy::AgedFix& fix);
// "no ack yet", "applied" (accepted), "standby (GPS ok)" (failed), else the result itself.
std::string aid_word(const std::optional<std::string>& aid_result);

// The TX / RX cell: nothing for a disabled row, "{} clients" for the web row, "0 / 0" without an
// entry, else "{sent}[ (-{dropped})] / {received}".
std::optional<std::string> tx_rx_text(const ProxyOutputConfig& row, const ProxyOutputState* entry,
                                      const WebShareStatus& web);

// ---- Row menu ---------------------------------------------------------------------------------

// The hover text of the "…" button.
std::string_view menu_tooltip(ProxyKind kind);
// Whether the menu has settings of the kind (every kind but UDP, TCP and Home Position GPS).
bool menu_has_contents(ProxyKind kind);
// Web sharing and the peer-to-peer share cannot be removed.
bool removable(ProxyKind kind);

// A pair code shows "Copied" for 1.2 s after a click.
inline constexpr double copied_seconds = 1.2;
bool copied_shown(std::optional<double> copied_at, double now);

// ---- Frame ------------------------------------------------------------------------------------

// What the frame asked for, applied after the table: an added row goes to the end, a removed row
// applies the rest at once, an edit marks the rows dirty.
struct FrameRequests {
    bool changed = false;
    std::optional<ProxyKind> add;
    std::optional<std::size_t> remove;
};
void finish_table(std::vector<ProxyOutputConfig>& rows, SharingUiState& state,
                  const FrameRequests& requests, Outcomes& out);

// The toolbar's buttons.
void press_start(SharingUiState& state, Outcomes& out); // Start, dirty cleared
void press_stop(Outcomes& out);                         // Stop, dirty kept
void press_apply(SharingUiState& state, Outcomes& out); // Apply, dirty cleared
void press_sort(std::vector<ProxyOutputConfig>& rows, SharingUiState& state, Outcomes& out);

} // namespace views::sharing
