/*
 * Pins down the text notation of the saved preferences in both directions. Records are written
 * with encode_prefs and their text is compared piece by piece; other records are read with
 * read_prefs, whose result carries an error text on refusal, or with decode_prefs where the value
 * or a plain yes or no is enough. Most reading cases grow from one minimal record, which
 * with_required extends by further keys. The round-trip cases join the two halves, so a change to
 * the writer's format has to be matched in the reader. No state is shared between the cases beyond
 * that constant text.
 */
#include "app/prefs.hpp"
#include "app/services/prefs_notation.hpp"

#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace app_prefs_test {

namespace {

using app::AppPrefs;

// The smallest record the reader accepts. Other code here relies on its layout: it opens and
// closes with a bracket, zoom comes last, and no value contains a comma, so the next comma after a
// key ends that key's value.
constexpr std::string_view required_only =
    R"((last_port:"/dev/ttyACM0",baud:115200,theme:Dark,left_panel_open:false,)"
    R"(console_open:true,active_tab:Map,zoom:1.25))";

// Adds keys by reopening the record: the final bracket is removed, then a comma, the extra text
// and a new bracket follow. "map_lat:50" gives a text ending in "zoom:1.25,map_lat:50)". The extra
// text is not checked, so a malformed piece can also swallow or use up the new bracket.
std::string with_required(std::string_view extra) {
    std::string s(required_only);
    s.pop_back();
    s += ",";
    s += extra;
    s += ")";
    return s;
}

// The exact text matters here, including key order and the spelling of numbers. It is checked as a
// start, a middle and an end; the value of ffmpeg_path lies between these pieces and is not
// compared.
TEST(PrefsWriter, DefaultRecordText) {
    const std::string text = app::encode_prefs(AppPrefs{});
    EXPECT_TRUE(text.starts_with(
        R"((last_port:"",baud:57600,theme:Light,left_panel_open:true,console_open:false,)"
        R"(active_tab:Status,zoom:1.0,conn_mode:Serial,net_addr:"",remote_pair_code:"",)"
        R"(map_lat:0.0,map_lon:0.0,map_zoom:0,map_kind:Hybrid,show_heading_line:true,)"
        R"(show_mgrs:true,show_ucs:false,show_feed:(true,true,true),last_fix_lat:0.0,)"
        R"(last_fix_lon:0.0,fly_to_alt:"100",stream_preset:Med,stream_rates:(10,4,4,4,4),)"
        R"(skip_version:"",joy_mode:RcOverride,joy_throttle_style:FullRange,joy_rate_hz:10,)"
        R"(joy_wide:false,joy_axis_codes:[],joy_button_codes:[],joy_presets:[],ffmpeg_path:)"))
        << text;
    EXPECT_NE(text.find(R"(proxy_outputs:[(kind:"web",host:"127.0.0.1",port:8580,enabled:true,)"
                        R"(name:"",bidirectional:false,track_id:None,sic:None,sac:None,)"
                        R"(ekf_aid:false,token:"",nmea_tcp:false,pair_code:"",serial_port:"",)"
                        R"(baud:115200,rate_hz:50),(kind:"p2pshare",)"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with(
        R"(proxy_running:false,ops_markers:"",api_enabled:true,http_port:8580,ws_port:8581,)"
        R"(api_lan:false,api_token:"",param_favourites:[],map_favourites:[],)"
        R"(range_markers:"",kml_layers:[]))"))
        << text;
    // Covers the parts of the text not compared above as well: no default value and no separator
    // may bring in a space.
    EXPECT_EQ(text.find(' '), std::string::npos);
    // A refused text would give an empty result, which is unequal to any record, so this checks
    // both that the text reads and that every compared field comes back.
    EXPECT_EQ(app::decode_prefs(text), AppPrefs{});
}

TEST(PrefsReader, RequiredKeysOnly) {
    const auto p = app::decode_prefs(required_only);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->last_port, "/dev/ttyACM0");
    EXPECT_EQ(p->baud, 115200u);
    EXPECT_EQ(p->theme, theme::Theme::Dark);
    EXPECT_FALSE(p->left_panel_open);
    EXPECT_TRUE(p->console_open);
    EXPECT_EQ(p->active_tab, app::Tab::Map);
    EXPECT_EQ(p->zoom, 1.25f);
    // Everything else takes its default.
    AppPrefs want;
    // Only the seven keys present in the text are copied over; a difference in the comparison
    // below therefore means that some absent key did not get its default.
    want.last_port = p->last_port;
    want.baud = p->baud;
    want.theme = p->theme;
    want.left_panel_open = p->left_panel_open;
    want.console_open = p->console_open;
    want.active_tab = p->active_tab;
    want.zoom = p->zoom;
    EXPECT_EQ(*p, want);
    // An absent list is not read as an empty one: the outputs come back as the default rows.
    EXPECT_EQ(p->proxy_outputs, app::default_proxy_outputs());
}

TEST(PrefsReader, EveryRequiredKeyIsNeeded) {
    for (std::string_view key :
         {"last_port", "baud", "theme", "left_panel_open", "console_open", "active_tab", "zoom"}) {
        SCOPED_TRACE(key);
        // Drop "key:value," from the record.
        std::string text(required_only);
        // The colon is part of the search so that a key is matched as a name followed by its
        // value.
        const auto at = text.find(std::string(key) + ":");
        ASSERT_NE(at, std::string::npos);
        auto end = text.find(',', at);
        if (end == std::string::npos) {
            // With no comma after zoom, end is set to the closing bracket. The erase then starts
            // one character early, at the comma before the key, and its length stops just short of
            // the bracket, leaving "active_tab:Map)".
            end = text.size() - 1;
            text.erase(at - 1, end - at + 1); // last key: drop the comma before it
        } else {
            // The count includes the comma after the value, so the next key directly follows what
            // came before and the record stays well formed. The refusal can then only come from
            // the absent key.
            text.erase(at, end - at + 1);
        }
        const auto r = app::read_prefs(text);
        ASSERT_FALSE(r) << text;
        EXPECT_NE(r.error().find(fmt::format("missing field `{}`", key)), std::string::npos)
            << r.error();
    }
}

TEST(PrefsReader, AcceptedAndRefusedNotation) {
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // The minimal record without its opening bracket, so that a case can put a type name in front
    // of it.
    const std::string body(required_only.substr(1));
    // Unknown keys are tolerated, but their values must still parse and their names still count as
    // duplicates. In the malformed case the bracket added by with_required closes the inner tuple,
    // giving "window:(1,)", and the record itself is left open.
    const Case cases[] = {
        {"type name AppPrefs", "AppPrefs(" + body, true},
        {"other type name", "Prefs(" + body, false},
        {"white space and comments",
         "  // saved by SkarnVelde\n( last_port : \"/dev/ttyACM0\" ,\n\tbaud: 115200, /* speed */ "
         "theme:Dark,left_panel_open:false,console_open:true,active_tab:Map,zoom:1.25 )\n// end\n",
         true},
        {"trailing comma in record", with_required("kml_layers:[\"a\",],"), true},
        {"trailing comma in list", with_required("param_favourites:[\"A\",\"B\",]"), true},
        {"keys in any order",
         "(zoom:1.25,active_tab:Map,console_open:true,left_panel_open:false,theme:Dark,"
         "baud:115200,last_port:\"/dev/ttyACM0\")",
         true},
        {"missing comma between keys",
         R"((last_port:"" baud:1,theme:Dark,left_panel_open:false,console_open:true,)"
         R"(active_tab:Map,zoom:1.25))",
         false},
        {"duplicate key", with_required("baud:9600"), false},
        {"duplicate unknown key", with_required("extra:1,extra:2"), false},
        {"unknown key with nested value",
         with_required(R"(window:Geometry(pos:(1,2),sizes:[Some([1.5,-2]),None],tag:"x"))"), true},
        {"unknown key with malformed value", with_required("window:(1,"), false},
        {"trailing text", std::string(required_only) + "x", false},
        {"trailing comment", std::string(required_only) + " /* ok */ // ok", true},
        {"second record", std::string(required_only) + std::string(required_only), false},
        {"unclosed comment", std::string(required_only) + "/* ...", false},
        {"empty text", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = app::read_prefs(c.text);
        EXPECT_EQ(r.has_value(), c.readable) << (r ? std::string("read") : r.error());
    }
}

TEST(PrefsReader, NestingLimit) {
    auto nested = [](int levels) {
        // The record itself is one level; the unknown key's value adds the rest.
        std::string v = "0";
        // Starts at 1 because the record already counts as a level: nested(3) wraps twice and
        // gives "deep:[[0]]". The key is unknown to the record, so no field type can refuse the
        // lists before the depth does.
        for (int i = 1; i < levels; ++i)
            v = "[" + v + "]";
        return with_required("deep:" + v);
    };
    // Both sides of the limit are tried: exactly max_depth levels still read, one more is refused,
    // and the message must quote the limit.
    EXPECT_TRUE(app::read_prefs(nested(prefs_notation::max_depth)));
    const auto r = app::read_prefs(nested(prefs_notation::max_depth + 1));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("128"), std::string::npos) << r.error();
}

TEST(PrefsReader, EnumerationsAndRanges) {
    struct Case {
        const char* name;
        std::string extra;
        bool readable;
    };
    // Numeric limits are tried at the edge where possible: 4294967295 fits 32 bits and 4294967296
    // does not, 65535 fits 16 bits and 65536 does not. A destination that takes a number must have
    // one, and one that takes none must not.
    const Case cases[] = {
        {"unknown connection mode", "conn_mode:Video", false},
        {"tab Video", "active_tab:Video", false},
        {"lower-case variant", "map_kind:hybrid", false},
        {"map kind", "map_kind:Terrain", true},
        {"baud at u32 max", "baud:4294967295", true},
        {"baud above u32", "baud:4294967296", false},
        {"http_port 70000", "http_port:70000", false},
        {"negative map_zoom", "map_zoom:-1", false},
        {"map_zoom 256", "map_zoom:256", false},
        {"fractional map_zoom", "map_zoom:7.0", false},
        {"text for a number", "map_zoom:\"7\"", false},
        {"number for a flag", "show_ucs:1", false},
        {"short show_feed", "show_feed:(true,true)", false},
        {"stream rates", "stream_rates:(1,2,3,4,65535)", true},
        {"stream rate above u16", "stream_rates:(1,2,3,4,65536)", false},
        {"axis code pairs", "joy_axis_codes:[(3,RcCh(2)),(4,Mx)]", true},
        {"RcCh without channel", "joy_axis_codes:[(3,RcCh)]", false},
        {"Mx with a number", "joy_axis_codes:[(3,Mx(1))]", false},
        {"button codes", "joy_button_codes:[(1,Bit(3)),(2,Off),(5,RcChLatch3(7))]", true},
        {"button Off with number", "joy_button_codes:[(2,Off(1))]", false},
        {"row without enabled", R"(proxy_outputs:[(kind:"web",host:"",port:1)])", false},
        {"preset without axis_map", R"(joy_presets:[(name:"a",mode:CrsfOut,button_map:[])])",
         false},
        {"favourite without lon", R"(map_favourites:[(name:"a",lat:1.0)])", false},
        {"favourite type name", R"(map_favourites:[FavLocation(name:"a",lat:1,lon:2)])", true},
        {"wrong nested type name", R"(map_favourites:[JoyPreset(name:"a",lat:1,lon:2)])", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        if (c.extra.starts_with("baud:")) { // a required key: replaced, not added
            text = std::string(required_only);
            // A second baud would be refused as a duplicate whatever its value, hiding the range
            // check. The 11 characters of "baud:115200" are therefore swapped for the case's own
            // text.
            text.replace(text.find("baud:115200"), 11, c.extra);
        } else {
            text = with_required(c.extra);
        }
        const auto r = app::read_prefs(text);
        EXPECT_EQ(r.has_value(), c.readable) << (r ? std::string("read") : r.error());
    }
}

// Two spellings are read for one tab, but just one is written, so a record using Rc changes to
// Rcin the next time it is saved.
TEST(PrefsReader, RcTabAliasWrittenBackAsRcin) {
    std::string text(required_only);
    text.replace(text.find("active_tab:Map"), 14, "active_tab:Rc");
    const auto p = app::decode_prefs(text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->active_tab, app::Tab::Rcin);
    // The comma in the searched text makes sure the whole value is Rcin and not merely a longer
    // name starting with it.
    EXPECT_NE(app::encode_prefs(*p).find("active_tab:Rcin,"), std::string::npos);
}

// Finite values are written without an exponent and keep a decimal part even when whole. The float
// overload matters: 0.1f must give "0.1", whereas the same value widened to double would need
// "0.10000000149011612".
TEST(PrefsNotation, FloatTexts) {
    using prefs_notation::float_text;
    EXPECT_EQ(float_text(1.0f), "1.0");
    EXPECT_EQ(float_text(0.0f), "0.0");
    EXPECT_EQ(float_text(14.0), "14.0");
    EXPECT_EQ(float_text(50.45), "50.45");
    EXPECT_EQ(float_text(0.1f), "0.1");
    EXPECT_EQ(float_text(-30.52), "-30.52");
    EXPECT_EQ(float_text(1e-7f), "0.0000001");
    EXPECT_EQ(float_text(1e20), "100000000000000000000.0");
    EXPECT_EQ(float_text(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(float_text(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(float_text(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(PrefsRoundTrip, NumbersAndNonFiniteValues) {
    AppPrefs p;
    p.map_lat = 50.45;
    p.map_lon = -0.1;
    p.map_zoom = 7;
    p.zoom = 1.125f;
    p.last_fix_lat = std::numeric_limits<double>::quiet_NaN();
    p.last_fix_lon = std::numeric_limits<double>::infinity();
    // 1e-300 is far below the range of a float, so this value survives only if the coordinate
    // stays a double all the way through.
    p.map_favourites = {{"far", -std::numeric_limits<double>::infinity(), 1e-300}};
    const std::string text = app::encode_prefs(p);
    EXPECT_NE(text.find("map_lat:50.45,"), std::string::npos);
    EXPECT_NE(text.find("map_zoom:7,"), std::string::npos);
    EXPECT_NE(text.find("last_fix_lat:NaN,last_fix_lon:inf,"), std::string::npos);
    const auto back = app::decode_prefs(text);
    ASSERT_TRUE(back);
    // NaN is unequal even to itself, so the record as a whole cannot be compared with the
    // original; the fields are checked one by one instead.
    EXPECT_TRUE(std::isnan(back->last_fix_lat));
    EXPECT_EQ(back->last_fix_lon, std::numeric_limits<double>::infinity());
    EXPECT_EQ(back->map_favourites[0].lat, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(back->map_favourites[0].lon, 1e-300);
    EXPECT_EQ(back->zoom, 1.125f);
    EXPECT_EQ(back->map_lat, 50.45);
    // Integer text reads into a float field.
    const auto ints = app::decode_prefs(with_required("map_lat:50"));
    ASSERT_TRUE(ints);
    EXPECT_EQ(ints->map_lat, 50.0);
}

TEST(PrefsNotation, TextEscapes) {
    using prefs_notation::quote;
    EXPECT_EQ(quote(R"(a"b\c'd)"), R"("a\"b\\c\'d")");
    // The explicit length of 4 keeps the zero byte in the string; built from the bare literal it
    // would end before it.
    EXPECT_EQ(quote(std::string("\t\r\n\0", 4)), R"("\t\r\n\0")");
    EXPECT_EQ(quote("\x1b[0m"), R"("\u{1b}[0m")");
    EXPECT_EQ(quote("\x7f"), R"("\u{7f}")");
    // Printable letters outside ASCII are written as they are; escapes are kept for control
    // characters and for marks or separators such as the two below.
    EXPECT_EQ(quote("Київ °→"), "\"Київ °→\"");
    // The bytes cc 81 decode to code point 0x301, which is why the escape reads 301 and not the
    // byte values.
    EXPECT_EQ(quote("e\xcc\x81"), R"("e\u{301}")");      // combining acute accent
    EXPECT_EQ(quote("a\xe2\x80\xa8"), R"("a\u{2028}")"); // line separator
}

TEST(PrefsRoundTrip, TextsSurviveWriting) {
    AppPrefs p;
    p.kml_layers = {R"(C:\maps\"zone" 1.kml)", "/home/op/routes/a\\b.kmz"};
    // The 17 counts the characters on both sides of the zero byte: 13 before it, the byte itself
    // and 3 after it.
    p.net_addr = std::string("tab\there\r\nnul\0end", 17);
    // The bytes ff and fe can't occur in valid UTF-8, yet they must come back unchanged rather
    // than be replaced or make the text unreadable.
    p.api_token = "\x1b\x01 \u00e9\u0301 \xff\xfe raw bytes";
    p.fly_to_alt = "Привіт, 'світ'";
    p.ops_markers = R"([{"kind":"marker","id":"flag-1","label":"a \"b\""}])";
    const auto back = app::decode_prefs(app::encode_prefs(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);
}

TEST(PrefsReader, ReaderOnlyEscapes) {
    const auto p = app::decode_prefs(with_required(R"(net_addr:"\x41\u{1F600}\u{e9}")"));
    ASSERT_TRUE(p);
    // One byte from \x41, then the UTF-8 forms of the two code points: four bytes for 1F600 and
    // two for e9. Hex digits are taken in either case.
    EXPECT_EQ(p->net_addr, "A\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_FALSE(app::decode_prefs(with_required(R"(net_addr:"\q")")));
    // One past 10FFFF, the last Unicode code point.
    EXPECT_FALSE(app::decode_prefs(with_required(R"(net_addr:"\u{110000}")")));
    // The quote is never closed, so the bracket added by with_required becomes part of the text
    // and the record has no end.
    EXPECT_FALSE(app::decode_prefs(with_required(R"(net_addr:"open)")));
}

TEST(PrefsRoundTrip, FullRecord) {
    AppPrefs p;
    p.last_port = "/dev/ttyUSB0";
    p.baud = 921600;
    p.theme = theme::Theme::Red;
    p.active_tab = app::Tab::Logs;
    p.conn_mode = app::ConnMode::LogFile;
    p.map_kind = tiles::MapKind::Satellite;
    p.show_feed = {true, false, true};
    p.stream_preset = protocol::StreamPreset::Custom;
    p.stream_rates = {1, 2, 3, 4, 5};
    p.joy_mode = input::JoystickMode::CrsfOut;
    p.joy_throttle_style = input::ThrottleStyle::IncrCentered;
    p.joy_rate_hz = 50;
    p.joy_wide = true;
    // The second entry's number has to be 0: Mr is written without one, as "(7,Mr)", so any other
    // number would be lost and the final comparison would fail.
    p.joy_axis_codes = {{3, {input::AxisDest::Kind::RcCh, 2}}, {7, {input::AxisDest::Kind::Mr, 0}}};
    p.joy_button_codes = {{1, {input::ButtonDest::Kind::Bit, 3}},
                          {9, {input::ButtonDest::Kind::RcChLatch2, 8}}};
    p.joy_presets = {{"quad",
                      input::JoystickMode::ManualControl,
                      input::ThrottleStyle::HalfCentered,
                      p.joy_axis_codes,
                      {}}};
    // Needs at least three rows in the default output list. The fields left unset stay None in the
    // text, while set ones are wrapped in Some.
    p.proxy_outputs[2].sic = 3;
    p.proxy_outputs[2].track_id = 65535;
    p.param_favourites = {"ATC_RAT_RLL_P", "BATT_ARM_VOLT"};
    p.map_favourites = {{"field", 50.1, 30.2}};
    const std::string text = app::encode_prefs(p);
    EXPECT_NE(text.find("joy_axis_codes:[(3,RcCh(2)),(7,Mr)]"), std::string::npos);
    EXPECT_NE(text.find("joy_button_codes:[(1,Bit(3)),(9,RcChLatch2(8))]"), std::string::npos);
    EXPECT_NE(text.find("track_id:Some(65535),sic:Some(3),sac:None"), std::string::npos);
    EXPECT_NE(text.find(R"(map_favourites:[(name:"field",lat:50.1,lon:30.2)])"), std::string::npos);
    EXPECT_EQ(app::decode_prefs(text), p);
}

} // namespace

} // namespace app_prefs_test
