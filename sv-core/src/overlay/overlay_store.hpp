#pragma once
// The overlay layer store: every overlay drawn on the map (operator markers "ops", distance
// markers "range", KML imports, the system layers and layers installed over the local web API),
// shared by the UI thread and the web API's server threads behind one mutex.
#include "overlay/overlay_item.hpp"
#include "util/clock.hpp"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace overlay_api {

// Fixed layer ids.
inline constexpr std::string_view ops_layer_id = "ops";
inline constexpr std::string_view range_layer_id = "range";
inline constexpr std::string_view cat062_layer_id = "cat062";
inline constexpr std::string_view homegps_layer_id = "homegps";

// A layer goes stale when it has not been refreshed for this many default lifetimes.
inline constexpr float stale_after_lifetimes = 3.0f;

struct StoredItem {
    Item item;                          // as received
    timebase::SteadyTime received_at{}; // the item's age is measured from here
    timebase::SteadyTime pulse_start{}; // a pulse's animation is timed from here
};

struct Layer {
    std::string name;
    std::vector<StoredItem> items;     // in the order given or added
    timebase::SteadyTime updated_at{}; // last whole-layer install or item addition
    float default_ttl_s = 0.0f;        // lifetime of items without ttl_s; 0: never expire
};

using LayerMap = std::unordered_map<std::string, Layer>;

// A shared handle: copies refer to the same store. Times come from the clock given at creation
// (which must outlive every copy).
class OverlayStore {
public:
    explicit OverlayStore(const timebase::Clock& clock = timebase::system())
        : shared_(std::make_shared<Shared>(clock)) {}

    // Runs `f(LayerMap&)` under the store's lock and returns its result. Nothing else may be
    // locked inside, and `f` must not call another store operation.
    template <class F>
    decltype(auto) with_layers(F&& f) const {
        std::lock_guard lock(shared_->mutex);
        return std::forward<F>(f)(shared_->layers);
    }

    timebase::SteadyTime now() const { return shared_->clock->steady(); }

private:
    struct Shared {
        explicit Shared(const timebase::Clock& c) : clock(&c) {}
        std::mutex mutex;
        LayerMap layers;
        const timebase::Clock* clock;
    };
    std::shared_ptr<Shared> shared_;
};

// Seconds from `from` to `to` as a 32-bit float (0 when `to` is earlier).
float seconds_between(timebase::SteadyTime from, timebase::SteadyTime to);
// An item is live while its age does not exceed its lifetime (its own ttl_s, else the layer's
// default); a lifetime that is not positive never ends. Expired items stay stored.
bool item_live(const StoredItem& item, float layer_default_ttl_s, timebase::SteadyTime now);
std::size_t live_item_count(const Layer& layer, timebase::SteadyTime now);
// A layer with a positive default lifetime is stale once it has gone unrefreshed for more than
// three of them.
bool layer_stale(const Layer& layer, timebase::SteadyTime now);

// One row of the map's Layers menu.
struct OverlayLayerInfo {
    std::string id;
    std::string name;
    std::optional<float> stale_age_s; // seconds since the last update, only while stale
    std::size_t live_items = 0;
    bool visible = true;
    bool operator==(const OverlayLayerInfo&) const = default;
};

// Store operations. Each takes the lock once for all its work.
void layer_add(const OverlayStore& store, std::string_view layer_id, Item item);
std::string layer_next_id(const OverlayStore& store, std::string_view layer_id,
                          std::string_view prefix);
void layer_remove(const OverlayStore& store, std::string_view layer_id, std::string_view item_id);
void layer_clear(const OverlayStore& store, std::string_view layer_id);
// Removes the layer; true when there was one.
bool layer_delete(const OverlayStore& store, std::string_view layer_id);
void layer_replace(const OverlayStore& store, std::string_view layer_id, std::vector<Item> items);
void ops_replace(const OverlayStore& store, std::vector<Item> items);
void layer_set_named(const OverlayStore& store, std::string_view layer_id, std::string_view name,
                     std::vector<Item> items);
// Compact JSON array of every stored item (expired ones included); empty text when the layer
// does not exist.
std::string layer_items_json(const OverlayStore& store, std::string_view layer_id);
std::string ops_items_json(const OverlayStore& store);
// The persisted array read back; any fault gives an empty list.
std::vector<Item> ops_items_from_json(std::string_view text);
// One info row per layer, in the map's iteration order.
std::vector<OverlayLayerInfo> layer_infos(const OverlayStore& store,
                                          const std::set<std::string, std::less<>>& hidden);

} // namespace overlay_api
