/*
 * Pins down the JSON reader and writer of the overlay layers: which texts read, what they read as,
 * the message and position of refusals, and the text written back. read_layer_body takes a whole
 * body, read_item_list a bare list, and write_item and items_json go the other way, so several
 * checks send a value round: read, write, read again, compare. The small helpers wrap one item in
 * a body or turn a result into text. The tables compare messages as complete strings, so a changed
 * word or column in the reader shows up here.
 */
#include "overlay/overlay_api.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace core_overlay_overlay_json_test {

using namespace overlay_api;

namespace {

// A text that reads gives "(read)", which matches no error message, so a table row that was
// wrongly accepted fails with something readable.
std::string body_error(const std::string& text) {
    auto body = read_layer_body(text);
    if (body) return "(read)";
    return body.error();
}

std::string written(const Item& item) {
    std::string out;
    write_item(out, item);
    return out;
}

// Wraps the item in the smallest body that reads. A failure is recorded with EXPECT, since ASSERT
// cannot leave a function that returns a value, and a default item stands in for the result.
Item only_item(const std::string& item_json) {
    auto body = read_layer_body(R"({"items":[)" + item_json + "]}");
    EXPECT_TRUE(body) << (body ? "" : body.error());
    if (!body || body->items.size() != 1) return Item{};
    return body->items[0];
}

// Every field appears, in a fixed order and with its default, even those the input left out; whole
// coordinates keep a fraction, so 1 is written as 1.0.
constexpr const char* minimal_marker_written =
    R"({"kind":"marker","id":"m","lat":1.0,"lon":2.0,"color":"#fff","shape":"circle",)"
    R"("label":"","label_pos":"above","ring":"solid","ttl_s":null})";

} // namespace

TEST(OverlayJson, MinimalMarkerTakesDefaultsAndWritesEveryField) {
    const Item item = only_item(R"({"kind":"marker","id":"m","lat":1,"lon":2,"color":"#fff"})");
    const auto* marker = std::get_if<Item::Marker>(&item.v);
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(marker->shape, MarkerShape::Circle);
    EXPECT_EQ(marker->label, "");
    EXPECT_EQ(marker->label_pos, LabelPos::Above);
    EXPECT_EQ(marker->ring, RingStyle::Solid);
    EXPECT_FALSE(marker->ttl_s);
    EXPECT_EQ(written(item), minimal_marker_written);

    // The tag may come last; unknown members (including other kinds' fields) are ignored.
    const Item tag_last =
        only_item(R"({"id":"m","lat":1,"lon":2,"note":{"x":[1,2]},"radius_m":"big","color":"#fff",)"
                  R"("kind":"marker"})");
    // radius_m belongs to circles and is even given as text here; a marker has no such field, so
    // its type is not looked at and the two items are equal.
    EXPECT_EQ(tag_last, item);
}

TEST(OverlayJson, DefaultsOfOtherKindsAndBody) {
    const Item line =
        only_item(R"({"kind":"line","id":"l","a":{"lat":1,"lon":2},"b":[3,4],"color":"#fff"})");
    // Compared with a float literal: 0.08f is not equal to the 64-bit 0.08, so the suffix matters.
    EXPECT_EQ(std::get<Item::Line>(line.v).label_at, 0.08f);
    EXPECT_EQ(written(line), R"({"kind":"line","id":"l","a":{"lat":1.0,"lon":2.0},)"
                             R"("b":{"lat":3.0,"lon":4.0},"color":"#fff","dash":false,"label":"",)"
                             R"("label_at":0.08,"ttl_s":null})");

    const Item poly = only_item(R"({"kind":"polyline","id":"p","points":[],"color":"#fff"})");
    EXPECT_EQ(std::get<Item::Polyline>(poly.v).width, 2.0f);
    const Item pulse = only_item(R"({"kind":"pulse","id":"p","lat":1,"lon":2,"color":"#fff"})");
    EXPECT_EQ(std::get<Item::Pulse>(pulse.v).duration_s, 1.5f);

    const Item arrow =
        only_item(R"({"kind":"arrow","id":"a","lat":1,"lon":2,"bearing_deg":90,"color":"#fff"})");
    EXPECT_EQ(written(arrow), R"({"kind":"arrow","id":"a","lat":1.0,"lon":2.0,"bearing_deg":90.0,)"
                              R"("color":"#fff","length_m":null,"label":"","ttl_s":null})");

    auto body = read_layer_body(R"({"items":[]})");
    ASSERT_TRUE(body);
    EXPECT_EQ(body->name, "");
    EXPECT_EQ(body->default_ttl_s, 5.0f);
    EXPECT_TRUE(body->items.empty());
}

TEST(OverlayJson, NullTtlIsAbsentAndZeroIsPresent) {
    // For a lifetime, null and a missing field mean the same: none of its own. 0 is a value, kept
    // apart from absence by the optional; a reader that used 0 for absent would mix them up.
    const Item null_ttl =
        only_item(R"({"kind":"range","id":"r","lat":1,"lon":2,"color":"#fff","ttl_s":null})");
    EXPECT_FALSE(null_ttl.ttl_s());
    const Item zero_ttl =
        only_item(R"({"kind":"range","id":"r","lat":1,"lon":2,"color":"#fff","ttl_s":0})");
    ASSERT_TRUE(zero_ttl.ttl_s());
    EXPECT_EQ(*zero_ttl.ttl_s(), 0.0f);
}

TEST(OverlayJson, ArrayFormsReadLikeObjects) {
    // In the array form the kind comes first and the fields follow in the order in which they are
    // written: id, lat, lon, color, then ttl_s.
    const Item from_array = only_item(R"(["range","r1",50.5,30.25,"#00ff00"])");
    const Item from_object =
        only_item(R"({"kind":"range","id":"r1","lat":50.5,"lon":30.25,"color":"#00ff00"})");
    EXPECT_EQ(from_array, from_object);
    EXPECT_EQ(written(from_object), R"({"kind":"range","id":"r1","lat":50.5,"lon":30.25,)"
                                    R"("color":"#00ff00","ttl_s":null})");

    // Positional fields may leave off trailing defaults, including in the middle of a record
    // whose later fields are defaulted too.
    const Item arrow = only_item(R"(["arrow","a",1,2,45.5,"#fff"])");
    EXPECT_FALSE(std::get<Item::Arrow>(arrow.v).length_m);

    auto body = read_layer_body(R"(["layer",7.5,[["pulse","p",1,2,"#fff",0.5,null]]])");
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->name, "layer");
    EXPECT_EQ(body->default_ttl_s, 7.5f);
    ASSERT_EQ(body->items.size(), 1u);
    EXPECT_EQ(std::get<Item::Pulse>(body->items[0].v).duration_s, 0.5f);
}

TEST(OverlayJson, EnumerationsAsStringOrOneMemberObject) {
    struct Case {
        const char* shape;
        MarkerShape want;
    };
    // In the object form the member's name is the value and its content must be empty, given as
    // null or {}; a number there is refused, as the row with {"flag":1} in the table of messages
    // below shows.
    const Case cases[] = {
        {R"("flag")", MarkerShape::Flag},
        {R"({"diamond":null})", MarkerShape::Diamond},
        {R"({"label":{}})", MarkerShape::Label},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        const Item item = only_item(
            std::string(R"({"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f00","shape":)") +
            c.shape + "}");
        EXPECT_EQ(std::get<Item::Marker>(item.v).shape, c.want);
    }
    const Item ring =
        only_item(R"({"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f00","ring":"none",)"
                  R"("label_pos":{"left":null}})");
    EXPECT_EQ(std::get<Item::Marker>(ring.v).ring, RingStyle::None);
    EXPECT_EQ(std::get<Item::Marker>(ring.v).label_pos, LabelPos::Left);
}

TEST(OverlayJson, RefusalsGiveExactMessages) {
    struct Case {
        const char* name;
        const char* body;
        // For an array that is too short, the number in the message is the index of the first
        // element that is needed and not there, counted without the kind. ["range","r1",50.5] has
        // id and lat and lacks lon, index 2. The body ["n"] gives 2 as well: default_ttl_s at
        // index 1 has a default, items at index 2 has none.
        const char* want;
    };
    // The column shows when a fault is noticed. The kind is judged as it is read: "Marker" ends at
    // column 26, and that is the position given. Other fields are held until the item is complete:
    // in the first row the item ends at column 44 and the missing lat is reported at 45, the
    // character after it. color is missing there too, but the fields are checked in declared
    // order, so lat is named.
    const Case cases[] = {
        {"first missing field in declared order",
         R"({"items":[{"kind":"marker","id":"m","lon":2}]})",
         "missing field `lat` at line 1 column 45"},
        {"kind is case-sensitive", R"({"items":[{"kind":"Marker","id":"m"}]})",
         "unknown variant `Marker`, expected one of `marker`, `circle`, `line`, `polyline`, "
         "`pulse`, `arrow`, `range`, `sector` at line 1 column 26"},
        {"text for a number",
         R"({"items":[{"kind":"marker","id":"m","lat":"50","lon":2,"color":"#fff"}]})",
         "invalid type: string \"50\", expected f64 at line 1 column 71"},
        {"number for a boolean",
         R"({"items":[{"kind":"line","id":"l","a":[1,2],"b":[3,4],"color":"#fff","dash":1}]})",
         "invalid type: integer `1`, expected a boolean at line 1 column 79"},
        {"null for a text",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#fff","label":null}]})",
         "invalid type: null, expected a string at line 1 column 81"},
        {"float named in writer form",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#fff","label":50.0}]})",
         "invalid type: floating point `50.0`, expected a string at line 1 column 81"},
        {"text for an optional f32",
         R"({"items":[{"kind":"range","id":"r","lat":1,"lon":2,"color":"#fff","ttl_s":"x"}]})",
         "invalid type: string \"x\", expected f32 at line 1 column 79"},
        {"point pair too long",
         R"({"items":[{"kind":"polyline","id":"p","points":[[50.1,30.2,100]],"color":"#fff"}]})",
         "invalid length 3, expected 2 elements in sequence at line 1 column 81"},
        {"point pair too short",
         R"({"items":[{"kind":"polyline","id":"p","points":[[50.1]],"color":"#fff"}]})",
         "invalid length 1, expected an array of length 2 at line 1 column 72"},
        {"points not a list",
         R"({"items":[{"kind":"polyline","id":"p","points":{},"color":"#f"}]})",
         "invalid type: map, expected a sequence at line 1 column 64"},
        {"line end too short",
         R"({"items":[{"kind":"line","id":"l","a":[1],"b":[3,4],"color":"#f"}]})",
         "invalid length 1, expected struct PointLL with 2 elements at line 1 column 66"},
        {"line end missing lon",
         R"({"items":[{"kind":"line","id":"l","a":{"lat":1},"b":[3,4],"color":"#f"}]})",
         "missing field `lon` at line 1 column 72"},
        {"line end duplicate lat",
         R"({"items":[{"kind":"line","id":"l","a":{"lat":1,"lat":2},"b":[3,4],"color":"#f"}]})",
         "duplicate field `lat` at line 1 column 80"},
        {"line end wrong type",
         R"({"items":[{"kind":"line","id":"l","a":true,"b":[3,4],"color":"#f"}]})",
         "invalid type: boolean `true`, expected struct PointLL at line 1 column 67"},
        {"duplicate field of the kind",
         R"({"items":[{"kind":"range","id":"r","id":"s","lat":1,"lon":2,"color":"#f"}]})",
         "duplicate field `id` at line 1 column 74"},
        {"duplicate kind", R"({"items":[{"kind":"marker","kind":"line"}]})",
         "duplicate field `kind` at line 1 column 33"},
        {"kind not a string", R"({"items":[{"kind":5}]})",
         "invalid type: integer `5`, expected variant identifier at line 1 column 19"},
        {"no kind", R"({"items":[{"id":"m"}]})", "missing field `kind` at line 1 column 20"},
        {"item not an object", R"({"items":["marker"]})",
         "invalid type: string \"marker\", expected internally tagged enum Item at line 1 column "
         "18"},
        {"unknown shape",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f","shape":"Flag"}]})",
         "unknown variant `Flag`, expected one of `circle`, `diamond`, `square`, `cross`, "
         "`flag`, `label` at line 1 column 81"},
        {"unknown label position",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f","label_pos":"top"}]})",
         "unknown variant `top`, expected one of `above`, `below`, `right`, `left` at line 1 "
         "column 84"},
        {"unknown ring in map form",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f","ring":{"dim":null}}]})",
         "unknown variant `dim`, expected one of `none`, `solid`, `bright` at line 1 column 86"},
        {"enumeration member not unit",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f","shape":{"flag":1}}]})",
         "invalid type: integer `1`, expected unit at line 1 column 85"},
        {"enumeration object with two members",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f","shape":{"a":1,"b":2}}]})",
         "invalid value: map, expected map with a single key at line 1 column 88"},
        {"enumeration of a wrong type",
         R"({"items":[{"kind":"marker","id":"m","lat":1,"lon":2,"color":"#f","shape":[]}]})",
         "invalid type: sequence, expected string or map at line 1 column 77"},
        {"item array too short", R"({"items":[["range","r1",50.5]]})",
         "invalid length 2, expected struct variant Item::Range with 5 elements at line 1 column "
         "30"},
        {"item array too long", R"({"items":[["range","r1",50.5,30.25,"#0f0",null,1]]})",
         "invalid length 6, expected 5 elements in sequence at line 1 column 50"},
        {"empty item array", R"({"items":[[]]})", "missing field `kind` at line 1 column 12"},
        {"body without items", "{}", "missing field `items` at line 1 column 2"},
        {"items twice", R"({"items":[],"items":[]})",
         "duplicate field `items` at line 1 column 19"},
        {"name twice", R"({"name":"a","name":"b","items":[]})",
         "duplicate field `name` at line 1 column 18"},
        {"items not a list", R"({"items":5})",
         "invalid type: integer `5`, expected a sequence at line 1 column 10"},
        {"name not a text", R"({"name":1.5,"items":[]})",
         "invalid type: floating point `1.5`, expected a string at line 1 column 11"},
        {"ttl not a number", R"({"default_ttl_s":null,"items":[]})",
         "invalid type: null, expected f32 at line 1 column 21"},
        {"body not an object", R"("abc")",
         "invalid type: string \"abc\", expected struct LayerBody at line 1 column 5"},
        {"body array too short", R"(["n"])",
         "invalid length 2, expected struct LayerBody with 3 elements at line 1 column 5"},
        {"body array too long", R"(["n",5,[],1])", "trailing characters at line 1 column 11"},
        {"trailing text", R"({"items":[]} x)", "trailing characters at line 1 column 14"},
        {"first failing item decides",
         R"({"items":[{"kind":"range","id":"r","lat":1,"lon":2,"color":"#f"}, {"kind":"range"} , 5]})",
         "missing field `id` at line 1 column 85"},
        {"held-member fault on a later line", "{\n\"items\": [\n  {\"kind\": \"marker\"}\n]\n}",
         "missing field `id` at line 4 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_error(c.body), c.want);
    }
}

TEST(OverlayJson, SyntaxFaultsGiveMessageAndPosition) {
    struct Case {
        const char* body;
        const char* want;
    };
    // Here the position is that of the character at which the reader gave up, or, for a text that
    // ends early, the number of characters read, such as 10 after {"items":[. The member x is
    // unknown to the body, but its value is still checked as JSON, down to the range of a number,
    // so 1e999 fails although nothing would use it.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"items":[)", "EOF while parsing a list at line 1 column 10"},
        {R"({"items":[])", "EOF while parsing an object at line 1 column 11"},
        {R"({"items":[], "x":"ab)", "EOF while parsing a string at line 1 column 20"},
        {R"({"items":x})", "expected value at line 1 column 10"},
        {R"({"items":[], "x":[1 2]})", "expected `,` or `]` at line 1 column 21"},
        {R"({"items":[] "x":1})", "expected `,` or `}` at line 1 column 13"},
        {R"({"items" []})", "expected `:` at line 1 column 10"},
        {R"({"items":[], "x":nul})", "expected ident at line 1 column 21"},
        {R"({"items":[], "x":"\q"})", "invalid escape at line 1 column 20"},
        {R"({"items":[], "x":"\u12g4"})", "invalid escape at line 1 column 23"},
        {R"({"items":[], "x":01})", "invalid number at line 1 column 19"},
        {R"({"items":[], "x":1.})", "invalid number at line 1 column 20"},
        {R"({"items":[], "x":-})", "invalid number at line 1 column 19"},
        {R"({"items":[], "x":1e999})", "number out of range at line 1 column 22"},
        {"{\"items\":[], \"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while "
                                           "parsing a string at line 1 column 20"},
        {R"({"items":[], 5:1})", "key must be a string at line 1 column 14"},
        {R"({"items":[], "x":"\udc00"})",
         "lone leading surrogate in hex escape at line 1 column 24"},
        {R"({"items":[], "x":"\ud800\u0041"})",
         "lone leading surrogate in hex escape at line 1 column 30"},
        {R"({"items":[], "x":"\ud800"})", "unexpected end of hex escape at line 1 column 25"},
        {R"({"items":[],})", "trailing comma at line 1 column 13"},
        {R"({"items":[], "x":[1,]})", "trailing comma at line 1 column 21"},
        {"{\"items\":[],\n\"x\": [1,\n2,,]}", "expected value at line 3 column 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(body_error(c.body), c.want);
    }
    // A surrogate pair and other escapes decode to UTF-8.
    auto body = read_layer_body(R"({"name":"\ud83d\ude00 \u00e9\/\n","items":[]})");
    ASSERT_TRUE(body) << body.error();
    EXPECT_EQ(body->name, "\xF0\x9F\x98\x80 \xC3\xA9/\n");
    // Text that is not UTF-8 is refused inside strings.
    EXPECT_EQ(body_error("{\"name\":\"\xC3\x28\",\"items\":[]}"),
              "invalid unicode code point at line 1 column 12");
}

TEST(OverlayJson, NestingStopsAtTheRecursionLimit) {
    // The body object is level 1 and the member "x" opens levels 2 and up: 127 levels read,
    // the 128th is refused at its opening bracket.
    auto nested = [](int arrays) {
        return R"({"x":)" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + R"(,"items":[]})";
    };
    EXPECT_TRUE(read_layer_body(nested(126)));
    // Five characters stand before the first bracket, so the 127th bracket, level 128 with the
    // body as level 1, is at column 5 + 127 = 132.
    EXPECT_EQ(body_error(nested(127)), "recursion limit exceeded at line 1 column 132");

    // The same limit applies inside items: the body, the list and the item take three levels.
    std::string deep = R"({"items":[{"kind":"range","x":)" + std::string(125, '[');
    // The text is cut off after the brackets, which does not matter because the last of them is
    // refused first: 30 characters and 125 brackets make column 155, and 3 + 125 is level 128.
    EXPECT_EQ(body_error(deep), "recursion limit exceeded at line 1 column 155");
}

TEST(OverlayJson, NonFiniteNumbersWriteNullAndDoNotReadBack) {
    Item::Marker marker;
    marker.id = "m";
    marker.lat = std::numeric_limits<double>::quiet_NaN();
    marker.lon = std::numeric_limits<double>::infinity();
    marker.color = "#fff";
    marker.ttl_s = -std::numeric_limits<float>::infinity();
    const Item item{marker};
    const std::string text = written(item);
    EXPECT_EQ(text,
              R"({"kind":"marker","id":"m","lat":null,"lon":null,"color":"#fff",)"
              R"("shape":"circle","label":"","label_pos":"above","ring":"solid","ttl_s":null})");
    // JSON has no form for NaN or infinity, so the writer puts null in their place. For the
    // lifetime null reads back as absent, but a coordinate must be a number, which is why the list
    // is then refused as a whole.
    const auto back = read_item_list("[" + text + "]");
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().rfind("invalid type: null, expected f64", 0), 0u) << back.error();
    // This entry point gives an empty list for a text that does not read, where read_item_list
    // gives the message.
    EXPECT_TRUE(ops_items_from_json("[" + text + "]").empty());

    // A 32-bit field beyond the 32-bit range would read as an infinity, which is written as null:
    // it is refused like the other numbers out of range. What rounds to the largest float reads.
    const auto arrow = [](std::string_view bearing) {
        return fmt::format(R"({{"items":[{{"kind":"arrow","id":"a","lat":1,"lon":2,)"
                           R"("bearing_deg":{},"color":"#fff"}}]}})",
                           bearing);
    };
    struct Case {
        const char* bearing;
        std::optional<float> want; // nothing: refused
    };
    constexpr float top = std::numeric_limits<float>::max();
    // The largest float is 2^128 - 2^104 and the next step up would be 2^128. The midpoint between
    // them, 2^128 - 2^103, is a tie and rounds up, out of range; 3.40282356e38 is just below it
    // and rounds down to the largest float. 18446744073709551615 is 2^64 - 1 and reads as 2^64,
    // the nearest float.
    const Case cases[] = {
        {"1e39", std::nullopt},
        {"-1e39", std::nullopt},
        {"340282356779733661637539395458142568448", std::nullopt}, // 2^128 - 2^103 rounds up
        {"3.40282356e38", top},                                    // below the midpoint
        {"3.4028235e38", top}, // the largest float as it is written
        {"-3.4028235e38", -top},
        {"18446744073709551615", 18446744073709551615.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bearing);
        const std::string text = arrow(c.bearing);
        const auto body = read_layer_body(text);
        if (!c.want) {
            ASSERT_FALSE(body);
            // Items are read whole before their fields: the position is the one after the item.
            const auto column = text.find("}]}") + 2;
            EXPECT_EQ(body.error(), fmt::format("number out of range at line 1 column {}", column));
            continue;
        }
        ASSERT_TRUE(body) << body.error();
        ASSERT_EQ(body->items.size(), 1u);
        EXPECT_EQ(std::get<Item::Arrow>(body->items[0].v).bearing_deg, *c.want);
    }
    // A field of the body itself is refused where the number ends.
    EXPECT_EQ(body_error(R"({"default_ttl_s":1e39,"items":[]})"),
              "number out of range at line 1 column 21");
}

TEST(OverlayJson, EveryKindRoundTrips) {
    Item::Sector sector;
    sector.id = "s";
    sector.lat = 50.45;
    sector.lon = 30.52;
    sector.bearing_deg = 12.5f;
    // 0.1f is about 0.100000001490116 in 64 bits. The text must still be 0.1, so the writer has to
    // print the shortest digits that give the same float back.
    sector.fov_deg = 0.1f;
    sector.radius_m = 1e20;
    sector.color = "#00ff0080";
    // A letter beyond ASCII, quotes, a tab, a slash and a control character in one label: the
    // letter and the slash pass as they are, the others are escaped.
    sector.label = "Sëctor \"1\"\t/\x01";
    sector.ttl_s = 60.0f;
    Item::Polyline poly;
    poly.id = "p";
    poly.points = {{50.1, 30.2}, {-0.000001, 179.999999999}};
    poly.color = "#abcdef";
    poly.width = 3.25f;
    poly.fade = true;
    Item::Circle circle;
    circle.id = "c";
    circle.radius_m = 12.0;
    circle.color = "#000";
    circle.fill = true;
    Item::Marker marker;
    marker.id = "mk";
    marker.color = "#fff";
    marker.shape = MarkerShape::Label;
    marker.label_pos = LabelPos::Right;
    marker.ring = RingStyle::Bright;
    const std::vector<Item> items = {Item{sector}, Item{poly}, Item{circle}, Item{marker}};
    const std::string text = items_json(items);
    EXPECT_NE(text.find(R"("label":"Sëctor \"1\"\t/\u0001")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("fov_deg":0.1,"radius_m":1e20)"), std::string::npos) << text;
    const auto back = read_item_list(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, items);
}

TEST(OverlayJson, JsonStrEscapes) {
    EXPECT_EQ(json_str("plain/é"), "\"plain/é\"");
    EXPECT_EQ(json_str("q\"b\\"), R"("q\"b\\")");
    EXPECT_EQ(json_str(std::string("\b\f\n\r\t\x1f\x7f", 7)), "\"\\b\\f\\n\\r\\t\\u001f\x7f\"");
    // The length is given because a constructor from a plain pointer would stop at the zero byte
    // and make an empty string.
    EXPECT_EQ(json_str(std::string("\0", 1)), R"("\u0000")");
    // Bytes that are not UTF-8 never reach the output as such.
    EXPECT_EQ(json_str("a\xFFz"), "\"a\xEF\xBF\xBDz\"");
}

TEST(OverlayJson, DamagedBodiesAreRefusedCleanly) {
    // Byte damage to a body that uses every form must give a read or a positioned message,
    // never a crash; what reads must write and read back the same.
    const std::string original =
        R"({"name":"n\u00e9","default_ttl_s":2.5,"x":[{"y":null},-1e-3,true],"items":[)"
        R"({"kind":"marker","id":"m","lat":1,"lon":2,"color":"#fff","shape":{"flag":null}},)"
        R"(["line","l",[1,2],{"lat":3,"lon":4},"#000",false,"t",0.5,null],)"
        R"({"kind":"polyline","id":"p","points":[[1,2],[3,4]],"color":"#fff","width":1},)"
        R"({"kind":"sector","id":"s","lat":1,"lon":2,"bearing_deg":3,"fov_deg":4,)"
        R"("radius_m":5,"color":"#fff","label":"\"q\""}]})";
    // Structural characters, digits and the letters of null, true and false: damage made of these
    // tends to leave text that is nearly JSON and gets deep into the reader before it fails.
    constexpr std::string_view alphabet = "{}[],:\"\\-+.0123456789eEnulltruefalsekind \n";
    // A fixed seed gives the same edits on each run, so a failing round can be repeated. The
    // product below wraps modulo 2^32, which is defined for unsigned numbers.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // With a modulus that is a power of two the lowest bits repeat after a few steps, the very
        // lowest simply alternating, so they are dropped before the remainders are taken.
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text = original;
        const int edits = 1 + static_cast<int>(next() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = next() % text.size();
            switch (next() % 3) {
            case 0:
                text[at] = alphabet[next() % alphabet.size()];
                break;
            case 1:
                text.erase(at, 1 + next() % 4);
                break;
            default:
                text.insert(at, 1, alphabet[next() % alphabet.size()]);
                break;
            }
            // The next edit takes a remainder by the size, so the text must not be empty.
            if (text.empty()) text = "{";
        }
        SCOPED_TRACE(text);
        const auto body = read_layer_body(text);
        if (!body) {
            EXPECT_NE(body.error().find(" at line "), std::string::npos) << body.error();
            continue;
        }
        const std::string written_items = items_json(body->items);
        // Every number that reads is finite in its field's type, so what is written reads back.
        const auto back = read_item_list(written_items);
        ASSERT_TRUE(back) << back.error();
        // Written, read and written again, the text must not change; the damaged input itself may
        // differ from it in spacing, field order or number form.
        EXPECT_EQ(items_json(*back), written_items);
    }
}

} // namespace core_overlay_overlay_json_test
