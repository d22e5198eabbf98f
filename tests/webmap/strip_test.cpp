/*
 * Checks how a vehicle state becomes the coloured labels of the status strip, and how labels are
 * placed on lines. The strip tests start from flying() and change only the fields under test;
 * where a single label matters, it is looked up by how its text begins, so its index does not
 * matter. The test of report ages first sends the state through the socket backend as JSON, a full
 * message and then a fast one. The zoom limits behind the touch buttons are checked here as well.
 */
#include "backend_ws.hpp"
#include "client.hpp"
#include "model/protocol_json.hpp"
#include "rules.hpp"
#include "strip.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace webmap_strip_test {

namespace {

using webmap::StripLabel;

// The values are picked to show the rounding: 14.6 gives "15", 119.5 gives "120", 24.96 gives
// "25.0", and 4.25, halfway between two tenths, goes to the even one, "4.2". A change here moves
// the texts FlyingVehicleLine expects and can change the seven labels ModeAndConnection counts on.
protocol::FcState flying() {
    protocol::FcState s;
    s.connected = true;
    s.armed = true;
    s.flight_mode = "LOITER";
    s.alt_rel = 14.6f;
    s.ahrs_lat = 50.45;
    s.ahrs_lon = 30.52;
    s.ahrs_alt = 119.5f;
    s.groundspeed = 4.25f;
    s.voltage = 24.96f;
    s.battery_pct = 55;
    s.gps_fix = 3;
    s.gps_sats = 17;
    return s;
}

std::vector<std::string> texts(const std::vector<StripLabel>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels)
        out.push_back(l.text);
    return out;
}

// Gives the first label that starts with the prefix, or nullptr if none does. The pointer goes
// into the vector passed in, so it holds only while that vector lives unchanged.
const StripLabel* find(const std::vector<StripLabel>& labels, std::string_view prefix) {
    for (const auto& l : labels)
        if (l.text.starts_with(prefix)) return &l;
    return nullptr;
}

// Not the demo and the socket open, so the vehicle's own labels start at index 0.
constexpr webmap::StripMode live{.demo = false, .backend_active = true};

} // namespace

TEST(WebmapStrip, FlyingVehicleLine) {
    const auto labels = webmap::status_strip(flying(), live);
    EXPECT_EQ(texts(labels), (std::vector<std::string>{"ARMED", "LOITER", "ALT 15 m", "MSL 120 m",
                                                       "GS 4.2 m/s", "25.0 V 55%", "GPS 3D 17★"}));
    EXPECT_EQ(labels[0].color, webmap::red);
    // nullopt means the label asks for no colour of its own.
    EXPECT_EQ(labels[1].color, std::nullopt);
    EXPECT_EQ(labels[6].color, std::nullopt);
}

// Which leading labels show by mode, socket and vehicle; a closed socket keeps the last state
// but shows only the connecting label.
TEST(WebmapStrip, ModeAndConnection) {
    struct Case {
        const char* name;
        webmap::StripMode mode;
        bool vehicle;
        std::vector<std::string> head; // the first labels
        std::size_t size;              // 0: exactly `head`
    };
    // Demo mode wins over the socket: its rows give the same labels whether the backend is active
    // or not. The 8 is "DEMO" in front of the seven labels of flying(). A missing vehicle or a
    // closed socket cuts the strip down to the head alone.
    const Case cases[] = {
        {"demo", {true, true}, true, {"DEMO", "ARMED"}, 8},
        {"demo, backend inactive", {true, false}, true, {"DEMO", "ARMED"}, 8},
        {"demo without vehicle", {true, true}, false, {"DEMO", "NO VEHICLE"}, 0},
        {"socket not open", {false, false}, true, {"CONNECTING…"}, 0},
        {"socket not open, no vehicle", {false, false}, false, {"CONNECTING…"}, 0},
        {"open, no vehicle", {false, true}, false, {"NO VEHICLE"}, 0},
        {"open", {false, true}, true, {"ARMED", "LOITER"}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = flying();
        s.connected = c.vehicle;
        const auto got = texts(webmap::status_strip(s, c.mode));
        // Has to stop the test here, as the range built next would run past the end of a shorter
        // strip.
        ASSERT_GE(got.size(), c.head.size());
        EXPECT_EQ(std::vector(got.begin(), got.begin() + std::ptrdiff_t(c.head.size())), c.head);
        EXPECT_EQ(got.size(), c.size == 0 ? c.head.size() : c.size);
        if (c.head[0] == "CONNECTING…" || c.head[0] == "DEMO" || c.head.back() == "NO VEHICLE") {
            EXPECT_EQ(webmap::status_strip(s, c.mode)[0].color, webmap::amber);
        }
    }
}

TEST(WebmapStrip, Battery) {
    struct Case {
        int pct;
        const char* text;
        std::optional<webmap::Rgb> color;
    };
    // The charge turns red at 20 and below, so 21 and 20 stand on either side of the limit. A
    // negative charge counts as unknown: the percentage is left out and the label is not red,
    // although -1 is below 20.
    const Case cases[] = {
        {21, "12.3 V 21%", std::nullopt}, {20, "12.3 V 20%", webmap::red},
        {0, "12.3 V 0%", webmap::red},    {100, "12.3 V 100%", std::nullopt},
        {-1, "12.3 V", std::nullopt},     {-128, "12.3 V", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pct);
        auto s = flying();
        s.voltage = 12.34f;
        s.battery_pct = static_cast<std::int8_t>(c.pct);
        const auto labels = webmap::status_strip(s, live);
        const auto* label = find(labels, "12.3 V");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text, c.text);
        EXPECT_EQ(label->color, c.color);
    }
    // A vehicle that reports no remaining charge at all.
    auto s = flying();
    s.voltage = 12.34f;
    // An unset charge must read like a negative one: the voltage alone.
    s.battery_pct.reset();
    const auto labels = webmap::status_strip(s, live);
    const auto* label = find(labels, "12.3 V");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text, "12.3 V");
}

TEST(WebmapStrip, GpsFixLabels) {
    struct Case {
        int fix;
        const char* text;
        std::optional<webmap::Rgb> color;
    };
    // Fixes below 3 are amber, and 0 and 1 share one text. A number without a name shows "?" in no
    // special colour and keeps its satellite count; 255 is the largest the field can hold.
    const Case cases[] = {
        {0, "GPS NO FIX 9★", webmap::amber}, {1, "GPS NO FIX 9★", webmap::amber},
        {2, "GPS 2D 9★", webmap::amber},     {3, "GPS 3D 9★", std::nullopt},
        {4, "GPS DGPS 9★", std::nullopt},    {5, "GPS RTK~ 9★", std::nullopt},
        {6, "GPS RTK 9★", std::nullopt},     {7, "GPS ? 9★", std::nullopt},
        {255, "GPS ? 9★", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fix);
        auto s = flying();
        s.gps_fix = static_cast<std::uint8_t>(c.fix);
        s.gps_sats = 9;
        const auto labels = webmap::status_strip(s, live);
        const auto* label = find(labels, "GPS ");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text, c.text);
        EXPECT_EQ(label->color, c.color);
    }
}

// The station sends each report's age with every message; the browser judges it by the same rule
// as the station: more than 3 s is silent, not a fix. A station that sends no age (or a receiver
// never heard of) shows its fix as before.
TEST(WebmapStrip, AReportThatStoppedIsSilentNotAFix) {
    struct Case {
        std::optional<float> gps1_age, gps2_age;
        const char* text;
        std::optional<webmap::Rgb> color;
        bool gps1_silent, gps2_silent;
    };
    // Ages 3.0 and 3.5 stand on either side of the limit, and each receiver is judged by its own
    // age: in the second row only GPS2 is silent. An age that was never sent does not make a
    // receiver silent.
    const Case cases[] = {
        {0.4f, 0.4f, "GPS 3D 17★", std::nullopt, false, false},
        {3.0f, 3.5f, "GPS 3D 17★", std::nullopt, false, true},
        {42.4f, 0.2f, "GPS SILENT 42s", webmap::red, true, false},
        {std::nullopt, std::nullopt, "GPS 3D 17★", std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto s = flying();
        s.gps2_fix = 3;
        s.gps2_lat = 50.45;
        s.gps2_lon = 30.52;
        s.gps_lat = 50.45;
        s.gps_lon = 30.52;
        s.gps_raw_secs_ago = c.gps1_age;
        s.gps2_raw_secs_ago = c.gps2_age;
        // Over the socket as the station sends it: a full message, then a fast one.
        webmap::WsBackend ws;
        // The order matters: the state judged below is the last one, taken after the fast message,
        // so the ages must still be right once a fast message has followed the full one.
        ASSERT_TRUE(ws.on_text(protocol::to_json(protocol::WsMessage(s))).has_value());
        ASSERT_TRUE(ws.on_text(protocol::to_json(protocol::WsMessage(s.to_fast()))).has_value());
        const auto states = ws.recv_states();
        ASSERT_EQ(states.size(), 2u);
        const protocol::FcState& got = states.back();
        const auto* label = find(webmap::status_strip(got, live), "GPS ");
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text, c.text);
        EXPECT_EQ(label->color, c.color);
        // Feeds 1 and 2 are the two GPS receivers; feed 0 is the AHRS position, which has no
        // report age in this table.
        const auto feeds = webmap::feeds_of(got);
        EXPECT_EQ(feeds[1].silent, c.gps1_silent);
        EXPECT_EQ(feeds[2].silent, c.gps2_silent);
    }
}

// The MSL label needs an AHRS position (exactly 0, 0 is none); the link-lost label shows after
// more than 3 s without a frame.
TEST(WebmapStrip, OptionalLabels) {
    struct Case {
        const char* name;
        double lat, lon;
        float rx_ago;
        bool msl;
        const char* lost; // nullptr: no label
    };
    // A position is missing only when both numbers are zero, so a single zero still gives the MSL
    // label, and -0.0 compares equal to 0.0. The age is compared before it is rounded: 3.01 is
    // over the limit though it shows as "3s", and 12.6 shows as "13s".
    const Case cases[] = {
        {"both zero", 0.0, 0.0, 0.0f, false, nullptr},
        {"latitude only zero", 0.0, 30.5, 0.0f, true, nullptr},
        {"longitude only zero", 50.4, 0.0, 0.0f, true, nullptr},
        {"negative zero", -0.0, 0.0, 0.0f, false, nullptr},
        {"exactly 3 s", 50.4, 30.5, 3.0f, true, nullptr},
        {"just over 3 s", 50.4, 30.5, 3.01f, true, "LINK LOST 3s"},
        {"12.6 s", 50.4, 30.5, 12.6f, true, "LINK LOST 13s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = flying();
        s.ahrs_lat = c.lat;
        s.ahrs_lon = c.lon;
        s.link_stats.last_rx_secs_ago = c.rx_ago;
        const auto labels = webmap::status_strip(s, live);
        EXPECT_EQ(find(labels, "MSL ") != nullptr, c.msl);
        const auto* lost = find(labels, "LINK LOST");
        if (c.lost == nullptr) {
            EXPECT_EQ(lost, nullptr);
        } else {
            ASSERT_NE(lost, nullptr);
            EXPECT_EQ(lost->text, c.lost);
            EXPECT_EQ(lost->color, webmap::red);
            // find() points into labels itself, so equal addresses prove that the link-lost label
            // comes last.
            EXPECT_EQ(&labels.back(), lost);
        }
    }
}

// A NaN float (null on the wire) still makes a label instead of breaking the strip.
TEST(WebmapStrip, NanValuesStillLabelled) {
    auto s = flying();
    s.groundspeed = std::numeric_limits<float>::quiet_NaN();
    s.alt_rel = std::numeric_limits<float>::quiet_NaN();
    const auto got = texts(webmap::status_strip(s, live));
    // The indexes are those of the FlyingVehicleLine order, so a NaN label must also keep its
    // place.
    EXPECT_EQ(got[2], "ALT nan m");
    EXPECT_EQ(got[4], "GS nan m/s");
}

TEST(WebmapZoom, TouchButtonSteps) {
    struct Case {
        int zoom;
        bool terrain;
        int in, out;
    };
    // Zooming in stops at 20, or at 15 on terrain, where 18 comes back to 15. Zooming out takes no
    // map kind: 18 on terrain goes to 17, still above the terrain limit. Only zooming out has the
    // floor at 0, so -3 steps in to -2 but out to 0.
    const Case cases[] = {
        {14, false, 15, 13}, {19, false, 20, 18}, {20, false, 20, 19},
        {0, false, 1, 0},    {14, true, 15, 13},  {15, true, 15, 14},
        {18, true, 15, 17},  {0, true, 1, 0},     {-3, false, -2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << (c.terrain ? " terrain" : ""));
        EXPECT_EQ(webmap::rules::zoom_in(c.zoom, c.terrain), c.in);
        EXPECT_EQ(webmap::rules::zoom_out(c.zoom), c.out);
    }
}

// Labels that do not fit the strip's width go on to the next line instead of past the edge.
TEST(WebmapStrip, LayoutWrapsWhatDoesNotFit) {
    using webmap::StripPlace;
    struct Case {
        const char* name;
        std::vector<float> widths;
        float width;
        std::vector<StripPlace> want;
    };
    const std::vector<Case> cases = {
        {"all on one line", {50, 60, 70}, 400, {{10, 0}, {76, 0}, {152, 0}}},
        {"the third wraps", {50, 60, 70}, 200, {{10, 0}, {76, 0}, {10, 1}}},
        {"ends exactly at the margin", {50, 60}, 146, {{10, 0}, {76, 0}}},
        {"one past the margin wraps", {50, 61}, 146, {{10, 0}, {10, 1}}},
        {"a label wider than the strip stands alone", {300, 40}, 200, {{10, 0}, {10, 1}}},
        {"first label never moves down", {300}, 100, {{10, 0}}},
        {"nothing", {}, 100, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(webmap::strip_layout(c.widths, c.width), c.want) << c.name;
}

} // namespace webmap_strip_test
