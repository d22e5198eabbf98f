/*
 * Checks the path between editable text rows, typed overlay items, the overlay store and CSV or
 * JSON text. Rows hold coordinates, bearings and lengths as typed text, and the conversion to
 * items is where they are trimmed, parsed and range-checked, so apply and export report the same
 * row errors. Applying writes the markers to the "ops" layer and the distance items to the "range"
 * layer. The editor tests run their calls in order on one editor, because rows, status and error
 * carry over from one step to the next.
 */
#include "geodata/ops_markers.hpp"
#include "temp_dir.hpp"
#include "ui/map/markers.hpp"
#include "util/files.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace geodata_ops_markers_test {

namespace {

using ops_manager::Editor;
using ops_manager::Row;
using ops_manager::RowKind;
using overlay_api::Item;

// An omitted bearing or length becomes an empty string, so an expected row built this way also
// asserts that those two cells are blank.
Row row(RowKind kind, std::string label, std::string lat, std::string lon, std::string bearing = {},
        std::string length_km = {}) {
    return Row{kind,           std::move(label),   std::move(lat),
               std::move(lon), std::move(bearing), std::move(length_km)};
}

// Builds the complete marker that a converted row should give. Tests compare whole items, so the
// fixed colour, label position and ring set here are checked along with the values passed in.
Item::Marker ops_marker(std::string id, double lat, double lon, overlay_api::MarkerShape shape,
                        std::string label) {
    Item::Marker m;
    m.id = std::move(id);
    m.lat = lat;
    m.lon = lon;
    m.color = "#ff8c00";
    m.shape = shape;
    m.label = std::move(label);
    m.label_pos = overlay_api::LabelPos::Above;
    m.ring = overlay_api::RingStyle::None;
    return m;
}

// Copies the ids out while the callback has access to the layers, in stored order. A missing layer
// and an empty one both give an empty vector; has_layer tells them apart.
std::vector<std::string> layer_ids(const overlay_api::OverlayStore& store, std::string_view layer) {
    return store.with_layers([&](overlay_api::LayerMap& layers) {
        std::vector<std::string> ids;
        const auto it = layers.find(std::string(layer));
        if (it != layers.end())
            for (const auto& stored : it->second.items)
                ids.push_back(stored.item.id());
        return ids;
    });
}

bool has_layer(const overlay_api::OverlayStore& store, std::string_view layer) {
    return store.with_layers(
        [&](overlay_api::LayerMap& layers) { return layers.contains(std::string(layer)); });
}

TEST(OpsMarkers, RowsBecomeItems) {
    // Items come out in row order, so each index below matches a row here. Ids are numbered
    // separately for each kind, counting from 1: the fourth row is the second label and becomes
    // "lbl-2". The text typed in an arrow row is not used, because an arrow's label is derived
    // from its bearing and length.
    const std::vector<Row> rows = {
        row(RowKind::Label, "  Gate ", "50.1", " 30.2 "),
        row(RowKind::Arrow, "ignored", "1", "2", "-90", "1.5"),
        row(RowKind::Flag, "", "3", "4"),
        row(RowKind::Label, "B", "5", "6"),
        row(RowKind::Distance, "", "7", "8"),
        row(RowKind::Arrow, "", "1", "2", "-90", "0.25"),
        row(RowKind::Arrow, "", "1", "2", "-90", " "),
        row(RowKind::Arrow, "", "1", "2", "-360"),
    };
    const auto items = ops_manager::to_items(rows);
    ASSERT_TRUE(items.has_value()) << items.error();
    ASSERT_EQ(items->size(), rows.size());
    EXPECT_EQ((*items)[0],
              Item{ops_marker("lbl-1", 50.1, 30.2, overlay_api::MarkerShape::Label, "Gate")});
    EXPECT_EQ((*items)[2], Item{ops_marker("flag-1", 3, 4, overlay_api::MarkerShape::Flag, "")});
    EXPECT_EQ((*items)[3].id(), "lbl-2");

    Item::Arrow want;
    want.id = "arr-1";
    want.lat = 1;
    want.lon = 2;
    // Bearings are brought into the 0 to 360 range: -90 + 360 = 270.
    want.bearing_deg = 270.0f;
    want.color = "#ff8c00";
    // Rows carry kilometres and items carry metres, so "1.5" becomes 1500. The label goes back to
    // kilometres with two decimals.
    want.length_m = 1500.0;
    want.label = "270° · 1.50 km";
    EXPECT_EQ((*items)[1], Item{want});

    // Only the id, position and colour are set, so the comparison also requires the remaining
    // fields of the range to keep their defaults.
    Item::Range range;
    range.id = "rng-1";
    range.lat = 7;
    range.lon = 8;
    range.color = "#ff8c00";
    EXPECT_EQ((*items)[4], Item{range});

    // 0.25 km is 250 m, which is labelled in whole metres instead of kilometres.
    const auto& short_arrow = std::get<Item::Arrow>((*items)[5].v);
    EXPECT_EQ(short_arrow.id, "arr-2");
    EXPECT_EQ(short_arrow.label, "270° · 250 m");
    // A length of only spaces counts as no length at all, not as a bad distance, so the label
    // stops after the bearing.
    const auto& bare = std::get<Item::Arrow>((*items)[6].v);
    EXPECT_EQ(bare.label, "270°");
    EXPECT_FALSE(bare.length_m.has_value());
    // The remainder of -360 by 360 is a negative zero in floating point, which would print its
    // minus sign unless it is normalised.
    EXPECT_EQ(std::get<Item::Arrow>((*items)[7].v).label, "0°"); // not "-0°"
}

// The manager's arrow labels are the ones the map's own add-arrow dialog writes.
TEST(OpsMarkers, ArrowLabelsMatchTheMap) {
    // The values sit at the awkward spots: 45.4 needs rounding, 359.6 rounds up to a full circle,
    // and 999.4 and 1000.0 lie on either side of one kilometre. Only agreement between the two
    // functions is checked here, not the text itself.
    for (const float bearing : {0.0f, 45.4f, 359.6f})
        for (const std::optional<double> length : {std::optional<double>{}, std::optional(999.4),
                                                   std::optional(1000.0), std::optional(12345.0)}) {
            // The -1 merely marks a missing length in the trace output; it is not passed to either
            // function.
            SCOPED_TRACE(fmt::format("{} {}", bearing, length.value_or(-1)));
            EXPECT_EQ(ops_manager::arrow_label(bearing, length), map::arrow_label(bearing, length));
        }
}

TEST(OpsMarkers, RowErrors) {
    struct Case {
        Row row;
        const char* want;
    };
    // "nan" parses as a number and is stopped by the range check for coordinates, while a bearing
    // that is not finite counts as a bad bearing. A bearing is required for an arrow, but a length
    // may be blank; if given, it must be finite, above zero and free of trailing text such as "1
    // km".
    const Case cases[] = {
        {row(RowKind::Label, "x", "north", "1"), "row 2: bad latitude"},
        {row(RowKind::Label, "x", "1", ""), "row 2: bad longitude"},
        {row(RowKind::Label, "x", "91", "1"), "row 2: lat/lon out of range"},
        {row(RowKind::Label, "x", "1", "-180.5"), "row 2: lat/lon out of range"},
        {row(RowKind::Label, "x", "nan", "1"), "row 2: lat/lon out of range"},
        {row(RowKind::Label, "   ", "1", "1"), "row 2: label text is empty"},
        {row(RowKind::Arrow, "", "1", "1", "NaN"), "row 2: bad bearing"},
        {row(RowKind::Arrow, "", "1", "1", "inf"), "row 2: bad bearing"},
        {row(RowKind::Arrow, "", "1", "1", ""), "row 2: bad bearing"},
        {row(RowKind::Arrow, "", "1", "1", "10", "0"), "row 2: bad distance (km, positive)"},
        {row(RowKind::Arrow, "", "1", "1", "10", "-1"), "row 2: bad distance (km, positive)"},
        {row(RowKind::Arrow, "", "1", "1", "10", "inf"), "row 2: bad distance (km, positive)"},
        {row(RowKind::Arrow, "", "1", "1", "10", "1 km"), "row 2: bad distance (km, positive)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        // A valid flag comes first, so the faulty row is the second one. This shows that row
        // numbers in messages start at 1 and that one bad row fails the whole conversion.
        const std::vector<Row> rows = {row(RowKind::Flag, "", "0", "0"), c.row};
        EXPECT_EQ(ops_manager::to_items(rows).error(), c.want);
    }
}

TEST(OpsMarkers, ItemsBecomeRows) {
    // The values have more digits than a row keeps. Coordinates are written with six decimals
    // (1.23456789 gives "1.234568"), bearings in whole degrees (269.6 gives "270") and lengths in
    // kilometres with three decimals (1234.5678 m gives "1.235").
    Item::Arrow arrow;
    arrow.lat = 1.23456789;
    arrow.lon = -2;
    arrow.bearing_deg = 269.6f;
    arrow.length_m = 1234.5678;
    Item::Range range;
    range.lat = 5;
    range.lon = 6;
    const std::vector<Item> items = {
        Item{ops_marker("x", 1, 2, overlay_api::MarkerShape::Circle, " keep ")},
        Item{ops_marker("y", 3, 4, overlay_api::MarkerShape::Flag, "F")},
        Item{arrow},
        Item{Item::Circle{}},
        Item{range},
        Item{Item::Sector{}},
    };
    // Six items give four rows, because circles and sectors have no row kind and are dropped. A
    // marker with the circle shape turns into a label row, and its text keeps the outer spaces,
    // which are trimmed only when rows are converted to items.
    EXPECT_EQ(ops_manager::rows_from_items(items),
              (std::vector<Row>{
                  row(RowKind::Label, " keep ", "1.000000", "2.000000"),
                  row(RowKind::Flag, "F", "3.000000", "4.000000"),
                  row(RowKind::Arrow, "", "1.234568", "-2.000000", "270", "1.235"),
                  row(RowKind::Distance, "", "5.000000", "6.000000"),
              }));
    // A new label starts with placeholder text because an empty label would be rejected on apply.
    // The bearing starts at "0" for the same reason: an arrow with a blank bearing is an error.
    EXPECT_EQ(Row::new_row(RowKind::Label, 50.45, 30.5),
              row(RowKind::Label, "Label", "50.450000", "30.500000", "0"));
    EXPECT_EQ(Row::new_row(RowKind::Arrow, 0, 0),
              row(RowKind::Arrow, "", "0.000000", "0.000000", "0"));
}

TEST(OpsMarkers, ApplyReplacesBothLayers) {
    const overlay_api::OverlayStore store;
    Item::Circle circle;
    circle.id = "c";
    Item::Polyline line;
    line.id = "p";
    line.points = {{1, 1}, {2, 2}};
    // Seeds the "ops" layer with one marker that can be shown as a row and two items that cannot.
    overlay_api::ops_replace(
        store, {Item{ops_marker("old", 1, 2, overlay_api::MarkerShape::Circle, "Old")},
                Item{circle}, Item{line}});
    overlay_api::layer_replace(store, "range", {Item{Item::Range{"rng-9", 3, 4, "#ffffff", {}}}});

    // Rows are gathered from both layers: the circle marker from "ops" and the range item from
    // "range".
    Editor editor = Editor::from_store(store);
    ASSERT_EQ(editor.rows.size(), 2u); // the circle and the polyline have no row
    editor.add_row(RowKind::Distance, 10, 20);
    ASSERT_TRUE(editor.apply(store));
    // The count covers both layers: one label in "ops" and two distances in "range".
    EXPECT_EQ(editor.status, "applied (3 markers)");
    EXPECT_FALSE(editor.error.has_value());
    // Items without a row are gone; the circle marker comes back as a label.
    EXPECT_EQ(layer_ids(store, "ops"), std::vector<std::string>{"lbl-1"});
    // Ids are assigned afresh on each apply, so the former "rng-9" is now "rng-1".
    EXPECT_EQ(layer_ids(store, "range"), (std::vector<std::string>{"rng-1", "rng-2"}));
    store.with_layers([](overlay_api::LayerMap& layers) {
        EXPECT_EQ(layers.at("ops").items[0].item,
                  Item{ops_marker("lbl-1", 1, 2, overlay_api::MarkerShape::Label, "Old")});
    });

    // A bad row changes nothing in the store.
    editor.rows[0].lat = "x";
    // All rows are converted before either layer is written, so the failure leaves the earlier
    // contents in place. It also clears the status, which would otherwise still claim success
    // beside the error.
    EXPECT_FALSE(editor.apply(store));
    EXPECT_EQ(editor.error, "row 1: bad latitude");
    EXPECT_FALSE(editor.status.has_value());
    EXPECT_EQ(layer_ids(store, "range").size(), 2u);

    // An empty table is a valid state to apply. Both layers are removed entirely instead of being
    // left behind empty, and the earlier error is cleared.
    editor.rows.clear();
    ASSERT_TRUE(editor.apply(store));
    EXPECT_EQ(editor.status, "applied (0 markers)");
    EXPECT_FALSE(editor.error.has_value());
    EXPECT_FALSE(has_layer(store, "ops"));
    EXPECT_FALSE(has_layer(store, "range"));
}

TEST(OpsMarkers, CsvWriting) {
    const std::vector<Row> rows = {
        row(RowKind::Label, R"(Say "hi", then go)", "50.45", "30.5"),
        row(RowKind::Flag, "", "-1", "-2"),
        row(RowKind::Arrow, "", "1", "2", "-90", "1.5"),
        row(RowKind::Arrow, "", "1", "2", "45"),
        row(RowKind::Distance, "", "3", "4"),
    };
    // The result is wrapped in quotes and each inner quote is doubled, as is usual in CSV.
    EXPECT_EQ(ops_manager::csv_escape(R"(a"b)"), R"("a""b")");
    // The carriage return and the line feed each become one space, hence two spaces here. This
    // keeps a record on a single line, which the line-by-line reader relies on.
    EXPECT_EQ(ops_manager::csv_escape("two\r\nlines"), R"("two  lines")");
    // Labels are quoted even when empty. Unlike the rows, the file holds lengths in metres, so 1.5
    // km is written as 1500.0. Kinds without a bearing or length leave those cells blank but keep
    // the commas, so each record has six fields.
    EXPECT_EQ(ops_manager::to_csv(*ops_manager::to_items(rows)),
              "kind,label,lat,lon,bearing_deg,length_m\n"
              "label,\"Say \"\"hi\"\", then go\",50.450000,30.500000,,\n"
              "flag,\"\",-1.000000,-2.000000,,\n"
              "arrow,\"\",1.000000,2.000000,270.0,1500.0\n"
              "arrow,\"\",1.000000,2.000000,45.0,\n"
              "distance,\"\",3.000000,4.000000,,\n");
}

TEST(OpsMarkers, FilesRoundTrip) {
    // The cells are already in the form the row writer produces, with six decimals and three for
    // kilometres, so a lossless trip can be checked by plain equality.
    const std::vector<Row> rows = {
        row(RowKind::Label, R"(Say "hi", then go)", "50.450000", "30.500000"),
        row(RowKind::Flag, "", "-1.000000", "-2.000000"),
        row(RowKind::Arrow, "", "1.000000", "2.000000", "270", "1.500"),
        row(RowKind::Distance, "", "3.000000", "4.000000"),
    };
    const auto items = *ops_manager::to_items(rows);
    const std::string csv = ops_manager::to_csv(items);
    // The CSV reader keeps the bearing as the text in the file, so "270" comes back as "270.0".
    // The length is converted from metres, so 1500.0 returns as "1.500".
    EXPECT_EQ(*ops_manager::rows_from_csv(csv),
              (std::vector<Row>{
                  row(RowKind::Label, R"(Say "hi", then go)", "50.450000", "30.500000", ""),
                  row(RowKind::Flag, "", "-1.000000", "-2.000000", ""),
                  row(RowKind::Arrow, "", "1.000000", "2.000000", "270.0", "1.500"),
                  row(RowKind::Distance, "", "3.000000", "4.000000", ""),
              }));
    const std::string json = ops_manager::to_json(items);
    // Pins the two-space indentation and the key order, with kind first and id second.
    EXPECT_TRUE(json.starts_with("[\n  {\n    \"kind\": \"marker\",\n    \"id\": \"lbl-1\","))
        << json;
    EXPECT_EQ(*ops_manager::rows_from_json(json), rows);
}

TEST(OpsMarkers, CsvReading) {
    struct Case {
        const char* name;
        std::string text;
        // Holds the expected rows for input that parses, or the exact error message for input that
        // does not.
        std::variant<std::vector<Row>, std::string> want;
    };
    // A header is skipped only on the first line, and a lone "kind" is enough to count as one.
    // Blank lines are skipped but still counted in the reported line numbers. Quotes switch
    // quoting on and off anywhere in a field, so commas between them belong to the text; an
    // unclosed quote therefore swallows the rest of the line, leaving two fields where four are
    // needed.
    const Case cases[] = {
        {"four fields", "flag,\"x\",1,2", std::vector<Row>{row(RowKind::Flag, "x", "1", "2")}},
        {"length in metres", "arrow,,1,2,90,1500\r\n",
         std::vector<Row>{row(RowKind::Arrow, "", "1", "2", "90", "1.500")}},
        {"unreadable length dropped", "arrow,,1,2,90,far",
         std::vector<Row>{row(RowKind::Arrow, "", "1", "2", "90", "")}},
        {"comma inside quotes", "label,\"a, b\", 1 , 2 ",
         std::vector<Row>{row(RowKind::Label, "a, b", "1", "2")}},
        {"label untrimmed, quotes mid-field", "label, x\"y,z\"w ,1,2",
         std::vector<Row>{row(RowKind::Label, " xy,zw ", "1", "2")}},
        {"header only", "kind,label,lat,lon,bearing_deg,length_m\n", std::vector<Row>{}},
        {"blank lines skipped", "\n  \nflag,,1,2\n\n",
         std::vector<Row>{row(RowKind::Flag, "", "1", "2")}},
        {"header not on line 1", "\nkind,label,lat,lon\n",
         std::string("CSV line 2: unknown kind \"kind\"")},
        {"too few fields", "kind\nflag,x,1", std::string("CSV line 2: expected at least 4 fields")},
        {"kind is exact", "Flag,x,1,2", std::string("CSV line 1: unknown kind \"Flag\"")},
        {"unclosed quote", "label,\"a,1,2", std::string("CSV line 1: expected at least 4 fields")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ops_manager::rows_from_csv(c.text);
        if (const auto* rows = std::get_if<std::vector<Row>>(&c.want)) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *rows);
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), std::get<std::string>(c.want));
        }
    }
}

TEST(OpsMarkers, ImportDispatchAndEditorMessages) {
    test_support::TempDir dir;
    // The upper-case extension checks that the choice of format ignores case. The .txt copy has
    // the same content but is parsed as JSON and must fail.
    ASSERT_TRUE(files::write_atomic(dir / "markers.CSV", "flag,\"x\",1,2\n", false));
    ASSERT_TRUE(files::write_atomic(dir / "markers.txt", "flag,\"x\",1,2\n", false));
    // The first two bytes are plain ASCII and 0xff can never occur in UTF-8, so the error is
    // expected at byte offset 2.
    ASSERT_TRUE(files::write_atomic(dir / "bad.csv", "ok\xff", false));

    Editor editor;
    editor.rows = {row(RowKind::Flag, "keep", "0", "0")};
    editor.status = "applied (1 markers)";

    // Passes a read error on in the same Result type as a parse error, so import_loaded receives
    // both through one path.
    const auto read = [&](const char* name) {
        auto text = ops_manager::read_import_file(dir / name);
        if (!text) return Result<std::vector<Row>>(Unexpected(text.error()));
        return ops_manager::parse_import(dir / name, *text);
    };
    editor.import_loaded(read("markers.txt"));
    EXPECT_TRUE(editor.error->starts_with("bad JSON: ")) << *editor.error;
    EXPECT_EQ(editor.rows.size(), 1u); // a failed import keeps the table and the status
    EXPECT_EQ(editor.status, "applied (1 markers)");

    editor.import_loaded(read("bad.csv"));
    EXPECT_EQ(editor.error, "import failed: invalid UTF-8 at byte 2");
    editor.import_loaded(read("missing.json"));
    EXPECT_EQ(editor.error, "import failed: No such file or directory");

    // A successful import replaces the table instead of adding to it, and clears the error left by
    // the failed attempts. Nothing reaches the store yet, as the status text says.
    editor.import_loaded(read("markers.CSV"));
    EXPECT_FALSE(editor.error.has_value());
    EXPECT_EQ(editor.rows, std::vector<Row>{row(RowKind::Flag, "x", "1", "2")});
    EXPECT_EQ(editor.status, "loaded 1 rows — Apply to commit");

    // Changing the table clears the status, since it described the rows as they were before the
    // edit.
    editor.add_row(RowKind::Label, 0, 0);
    EXPECT_FALSE(editor.status.has_value());
    editor.status = "x";
    // The index is zero-based, so this removes the label just added and leaves the imported flag.
    editor.remove_row(1);
    EXPECT_FALSE(editor.status.has_value());
    EXPECT_EQ(editor.rows.size(), 1u);
}

TEST(OpsMarkers, Export) {
    test_support::TempDir dir;
    const overlay_api::OverlayStore store;
    Editor editor;
    // Latitude 95 lies beyond the limit of 90, so the second row is invalid while the first is
    // fine. Neither may reach the store.
    editor.rows = {row(RowKind::Flag, "A", "1", "2"), row(RowKind::Label, "B", "95", "2")};

    // An invalid row: nothing applied, nothing to write.
    EXPECT_FALSE(editor.export_content(store, ops_manager::Format::Csv).has_value());
    EXPECT_EQ(editor.error, "row 2: lat/lon out of range");
    EXPECT_FALSE(has_layer(store, "ops"));

    // Valid: applied before the location is asked for, so a cancel keeps it on the map.
    editor.rows[1].lat = "5";
    const auto content = editor.export_content(store, ops_manager::Format::Json);
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(editor.status, "applied (2 markers)");
    EXPECT_EQ(layer_ids(store, "ops"), (std::vector<std::string>{"flag-1", "lbl-1"}));
    EXPECT_EQ(ops_manager::default_file_name(ops_manager::Format::Json), "ops-markers.json");

    // Writing the file and reporting on it are separate steps: write_export_file returns the
    // outcome, and export_written turns it into the editor's status or error.
    const auto path = dir / "ops-markers.json";
    editor.export_written(path, ops_manager::write_export_file(path, *content));
    EXPECT_EQ(editor.status, "exported to " + path.string());
    EXPECT_EQ(*files::read_all(path), *content);

    // The parent directory does not exist, so the write has to fail; it must not create the
    // directory.
    const auto bad = dir / "no-such-dir" / "x.json";
    editor.export_written(bad, ops_manager::write_export_file(bad, *content));
    ASSERT_TRUE(editor.error.has_value());
    EXPECT_TRUE(editor.error->starts_with("export failed: ")) << *editor.error;
}

} // namespace

} // namespace geodata_ops_markers_test
