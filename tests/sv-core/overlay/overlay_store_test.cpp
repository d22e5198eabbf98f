/*
 * Exercises the overlay layer store through its free functions: adding, removing, replacing,
 * installing by PUT, listing, saving and restoring. The fixture owns a manual clock and a store
 * built on it, so tests move time with clock.advance and then read the result back through small
 * helpers that look inside the layer map. Layers from PUT carry a positive default lifetime and
 * can go stale, while layers made by direct additions have lifetime 0 and do not expire. The last
 * test runs UI-style and HTTP-style calls on two threads against one store.
 */
#include "overlay/overlay_api.hpp"
#include "overlay_test_print.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace core_overlay_overlay_store_test {

using namespace overlay_api;
using namespace std::chrono_literals;

namespace {

// With no ttl the item falls back on its layer's default lifetime, so the same item can expire in
// a PUT layer and last for ever in one made by layer_add.
Item range_item(std::string id, std::optional<float> ttl = std::nullopt) {
    Item::Range r;
    r.id = std::move(id);
    r.lat = 50.5;
    r.lon = 30.25;
    r.color = "#00ff00";
    r.ttl_s = ttl;
    return Item{r};
}

Item pulse_item(std::string id) {
    Item::Pulse p;
    p.id = std::move(id);
    p.color = "#ff0000";
    return Item{p};
}

// The 5 s default is what the timing tests count from: items expire after 5 s and the layer goes
// stale after 15 s unless a test passes another value.
LayerBody body_of(std::vector<Item> items, float default_ttl_s = 5.0f, std::string name = {}) {
    LayerBody body;
    body.name = std::move(name);
    body.default_ttl_s = default_ttl_s;
    body.items = std::move(items);
    return body;
}

// Compared as a whole, so status and the exact JSON text both have to match.
const ApiResponse ok{200, R"({"ok":true})"};

// GoogleTest builds a new fixture for each test, so layers and clock time do not carry over from
// one test to another.
class OverlayStoreTest : public ::testing::Test {
protected:
    timebase::ManualClock clock;
    // Constructed from clock, so clock must stay declared above it: members are initialised in
    // declaration order and destroyed in reverse.
    OverlayStore store{clock};

    // Returns ids in stored order, with duplicates and expired items included. A missing layer and
    // an empty one both give an empty vector; use layer() to tell them apart.
    std::vector<std::string> item_ids(std::string_view layer_id) const {
        return store.with_layers([&](LayerMap& layers) {
            std::vector<std::string> ids;
            if (auto it = layers.find(std::string(layer_id)); it != layers.end()) {
                for (const auto& s : it->second.items)
                    ids.push_back(s.item.id());
            }
            return ids;
        });
    }
    // Hands back a copy taken inside with_layers, so a test can keep it and compare it with the
    // store after later changes. The lambda spells out its return type because nullopt and a Layer
    // would deduce differently.
    std::optional<Layer> layer(std::string_view layer_id) const {
        return store.with_layers([&](LayerMap& layers) -> std::optional<Layer> {
            auto it = layers.find(std::string(layer_id));
            if (it == layers.end()) return std::nullopt;
            return it->second;
        });
    }
    // Counts against the clock's present time. A result of 0 means either that the items have
    // expired or that the layer does not exist.
    std::size_t live(std::string_view layer_id) const {
        const auto l = layer(layer_id);
        return l ? live_item_count(*l, clock.steady()) : 0;
    }
};

} // namespace

TEST_F(OverlayStoreTest, NextIdCountsNumberedItemsOfThePrefix) {
    EXPECT_EQ(layer_next_id(store, "ops", "m"), "m-1");
    // Only m-1 and m-7 count for prefix "m", so the next id is m-8. "mark-9" belongs to another
    // prefix, "m--9" does not count as 9, and 99999999999 does not fit in 32 bits.
    for (const char* id : {"m-1", "m-7", "m-x", "mark-9", "m-", "m--9", "m-+", "m-99999999999"}) {
        layer_add(store, "ops", range_item(id));
    }
    EXPECT_EQ(layer_next_id(store, "ops", "m"), "m-8");
    EXPECT_EQ(layer_next_id(store, "ops", "mark"), "mark-10");
    EXPECT_EQ(layer_next_id(store, "ops", "r"), "r-1");
    // Not reserved: asking twice gives the same id.
    EXPECT_EQ(layer_next_id(store, "ops", "m"), "m-8");

    // A plus sign before digits is accepted, so "m-+3" counts as 3 although "m-+" alone counts as
    // nothing.
    layer_add(store, "plus", range_item("m-+3"));
    EXPECT_EQ(layer_next_id(store, "plus", "m"), "m-4");
    // 4294967295 is the largest unsigned 32-bit value, so adding one wraps round to 0.
    layer_add(store, "wrap", range_item("m-4294967295"));
    EXPECT_EQ(layer_next_id(store, "wrap", "m"), "m-0");
}

TEST_F(OverlayStoreTest, AddCreatesAnEverlastingLayer) {
    layer_add(store, "ops", range_item("a"));
    clock.advance(10s);
    layer_add(store, "ops", range_item("b"));
    const auto ops = layer(ops_layer_id);
    ASSERT_TRUE(ops);
    EXPECT_EQ(ops->name, "ops");
    EXPECT_EQ(ops->default_ttl_s, 0.0f);
    // The second addition, made 10 s after the first, refreshes the layer's time but leaves the
    // first item's received_at alone.
    EXPECT_EQ(ops->updated_at, clock.steady());
    EXPECT_EQ(ops->items[0].received_at + 10s, ops->items[1].received_at);
    // A default lifetime of 0 means no expiry, so a year later both items are live and the layer
    // is not stale.
    clock.advance(std::chrono::hours(24 * 365));
    EXPECT_EQ(live("ops"), 2u);
    EXPECT_FALSE(layer_stale(*layer("ops"), clock.steady()));
}

TEST_F(OverlayStoreTest, RemoveDropsEveryMatchAndEmptyLayers) {
    layer_add(store, "ops", range_item("a"));
    layer_add(store, "ops", range_item("b"));
    // A second item with id "a" is kept beside the first, since adding does not replace by id; the
    // single remove below must drop both.
    layer_add(store, "ops", range_item("a"));
    layer_add(store, "ops", range_item("c"));
    const auto updated = layer("ops")->updated_at;
    clock.advance(3s);
    layer_remove(store, "ops", "a");
    EXPECT_EQ(item_ids("ops"), (std::vector<std::string>{"b", "c"}));
    // Removal leaves updated_at alone, even though 3 s have passed.
    EXPECT_EQ(layer("ops")->updated_at, updated);
    layer_remove(store, "missing", "a"); // no error
    layer_remove(store, "ops", "b");
    layer_remove(store, "ops", "c");
    // Taking out the last item deletes the layer itself.
    EXPECT_FALSE(layer("ops"));
}

TEST_F(OverlayStoreTest, ReplaceAndSetNamedInstallFreshLayers) {
    ASSERT_EQ(apply_put(store, "feed", body_of({range_item("x")}, 9.0f, "Feed")), ok);
    // Replacing does not inherit from the PUT layer: the name "Feed" falls back to the id and the
    // 9 s lifetime becomes 0.
    layer_replace(store, "feed", {range_item("y"), range_item("z")});
    auto feed = layer("feed");
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->name, "feed");
    EXPECT_EQ(feed->default_ttl_s, 0.0f);
    EXPECT_EQ(item_ids("feed"), (std::vector<std::string>{"y", "z"}));

    // An empty list removes the layer instead of leaving an empty one, unlike a PUT with no items.
    layer_replace(store, "feed", {});
    EXPECT_FALSE(layer("feed"));
    layer_replace(store, "never", {}); // nothing to remove

    layer_set_named(store, "kml-a", "Airfields", {range_item("1")});
    EXPECT_EQ(layer("kml-a")->name, "Airfields");
    // An empty name falls back to the layer id.
    layer_set_named(store, "kml-b", "", {range_item("1")});
    EXPECT_EQ(layer("kml-b")->name, "kml-b");
    layer_set_named(store, "kml-a", "Airfields", {});
    EXPECT_FALSE(layer("kml-a"));

    ops_replace(store, {range_item("o")});
    EXPECT_EQ(item_ids("ops"), (std::vector<std::string>{"o"}));
    layer_clear(store, "ops");
    EXPECT_FALSE(layer("ops"));
}

TEST_F(OverlayStoreTest, PersistedItemsKeepExpiredOnes) {
    // A layer that does not exist saves as an empty string, not as "[]", and the empty string
    // loads back as no items.
    EXPECT_EQ(layer_items_json(store, "range"), "");
    EXPECT_EQ(ops_items_json(store), "");
    EXPECT_TRUE(ops_items_from_json("").empty());
    // Input that parses as JSON but lacks required fields, or is not an array, yields no items
    // instead of an error.
    EXPECT_TRUE(ops_items_from_json("[{\"kind\":\"range\"}]").empty());
    EXPECT_TRUE(ops_items_from_json("{}").empty());

    ops_replace(store, {range_item("a", 1.0f), range_item("b")});
    // Item "a" has a 1 s lifetime and is expired after 5 s, yet it is still written out, so saving
    // does not depend on when it happens.
    clock.advance(5s);
    EXPECT_EQ(live("ops"), 1u);
    const std::string saved = ops_items_json(store);
    // Pins the exact text, including field order and the explicit null for an item without its own
    // lifetime.
    EXPECT_EQ(saved, R"([{"kind":"range","id":"a","lat":50.5,"lon":30.25,"color":"#00ff00",)"
                     R"("ttl_s":1.0},{"kind":"range","id":"b","lat":50.5,"lon":30.25,)"
                     R"("color":"#00ff00","ttl_s":null}])");
    EXPECT_EQ(ops_items_from_json(saved),
              (std::vector<Item>{range_item("a", 1.0f), range_item("b")}));
}

TEST_F(OverlayStoreTest, LifetimesAndStaleness) {
    // "short" uses the 5 s default and "long" its own 60 s. The steps below put the age at 5 s,
    // 5.001 s, 15 s, 15.001 s, 60 s and 60.001 s, so each limit is tested on both sides.
    ASSERT_EQ(apply_put(store, "feed", body_of({range_item("short"), range_item("long", 60.0f)})),
              ok);
    clock.advance(5s);
    EXPECT_EQ(live("feed"), 2u); // an age equal to the lifetime is still live
    clock.advance(1ms);
    EXPECT_EQ(live("feed"), 1u);
    clock.advance(10s - 1ms);
    EXPECT_FALSE(layer_stale(*layer("feed"), clock.steady())); // exactly 3 lifetimes
    clock.advance(1ms);
    // Staleness follows the layer's default lifetime, not its items: "long" is still live here.
    EXPECT_TRUE(layer_stale(*layer("feed"), clock.steady()));
    clock.advance(45s - 1ms);
    EXPECT_EQ(live("feed"), 1u); // 60 s old
    clock.advance(1ms);
    EXPECT_EQ(live("feed"), 0u);
    // Expiry deletes nothing.
    EXPECT_EQ(item_ids("feed").size(), 2u);

    // A new install refreshes the layer.
    ASSERT_EQ(apply_put(store, "feed", body_of({range_item("short")})), ok);
    EXPECT_FALSE(layer_stale(*layer("feed"), clock.steady()));
    EXPECT_EQ(live("feed"), 1u);
}

TEST_F(OverlayStoreTest, LayerInfoRows) {
    ASSERT_EQ(apply_put(store, "feed", body_of({range_item("a")}, 2.0f, "Feed")), ok);
    layer_add(store, "ops", range_item("o"));
    clock.advance(6500ms);
    auto rows = layer_infos(store, {"ops"});
    // Sorted by id so that the checks do not rely on the order in which layer_infos returns rows.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    ASSERT_EQ(rows.size(), 2u);
    // At 6.5 s the item is past its 2 s lifetime, so none are live, and the layer is past 3 x 2 =
    // 6 s, so it is stale.
    EXPECT_EQ(rows[0], (OverlayLayerInfo{"feed", "Feed", 6.5f, 0, true}));
    EXPECT_EQ(rows[1], (OverlayLayerInfo{"ops", "ops", std::nullopt, 1, false}));
}

TEST_F(OverlayStoreTest, PutChecksTheLayerId) {
    const ApiResponse bad{400, R"({"error":"layer id must match [a-z0-9_-]{1,32}"})"};
    // Covers capitals, a dot, the empty id, a space, a non-ASCII letter and one character over the
    // limit of 32.
    for (const std::string& id :
         std::vector<std::string>{"Ops", "a.b", "", "a b", "ä", std::string(33, 'a')}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(apply_put(store, id, body_of({range_item("x")})), bad);
    }
    // Exactly 32 characters pass, and a body without items is accepted and leaves an empty layer
    // behind.
    EXPECT_EQ(apply_put(store, std::string(32, 'a'), body_of({})), ok);
    EXPECT_EQ(apply_put(store, "a_b-9", body_of({})), ok);
    // A refused body leaves the store as it was.
    EXPECT_EQ(apply_put(store, "a_b-9", body_of({range_item("")})).status, 400);
    EXPECT_TRUE(layer("a_b-9"));
    EXPECT_EQ(apply_put(store, "new", body_of({}, 0.0f)).status, 400);
    EXPECT_FALSE(layer("new"));
}

TEST_F(OverlayStoreTest, LayerCapCountsEveryOrigin) {
    // System and KML layers count toward the limit; additions and replacements ignore it.
    layer_add(store, "ops", range_item("o"));
    layer_set_named(store, "kml-1", "K", {range_item("k")});
    // Two layers exist already, so these 14 bring the store to the limit of 16.
    for (int k = 0; k < 14; ++k) {
        ASSERT_EQ(apply_put(store, "l" + std::to_string(k), body_of({range_item("x")})), ok);
    }
    const ApiResponse full{413, R"({"error":"max 16 layers"})"};
    EXPECT_EQ(apply_put(store, "one-more", body_of({range_item("x")})), full);
    EXPECT_FALSE(layer("one-more"));
    // Putting to an id that already exists adds no layer, so it succeeds at the limit.
    EXPECT_EQ(apply_put(store, "l3", body_of({range_item("y")}, 1.0f, "Again")), ok);
    EXPECT_EQ(layer("l3")->name, "Again");
    EXPECT_EQ(apply_put(store, "kml-1", body_of({range_item("y")})), ok);

    // Both calls create new layers, taking the store past 16 to 18.
    layer_add(store, "range", range_item("r"));
    layer_replace(store, "homegps", {range_item("h")});
    EXPECT_TRUE(layer("range"));
    EXPECT_TRUE(layer("homegps"));
}

TEST_F(OverlayStoreTest, ResentPulseKeepsItsPhase) {
    ASSERT_EQ(apply_put(store, "feed", body_of({pulse_item("p1"), range_item("p2")})), ok);
    const auto first_put = clock.steady();
    clock.advance(2s);
    ASSERT_EQ(
        apply_put(store, "feed", body_of({pulse_item("p1"), pulse_item("p2"), pulse_item("p3")})),
        ok);
    const auto l = layer("feed");
    ASSERT_EQ(l->items.size(), 3u);
    // The phase is carried over only when the earlier item with that id was also a pulse; "p2" was
    // a range, so it starts now.
    EXPECT_EQ(l->items[0].pulse_start, first_put);      // same id, kept
    EXPECT_EQ(l->items[0].received_at, clock.steady()); // but received anew
    EXPECT_EQ(l->items[1].pulse_start, clock.steady()); // was not a pulse before
    EXPECT_EQ(l->items[2].pulse_start, clock.steady()); // new id
    EXPECT_EQ(l->updated_at, clock.steady());
}

TEST_F(OverlayStoreTest, ConcurrentAdditionsAndInstallsKeepEveryChange) {
    // Run under the ThreadSanitizer build to check the locking; here it checks that no update
    // is lost.
    constexpr int rounds = 400;
    // Choosing an id and adding it are two separate store calls. That works here because only this
    // thread writes to "ops"; a second writer could be given the same id in between.
    std::thread ui([&] {
        for (int k = 0; k < rounds; ++k) {
            layer_add(store, "ops", range_item(layer_next_id(store, "ops", "m")));
            (void)layer_infos(store, {});
        }
    });
    // The ids cycle through feed-0 to feed-3, so these puts stay far below the layer limit.
    std::thread http([&] {
        for (int k = 0; k < rounds; ++k) {
            ApiRequest put{
                ApiMethod::Put, "/layers/feed-" + std::to_string(k % 4),
                R"({"items":[{"kind":"pulse","id":"p","lat":1,"lon":2,"color":"#ff0000"}]})"};
            (void)handle(store, {}, put);
            (void)handle(store, {}, ApiRequest{ApiMethod::Get, "/layers", ""});
        }
    });
    ui.join();
    http.join();
    EXPECT_EQ(item_ids("ops").size(), static_cast<std::size_t>(rounds));
    // 400 additions with distinct ids m-1 to m-400 make m-401 the next one; a lost or repeated id
    // would show here or in the count above.
    EXPECT_EQ(layer_next_id(store, "ops", "m"), "m-" + std::to_string(rounds + 1));
    // Four feed layers plus "ops".
    EXPECT_EQ(store.with_layers([](LayerMap& layers) { return layers.size(); }), 5u);
}

} // namespace core_overlay_overlay_store_test
