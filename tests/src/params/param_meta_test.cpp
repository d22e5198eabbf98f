/*
 * Checks how parameter definitions are read from XML, looked up by vehicle and release, and used
 * to describe a value or decide whether it may be written. The XML tests mostly wrap a fragment
 * with doc and read it through parse_ok, so a parse error is reported as a test failure before any
 * field is compared. The row-choice tests build their own compressed rows, while the last test
 * walks the rows embedded in the program. Table-driven cases set a trace, so a failure names the
 * input that caused it.
 */
#include "param_test_support.hpp"
#include "params/param_meta.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace params_param_meta_test {

using namespace param_meta;

namespace {

// Uses EXPECT rather than ASSERT because the fatal macros return without a value and cannot be
// used in a function that returns one. On a parse error the failure is recorded with the parser's
// message and an empty map is returned, so the caller carries on.
ParamDefs parse_ok(const std::string& xml) {
    auto defs = parse_xml(xml);
    EXPECT_TRUE(defs.has_value()) << (defs ? "" : defs.error());
    return defs ? *defs : ParamDefs{};
}

// The fragment is pasted in unescaped, so callers must pass well-formed XML and write an ampersand
// as an entity themselves.
std::string doc(const std::string& params) {
    return "<?xml version=\"1.0\"?><paramfile><vehicles><parameters name=\"ArduCopter\">" + params +
           "</parameters></vehicles><libraries></libraries></paramfile>";
}

} // namespace

// Both numbers are returned as 8-bit values, so 255 is the highest that can be accepted. Anything
// after the second number is ignored.
TEST(ParamMeta, ParseMinor) {
    using Key = std::pair<std::uint8_t, std::uint8_t>;
    struct Case {
        const char* text;
        std::optional<Key> want;
    };
    // In "4.6rc1" the digits stop at the r and give 4 and 6. "+4.10" gives minor 10, not 1,
    // because the parts are whole numbers. "4.256" must be refused rather than wrap round to 4.0.
    const Case cases[] = {
        {"4.6.2", Key{4, 6}},    {" 4.6 ", Key{4, 6}},     {"4.6-dev", Key{4, 6}},
        {"4.6rc1", Key{4, 6}},   {"+4.10", Key{4, 10}},    {"255.255", Key{255, 255}},
        {"4", std::nullopt},     {"V4.6.2", std::nullopt}, {"4.x", std::nullopt},
        {"4.256", std::nullopt}, {"256.1", std::nullopt},  {"", std::nullopt},
        {".6", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_minor(c.text), c.want);
    }
}

// Several airframe names share one XML name, and the lookup is case sensitive: "quadrotor" finds
// nothing.
TEST(ParamMeta, VehicleNamesAndDocLinks) {
    EXPECT_EQ(vehicle_xml_name("Fixed Wing"), "ArduPlane");
    EXPECT_EQ(vehicle_xml_name("Hexarotor"), "ArduCopter");
    EXPECT_EQ(vehicle_xml_name("Helicopter"), "ArduCopter");
    EXPECT_EQ(vehicle_xml_name("Rover"), "Rover");
    EXPECT_EQ(vehicle_xml_name("Submarine"), "ArduSub");
    EXPECT_EQ(vehicle_xml_name("Antenna Tracker"), "AntennaTracker");
    EXPECT_EQ(vehicle_xml_name("quadrotor"), std::nullopt);
    EXPECT_EQ(vehicle_xml_name("27"), std::nullopt);

    // The anchor is the parameter name in lower case with underscores turned into hyphens.
    EXPECT_EQ(doc_link("copter", "SYSID_THISMAV"),
              std::string(docs_base) + "/copter/docs/parameters.html#sysid-thismav");
    const auto url = docs_url_for_vehicle("ArduCopter", "ATC_RAT_RLL_P");
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->ends_with("/copter/docs/parameters.html#atc-rat-rll-p"));
    EXPECT_TRUE(docs_url_for_vehicle("AntennaTracker", "YAW_SLEW_TIME")
                    ->ends_with("/antennatracker/docs/parameters.html#yaw-slew-time"));
    // ArduSub is a valid XML name, as shown above, yet it gets no documentation link, so callers
    // must handle an empty result for a known vehicle.
    EXPECT_EQ(docs_url_for_vehicle("ArduSub", "SURFACE_DEPTH"), std::nullopt);
}

// The cases fix which part of a definition describes a value: named values, bit labels or units. A
// definition with none of them gives no text.
TEST(ParamMeta, DecodedValue) {
    ParamMeta values;
    values.values = {{0, "Disabled"}, {1, "Enabled"}};
    values.units = "m";
    EXPECT_EQ(decoded_value(values, 1), "Enabled");
    EXPECT_EQ(decoded_value(values, 2), std::nullopt); // units not consulted

    ParamMeta bits;
    // 5 is binary 101, so bits 0 and 2 give "A, C", and the label on bit 40 must not appear. Zero,
    // negative, fractional, too large and NaN inputs give no text instead of a partial list.
    bits.bitmask = {{0, "A"}, {2, "C"}, {40, "Far"}};
    EXPECT_EQ(decoded_value(bits, 5), "A, C");
    EXPECT_EQ(decoded_value(bits, 0), std::nullopt);
    EXPECT_EQ(decoded_value(bits, -1), std::nullopt);
    EXPECT_EQ(decoded_value(bits, 3.5f), std::nullopt);
    // This is 2 to the power 32, which a float holds exactly, so the case tests the range limit
    // and not rounding.
    EXPECT_EQ(decoded_value(bits, 4294967296.0f), std::nullopt);
    EXPECT_EQ(decoded_value(bits, std::numeric_limits<float>::quiet_NaN()), std::nullopt);

    ParamMeta units;
    units.units = "m";
    EXPECT_EQ(decoded_value(units, 2.5f), "2.5 m");
    // The number must print in its short form; widening 0.1f to double and printing it in full
    // would show extra digits.
    EXPECT_EQ(decoded_value(units, 0.1f), "0.1 m");
    EXPECT_EQ(decoded_value(units, 3), "3 m");
    EXPECT_EQ(decoded_value(ParamMeta{}, 3), std::nullopt);
}

// The rule combines the name with an optional definition. VTX_FREQ stays writable even when its
// definition is marked, and with no definition the name alone decides.
TEST(ParamMeta, ReadOnlyRule) {
    ParamMeta marked;
    marked.read_only = true;
    struct Case {
        const char* name;
        const ParamMeta* meta;
        bool want;
    };
    // STAT without an underscore and MIS_TOTALS with an extra letter are near misses. They show
    // that the name patterns must not match more loosely than intended.
    const Case cases[] = {
        {"VTX_FREQ", &marked, false},       {"FOO", &marked, true},
        {"STAT_RUNTIME", nullptr, true},    {"INS_ACC_ID", nullptr, true},
        {"INS_GYR3_ID", nullptr, true},     {"MIS_TOTAL", nullptr, true},
        {"SYSID_BOARD_REV", nullptr, true}, {"STAT", nullptr, false},
        {"MIS_TOTALS", nullptr, false},     {"RTL_ALT", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_readonly(c.name, c.meta), c.want);
    }
}

// The key is the part of the name after the last colon, so "x:y:DEEP" is stored as DEEP. Of the
// six entries, two share the key DUP and two have no usable name, which leaves three. An entry
// nested in a group is found as well.
TEST(ParamMetaXml, KeysDuplicatesAndNames) {
    const auto defs = parse_ok(doc(R"(
        <param name="ArduCopter:DUP" humanName="first"/>
        <param name="NOPREFIX" humanName="bare"/>
        <param name="ArduCopter:" humanName="ends with colon"/>
        <param humanName="no name"/>
        <param name="DUP" humanName="second" documentation="a &amp; b"/>
        <group><param name="x:y:DEEP" humanName="deep"/></group>)"));
    EXPECT_EQ(defs.size(), 3u);
    // When a key repeats, the later entry wins.
    EXPECT_EQ(defs.at("DUP").human_name, "second");
    EXPECT_EQ(defs.at("DUP").documentation, "a & b");
    EXPECT_EQ(defs.at("NOPREFIX").human_name, "bare");
    EXPECT_EQ(defs.at("DEEP").human_name, "deep");
}

// Codes can come from child elements and from a text field in the same parameter, and both sources
// are merged into one list.
TEST(ParamMetaXml, ValuesAndBitmask) {
    const auto defs = parse_ok(doc(R"(
        <param name="BITS">
          <bitmask><bit code="0">A</bit><bit code="300">Big</bit><bit code="x">Bad</bit></bitmask>
          <field name="Bitmask">0:B,1:C</field>
        </param>
        <param name="VALS">
          <values><value code="-1">Auto</value><value code="0.5">Half</value><value code="7"/></values>
          <field name="Values">0:Off, 1 : On ,2,x:Bad,3:</field>
        </param>)"));
    // Code 300 does not fit in 8 bits and "x" is no number, so both are dropped. The field's "0:B"
    // loses to the element that already holds bit 0, and only "1:C" is added.
    EXPECT_EQ(defs.at("BITS").bitmask,
              (std::vector<std::pair<std::uint8_t, std::string>>{{0, "A"}, {1, "C"}}));
    // The order is elements first, then field items. 0.5 is not an integer, "2" has no colon and
    // "x" is no number, so these are dropped. An empty label is kept, as for 7 and 3, and spaces
    // around " 1 : On " are trimmed.
    EXPECT_EQ(defs.at("VALS").values, (std::vector<std::pair<std::int32_t, std::string>>{
                                          {-1, "Auto"}, {7, ""}, {0, "Off"}, {1, "On"}, {3, ""}}));
}

TEST(ParamMetaXml, Fields) {
    struct Case {
        const char* field;
        const char* text;
        std::optional<std::pair<float, float>> range;
        std::optional<float> increment;
    };
    // A range needs exactly two numbers and tolerates tabs and extra spaces. An increment is
    // stricter: " 1" with a leading space is refused.
    const Case cases[] = {
        {"Range", "0 10", std::pair{0.0f, 10.0f}, std::nullopt},
        {"Range", "0.0 1e3", std::pair{0.0f, 1000.0f}, std::nullopt},
        {"Range", " -1\t 1 ", std::pair{-1.0f, 1.0f}, std::nullopt},
        {"Range", "5", std::nullopt, std::nullopt},
        {"Range", "0 1 2", std::nullopt, std::nullopt},
        {"Range", "a b", std::nullopt, std::nullopt},
        {"Increment", "0.5", std::nullopt, 0.5f},
        {"Increment", " 1", std::nullopt, std::nullopt},
        {"Increment", "x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
        const auto defs = parse_ok(doc(std::string("<param name=\"P\"><field name=\"") + c.field +
                                       "\">" + c.text + "</field></param>"));
        EXPECT_EQ(defs.at("P").range, c.range);
        EXPECT_EQ(defs.at("P").increment, c.increment);
    }
    // A later failed Increment clears an earlier one; a later bad Range keeps the earlier one.
    const auto defs = parse_ok(doc(R"(<param name="P">
        <field name="Range">1 2</field><field name="Range">3</field>
        <field name="Increment">1</field><field name="Increment">bad</field>
        <field name="Units">m/s</field><field name="Units"> cm </field>
        <field name="UnitText">ignored</field><field>no name</field>
        <field name="RebootRequired">True</field></param>)"));
    // UnitText comes after both Units fields, so treating it as an alias would show up as
    // "ignored". Units keep their spaces and the last one wins.
    const auto& p = defs.at("P");
    EXPECT_EQ(p.range, (std::pair{1.0f, 2.0f}));
    EXPECT_EQ(p.increment, std::nullopt);
    EXPECT_EQ(p.units, " cm ");
    EXPECT_TRUE(p.reboot_required);
}

// Covers the flag stored by the parser. The field counts as set for "true" in any letter case with
// spaces around it, but not for "1". A name that is read-only by rule stays so even when the field
// says "False".
TEST(ParamMetaXml, ReadOnly) {
    struct Case {
        const char* name;
        const char* text;
        bool want;
    };
    const Case cases[] = {
        {"A", "True", true},
        {"A", "TRUE", true},
        {"A", " true ", true},
        {"A", "1", false},
        {"A", "false", false},
        {"STAT_BOOTCNT", "1", true},
        {"STAT_BOOTCNT", "False", true},
        {"VTX_FREQ", "True", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.text);
        const auto defs =
            parse_ok(doc(std::string("<param name=\"") + c.name + "\"><field name=\"ReadOnly\">" +
                         c.text + "</field></param>"));
        EXPECT_EQ(defs.at(c.name).read_only, c.want);
    }
    // Without a ReadOnly field the name rule decides.
    EXPECT_TRUE(parse_ok(doc("<param name=\"MIS_TOTAL\"/>")).at("MIS_TOTAL").read_only);
    // The VTX frequency stays writable only through the rule with its definition.
    const auto defs =
        parse_ok(doc(R"(<param name="VTX_FREQ"><field name="ReadOnly">True</field></param>)"));
    EXPECT_FALSE(is_readonly("VTX_FREQ", &defs.at("VTX_FREQ")));
}

// A document type declaration is refused even though the XML is well formed. Each failure must
// carry the same message prefix.
TEST(ParamMetaXml, Errors) {
    const auto doctype =
        parse_xml("<?xml version=\"1.0\"?><!DOCTYPE paramfile [<!ENTITY e \"x\">]><paramfile/>");
    ASSERT_FALSE(doctype);
    EXPECT_TRUE(doctype.error().starts_with("XML parse error: ")) << doctype.error();
    for (const char* bad : {"", "not xml at all", "<paramfile><param name=\"A\"></paramfile>"}) {
        SCOPED_TRACE(bad);
        const auto r = parse_xml(bad);
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().starts_with("XML parse error: ")) << r.error();
    }
    // A root element with no parameters is a success with an empty map, which callers must tell
    // apart from an error.
    EXPECT_TRUE(parse_ok("<paramfile/>").empty());
}

TEST(ParamMetaBaked, ChoiceOfRow) {
    const auto plane45 = param_test::gzip(param_test::defs_xml("PLANE45"));
    const auto plane47 = param_test::gzip(param_test::defs_xml("PLANE47"));
    const auto sub47 = param_test::gzip(param_test::defs_xml("SUB47"));
    const std::vector<unsigned char> broken = {1, 2, 3};
    // The newer ArduPlane row comes first, so taking the nearest version cannot depend on
    // ascending order. One row has an unreadable version, and the Broken row holds bytes that are
    // not gzip data.
    const BakedRow rows[] = {
        {"ArduPlane", "4.7", plane47}, {"ArduPlane", "4.5", plane45}, {"ArduPlane", "bad", plane45},
        {"ArduSub", "4.7", sub47},     {"Broken", "4.5", broken},
    };
    struct Case {
        const char* vehicle;
        std::optional<std::string_view> version;
        const char* marker; // nullptr: no row
        const char* label;
        bool exact;
    };
    // "4.5.3" is exact because only the first two numbers count. "4.6" lies equally far from 4.5
    // and 4.7 and takes the older row. "4.4" has nothing older and moves up to 4.5. A missing or
    // unreadable version takes the newest row.
    const Case cases[] = {
        {"ArduPlane", "4.5.3", "PLANE45", "4.5", true},
        {"ArduPlane", "4.6", "PLANE45", "4.5", false},
        {"ArduPlane", "4.4", "PLANE45", "4.5", false},
        {"ArduPlane", "4.9", "PLANE47", "4.7", false},
        {"ArduPlane", std::nullopt, "PLANE47", "4.7", false},
        {"ArduPlane", "junk", "PLANE47", "4.7", false},
        {"ArduPlane", "4.7.1", "PLANE47", "4.7", true},
        {"ArduSub", "4.6", "SUB47", "4.7", false},
        {"arduplane", "4.5", nullptr, "", false},
        {"Broken", "4.5", nullptr, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vehicle) + " " + std::string(c.version.value_or("-")));
        const auto got = baked_xml(rows, c.vehicle, c.version);
        // Broken matches by vehicle and version but cannot be decompressed, and that must look the
        // same as having no row.
        ASSERT_EQ(got.has_value(), c.marker != nullptr);
        if (!got) continue;
        EXPECT_EQ(got->label, c.label);
        EXPECT_EQ(got->exact, c.exact);
        // Finding the marker in the text proves that the data belongs to the row whose label was
        // returned.
        EXPECT_NE(got->xml.find(c.marker), std::string::npos);
    }
    EXPECT_EQ(nearest_baked_version(rows, "ArduPlane", "4.6"), "4.5");
    EXPECT_EQ(nearest_baked_version(rows, "ArduPlane", "4.7"), "4.7");
    EXPECT_EQ(nearest_baked_version(rows, "ArduPlane", std::nullopt), "4.7");
    EXPECT_EQ(nearest_baked_version(rows, "Rover", "4.6"), std::nullopt);
    EXPECT_EQ(baked_defs(rows).front(), (std::pair<std::string, std::string>{"ArduPlane", "4.7"}));
    // The listing keeps every row, including the ones with a bad version or broken data.
    EXPECT_EQ(baked_defs(rows).size(), std::size(rows));
}

// With no embedded rows the loop does not run and the test passes, so a build without them is
// accepted.
TEST(ParamMetaBaked, BuiltinRowsDecompressToDefinitions) {
    // Whatever published files this build embedded must decompress and parse.
    for (const auto& row : builtin_rows()) {
        SCOPED_TRACE(std::string(row.vehicle) + " " + std::string(row.version));
        EXPECT_TRUE(is_known_vehicle(row.vehicle));
        const auto xml = baked_xml(builtin_rows(), row.vehicle, row.version);
        ASSERT_TRUE(xml);
        EXPECT_TRUE(xml->exact);
        const auto defs = parse_xml(xml->xml);
        ASSERT_TRUE(defs) << defs.error();
        // A parser that skipped most entries would still report success, so the count is what
        // catches it.
        EXPECT_GT(defs->size(), 1000u);
    }
}

} // namespace params_param_meta_test
