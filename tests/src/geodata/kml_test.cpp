/*
 * Checks how KML and KMZ input becomes overlay items, from the text helpers up to loading files
 * and reloading saved paths into a store. Most tests wrap a fragment in a full document, load it
 * and compare the resulting items; tests about files first write them into a temporary directory
 * of their own. KMZ input is made in memory with the project's ZIP writer, so those tests depend
 * on the writer too. Many error texts are compared in full, so rewording a message means changing
 * it here as well.
 */
#include "geodata/kml.hpp"
#include "geodata/text_file.hpp"
#include "log_capture.hpp"
#include "temp_dir.hpp"
#include "util/files.hpp"
#include "zip/zip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace geodata_kml_test {

namespace {

using overlay_api::Item;

// Passed to the loader as the fallback colour. No style in these tests uses it, so finding it on
// an item means that no usable style colour was found.
constexpr std::string_view default_colour = "#00c0ff";

// The body goes in as raw XML without escaping, so a fragment can bring its own elements, or
// broken ones.
std::string kml_doc(std::string_view body) {
    return fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document>{}</Document></kml>)",
                       body);
}

// extra is raw XML placed between the name and the Point, for example a Style or a styleUrl.
// coords is written longitude first, as KML has it.
std::string point(std::string_view name, std::string_view coords, std::string_view extra = "") {
    return fmt::format("<Placemark><name>{}</name>{}<Point><coordinates>{}</coordinates></Point>"
                       "</Placemark>",
                       name, extra, coords);
}

// A failed load marks the test as failed but does not stop it; the caller gets an empty list and
// should assert the size before it indexes.
std::vector<Item> load_ok(std::string_view body) {
    auto items = kml::load_text(kml_doc(body), default_colour);
    EXPECT_TRUE(items.has_value()) << items.error();
    return items ? *items : std::vector<Item>{};
}

// std::get throws if the item is of another kind, which fails the test. The result refers into the
// item, so the item must outlive it.
const Item::Marker& marker(const Item& item) {
    return std::get<Item::Marker>(item.v);
}
const Item::Polyline& polyline(const Item& item) {
    return std::get<Item::Polyline>(item.v);
}

// Adds the files in the order given, which matters to the tests that expect the first .kml entry
// to be chosen.
std::string archive(const std::vector<std::pair<std::string, std::string>>& files) {
    zip::Writer writer;
    for (const auto& [name, data] : files)
        EXPECT_TRUE(writer.add(name, data).has_value());
    return writer.finish();
}

TEST(Kml, LayerIds) {
    struct Case {
        const char* path;
        const char* want;
    };
    // The id comes from the file name without its last extension, in lower case, with characters
    // such as blanks and brackets turned into dashes and dashes at both ends removed: "My Route
    // (2)" becomes my-route--2- and then my-route--2. If nothing is left, as with ---, the word
    // kml takes its place. The cut to 28 characters comes after the trimming.
    const Case cases[] = {
        {"/home/op/My Route (2).kml", "kml-my-route--2"},
        {"___.kml", "kml-___"},
        {"---.kml", "kml-kml"},
        {"ÄÖ.kml", "kml-kml"},
        {"Ä-b.kml", "kml-b"},
        {"route.kml.bak", "kml-route-kml"},
        {"noext", "kml-noext"},
        {"/dir/", "kml-kml"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn.kml", "kml-abcdefghijklmnopqrstuvwxyzab"},
        // The 28th kept character is '-': the cut keeps it.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaa-bbb.kml", "kml-aaaaaaaaaaaaaaaaaaaaaaaaaaa-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kml::layer_id_for(c.path), c.want);
    }
    // Folder and extension do not enter the id, so these two different files share one layer id.
    EXPECT_EQ(kml::layer_id_for("/a/x.kml"), kml::layer_id_for("/b/x.kmz"));
    EXPECT_EQ(kml::layer_name_for("/a/Route.kml"), "Route.kml");
    // The file name is not valid UTF-8, so a fixed name is used for the layer.
    EXPECT_EQ(kml::layer_name_for("/a/\xff.kml"), "KML");
    EXPECT_EQ(kml::palette_colour(9), "#ff8c00");
}

TEST(Kml, KindFollowsTheExtension) {
    EXPECT_TRUE(kml::is_kmz_path("Route.KMZ"));
    EXPECT_TRUE(kml::is_kmz_path("/x/route.kmz"));
    EXPECT_FALSE(kml::is_kmz_path("route.kml"));
    EXPECT_FALSE(kml::is_kmz_path("route.kmz.bak"));
    EXPECT_FALSE(kml::is_kmz_path("route"));
    // A name whose only dot is its first character has no extension, as in std::filesystem.
    EXPECT_FALSE(kml::is_kmz_path(".kmz"));

    test_support::TempDir dir;
    const std::string doc = kml_doc(point("A", "30.5,50.4"));
    ASSERT_TRUE(files::write_atomic(dir / "Route.KMZ", archive({{"doc.kml", doc}}), false));
    ASSERT_TRUE(files::write_atomic(dir / "route.kml.bak", doc, false));
    ASSERT_TRUE(files::write_atomic(dir / "route", doc, false));
    // Route.KMZ is opened as an archive in spite of its capitals; the other two are read as KML
    // text because their last extension is not .kmz.
    for (const char* name : {"Route.KMZ", "route.kml.bak", "route"}) {
        SCOPED_TRACE(name);
        auto items = kml::load(dir / name, default_colour);
        ASSERT_TRUE(items.has_value()) << items.error();
        EXPECT_EQ(marker(items->at(0)).label, "A");
    }
    // A KML text under a .kmz name is read as an archive.
    ASSERT_TRUE(files::write_atomic(dir / "text.kmz", doc, false));
    EXPECT_EQ(kml::load(dir / "text.kmz", default_colour).error(),
              "bad kmz: not a ZIP archive (no end of central directory)");
}

TEST(Kml, KmzEntryChoice) {
    const std::string doc = kml_doc(point("A", "1,2"));
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string want; // the chosen entry's text, or the error
    };
    // The entries hold short marker texts and not KML, because kmz_document returns the chosen
    // entry without parsing it. The byte in the UTF-8 error counts from 0: after "ok" the bad byte
    // is at 2.
    const Case cases[] = {
        {"doc.kml in any case wins", {{"a.kml", "A"}, {"DOC.KML", "DOC"}, {"b.kml", "B"}}, "DOC"},
        {"first .kml otherwise", {{"x/a.kml", "XA"}, {"b.kml", "B"}}, "XA"},
        {"doc.kml in a folder is an ordinary .kml", {{"a.kml", "A"}, {"files/doc.kml", "F"}}, "A"},
        {"no .kml", {{"doc.kmz", "Z"}, {"pictures/a.png", "P"}}, "kmz contains no .kml"},
        {"empty archive", {}, "kmz contains no .kml"},
        {"not UTF-8", {{"doc.kml", "ok\xff"}}, "kmz read: invalid UTF-8 at byte 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = kml::kmz_document(archive(c.files));
        // Text and error are compared with the same field, so one table covers both outcomes.
        EXPECT_EQ(text ? *text : text.error(), c.want);
    }
    EXPECT_TRUE(kml::kmz_document("PK not really").error().starts_with("bad kmz: "));
}

// An entry that decodes beyond the document limit stops there.
TEST(Kml, KmzEntryIsCapped) {
    // One byte above the limit is the smallest size that must be refused.
    const std::string big(kml::max_document_bytes + 1, ' ');
    EXPECT_EQ(
        kml::kmz_document(archive({{"doc.kml", big}})).error(),
        fmt::format("kmz read: \"doc.kml\" is larger than {} bytes", kml::max_document_bytes));
}

TEST(Kml, ColourTexts) {
    struct Case {
        const char* text;
        std::optional<std::string> want;
    };
    // KML orders a colour as alpha, blue, green, red. ff102030 loses its alpha ff, and 10 20 30
    // turned around gives #302010. Blanks around the text are accepted, but it must be exactly
    // eight hex digits, so a leading # gives nullopt.
    const Case cases[] = {
        {"7f00ff00", "#00ff00"},   {"FF0000FF", "#ff0000"},     {"  ff102030\n", "#302010"},
        {"7f00ff0", std::nullopt}, {"#7f00ff00", std::nullopt}, {"7f00ff0g", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kml::colour_from_kml(c.text), c.want);
    }
}

TEST(Kml, StylesGiveColours) {
    // s1 has a red icon and a green line, so a result shows which of the two was used. In m1 the
    // highlight pair points to an id that does not exist and must not matter; the normal pair,
    // with blanks around its key, leads to s1. m2 reaches s1 through m1, which stands before it.
    const std::string styles = R"(
        <Style id="s1"><IconStyle><color>ff0000ff</color></IconStyle>
                       <LineStyle><color>ff00ff00</color></LineStyle></Style>
        <StyleMap id="m1">
          <Pair><key>highlight</key><styleUrl>#nothing</styleUrl></Pair>
          <Pair><key> normal </key><styleUrl>#s1</styleUrl></Pair>
        </StyleMap>
        <StyleMap id="m2"><Pair><key>normal</key><styleUrl>#m1</styleUrl></Pair></StyleMap>
        <Style id="bad"><IconStyle><color>#ff0000ff</color></IconStyle></Style>)";
    struct Case {
        const char* name;
        std::string placemark;
        std::string want;
    };
    // A styleUrl that names another file is not resolved by its fragment alone: other.kml#s1 falls
    // back to the default although this document has an s1. For m1 a point takes the red of the
    // IconStyle and a line the green of the LineStyle.
    const Case cases[] = {
        {"styleUrl", point("p", "1,2", "<styleUrl>#s1</styleUrl>"), "#ff0000"},
        {"through a StyleMap", point("p", "1,2", "<styleUrl>#m1</styleUrl>"), "#ff0000"},
        {"StyleMap to an earlier StyleMap", point("p", "1,2", "<styleUrl>#m2</styleUrl>"),
         "#ff0000"},
        {"two hashes", point("p", "1,2", "<styleUrl>##s1</styleUrl>"), "#ff0000"},
        {"other file", point("p", "1,2", "<styleUrl>other.kml#s1</styleUrl>"), "#00c0ff"},
        {"unusable colour", point("p", "1,2", "<styleUrl>#bad</styleUrl>"), "#00c0ff"},
        // An inline style hides the styleUrl even when it has no icon colour.
        {"inline LineStyle only",
         point("p", "1,2",
               "<Style><LineStyle><color>ff00ff00</color></LineStyle></Style>"
               "<styleUrl>#s1</styleUrl>"),
         "#00c0ff"},
        {"inline IconStyle",
         point("p", "1,2",
               "<Style><IconStyle><color>ff123456</color>"
               "</IconStyle></Style>"),
         "#563412"},
        {"line uses LineStyle",
         "<Placemark><styleUrl>#m1</styleUrl><LineString><coordinates>1,2 3,4</coordinates>"
         "</LineString></Placemark>",
         "#00ff00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto items = load_ok(styles + c.placemark);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].color(), c.want);
    }
}

TEST(Kml, CoordinateTuples) {
    using Points = std::vector<std::array<double, 2>>;
    // KML writes longitude first while the result holds latitude first, so 10,20 becomes {20, 10}.
    // A third number, the altitude, is dropped, and the limits -180 and -90 are themselves valid.
    EXPECT_EQ(kml::parse_coordinates("10,20 10,20,300\n\t-180,-90"),
              (Points{{20, 10}, {20, 10}, {-90, -180}}));
    // Blanks separate tuples, so this is three pieces, 10 and a comma and 20, none of which is a
    // pair.
    EXPECT_EQ(kml::parse_coordinates("10 , 20"), Points{});
    // Each tuple here fails for its own reason: longitude above 180, latitude above 90, a value
    // that is not finite, a missing comma, an empty longitude, a latitude that is not a number.
    // Bad tuples are dropped without an error.
    EXPECT_EQ(kml::parse_coordinates("200,10 10,95 nan,1 inf,2 10 ,20, 1,x"), Points{});
    EXPECT_EQ(kml::parse_coordinates("1e1,2E1"), (Points{{20, 10}}));
}

// Every field of the three item kinds, ids counting only the items made.
TEST(Kml, PlacemarksBecomeItems) {
    const auto items = load_ok(R"(<Folder><Folder>)" + point("  Start ", "30.5,50.4,120 bad") +
                               R"(</Folder></Folder>
        <Placemark><name>one point</name><LineString><coordinates>1,2</coordinates></LineString></Placemark>
        <Placemark><name>route</name><LineString><coordinates>1,2 3,4 5,6</coordinates></LineString></Placemark>
        <Placemark><Polygon><outerBoundaryIs><LinearRing><coordinates>0,0 1,0 1,1</coordinates>
          </LinearRing></outerBoundaryIs><innerBoundaryIs><LinearRing><coordinates>9,9 8,8 7,7</coordinates>
          </LinearRing></innerBoundaryIs></Polygon></Placemark>
        <Placemark><Polygon><coordinates>0,0 1,0 1,1 0,0</coordinates></Polygon></Placemark>
        <Placemark><Model/></Placemark>)");
    // Six placemarks give four items, because a line with one point and a Model yield nothing. The
    // number in an id runs on across the kinds: pt-1, ln-2, pg-3, pg-4.
    ASSERT_EQ(items.size(), 4u);

    // The blanks around the name, the altitude 120 and the stray word after the tuple must all be
    // gone. Fields not set here keep their defaults, and as whole items are compared, a change in
    // those would show too.
    Item::Marker want_point;
    want_point.id = "pt-1";
    want_point.lat = 50.4;
    want_point.lon = 30.5;
    want_point.color = std::string(default_colour);
    want_point.shape = overlay_api::MarkerShape::Circle;
    want_point.label = "Start";
    want_point.label_pos = overlay_api::LabelPos::Above;
    want_point.ring = overlay_api::RingStyle::Solid;
    EXPECT_EQ(items[0], Item{want_point});

    Item::Polyline want_line;
    want_line.id = "ln-2";
    want_line.points = {{2, 1}, {4, 3}, {6, 5}};
    want_line.color = std::string(default_colour);
    want_line.width = 2.0f;
    EXPECT_EQ(items[1], Item{want_line});

    EXPECT_EQ(polyline(items[2]).id, "pg-3");
    // Only the outer ring is used, so the points of the inner one do not appear. The ring has
    // three points in the file and gets its first point again at the end to close it.
    EXPECT_EQ(polyline(items[2]).points,
              (std::vector<std::array<double, 2>>{{0, 0}, {0, 1}, {1, 1}, {0, 0}}));
    // This polygon has its coordinates directly inside Polygon, without a boundary element, and is
    // still read.
    EXPECT_EQ(polyline(items[3]).id, "pg-4");
    EXPECT_EQ(polyline(items[3]).points.size(), 4u); // already closed
}

TEST(Kml, GeometryChoice) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> ids;
    };
    // Comparing ids is enough here: the prefix tells which geometry was chosen and the number how
    // many items were made before it. In the multi-geometry case the point wins although the line
    // stands first.
    const Case cases[] = {
        {"point, one-point line, polygon",
         point("a", "1,2") +
             "<Placemark><LineString><coordinates>1,2</coordinates></LineString></Placemark>"
             "<Placemark><Polygon><coordinates>0,0 1,0 1,1 0,1</coordinates></Polygon></Placemark>",
         {"pt-1", "pg-2"}},
        // The point is the geometry; its coordinates are all bad, so the line is not tried.
        {"bad point hides the line",
         "<Placemark><Point><coordinates>500,1</coordinates></Point><LineString>"
         "<coordinates>1,2 3,4</coordinates></LineString></Placemark>" +
             point("b", "1,2"),
         {"pt-1"}},
        {"multi-geometry takes its point",
         "<Placemark><MultiGeometry><LineString><coordinates>1,2 3,4</coordinates></LineString>"
         "<Point><coordinates>5,6</coordinates></Point></MultiGeometry></Placemark>",
         {"pt-1"}},
        {"namespace prefixes are ignored",
         "<kml:Placemark xmlns:kml='x'><kml:Point><kml:coordinates>1,2</kml:coordinates>"
         "</kml:Point></kml:Placemark>",
         {"pt-1"}},
        {"CDATA coordinates", point("c", "<![CDATA[1,2]]>"), {"pt-1"}},
        // Not valid KML, but read: the outer placemark's first point is the inner one's.
        {"placemark inside a placemark",
         "<Placemark><name>outer</name>" + point("inner", "1,2") + "</Placemark>",
         {"pt-1", "pt-2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ids;
        for (const auto& item : load_ok(c.body))
            ids.push_back(item.id());
        EXPECT_EQ(ids, c.ids);
    }
}

// Deeply nested placemarks load in one pass over the document (a walk of every placemark's
// subtree would take minutes here).
TEST(Kml, DeepNestingLoads) {
    constexpr int depth = 20000;
    std::string body;
    for (int i = 0; i < depth; ++i)
        body += "<Placemark><Folder>";
    body += "<Point><coordinates>1,2</coordinates></Point>";
    for (int i = 0; i < depth; ++i)
        body += "</Folder></Placemark>";
    const auto items = load_ok(body);
    // The only Point lies inside each of the 20000 placemarks, so each makes a marker from it, and
    // the last id is pt-20000.
    ASSERT_EQ(items.size(), static_cast<std::size_t>(depth));
    EXPECT_EQ(items.back().id(), fmt::format("pt-{}", depth));
}

TEST(Kml, CoordsOfSearchesTheSubtree) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string("<Point><x><coordinates>1,2</coordinates></x>"
                                "<coordinates>3,4</coordinates></Point>"));
    // The first coordinates element in document order is taken, even when it lies deeper than a
    // direct child.
    EXPECT_EQ(kml::coords_of(doc.first_child()), "1,2");
    ASSERT_TRUE(doc.load_string("<Point><coordinates/><coordinates>3,4</coordinates></Point>"));
    // An empty first element ends the search with nullopt; the filled one after it is not tried.
    EXPECT_EQ(kml::coords_of(doc.first_child()), std::nullopt);
}

TEST(Kml, Failures) {
    test_support::TempDir dir;
    // The tag <kml> takes bytes 0 to 4, so the bad byte is reported at 5.
    ASSERT_TRUE(files::write_atomic(dir / "bad.kml", "<kml>\xff</kml>", false));
    // The document would be complete without its DOCTYPE, so the declaration alone must cause the
    // refusal.
    ASSERT_TRUE(files::write_atomic(
        dir / "doctype.kml", "<!DOCTYPE kml [<!ENTITY x \"y\">]>" + kml_doc(point("&x;", "1,2")),
        false));
    ASSERT_TRUE(files::write_atomic(
        dir / "models.kml", kml_doc("<Placemark><Model/></Placemark><GroundOverlay/>"), false));
    // The closing tag starts at byte 15, and the parser reports 17, where its name begins after
    // the two characters </.
    ASSERT_TRUE(files::write_atomic(dir / "broken.kml", "<kml><Document></kml>", false));
    struct Case {
        const char* file;
        std::string want;
    };
    // The two missing files fail with different prefixes because the extension decides how a file
    // is opened: text for .kml, archive for .kmz.
    const Case cases[] = {
        {"missing.kml", "read failed: No such file or directory"},
        {"missing.kmz", "open failed: No such file or directory"},
        {"bad.kml", "read failed: invalid UTF-8 at byte 5"},
        {"doctype.kml", "XML parse error: document type declarations are not allowed"},
        {"models.kml", std::string(kml::no_placemarks_error)},
        {"broken.kml", "XML parse error: Start-end tags mismatch at offset 17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(kml::load(dir / c.file, default_colour).error(), c.want);
    }
    // A directory must give an error and not count as an empty document.
    EXPECT_EQ(kml::load(dir.path(), default_colour).error(), "read failed: Is a directory");
}

TEST(Kml, FileReadsAreBounded) {
    test_support::TempDir dir;
    ASSERT_TRUE(files::write_atomic(dir / "f.kml", std::string(3u << 20, 'x'), false));
    EXPECT_EQ(geodata::read_bounded(dir / "f.kml", 2u << 20).error(), "file is larger than 2 MiB");
    // The limit is inclusive: a file of exactly 3 MiB passes a limit of 3 MiB.
    EXPECT_EQ(geodata::read_bounded(dir / "f.kml", 3u << 20)->size(), 3u << 20);
}

TEST(Kml, StartUpReloadSkipsFailures) {
    test_support::TempDir dir;
    ASSERT_TRUE(files::write_atomic(dir / "second.kml", kml_doc(point("b", "1,2")), false));
    const std::vector<std::string> paths = {(dir / "gone.kml").string(),
                                            (dir / "second.kml").string()};
    auto capture = test_support::log_target("skarnvelde::kml");
    // Clears records left by earlier tests, so the check below sees only the warnings of this
    // reload.
    capture.take();
    const overlay_api::OverlayStore store;
    const auto failures = kml::reload_saved(store, paths);

    const std::string error = "read failed: No such file or directory";
    // The missing file is reported with its path and error and does not stop the reload from going
    // on to the second one.
    EXPECT_EQ(failures, (std::vector<kml::ReloadFailure>{{paths[0], error}}));
    EXPECT_TRUE(
        test_support::has_line(capture.take(spdlog::level::warn),
                               fmt::format("KML reload failed for {}: {}", paths[0], error)));
    store.with_layers([](overlay_api::LayerMap& layers) {
        // Only the second file makes a layer. It keeps index 1 from the path list, so its colour
        // is palette[1] and does not shift because the file before it is missing.
        ASSERT_EQ(layers.size(), 1u);
        const auto& layer = layers.at("kml-second");
        EXPECT_EQ(layer.name, "second.kml");
        ASSERT_EQ(layer.items.size(), 1u);
        EXPECT_EQ(layer.items[0].item.color(), kml::palette[1]); // its place in the list
        EXPECT_EQ(layer.default_ttl_s, 0.0f);
    });
}

} // namespace

} // namespace geodata_kml_test
