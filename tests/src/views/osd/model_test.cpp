/*
 * Checks the logic behind the OSD editor without drawing anything, mostly through tables of named
 * cases. Edits are held in a map of staged values laid over the vehicle's parameter table: stage
 * adds or drops an entry, prune clears those the vehicle has confirmed or no longer lists, and
 * write_commands turns the rest into commands. The same two maps feed place_items, whose result
 * goes on to build_quads for drawing and to hit_test for picking, while drag_position leads back
 * from the pointer to a parameter value. Further groups cover the sample text parser, the settings
 * rows and the warnings.
 */
#include "views/osd/model.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <set>

namespace views_osd_model_test {

namespace {

using namespace views::osd;

// One row of a test table. The default type is 9, the same one write_commands falls back to for an
// unlisted name.
struct P {
    std::string name;
    float value;
    std::uint8_t type = 9;
};

// Rows are numbered in the order they are written, though the table is looked up by name. A
// repeated name would keep its last row.
protocol::ParamTable table(std::initializer_list<P> rows) {
    protocol::ParamTable t;
    std::uint16_t index = 0;
    for (const P& p : rows)
        t[p.name] = protocol::Parameter{.value = p.value, .param_type = p.type, .index = index++};
    return t;
}

// The loading flag matters to prune, which must not take a half-downloaded list for a complete
// one.
protocol::FcState state_with(protocol::ParamTable params, bool loading = false) {
    protocol::FcState fc;
    fc.params = std::move(params);
    fc.params_loading = loading;
    return fc;
}

TEST(OsdStage, Rules) {
    const auto params = table({{"OSD_FONT", 1}, {"OSD_W_RSSI", 30}});
    struct Case {
        const char* name;
        std::string param;
        float value;
        std::optional<float> want; // staged afterwards
    };
    const Case cases[] = {
        {"own value un-stages", "OSD_FONT", 1.0f, std::nullopt},
        {"2e-6 away stages", "OSD_FONT", 1.0f + 2e-6f, 1.0f + 2e-6f},
        {"another value stages", "OSD_FONT", 3.0f, 3.0f},
        {"unknown name is ignored", "OSD_NOPE", 3.0f, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An edit is already there, so "un-stages" means a real removal. Starting empty, the first
        // case would pass even if stage did nothing.
        Staged staged = {{c.param, 7.0f}};
        // An ignored name leaves the map as it was, so this case has to start empty to end empty.
        if (c.param == "OSD_NOPE") staged.clear();
        stage(staged, params, c.param, c.value);
        const auto it = staged.find(c.param);
        if (c.want) {
            ASSERT_NE(it, staged.end());
            EXPECT_EQ(it->second, *c.want);
        } else {
            EXPECT_EQ(it, staged.end());
        }
    }
}

// Typing the vehicle's own value back un-stages an edit when the two differ by less than 1e-6;
// the vehicle's echo drops a staged value when they differ by no more than 1e-6. Exactly 1e-6
// apart is therefore still staged when typed, yet taken when echoed; a NaN on either side is
// never the same.
TEST(OsdStage, SameValueBoundaries) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The nearest floats on either side of 1e-6 are the tightest possible check of < against <=.
    const float below = std::nextafter(1e-6f, 0.0f);
    const float above = std::nextafter(1e-6f, 1.0f);
    struct Case {
        const char* name;
        float vehicle;
        float value;
        // The two expectations differ only where the distance is exactly 1e-6. Near 8,
        // neighbouring floats are about 9.5e-7 apart and count as equal; near 16 they are about
        // 1.9e-6 apart and do not.
        bool same;  // staging it un-stages the name
        bool taken; // staged, the vehicle's value prunes it
    };
    const Case cases[] = {
        {"the vehicle's own value", 1.0f, 1.0f, true, true},
        {"exactly 1e-6 above", 0.0f, 1e-6f, false, true},
        {"exactly 1e-6 below", 1e-6f, 0.0f, false, true},
        {"just under 1e-6 away", 0.0f, below, true, true},
        {"just over 1e-6 away", 0.0f, above, false, false},
        {"0.5e-6 away", 1.0f, 1.0f + 0.5e-6f, true, true},
        {"2e-6 away", 1.0f, 1.0f + 2e-6f, false, false},
        {"2 and the next float up", 2.0f, std::nextafter(2.0f, 3.0f), true, true},
        {"8 and the next float up (9.5e-7 there)", 8.0f, std::nextafter(8.0f, 9.0f), true, true},
        {"16 and the next float up (1.9e-6 there)", 16.0f, std::nextafter(16.0f, 17.0f), false,
         false},
        {"0.1 and the next float up", 0.1f, std::nextafter(0.1f, 1.0f), true, true},
        {"a NaN vehicle value", nan, 1.0f, false, false},
        {"a NaN value", 1.0f, nan, false, false},
        {"NaN and NaN", nan, nan, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(osd_value_same(c.vehicle, c.value), c.same);
        EXPECT_EQ(osd_value_taken(c.vehicle, c.value), c.taken);
        // Each case runs twice, through the two comparisons alone and through stage and prune, so
        // neither function can drift away from the comparison it relies on.
        const auto params = table({{"OSD_FONT", c.vehicle}});
        // The 4 is an older edit. Staging a matching value erases it; otherwise it is replaced,
        // even by a NaN.
        Staged staged = {{"OSD_FONT", 4.0f}};
        stage(staged, params, "OSD_FONT", c.value);
        EXPECT_EQ(staged.empty(), c.same);
        Staged echoed = {{"OSD_FONT", c.value}};
        prune(echoed, state_with(params));
        EXPECT_EQ(echoed.empty(), c.taken);
    }
}

// A missing name is dropped only when the list is complete. An empty list or a running download
// says nothing about what the vehicle has, so edits survive both, while an echoed value is
// confirmed even in mid-download.
TEST(OsdPrune, DropsConfirmedAndVanishedEntries) {
    struct Case {
        const char* name;
        protocol::ParamTable params;
        bool loading;
        Staged before;
        Staged want;
    };
    // Each case starts from these two edits; in the first, the vehicle reports font 2 as staged
    // but units 0 instead of 1, so only the units edit remains.
    const Staged edits = {{"OSD_FONT", 2}, {"OSD_UNITS", 1}};
    const Case cases[] = {
        {"echoed value removes its entry",
         table({{"OSD_FONT", 2}, {"OSD_UNITS", 0}}),
         false,
         edits,
         {{"OSD_UNITS", 1}}},
        {"name missing from a new vehicle is dropped",
         table({{"OSD_FONT", 0}}),
         false,
         edits,
         {{"OSD_FONT", 2}}},
        {"empty list keeps every edit", {}, false, edits, edits},
        {"download in progress keeps missing names", table({{"OSD_FONT", 0}}), true, edits, edits},
        {"download in progress still drops echoes",
         table({{"OSD_FONT", 2}}),
         true,
         edits,
         {{"OSD_UNITS", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Staged staged = c.before;
        prune(staged, state_with(c.params, c.loading));
        EXPECT_EQ(staged, c.want);
    }
}

TEST(OsdWrite, CommandsInNameOrderWithVehicleTypes) {
    const auto params = table({{"OSD_FONT", 0, 2}, {"OSD1_ALTITUDE_X", 3, 9}, {"OSD_UNITS", 0, 1}});
    // Listed out of order on purpose. In the result OSD1_ALTITUDE_X comes first, because '1' sorts
    // before '_'.
    const Staged staged = {{"OSD_UNITS", 1}, {"OSD_FONT", 2}, {"OSD1_ALTITUDE_X", 5}};
    using Set = protocol::Command::SetParam;
    // Each command carries the type from the vehicle's table, here 9, 2 and 1, and the staged
    // value rather than the vehicle's.
    const std::vector<protocol::Command> want = {Set{"OSD1_ALTITUDE_X", 5, 9},
                                                 Set{"OSD_FONT", 2, 2}, Set{"OSD_UNITS", 1, 1}};
    EXPECT_EQ(write_commands(staged, params), want);
    // A name the vehicle does not list goes out as a float.
    const std::vector<protocol::Command> gone = {Set{"OSD_GONE", 1, 9}};
    EXPECT_EQ(write_commands({{"OSD_GONE", 1}}, params), gone);
}

TEST(OsdWrite, Labels) {
    EXPECT_EQ(write_label(0), "WRITE");
    // One change takes the singular, and zero drops the count altogether.
    EXPECT_EQ(write_label(1), "WRITE 1 CHANGE");
    EXPECT_EQ(write_label(3), "WRITE 3 CHANGES");
}

// The checks run in order: a missing backend wins even when OSD_ names are present, and an empty
// list is reported as not loaded rather than as lacking an OSD. The name must start with "OSD_",
// underscore included, so "OSD" and "OSD1_ENABLE" do not count.
TEST(OsdGate, Guards) {
    struct Case {
        const char* name;
        bool backend;
        protocol::ParamTable params;
        Gate want;
    };
    const Case cases[] = {
        {"no backend", false, table({{"OSD_TYPE", 1}}), Gate::NoBackend},
        {"empty list", true, {}, Gate::NotLoaded},
        {"no OSD_ names", true, table({{"GPS_TYPE", 1}}), Gate::NoOsdParams},
        {"only per-screen names", true, table({{"OSD1_ALTITUDE_EN", 1}, {"OSD2_ENABLE", 1}}),
         Gate::NoOsdParams},
        {"bare OSD is not an OSD_ name", true, table({{"OSD", 1}, {"OSD1_ENABLE", 1}}),
         Gate::NoOsdParams},
        {"editor", true, table({{"GPS_TYPE", 1}, {"OSD_W_NSAT", 9}}), Gate::Editor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(gate_of(c.backend, c.params), c.want);
    }
}

TEST(OsdTopRow, ScreenClampAndLabels) {
    // Screens run from 1 to 4, and numbers outside go to the nearer end.
    EXPECT_EQ(clamp_screen(0), 1);
    EXPECT_EQ(clamp_screen(3), 3);
    EXPECT_EQ(clamp_screen(9), 4);
    EXPECT_EQ(screen_label(1, true), "SCREEN 1");
    EXPECT_EQ(screen_label(2, false), "SCREEN 2 (off)");
}

TEST(OsdTopRow, TypeWarning) {
    // A missing parameter reads the same as type 0.
    EXPECT_EQ(osd_type_warning(std::nullopt),
              "OSD_TYPE is 0 (None) — this screen layout is not driving an analog video output");
    EXPECT_EQ(osd_type_warning(7),
              "OSD_TYPE is 7 (unknown) — this screen layout is not driving an analog video "
              "output");
    EXPECT_EQ(osd_type_warning(5),
              "OSD_TYPE is 5 (MSP DisplayPort) — this screen layout is not driving an analog "
              "video output");
    EXPECT_EQ(osd_type_warning(1), std::nullopt);
    // A staged 1 counts as the effective value.
    const auto params = table({{"OSD_TYPE", 3}});
    Staged staged;
    // The vehicle says 3, which alone would give a warning; the staged 1 hides it before anything
    // is written.
    stage(staged, params, "OSD_TYPE", 1);
    EXPECT_EQ(osd_type_warning(effective_i32(staged, params, "OSD_TYPE")), std::nullopt);
}

TEST(OsdItems, ScreenItemsFromParameterNames) {
    const auto params = table({{"OSD1_ALTITUDE_EN", 1},
                               {"OSD1_ALTITUDE_X", 1},
                               {"OSD1__EN", 1},
                               {"OSD1_EN", 1},
                               {"OSD1_ENABLE", 1},
                               {"OSD1_BAT_VOLT_EN", 1},
                               {"OSD10_FOO_EN", 1},
                               {"OSD2_RSSI_EN", 1},
                               {"OSD1_ZZZ_EN", 0}});
    // A key is what stands between "OSD1_" and "_EN". OSD1__EN leaves nothing there, OSD1_EN is
    // too short for both parts, OSD1_ENABLE has the wrong ending, and OSD10_FOO_EN belongs to
    // another prefix. ZZZ is listed although its value is 0, since the name alone decides.
    EXPECT_EQ(screen_items(params, 1), (std::vector<std::string>{"ALTITUDE", "BAT_VOLT", "ZZZ"}));
    EXPECT_EQ(screen_items(params, 2), std::vector<std::string>{"RSSI"});
    EXPECT_TRUE(screen_items(params, 3).empty());
}

TEST(OsdItems, TableShape) {
    // Adding or removing an item means changing this count, and the one for MSP-only items below.
    EXPECT_EQ(OSD_ITEMS.size(), 65u);
    std::set<std::string_view> keys;
    int msp = 0;
    for (const OsdItemDef& d : OSD_ITEMS) {
        SCOPED_TRACE(d.key);
        EXPECT_FALSE(d.key.empty());
        EXPECT_FALSE(d.description.empty());
        EXPECT_TRUE(keys.insert(d.key).second) << "duplicate key";
        // These two are shifted left by 4 columns, which centres nine glyphs on the stored
        // position: four on each side of the middle one.
        const bool centred = d.key == "HORIZON" || d.key == "COMPASS";
        EXPECT_EQ(d.x_shift, centred ? -4 : 0);
        EXPECT_EQ(d.y_shift, 0);
        msp += d.msp_only ? 1 : 0;
        // Every sample parses to at least one glyph on every line.
        for (const auto& line : parse_sample(d.sample))
            EXPECT_FALSE(line.empty());
    }
    EXPECT_EQ(msp, 7);
    ASSERT_NE(find_item("HORIZON"), nullptr);
    // The nine glyphs behind the shift of -4 checked above.
    EXPECT_EQ(parse_sample(find_item("HORIZON")->sample).front().size(), 9u);
    EXPECT_EQ(find_item("FOO"), nullptr);
}

// The filter ignores case and looks beyond the key: RESTVOLT does not contain "Resting", so that
// match comes from its description. An empty filter lets everything through.
TEST(OsdItems, Filter) {
    struct Case {
        const char* key;
        const char* filter;
        bool want;
    };
    const Case cases[] = {
        {"ALTITUDE", "", true},        {"ALTITUDE", "alt", true},
        {"ALTITUDE", "AlT", true},     {"TER_HGT", "alt", false},  // "Height above terrain"
        {"ASPEED", "alt", false},      {"BAT_VOLT", "alt", false}, // "Battery voltage"
        {"RESTVOLT", "Resting", true}, {"FOO", "fo", true},        // not in the table: key
        {"HOME", "arrow", true},       {"HOME", "x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " / " + c.filter);
        EXPECT_EQ(item_matches(c.key, c.filter), c.want);
    }
}

TEST(OsdItems, PositionRanges) {
    // The range begins at 0 and normally ends at the given limit. A larger current value stretches
    // the end, so 40 gives 0 to 40, while a negative one does not stretch the start: -3 on a PAL
    // grid gives 0 to 15.
    EXPECT_EQ(position_range(5, 29), (IntRange{0, 29}));
    EXPECT_EQ(position_range(40, 29), (IntRange{0, 40}));
    EXPECT_EQ(position_range(15, ntsc_rows - 1), (IntRange{0, 15}));
    EXPECT_EQ(position_range(-3, pal_rows - 1), (IntRange{0, 15}));
}

TEST(OsdSample, Parser) {
    using L = GlyphLines;
    struct Case {
        const char* name;
        std::string text;
        L want;
    };
    // An escape is hex in braces and is judged by its value, not its length: {0FF} is 0xFF, while
    // {100} does not fit a byte and vanishes. A bad escape disappears whole and the text around it
    // stays. A final line break adds an empty line, and empty text still gives one line.
    const Case cases[] = {
        {"escape", "{B1}", {{0xB1}}},
        {"bad digit", "a{1G}b", {{'a', 'b'}}},
        {"too large", "{100}", {{}}},
        {"empty escape", "{}", {{}}},
        {"leading zero", "{0FF}", {{0xFF}}},
        {"plus sign", "{+A}", {{0x0A}}},
        {"plus alone", "{+}", {{}}},
        {"unterminated at the end", "x{4", {{'x', 0x04}}},
        {"unterminated bad", "x{4 ", {{'x'}}},
        {"lower-case hex", "{ff}", {{0xFF}}},
        {"stray close brace", "}", {{'}'}}},
        {"non-ASCII dropped", "a\xC2\xB5z", {{'a', 'z'}}},
        {"non-ASCII inside an escape drops it", "{\xC2\xB5}z", {{'z'}}},
        {"line breaks", "a\nb\n", {{'a'}, {'b'}, {}}},
        {"control characters kept", "\t", {{'\t'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_sample(c.text), c.want);
    }
    // Six lines, so a sample can be taller than one row and drag and hit tests have to handle
    // that.
    EXPECT_EQ(parse_sample(find_item("STATS")->sample).size(), 6u);
    const L sidebars = parse_sample(find_item("SIDEBARS")->sample);
    ASSERT_EQ(sidebars.size(), 7u);
    // The fourth of seven lines is the middle one, with the readings on both sides. It is 21
    // glyphs wide, and the blanks between count as glyphs.
    const std::vector<std::uint8_t> scale = {' ', '1', '8',  0xA1, 0x09, ' ', ' ',
                                             ' ', ' ', ' ',  ' ',  ' ',  ' ', ' ',
                                             ' ', ' ', 0x0A, '1',  '2',  '0', 0xB1};
    EXPECT_EQ(sidebars[3], scale);
}

// The parameters of one item on screen 1.
protocol::ParamTable item(std::string_view key, std::optional<float> x, std::optional<float> y,
                          float en = 1) {
    protocol::ParamTable t;
    // Only the enable parameter is set unconditionally. A missing X or Y stays out of the table,
    // which is not the same as a position of 0.
    t[item_param(1, key, "EN")] = {.value = en, .param_type = 9};
    if (x) t[item_param(1, key, "X")] = {.value = *x, .param_type = 9};
    if (y) t[item_param(1, key, "Y")] = {.value = *y, .param_type = 9};
    return t;
}

TEST(OsdPlace, ItemsOnTheGrid) {
    {
        // The stored 14 becomes column 10 through the shift of -4, and nine glyphs from there end
        // at column 18.
        const auto placed = place_items({}, item("HORIZON", 14, 8), 1);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].x, 10);
        EXPECT_EQ(box_width(placed[0]), 9); // columns 10 ... 18
        const auto quads = build_quads(placed, pal_rows, false);
        ASSERT_EQ(quads.size(), 9u);
        EXPECT_EQ(quads.front().col, 10);
        EXPECT_EQ(quads.back().col, 18);
    }
    {
        // An item the table does not know is drawn with its own key as sample text, and counts as
        // an ordinary item.
        const auto placed = place_items({}, item("FOO", 2, 3), 1);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0].lines, (GlyphLines{{'F', 'O', 'O'}}));
        EXPECT_FALSE(placed[0].msp_only);
        EXPECT_EQ(tint_of(placed[0]), Tint::Normal);
    }
    {
        // The key is 42 bytes long, but the box is cut at 30, the width of the grid.
        const std::string long_key = std::string(40, 'K') + "\xC3\xA9";
        auto params = item(long_key, 0, 0);
        auto placed = place_items({}, params, 1);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(box_width(placed[0]), 30);
        // The last character takes two bytes, and each becomes a blank, so the box keeps one
        // column per byte of the key.
        const std::string odd_key = "A\xC3\xA9";
        placed = place_items({}, item(odd_key, 0, 0), 1);
        EXPECT_EQ(placed[0].lines, (GlyphLines{{'A', ' ', ' '}}));
    }
    // Both coordinates are required; an item lacking one is left out rather than put at 0.
    EXPECT_TRUE(place_items({}, item("ALTITUDE", std::nullopt, 3), 1).empty());
    EXPECT_TRUE(place_items({}, item("ALTITUDE", 3, std::nullopt), 1).empty());
    {
        const auto placed = place_items({}, item("CRSSHAIR", 1, 1), 1);
        EXPECT_EQ(tint_of(placed[0]), Tint::MspOnly);
        // An enable value of 0 gives the disabled tint, though the item is still placed.
        EXPECT_EQ(tint_of(place_items({}, item("ALTITUDE", 1, 1, 0), 1)[0]), Tint::Disabled);
    }
    // Staged positions win; wild vehicle values saturate instead of overflowing.
    {
        const auto params = item("HORIZON", 14, 8);
        // The staged 20 replaces the vehicle's 14, and the shift still applies: 20 - 4 = 16.
        const Staged staged = {{item_param(1, "HORIZON", "X"), 20}};
        EXPECT_EQ(place_items(staged, params, 1)[0].x, 16);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // NaN becomes 0 before the shift, so the column is -4.
        EXPECT_EQ(place_items({}, item("HORIZON", nan, -1e30f), 1)[0].x, -4);
        // The value saturates at the smallest 32-bit integer, and subtracting the shift has to
        // stop there too instead of wrapping round to a huge positive column.
        EXPECT_EQ(place_items({}, item("HORIZON", -1e30f, 1e30f), 1)[0].x,
                  std::numeric_limits<std::int32_t>::min());
        // Building quads from such extreme positions must yield nothing rather than overflow.
        EXPECT_TRUE(
            build_quads(place_items({}, item("HORIZON", -1e30f, 1e30f), 1), 16, false).empty());
    }
}

TEST(OsdPlace, Clipping) {
    // Five glyphs at X = 28: only the first two show.
    auto placed = place_items({}, item("BATTBAR", 28, 2), 1);
    // The glyphs would take columns 28 to 32, but the grid ends at 29. Glyphs are cut one by one,
    // so part of an item can show.
    auto quads = build_quads(placed, pal_rows, false);
    ASSERT_EQ(quads.size(), 2u);
    EXPECT_EQ(quads[0].col, 28);
    EXPECT_EQ(quads[1].col, 29);
    // Y = 15 is on the PAL grid, below the NTSC one.
    placed = place_items({}, item("ALTITUDE", 1, 15), 1);
    // PAL has 16 rows, 0 to 15, so the last one is just inside; NTSC stops at row 12.
    EXPECT_FALSE(build_quads(placed, pal_rows, false).empty());
    EXPECT_TRUE(build_quads(placed, ntsc_rows, false).empty());
    // A disabled item is drawn only with "Show disabled".
    placed = place_items({}, item("ALTITUDE", 1, 1, 0), 1);
    EXPECT_TRUE(build_quads(placed, pal_rows, false).empty());
    // The sample has five glyphs including its leading blank, so blanks get a quad as well.
    EXPECT_EQ(build_quads(placed, pal_rows, true).size(), 5u);
    EXPECT_EQ(build_quads(placed, pal_rows, true)[0].tint, Tint::Disabled);
}

TEST(OsdPlace, HitTest) {
    auto params = item("ALTITUDE", 5, 5); // " 120{B1}": columns 5 ... 9
    // Merging only adds names that are not there yet, and the items here have different names, so
    // all their parameters survive.
    params.merge(item("BAT_VOLT", 8, 5)); // later in name order, covers columns 8 ... 13
    params.merge(item("RSSI", 20, 1, 0)); // disabled
    const auto placed = place_items({}, params, 1);
    ASSERT_EQ(placed.size(), 3u);
    struct Case {
        const char* name;
        std::int32_t col, row;
        bool show_disabled;
        std::optional<std::string> want;
    };
    // A box runs from its first column up to, but not including, first plus width: BAT_VOLT at 8
    // with six columns ends at 13, and 14 misses. Where boxes overlap, at 8 and 9, the later item
    // wins.
    const Case cases[] = {
        {"first item alone", 5, 5, false, "ALTITUDE"},
        {"overlap picks the later item", 8, 5, false, "BAT_VOLT"},
        {"right edge of the box is outside", 14, 5, false, std::nullopt},
        {"empty cell", 0, 0, false, std::nullopt},
        {"disabled item is not pickable", 20, 1, false, std::nullopt},
        {"disabled item pickable when shown", 20, 1, true, "RSSI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is an index into placed, so it holds only as long as that list is not
        // rebuilt.
        const auto hit = hit_test(placed, c.col, c.row, c.show_disabled);
        if (c.want) {
            // Stops the test before the dereference below if nothing was hit.
            ASSERT_TRUE(hit.has_value());
            EXPECT_EQ(placed[*hit].key, *c.want);
        } else {
            EXPECT_FALSE(hit.has_value());
        }
    }
    // An item without an X value is not placed, so never picked.
    EXPECT_FALSE(hit_test(place_items({}, item("ALTITUDE", std::nullopt, 0), 1), 0, 0, true));
}

// The new position is the pointer minus the grab offset with the item's shift undone, then limited
// to the grid. HORIZON with its first glyph on column 3 stores 3 + 4 = 7, and STATS grabbed at 2,
// 1 goes from 10, 6 to 8, 5. The last case starts from the smallest integer, where taking off the
// grab offset must not overflow.
TEST(OsdPlace, DragPosition) {
    struct Case {
        const char* name;
        Cell pointer, grab;
        const char* key;
        std::int32_t rows;
        Cell want;
    };
    const Case cases[] = {
        {"HORIZON by its first glyph to column 3", {3, 8}, {0, 0}, "HORIZON", pal_rows, {7, 8}},
        {"beyond the right edge", {45, 2}, {0, 0}, "ALTITUDE", pal_rows, {29, 2}},
        {"left of the grid", {-5, 2}, {1, 0}, "ALTITUDE", pal_rows, {0, 2}},
        {"grab offset kept", {10, 6}, {2, 1}, "STATS", pal_rows, {8, 5}},
        {"below an NTSC grid", {3, 20}, {0, 0}, "FOO", ntsc_rows, {3, 12}},
        {"far outside",
         {std::numeric_limits<std::int32_t>::min(), 0},
         {5, 0},
         "HORIZON",
         pal_rows,
         {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(drag_position(c.pointer, c.grab, c.key, c.rows), c.want);
    }
}

TEST(OsdPlace, GridGeometry) {
    // A cell is a thirtieth of the width, 600 / 30 = 20, and half as tall again, 30. The cell
    // width stays between 8 and 26: 100 would give about 3 and 2000 about 66, so they end at the
    // limits.
    EXPECT_EQ(grid_size(600), (GridSize{20, 30}));
    EXPECT_EQ(grid_size(100), (GridSize{8, 12}));
    EXPECT_EQ(grid_size(2000), (GridSize{26, 39}));
    EXPECT_EQ(cell_at(0, 0, {20, 30}), (Cell{0, 0}));
    EXPECT_EQ(cell_at(39.9f, 30, {20, 30}), (Cell{1, 1}));
    // Cells round down, not towards zero. Truncating -0.1 / 20 would give column 0 and make a
    // pointer just outside the grid look as if it were inside.
    EXPECT_EQ(cell_at(-0.1f, -1, {20, 30}), (Cell{-1, -1}));
}

TEST(OsdPlace, FontIndex) {
    // With nothing staged and nothing listed, the first font is used.
    EXPECT_EQ(font_index({}, {}), 0u);
    EXPECT_EQ(font_index({}, table({{"OSD_FONT", -2}})), 0u);
    // Fractions are cut off rather than rounded, so 3.9 is font 3. Negative values and NaN fall
    // back to 0, which keeps the result usable as an index.
    EXPECT_EQ(font_index({}, table({{"OSD_FONT", 3.9f}})), 3u);
    EXPECT_EQ(font_index({{"OSD_FONT", 2}}, table({{"OSD_FONT", 0}})), 2u);
    EXPECT_EQ(font_index({}, table({{"OSD_FONT", std::nanf("")}})), 0u);
}

TEST(OsdSettings, RowsAndRanges) {
    EXPECT_EQ(display_rows().size(), 7u);
    // The screen number is worked into both the parameter name and the label.
    EXPECT_EQ(switching_rows(2)[5].name, "OSD2_CHAN_MIN");
    EXPECT_EQ(switching_rows(2)[6].label, "Screen 2 PWM max");
    EXPECT_EQ(warning_rows().size(), 10u);
    // Seventeen entries because one comes before the sixteen channels, so that index 16 is CH16.
    EXPECT_EQ(switch_channel_options().size(), 17u);
    EXPECT_EQ(switch_channel_options()[16].label, "CH16");
    // The range stretches on either side to include the current value: -150 lowers the start, 40
    // raises the end, and 30 changes nothing. NaN is ignored. Item positions differ, as their
    // range never goes below 0.
    EXPECT_EQ(widened(-128, 100, -150), (FloatRange{-150, 100}));
    EXPECT_EQ(widened(-128, 100, 30), (FloatRange{-128, 100}));
    EXPECT_EQ(widened(0, 31, 40), (FloatRange{0, 40}));
    EXPECT_EQ(widened(0, 31, std::nanf("")), (FloatRange{0, 31}));
    for (const char* name : {"OSD_TYPE", "OSD_TYPE2", "OSD_FONT", "OSD_V_OFFSET", "OSD_H_OFFSET"})
        EXPECT_TRUE(needs_reboot(name)) << name;
    // These take effect without a restart, the per-screen enable included.
    for (const char* name : {"OSD_UNITS", "OSD_OPTIONS", "OSD_W_RSSI", "OSD1_ENABLE"})
        EXPECT_FALSE(needs_reboot(name)) << name;
}

TEST(OsdSettings, OptionBits) {
    // 5 has bits 0 and 2 set. Clearing bit 2 leaves 1, setting it on 1 gives 5 again, and setting
    // bit 0 a second time changes nothing.
    EXPECT_EQ(option_mask(5), 5u);
    // Negative values and NaN count as no options at all, since neither converts to a sensible bit
    // mask.
    EXPECT_EQ(option_mask(-3), 0u);
    EXPECT_EQ(option_mask(std::nanf("")), 0u);
    EXPECT_EQ(with_bit(5, 2, false), 1u);
    EXPECT_EQ(with_bit(1, 2, true), 5u);
    EXPECT_EQ(with_bit(5, 0, true), 5u);
    EXPECT_EQ(option_bits().size(), 8u);
}

// Builds the parameters of two screens only, so the warning must cope with screens that have none.
protocol::ParamTable switching(float method, float en1, float min1, float max1, float en2,
                               float min2, float max2) {
    return table({{"OSD_SW_METHOD", method},
                  {"OSD1_ENABLE", en1},
                  {"OSD1_CHAN_MIN", min1},
                  {"OSD1_CHAN_MAX", max1},
                  {"OSD2_ENABLE", en2},
                  {"OSD2_CHAN_MIN", min2},
                  {"OSD2_CHAN_MAX", max2}});
}

// The warning needs method 1, both screens enabled and ranges that truly overlap. 1100 to 1500 and
// 1400 to 1900 share 1400 to 1500; ranges meeting only at 1500 do not count. With any limit
// missing, as in the case without a MIN, no warning is given.
TEST(OsdSettings, OverlapWarning) {
    const std::string warn12 =
        "Screens 1 and 2 have overlapping PWM ranges — only one will ever show";
    struct Case {
        const char* name;
        protocol::ParamTable params;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"overlap", switching(1, 1, 1100, 1500, 1, 1400, 1900), warn12},
        {"touching ranges", switching(1, 1, 1100, 1500, 1, 1500, 1900), std::nullopt},
        {"toggle method", switching(0, 1, 1100, 1500, 1, 1400, 1900), std::nullopt},
        {"disabled screen", switching(1, 1, 1100, 1500, 0, 1400, 1900), std::nullopt},
        {"contained range", switching(1, 1, 1000, 2000, 1, 1400, 1500), warn12},
        {"missing MIN ends silently",
         table({{"OSD_SW_METHOD", 1},
                {"OSD1_ENABLE", 1},
                {"OSD1_CHAN_MAX", 1500},
                {"OSD2_ENABLE", 1},
                {"OSD2_CHAN_MIN", 1400},
                {"OSD2_CHAN_MAX", 1900}}),
         std::nullopt},
        {"no method", table({{"OSD1_ENABLE", 1}}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(overlap_warning({}, c.params), c.want);
    }
    // Staged values count: moving screen 2 up clears the warning.
    EXPECT_EQ(
        overlap_warning({{"OSD2_CHAN_MIN", 1600}}, switching(1, 1, 1100, 1500, 1, 1400, 1900)),
        std::nullopt);
}

} // namespace

} // namespace views_osd_model_test
