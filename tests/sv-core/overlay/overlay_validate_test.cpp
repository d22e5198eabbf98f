/*
 * Checks the rules a layer body must pass before it is stored, and the HTTP answers given when it
 * does not. validate_body returns an optional error, empty for a valid body, and to_response turns
 * that error into a status and JSON text. Most tests wrap one item in a body through answer_for
 * and compare the full answer, so wording and check order are both pinned. Limits on counts answer
 * 413, other faults 400, and faults tied to an item also carry its zero-based position.
 */
#include "overlay/overlay_api.hpp"
#include "overlay_test_print.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace core_overlay_overlay_validate_test {

using namespace overlay_api;

namespace {

// NaN fails every ordered comparison and infinity passes a plain "greater than zero", so both need
// cases of their own beside ordinary bad numbers.
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_f = std::numeric_limits<float>::infinity();
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();

// Valid with its defaults, so a test changes just the part it wants refused.
Item range_item(std::string id = "r", double lat = 50.0, double lon = 30.0) {
    Item::Range r;
    r.id = std::move(id);
    r.lat = lat;
    r.lon = lon;
    r.color = "#00ff00";
    return Item{r};
}

LayerBody body_of(std::vector<Item> items, float default_ttl_s = 5.0f) {
    LayerBody body;
    body.default_ttl_s = default_ttl_s;
    body.items = std::move(items);
    return body;
}

// The validation result of a body holding one item, as the HTTP answer.
ApiResponse answer_for(const Item& item) {
    // The 200 "valid" answer is made up here so that success and failure can be compared as one
    // type; it does not come from the validator.
    const auto error = validate_body(body_of({item}));
    return error ? error->to_response() : ApiResponse{200, "valid"};
}

// The message is pasted in without escaping, so callers must pass text already escaped for JSON.
// The position is fixed at 0 because answer_for sends a single item.
ApiResponse item_error(const std::string& message) {
    return {400, R"({"error":")" + message + R"(","item":0})"};
}

} // namespace

TEST(OverlayValidate, DefaultLifetimeIsCheckedFirst) {
    const ApiResponse want{400, R"({"error":"default_ttl_s must be a positive number"})"};
    for (float ttl : {0.0f, -1.0f, nan_f, inf_f}) {
        SCOPED_TRACE(ttl);
        // The bad item would fail too; the body-level check wins.
        const auto error = validate_body(body_of({range_item("")}, ttl));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->to_response(), want);
    }
    // The smallest positive float passes, so there is no lower bound other than being above zero.
    // It also shows that a body with no items is valid.
    EXPECT_FALSE(validate_body(body_of({}, std::numeric_limits<float>::denorm_min())));
}

TEST(OverlayValidate, ItemAndPointLimits) {
    // All 512 copies share the id "r", so repeated ids within a body are accepted.
    std::vector<Item> items(512, range_item());
    EXPECT_FALSE(validate_body(body_of(items)));
    items.push_back(range_item());
    auto error = validate_body(body_of(items));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->to_response(), (ApiResponse{413, R"({"error":"513 items, max 512"})"}));

    Item::Polyline poly;
    poly.id = "p";
    poly.color = "#fff000";
    // 4096 points is the last accepted count; the one pushed below makes 4097.
    poly.points.assign(4096, {1.0, 2.0});
    EXPECT_EQ(answer_for(Item{poly}).status, 200);
    poly.points.push_back({1.0, 2.0});
    // Found while walking the items, but answered without an item position.
    EXPECT_EQ(validate_body(body_of({range_item(), Item{poly}})),
              BodyError::too_large("4097 points, max 4096"));
    EXPECT_EQ(answer_for(Item{poly}), (ApiResponse{413, R"({"error":"4097 points, max 4096"})"}));
}

TEST(OverlayValidate, ItemIdsAndColours) {
    // Item ids are limited by length alone in these cases: spaces and capitals pass here, though a
    // layer id with them is refused.
    EXPECT_EQ(answer_for(range_item(std::string(64, 'x'))).status, 200);
    EXPECT_EQ(answer_for(range_item("With Spaces AND Caps")).status, 200);
    EXPECT_EQ(answer_for(range_item(std::string(65, 'x'))), item_error("id must be 1-64 chars"));
    EXPECT_EQ(answer_for(range_item("")), item_error("id must be 1-64 chars"));

    // An empty want means that parse_color must refuse the text.
    struct Case {
        const char* text;
        std::optional<OverlayColor> want;
    };
    // Six digits imply alpha 255, and eight give it explicitly, so 80 becomes 128. With alpha 00
    // the colour channels are cleared too: "#00ff0000" loses its green and becomes all zeros.
    // Short forms, a missing "#" and trailing spaces are refused.
    const Case cases[] = {
        {"#00FF00", OverlayColor{0, 255, 0, 255}},
        {"#00ff0080", OverlayColor{0, 255, 0, 128}},
        {"#12345678", OverlayColor{0x12, 0x34, 0x56, 0x78}},
        {"#00ff00ff", OverlayColor{0, 255, 0, 255}},
        {"#00ff0000", OverlayColor{0, 0, 0, 0}}, // fully transparent
        {"#0f0", std::nullopt},
        {"00ff00", std::nullopt},
        {"#00ff0", std::nullopt},
        {"#00ff00f", std::nullopt},
        {"#00ff00 ", std::nullopt},
        {"#gg0000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_color(c.text), c.want);
    }
    // Shows that the item check uses the same rule as parse_color: the three-digit form refused
    // above also fails as an item's colour.
    Item bad_colour = range_item();
    std::get<Item::Range>(bad_colour.v).color = "#0f0";
    EXPECT_EQ(answer_for(bad_colour), item_error("color must be #rrggbb or #rrggbbaa"));
}

TEST(OverlayValidate, KindChecksInOrder) {
    auto marker = [](double lat, double lon, MarkerShape shape, std::string label) {
        Item::Marker m;
        m.id = "m";
        m.lat = lat;
        m.lon = lon;
        m.color = "#ffffff";
        m.shape = shape;
        m.label = std::move(label);
        return Item{m};
    };
    // Only the latitude of end b varies. End a stays valid, so a range error must come from
    // checking the second end.
    auto line = [](double lat_b, float label_at) {
        Item::Line l;
        l.id = "l";
        l.a = {1, 2};
        l.b = {lat_b, 2};
        l.color = "#ffffff";
        l.label_at = label_at;
        return Item{l};
    };
    // Position is left at its default, which passes the range check, so failures come from the
    // three parameters.
    auto sector = [](float bearing, float fov, double radius) {
        Item::Sector s;
        s.id = "s";
        s.color = "#ffffff";
        s.bearing_deg = bearing;
        s.fov_deg = fov;
        s.radius_m = radius;
        return Item{s};
    };
    // The length is optional: it is checked when present, and leaving it out is valid.
    auto arrow = [](float bearing, std::optional<double> length) {
        Item::Arrow a;
        a.id = "a";
        a.color = "#ffffff";
        a.bearing_deg = bearing;
        a.length_m = length;
        return Item{a};
    };
    // The fixed latitude of 100 makes each circle fail on position unless an earlier check fails
    // first, which is how the table tests check order.
    auto circle = [](double radius, std::optional<float> ttl) {
        Item::Circle c;
        c.id = "c";
        c.lat = 100; // also out of range: the lifetime is checked first
        c.color = "#ffffff";
        c.radius_m = radius;
        c.ttl_s = ttl;
        return Item{c};
    };
    auto polyline = [](std::vector<std::array<double, 2>> points, float width) {
        Item::Polyline p;
        p.id = "p";
        p.color = "#ffffff";
        p.points = std::move(points);
        p.width = width;
        return Item{p};
    };
    const std::string range = "lat/lon out of range";
    struct Case {
        const char* name;
        Item item;
        std::string want; // empty: valid
    };
    // Rows sit on or just beyond each limit. Both ends of [0,1] are valid for label_at, while
    // fov_deg excludes 0 and includes 360. With circle(5, 0) the lifetime error wins over the bad
    // latitude; with circle(-1, 10) the lifetime is fine, so the position error wins over the bad
    // radius.
    const Case cases[] = {
        {"pole and antimeridian", marker(90, -180, MarkerShape::Circle, ""), ""},
        {"just past the pole", marker(90.0001, 0, MarkerShape::Circle, ""), range},
        {"longitude past 180", marker(0, 180.5, MarkerShape::Circle, ""), range},
        {"NaN position", marker(nan_d, 0, MarkerShape::Circle, ""), range},
        {"label shape needs text", marker(0, 0, MarkerShape::Label, ""),
         R"(shape \"label\" requires a non-empty label)"},
        {"label shape with text", marker(0, 0, MarkerShape::Label, "HQ"), ""},
        {"label_at 0", line(3, 0.0f), ""},
        {"label_at 1", line(3, 1.0f), ""},
        {"label_at above 1", line(3, 1.01f), "label_at must be in [0,1]"},
        {"label_at NaN", line(3, nan_f), "label_at must be in [0,1]"},
        {"line end b outside", line(-91, 0.5f), range},
        {"fov 360", sector(0, 360, 1), ""},
        {"fov 0", sector(0, 0, 1), "fov_deg must be in (0, 360]"},
        {"fov above 360", sector(0, 360.5f, 1), "fov_deg must be in (0, 360]"},
        {"sector bearing infinite", sector(inf_f, 90, 1), "bearing_deg must be a finite number"},
        {"sector radius 0", sector(10, 90, 0), "radius_m must be a positive number"},
        {"arrow without length", arrow(10, std::nullopt), ""},
        {"arrow length 0", arrow(10, 0.0), "length_m must be a positive number"},
        {"arrow bearing NaN", arrow(nan_f, 5.0), "bearing_deg must be a finite number"},
        {"ttl 0 before position", circle(5, 0.0f), "ttl_s must be a positive number"},
        {"position before radius", circle(-1, 10.0f), range},
        {"polyline point outside", polyline({{0, 0}, {0, 200}}, 2), range},
        {"polyline width 0", polyline({}, 0), "width must be a positive number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // For valid rows the answer's body is printed on failure, which names the rule that
        // wrongly refused the item.
        if (c.want.empty()) {
            EXPECT_EQ(answer_for(c.item).status, 200) << answer_for(c.item).body;
        } else {
            EXPECT_EQ(answer_for(c.item), item_error(c.want));
        }
    }
}

TEST(OverlayValidate, FirstFailingItemDecides) {
    // Items 1 and 2 are both bad, the first by its empty id and the second by latitude 91; the
    // walk stops at the earlier one and reports position 1.
    const auto error =
        validate_body(body_of({range_item(), range_item("", 0, 0), range_item("x", 91, 0)}));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, BodyError::invalid_item(1, "id must be 1-64 chars"));

    // The fault is in the last of four items, so the reported position must be 3, counted from
    // zero.
    std::vector<Item> items(4, range_item());
    std::get<Item::Range>(items[3].v).id.clear();
    EXPECT_EQ(validate_body(body_of(items))->to_response(),
              (ApiResponse{400, R"({"error":"id must be 1-64 chars","item":3})"}));
}

TEST(OverlayValidate, ErrorBodiesQuoteMessages) {
    // The input holds real quotes and a real newline, while the expected raw string holds
    // backslash escapes, so to_response must escape the message for JSON.
    EXPECT_EQ(BodyError::invalid("a \"b\"\n").to_response(),
              (ApiResponse{400, R"({"error":"a \"b\"\n"})"}));
    // Only the error kind differs here: too_large gives 413 where invalid gives 400, and neither
    // adds an item position.
    EXPECT_EQ(BodyError::too_large("x").to_response(), (ApiResponse{413, R"({"error":"x"})"}));
}

} // namespace core_overlay_overlay_validate_test
