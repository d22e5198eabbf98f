#pragma once
// Overlay layers: the item records and their JSON form, body validation, the shared layer store
// and the "/api/v1" overlay routes. Include this header to use any of them.
#include "model/api_types.hpp"
#include "overlay/overlay_item.hpp"
#include "overlay/overlay_json.hpp"
#include "overlay/overlay_store.hpp"
#include "overlay/overlay_validate.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace overlay_api {

// At most this many layers, of any origin, are installed through apply_put.
inline constexpr std::size_t max_layers = 16;
inline constexpr std::size_t max_layer_id_bytes = 32;

// Asks the GUI for a new frame; must be safe to call from any thread. May be empty.
using RedrawRequest = std::function<void()>;

// A layer id accepted by apply_put: 1 to 32 bytes of a-z, 0-9, '_' and '-'.
bool layer_id_valid(std::string_view id);

// Installs a whole layer: checks the id and the body, then replaces any layer with this id
// (a re-sent pulse keeps its animation phase). 200 {"ok":true}, else 400 or 413 with an error.
ApiResponse apply_put(const OverlayStore& store, std::string_view layer_id, LayerBody body);

// Answers the overlay routes ("/layers" and "/layers/{id}"); nothing for other paths.
std::optional<ApiResponse> handle(const OverlayStore& store, const RedrawRequest& request_redraw,
                                  const ApiRequest& request);

// {"layers":[...]} with one entry per layer, in id order.
std::string layers_summary_json(const OverlayStore& store);
// {"name":..,"default_ttl_s":..,"items":[live items]}, or nothing for an unknown layer.
std::optional<std::string> layer_content_json(const OverlayStore& store, std::string_view layer_id);

} // namespace overlay_api
