#pragma once
// The Sharing tab's state, kept by the application for the life of the process, and what the
// tab is told about web sharing.
#include "link/list_ports.hpp"
#include "util/clock.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace views::sharing {

// What the tab is told about web sharing.
struct WebShareStatus {
    std::optional<std::string> http_addr; // "host:port" while the HTTP server runs
    unsigned viewers = 0;                 // browser viewers on the WebSocket server
    bool http_running = false;
    bool viewer_files = false; // the browser viewer's files can be served
    // Served beyond this computer without a token: the API refuses every write.
    bool writes_refused = false;
    // Served with a token shorter than api::short_token_chars characters.
    bool short_token = false;
    // Why web sharing does not serve fully: a server that could not bind or stopped on its own.
    std::optional<std::string> error;
};

// The hexadecimal field texts of one row: track number, SAC, SIC.
enum HexField : std::uint8_t { hex_track = 0, hex_sac = 1, hex_sic = 2 };
using HexTexts = std::array<std::string, 3>;

// Owned by the application for the life of the process; created empty.
struct SharingUiState {
    std::vector<std::string> port_text; // each row's port field, by row position
    std::vector<HexTexts> hex_text;     // each row's track, SAC and SIC fields, by row position
    std::vector<transport::PortInfo> serial_ports; // listed for CRSF RC (Serial) rows
    std::optional<timebase::SteadyTime> ports_listed_at;
    bool dirty = false; // the rows have edits that were not applied

    // Drops the per-row texts; they are built again from the rows at the next draw. Called
    // whenever rows are added, removed or reordered.
    void reset_rows();
};

} // namespace views::sharing
