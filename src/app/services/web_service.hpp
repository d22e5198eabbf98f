#pragma once
// Web sharing over the local web server (src/web/): the HTTP server with the overlay routes and
// the WebSocket telemetry server on the next port.
#include "app/services/services.hpp"
#include "web/routes.hpp"
#include "web/ws_server.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace app {

struct WebServiceOptions {
    // Where the tile route takes tiles from (the disk cache and the map's upstream servers).
    web::TileSource tiles;
    web::WsOptions ws;
    // The development copy of the browser client, looked for at every start when the program
    // has no compiled-in one.
    std::function<std::optional<std::filesystem::path>()> find_dist_dir = web::find_dist_dir;
    // Asks the GUI for a frame after a change over the API; when empty, the wake given with
    // `set_wake` is asked instead.
    overlay_api::RedrawRequest redraw;
};

std::unique_ptr<WebSharingService> web_sharing_service(WebServiceOptions options);

} // namespace app
