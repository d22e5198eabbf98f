#pragma once
// What the browser client needs of the page: its address, the canvas size, the console, tile
// downloads through the browser's fetch, the station's WebSocket and the demo vehicle.
#include "model/backend.hpp"
#include "ui/map/map_widget.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace webmap::platform {

// Log records go to the browser console (info to console.log, warnings and errors to theirs).
void start_logging();
// The page address's query text ("?ws=…" or empty).
std::string page_query();
// The canvas's size in CSS pixels.
void canvas_size(int& width, int& height);
// Writes the strip's labels to the canvas's "data-strip" attribute (read by the browser test).
void show_strip_text(std::string_view text);
// Tiles and terrain tiles through the browser's fetch, decoded here; textures in WebGL.
map::MapWidgetConfig map_config();
std::unique_ptr<backend::Backend> demo_backend();
// The station's WebSocket at `address`: opened again after the station refused it.
std::unique_ptr<backend::Backend> connect(const std::string& address);
// Why the station refused the socket, while it does.
std::optional<std::string> socket_refusal();

} // namespace webmap::platform
