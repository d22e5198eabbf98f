/*
 * Keeps named layers of overlay items in a map guarded by one mutex, and answers questions about
 * their age. Each operation passes a lambda to with_layers, which holds the lock while the lambda
 * edits or reads the map. That mutex is not recursive, so a lambda may call helpers such as
 * item_live, write_item or store.now(), but not another store operation. Expiry is computed on
 * demand from the stored times; no code here removes an item because it is old.
 */
#include "overlay/overlay_store.hpp"

#include "overlay/overlay_json.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace overlay_api {
namespace {

// The number after "{prefix}-" when the id has that form: decimal digits (an optional leading
// '+'), fitting 32 bits.
std::optional<std::uint32_t> numbered_suffix(std::string_view id, std::string_view prefix) {
    // The length test comes first because it makes the index id[prefix.size()] valid. With the
    // prefix "m", the id "m-12" leaves "12", while "mx-12" is refused because its second character
    // is not a dash.
    if (id.size() <= prefix.size() || !id.starts_with(prefix) || id[prefix.size()] != '-') {
        return std::nullopt;
    }
    return text_parse::u32(id.substr(prefix.size() + 1));
}

// The single time passed in stamps the items and the layer alike, so a newly installed layer has
// one common age.
Layer fresh_layer(std::string name, std::vector<Item> items, timebase::SteadyTime now) {
    Layer layer;
    layer.name = std::move(name);
    layer.items.reserve(items.size());
    for (Item& item : items)
        layer.items.push_back(StoredItem{std::move(item), now, now});
    layer.updated_at = now;
    // With a zero default, items without their own ttl_s do not expire and layer_stale reports
    // false.
    layer.default_ttl_s = 0.0f;
    return layer;
}

} // namespace

float seconds_between(timebase::SteadyTime from, timebase::SteadyTime to) {
    if (to <= from) return 0.0f;
    const auto elapsed = to - from;
    // Whole seconds and the remainder are converted to float separately and then added: 2.5 s
    // becomes 2 plus 500000000 / 1e9.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
    return static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f;
}

bool item_live(const StoredItem& item, float layer_default_ttl_s, timebase::SteadyTime now) {
    // The item's own value wins even when it is zero or negative, so such an item stays live
    // whatever the layer's default is.
    const float lifetime = item.item.ttl_s().value_or(layer_default_ttl_s);
    // The negated test also sends a NaN lifetime down the never-expires path.
    if (!(lifetime > 0.0f)) return true;
    return !(seconds_between(item.received_at, now) > lifetime);
}

std::size_t live_item_count(const Layer& layer, timebase::SteadyTime now) {
    return static_cast<std::size_t>(
        std::count_if(layer.items.begin(), layer.items.end(),
                      [&](const StoredItem& s) { return item_live(s, layer.default_ttl_s, now); }));
}

bool layer_stale(const Layer& layer, timebase::SteadyTime now) {
    // With a default of 20 s, a layer 60 s old is still fresh and one 61 s old is stale.
    return layer.default_ttl_s > 0.0f &&
           seconds_between(layer.updated_at, now) > stale_after_lifetimes * layer.default_ttl_s;
}

void layer_add(const OverlayStore& store, std::string_view layer_id, Item item) {
    store.with_layers([&](LayerMap& layers) {
        const auto now = store.now();
        auto it = layers.find(std::string(layer_id));
        // A layer created on first use is named after its own id.
        if (it == layers.end()) {
            it = layers.emplace(std::string(layer_id), fresh_layer(std::string(layer_id), {}, now))
                     .first;
        }
        it->second.items.push_back(StoredItem{std::move(item), now, now});
        it->second.updated_at = now;
    });
}

// Gives one more than the highest number in use, so gaps are not filled: m-1 and m-7 lead to m-8.
// Nothing is reserved, so a second call before the item is added returns the same id.
std::string layer_next_id(const OverlayStore& store, std::string_view layer_id,
                          std::string_view prefix) {
    const std::uint32_t n = store.with_layers([&](LayerMap& layers) -> std::uint32_t {
        const auto it = layers.find(std::string(layer_id));
        if (it == layers.end()) return 1;
        std::optional<std::uint32_t> largest;
        for (const StoredItem& s : it->second.items) {
            const auto number = numbered_suffix(s.item.id(), prefix);
            if (number && (!largest || *number > *largest)) largest = number;
        }
        // A missing layer, a layer with no matching id and a layer whose highest number is 0 all
        // give 1. The sum is unsigned 32-bit, so 4294967295 wraps to 0.
        return largest ? static_cast<std::uint32_t>(*largest + 1u) : 1u;
    });
    std::string out(prefix);
    out += '-';
    out += std::to_string(n);
    return out;
}

void layer_remove(const OverlayStore& store, std::string_view layer_id, std::string_view item_id) {
    store.with_layers([&](LayerMap& layers) {
        const auto it = layers.find(std::string(layer_id));
        if (it == layers.end()) return;
        // Ids are not unique within a layer, since layer_add does not check them; every item with
        // this id is removed.
        std::erase_if(it->second.items,
                      [&](const StoredItem& s) { return s.item.id() == item_id; });
        // The layer goes away with its last item, so it also leaves the Layers menu rows.
        // Otherwise updated_at is left alone, because a removal does not count as a refresh.
        if (it->second.items.empty()) layers.erase(it);
    });
}

void layer_clear(const OverlayStore& store, std::string_view layer_id) {
    layer_delete(store, layer_id);
}

bool layer_delete(const OverlayStore& store, std::string_view layer_id) {
    return store.with_layers(
        [&](LayerMap& layers) { return layers.erase(std::string(layer_id)) > 0; });
}

void layer_replace(const OverlayStore& store, std::string_view layer_id, std::vector<Item> items) {
    layer_set_named(store, layer_id, {}, std::move(items));
}

void ops_replace(const OverlayStore& store, std::vector<Item> items) {
    layer_replace(store, ops_layer_id, std::move(items));
}

void layer_set_named(const OverlayStore& store, std::string_view layer_id, std::string_view name,
                     std::vector<Item> items) {
    store.with_layers([&](LayerMap& layers) {
        // Installing nothing means deleting the layer, which keeps empty layers out of the map.
        if (items.empty()) {
            layers.erase(std::string(layer_id));
            return;
        }
        // The old layer is replaced as a whole: its name, item times and default lifetime are not
        // carried over.
        layers.insert_or_assign(std::string(layer_id),
                                fresh_layer(std::string(name.empty() ? layer_id : name),
                                            std::move(items), store.now()));
    });
}

std::string layer_items_json(const OverlayStore& store, std::string_view layer_id) {
    return store.with_layers([&](LayerMap& layers) -> std::string {
        const auto it = layers.find(std::string(layer_id));
        // The empty string tells a missing layer apart from an existing one without items, which
        // would give [].
        if (it == layers.end()) return {};
        std::string out = "[";
        bool first = true;
        for (const StoredItem& s : it->second.items) {
            if (!first) out.push_back(',');
            first = false;
            write_item(out, s.item);
        }
        out.push_back(']');
        return out;
    });
}

std::string ops_items_json(const OverlayStore& store) {
    return layer_items_json(store, ops_layer_id);
}

std::vector<Item> ops_items_from_json(std::string_view text) {
    auto items = read_item_list(text);
    if (!items) return {};
    return std::move(*items);
}

std::vector<OverlayLayerInfo> layer_infos(const OverlayStore& store,
                                          const std::set<std::string, std::less<>>& hidden) {
    return store.with_layers([&](LayerMap& layers) {
        // One clock reading serves all rows, so their ages are comparable.
        const auto now = store.now();
        std::vector<OverlayLayerInfo> rows;
        rows.reserve(layers.size());
        for (const auto& [id, layer] : layers) {
            OverlayLayerInfo row;
            row.id = id;
            row.name = layer.name;
            // A layer whose items have all expired still gets a row, with a count of 0.
            row.live_items = live_item_count(layer, now);
            if (layer_stale(layer, now)) row.stale_age_s = seconds_between(layer.updated_at, now);
            row.visible = !hidden.contains(id);
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

} // namespace overlay_api
