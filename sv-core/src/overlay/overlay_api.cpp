/*
 * Answers the overlay web routes and installs, lists and writes out layers held in a shared store.
 * A request enters through handle, which picks the route by path and method; an upload then passes
 * the size check, the JSON reader, the id and body checks and the layer limit before it replaces
 * the old layer as a whole. Installing, listing and writing out run inside a with_layers callback,
 * with times taken from the store's clock. A redraw is requested after a change has succeeded,
 * outside that callback.
 */
#include "overlay/overlay_api.hpp"

#include "util/text_format.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <utility>
#include <variant>
#include <vector>

namespace overlay_api {
namespace {

constexpr std::string_view layers_path = "/layers";

const ApiResponse ok_response{200, R"({"ok":true})"};
const ApiResponse method_not_allowed{405, R"({"error":"method not allowed"})"};
const ApiResponse unknown_layer{404, R"({"error":"unknown layer"})"};
// The text repeats the limits that layer_id_valid applies, so a change to max_layer_id_bytes or to
// the accepted characters has to be made here by hand too.
const ApiResponse bad_layer_id{400, R"({"error":"layer id must match [a-z0-9_-]{1,32}"})"};

// The id is put between the quotes without escaping, which holds because handle passes just the
// two reserved layer ids. The raw string needs its x delimiter because the text itself contains a
// bracket followed by a quote.
std::string operator_owned(std::string_view id) {
    return fmt::format(R"x({{"error":"layer '{}' is operator-owned (read-only over HTTP)"}})x", id);
}

// The format has no quotes around the message because json_str supplies them along with the
// escaping; doubled braces are how fmt writes a single one.
std::string error_body(std::string_view message) {
    return fmt::format(R"({{"error":{}}})", json_str(message));
}

// The pulse start of the first pulse with this id in the layer being replaced.
std::optional<timebase::SteadyTime> previous_pulse_start(const std::optional<Layer>& previous,
                                                         const std::string& id) {
    if (!previous) return std::nullopt;
    for (const StoredItem& s : previous->items) {
        // The kind is tested as well as the id, because an item of another kind may carry the same
        // id and its pulse_start is merely the time it was installed.
        if (std::holds_alternative<Item::Pulse>(s.item.v) && s.item.id() == id) {
            return s.pulse_start;
        }
    }
    return std::nullopt;
}

ApiResponse put_layer(const OverlayStore& store, std::string_view layer_id,
                      const RedrawRequest& request_redraw, std::string_view body_text) {
    // Bounded before parsing even when the server in front forgot to.
    if (auto refused = api::check_body_size(body_text.size())) return *refused;
    auto body = read_layer_body(body_text);
    if (!body) return {400, error_body(body.error())};
    ApiResponse answer = apply_put(store, layer_id, std::move(*body));
    // Asked for after with_layers has returned, so the callback does not run inside the store
    // access. A refused upload changes nothing and needs no new frame.
    if (answer.status == 200 && request_redraw) request_redraw();
    return answer;
}

} // namespace

bool layer_id_valid(std::string_view id) {
    if (id.empty() || id.size() > max_layer_id_bytes) return false;
    // Plain byte ranges keep the test independent of the locale; "Ops" fails for its capital
    // letter.
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

ApiResponse apply_put(const OverlayStore& store, std::string_view layer_id, LayerBody body) {
    if (!layer_id_valid(layer_id)) return bad_layer_id;
    if (auto error = validate_body(body)) return error->to_response();
    return store.with_layers([&](LayerMap& layers) -> ApiResponse {
        const std::string id(layer_id);
        auto it = layers.find(id);
        // The limit applies to new ids alone: with 16 layers installed, a 17th id gets 413 while
        // an upload to one of the 16 still goes through.
        if (it == layers.end() && layers.size() >= max_layers) {
            return {413, fmt::format(R"({{"error":"max {} layers"}})", max_layers)};
        }
        // Read once, so that the layer and all its items carry the same time.
        const auto now = store.now();
        std::optional<Layer> previous;
        if (it != layers.end()) {
            // The old layer is moved out before erase destroys its entry, since its pulses are
            // still needed for the lookup below.
            previous = std::move(it->second);
            layers.erase(it);
        }
        Layer layer;
        layer.name = body.name.empty() ? id : std::move(body.name);
        layer.items.reserve(body.items.size());
        for (Item& item : body.items) {
            auto pulse_start = now;
            // A pulse "p" installed at 100 s and sent again at 103 s gets the new item time 103
            // but keeps pulse_start 100. The lookup has to come before the item is moved into the
            // layer.
            if (std::holds_alternative<Item::Pulse>(item.v)) {
                pulse_start = previous_pulse_start(previous, item.id()).value_or(now);
            }
            layer.items.push_back(StoredItem{std::move(item), now, pulse_start});
        }
        layer.updated_at = now;
        layer.default_ttl_s = body.default_ttl_s;
        layers.emplace(id, std::move(layer));
        return ok_response;
    });
}

std::optional<ApiResponse> handle(const OverlayStore& store, const RedrawRequest& request_redraw,
                                  const ApiRequest& request) {
    const std::string_view path = request.path;
    if (!path.starts_with(layers_path)) return std::nullopt;
    if (path.size() == layers_path.size()) {
        if (request.method != ApiMethod::Get) return method_not_allowed;
        return ApiResponse{200, layers_summary_json(store)};
    }
    // "/layersx" passes the prefix test above but is a different path, so it is left for other
    // handlers.
    if (path[layers_path.size()] != '/') return std::nullopt;
    // The rest of the path is taken as it is: "/layers/" gives an empty id and "/layers/a/b" gives
    // "a/b", both of which an upload refuses with 400.
    const std::string_view id = path.substr(layers_path.size() + 1);

    const bool changes = request.method == ApiMethod::Put || request.method == ApiMethod::Delete;
    // Reserved layers can still be read with GET. The test belongs to the HTTP route; apply_put
    // does not repeat it for code that calls it directly.
    if (changes && (id == ops_layer_id || id == range_layer_id)) {
        return ApiResponse{403, operator_owned(id)};
    }
    switch (request.method) {
    case ApiMethod::Get: {
        auto content = layer_content_json(store, id);
        if (!content) return unknown_layer;
        return ApiResponse{200, std::move(*content)};
    }
    case ApiMethod::Put:
        return put_layer(store, id, request_redraw, request.body);
    case ApiMethod::Delete:
        if (!layer_delete(store, id)) return unknown_layer;
        if (request_redraw) request_redraw();
        return ok_response;
    case ApiMethod::Post:
    case ApiMethod::Other:
        break;
    }
    return method_not_allowed;
}

std::string layers_summary_json(const OverlayStore& store) {
    std::vector<std::string> entries = store.with_layers([&](LayerMap& layers) {
        const auto now = store.now();
        std::vector<std::string> rows;
        rows.reserve(layers.size());
        for (const auto& [id, layer] : layers) {
            // Expired items are left out of the count, so a layer can be listed with 0 items.
            rows.push_back(fmt::format(R"({{"id":{},"name":{},"items":{},"last_update_s":{:.1f}}})",
                                       json_str(id), json_str(layer.name),
                                       live_item_count(layer, now),
                                       seconds_between(layer.updated_at, now)));
        }
        return rows;
    });
    // Sorting whole rows orders them by id because each row begins with it. "a" comes before
    // "a-b", as the closing quote sorts below all characters allowed in an id.
    std::sort(entries.begin(), entries.end());
    std::string out = R"({"layers":[)";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) out.push_back(',');
        out += entries[k];
    }
    out += "]}";
    return out;
}

std::optional<std::string> layer_content_json(const OverlayStore& store,
                                              std::string_view layer_id) {
    return store.with_layers([&](LayerMap& layers) -> std::optional<std::string> {
        const auto it = layers.find(std::string(layer_id));
        if (it == layers.end()) return std::nullopt;
        const auto now = store.now();
        const Layer& layer = it->second;
        std::string items = "[";
        bool first = true;
        for (const StoredItem& s : layer.items) {
            if (!item_live(s, layer.default_ttl_s, now)) continue;
            if (!first) items.push_back(',');
            first = false;
            write_item(items, s.item);
        }
        items.push_back(']');
        // JSON has no infinity or NaN, so a lifetime that is not finite is written as null.
        const std::string ttl = std::isfinite(layer.default_ttl_s)
                                    ? text::shortest_f32(layer.default_ttl_s)
                                    : std::string("null");
        return fmt::format(R"({{"name":{},"default_ttl_s":{},"items":{}}})", json_str(layer.name),
                           ttl, items);
    });
}

} // namespace overlay_api
