/*
 * Checks the plain functions that turn a table of received messages into filtered, labelled text
 * rows. Table keys join system, component and message name with colons; the filter tests build
 * such tables through table_of() and compare the keys left visible, in order. The set of opened
 * rows holds the same keys, and opening or closing touches only those passed in. The remaining
 * tests pin the fixed-width text of rates, labels and whole rows, where a changed space count
 * breaks the columns.
 */
#include "views/inspector/model.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tuple>

namespace views_inspector_model_test {

namespace {

namespace in = views::inspector;

// A table as the link engine keys it ("{:03}:{:03}:{}").
protocol::MsgTable table_of(std::initializer_list<std::tuple<int, int, const char*>> rows) {
    protocol::MsgTable table;
    for (const auto& [sys, comp, name] : rows) {
        protocol::MavMsgEntry e;
        // The ids must lie in 0 to 255. The key prints the full int while the entry stores eight
        // bits, so 256 would give a key of "256" but an id of 0.
        e.sysid = static_cast<std::uint8_t>(sys);
        e.compid = static_cast<std::uint8_t>(comp);
        // Padding to three digits keeps text order in step with numeric order: "010" sorts after
        // "002", whereas "10" would sort before "2". A repeated row replaces the earlier one.
        table[fmt::format("{:03}:{:03}:{}", sys, comp, name)] = e;
    }
    return table;
}

// Only the first two colons split, so a name may contain more of them. All three parts may be
// empty and the ids aren't checked for digits, but fewer than two colons give no result.
TEST(InspectorKey, Parse) {
    EXPECT_EQ(in::parse_table_key("001:001:ATTITUDE"), (in::KeyParts{"001", "001", "ATTITUDE"}));
    EXPECT_EQ(in::parse_table_key("1:2:A:B:C"), (in::KeyParts{"1", "2", "A:B:C"}));
    EXPECT_EQ(in::parse_table_key("1:2:"), (in::KeyParts{"1", "2", ""}));
    EXPECT_EQ(in::parse_table_key("::"), (in::KeyParts{"", "", ""}));
    EXPECT_FALSE(in::parse_table_key("1:2"));
    EXPECT_FALSE(in::parse_table_key("ATTITUDE"));
    EXPECT_FALSE(in::parse_table_key(""));
}

// Matching ignores case and finds parts of words, in the key as well as in "sysN" and "compN"
// built from the ids without padding. "sys1" therefore also finds systems 10 and 150, while "010:"
// can only match the padded key. An empty or blank filter keeps all rows.
TEST(InspectorFilter, VisibleKeys) {
    const protocol::MsgTable table = table_of({{1, 1, "ATTITUDE"},
                                               {1, 191, "HEARTBEAT"},
                                               {2, 154, "GIMBAL_DEVICE_INFORMATION"},
                                               {10, 1, "GPS_RAW_INT"},
                                               {150, 1, "SYS_STATUS"},
                                               {255, 0, "HEARTBEAT"}});
    struct Case {
        const char* filter;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"",
         {"001:001:ATTITUDE", "001:191:HEARTBEAT", "002:154:GIMBAL_DEVICE_INFORMATION",
          "010:001:GPS_RAW_INT", "150:001:SYS_STATUS", "255:000:HEARTBEAT"}},
        {" ",
         {"001:001:ATTITUDE", "001:191:HEARTBEAT", "002:154:GIMBAL_DEVICE_INFORMATION",
          "010:001:GPS_RAW_INT", "150:001:SYS_STATUS", "255:000:HEARTBEAT"}},
        {"sys1",
         {"001:001:ATTITUDE", "001:191:HEARTBEAT", "010:001:GPS_RAW_INT", "150:001:SYS_STATUS"}},
        {"comp191", {"001:191:HEARTBEAT"}},
        {"attitude", {"001:001:ATTITUDE"}},
        {"Gimbal", {"002:154:GIMBAL_DEVICE_INFORMATION"}},
        {"010:", {"010:001:GPS_RAW_INT"}},
        {"heartbeat", {"001:191:HEARTBEAT", "255:000:HEARTBEAT"}},
        {"NOPE", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(in::visible_keys(table, c.filter), c.want);
    }

    // A key that does not split still matches by its ids and the key itself.
    protocol::MsgTable odd;
    // Indexing creates the entry, and only its system id is set. The key has no colons, so it
    // can't supply ids or a name.
    odd["strange"].sysid = 7;
    EXPECT_EQ(in::visible_keys(odd, "sys7"), std::vector<std::string>{"strange"});
    EXPECT_EQ(in::visible_keys(odd, "STRANGE"), std::vector<std::string>{"strange"});
}

// "hidden" stands for a row the filter leaves out: neither call may change it. Closing a key that
// isn't open, such as "gone", does nothing.
TEST(InspectorFilter, ExpandAndCollapseOnlyVisible) {
    std::set<std::string> expanded = {"hidden"};
    in::expand_all(expanded, {"a", "b"});
    EXPECT_EQ(expanded, (std::set<std::string>{"a", "b", "hidden"}));
    in::collapse_all(expanded, {"a", "gone"});
    EXPECT_EQ(expanded, (std::set<std::string>{"b", "hidden"}));
}

TEST(InspectorText, RateAndBandwidth) {
    struct Rate {
        float hz;
        const char* want;
    };
    // The format follows the value before rounding: from 10 up no decimals, from 1 one, below that
    // two. So 9.99 prints as "10.0", not "10". Small non-zero rates read "<0.01" to stay distinct
    // from a real 0. As a double, 0.01f lies slightly below 0.01, so that limit has to be compared
    // as a float.
    const Rate rates[] = {{10, "    10 Hz"},      {9.99f, "  10.0 Hz"}, {1, "   1.0 Hz"},
                          {0.5f, "  0.50 Hz"},    {0.01f, "  0.01 Hz"}, {0.009f, " <0.01 Hz"},
                          {0.0001f, " <0.01 Hz"}, {0, "     0 Hz"},     {250, "   250 Hz"},
                          {123456, "123456 Hz"}};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.hz);
        EXPECT_EQ(in::rate_text(r.hz), r.want);
    }
    struct Band {
        float bps;
        const char* want;
    };
    // Here too the unit is chosen first: 1023.6 is below 1024, stays in B/s and rounds to "1024
    // B/s". 2560 / 1024 gives 2.5 kB/s.
    const Band bands[] = {{1023.6f, "  1024 B/s"},
                          {1024, "  1.0 kB/s"},
                          {0, "     0 B/s"},
                          {2560, "  2.5 kB/s"},
                          {12.4f, "    12 B/s"}};
    for (const auto& b : bands) {
        SCOPED_TRACE(b.bps);
        EXPECT_EQ(in::bandwidth_text(b.bps), b.want);
    }
}

// A bus label loses its leading "sys:comp " only when that names the same component. "1:1
// lookalike" belongs to 1:2 and stays whole, and "3:10 Plane" isn't cut for 3:1 because a blank
// must follow the id.
TEST(InspectorText, ComponentLabel) {
    const protocol::BusMap bus = {
        {{1, 1}, "1:1 Quadrotor (ArduPilot)"}, {{1, 2}, "1:1 lookalike"}, {{3, 1}, "3:10 Plane"}};
    EXPECT_EQ(in::component_label(bus, 1, 1), "Quadrotor (ArduPilot)");
    EXPECT_EQ(in::component_label(bus, 1, 2), "1:1 lookalike");
    EXPECT_EQ(in::component_label(bus, 3, 1), "3:10 Plane");
    struct Case {
        int compid;
        const char* want;
    };
    // System 9 isn't on the bus, so these names come from the component id alone. Numbered groups
    // count from 1: 105 is camera6, as 105 - 100 + 1 = 6, and 106 is past that group and falls
    // back to "comp106".
    const Case cases[] = {{0, "all"},           {1, "autopilot1"},
                          {2, "comp2"},         {25, "user1"},
                          {26, "user2"},        {100, "camera1"},
                          {105, "camera6"},     {106, "comp106"},
                          {140, "servo1"},      {153, "servo14"},
                          {154, "gimbal1"},     {159, "gimbal6"},
                          {160, "log1"},        {170, "adsb1"},
                          {180, "osd1"},        {191, "peripheral2"},
                          {200, "flarm1"},      {224, "flarm25"},
                          {230, "comp230"},     {240, "obstacle_avoidance"},
                          {241, "vio"},         {242, "pairing_manager"},
                          {250, "imu1"},        {251, "imu2"},
                          {252, "gps"},         {253, "udp_bridge"},
                          {254, "uart_bridge"}, {255, "tunnel_node"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compid);
        EXPECT_EQ(in::component_label(bus, 9, static_cast<std::uint8_t>(c.compid)), c.want);
    }
}

TEST(InspectorText, Row) {
    protocol::MavMsgEntry e;
    e.sysid = 1;
    e.compid = 1;
    e.rate_hz = 4;
    e.bps = 2048;
    e.count = 77;
    EXPECT_EQ(in::row_text(false, e, "autopilot1", "ATTITUDE"),
              "▶  sys1    autopilot1                  ATTITUDE                           4.0 Hz"
              "    2.0 kB/s  #77");
    e.sysid = 250;
    // The label column isn't cut: 30 characters stay whole and push the rest of the row to the
    // right. The name column is padded to 30.
    const std::string long_label(30, 'x');
    EXPECT_EQ(in::row_text(true, e, long_label, "A"),
              fmt::format("▼  sys250  {}  {:<30}     4.0 Hz    2.0 kB/s  #77", long_label, "A"));
}

} // namespace

} // namespace views_inspector_model_test
