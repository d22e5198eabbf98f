#pragma once
// How the local web server is run: the address it binds, its HTTP port (the WebSocket server
// takes the next one) and the API token.
#include <cstdint>
#include <string>

namespace web {

// One web-sharing configuration: what runs, or what the output rows ask for.
struct WebShareConfig {
    std::string host;
    std::uint16_t port = 0;
    std::string token;
    bool operator==(const WebShareConfig&) const = default;
};

} // namespace web
