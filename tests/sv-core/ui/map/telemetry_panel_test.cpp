/*
 * Checks how flight telemetry turns into the text lines, arrows and colours shown on the map, and
 * which box they are drawn in. Most tests fill an FcState, TelemetryData or GpsSection by hand,
 * pass it to one map function and compare exact strings and colours, so neither a window nor a
 * vehicle link is needed. The line builders return a vector whose order is the order on screen,
 * which is why many checks go by index. A bool argument carries the blink phase: true gives the
 * full warning colour, false its dim partner. Only the last test draws, and it reads positions
 * back from a recording painter.
 */
#include "recording_painter.hpp"
#include "ui/map/telemetry_panel.hpp"

#include <gtest/gtest.h>

namespace core_ui_map_telemetry_panel_test {

namespace {

namespace pc = map::panel_colours;
using map::Aux65State;
using map::PanelLine;

// Builds a state in which nothing but the parameter table is filled. The table is indexed by name,
// so a name given twice keeps its last value. Assigning even an empty list differs from leaving
// params alone, because a state that never got a table is expected to report NoParams.
protocol::FcState with_params(std::initializer_list<std::pair<const char*, float>> params) {
    protocol::FcState s;
    protocol::ParamTable table;
    for (const auto& [name, value] : params)
        table[name] = protocol::Parameter{value, 9, 0, std::nullopt};
    s.params = std::move(table);
    return s;
}

TEST(Aux65, SwitchStates) {
    struct Case {
        const char* name;
        float option;
        std::uint16_t rc7;
        Aux65State want;
    };
    // The switch counts as on strictly above 1800, so 1800 is Off and 1801 is GpsDisabled. A raw
    // value of 0 is a lost signal, not a low switch. The option is cut to a whole number before
    // the comparison, so 65.4 still matches 65.
    const Case cases[] = {
        {"high", 65.0f, 1900, Aux65State::GpsDisabled},
        {"middle counts as off", 65.0f, 1800, Aux65State::Off},
        {"just above middle", 65.0f, 1801, Aux65State::GpsDisabled},
        {"no signal", 65.0f, 0, Aux65State::NoRcSignal},
        {"fraction truncated", 65.4f, 1000, Aux65State::Off},
        {"other option", 64.0f, 1900, Aux65State::NotMapped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // RC1_OPTION holds another function, so the lookup has to pass over a lower channel before
        // it reaches channel 7.
        protocol::FcState s = with_params({{"RC7_OPTION", c.option}, {"RC1_OPTION", 0.0f}});
        // Parameter names count channels from 1 while rc_raw counts from 0, so RC7 is read at
        // index 6.
        s.rc_raw[6] = c.rc7;
        EXPECT_EQ(map::aux65_from_state(s), c.want);
    }
}

TEST(Aux65, LowerChannelWinsAndCommandOverrides) {
    // Channels 3 and 9 are both mapped but hold opposite positions, 1100 and 2000. The answer Off
    // can therefore only come from channel 3.
    protocol::FcState s = with_params({{"RC3_OPTION", 65.0f}, {"RC9_OPTION", 65.0f}});
    s.rc_raw[2] = 1100;
    s.rc_raw[8] = 2000;
    EXPECT_EQ(map::aux65_from_state(s), Aux65State::Off);

    protocol::FcState empty;
    EXPECT_EQ(map::aux65_from_state(empty), Aux65State::NoParams);
    // The command flag is looked at before the parameters: the same empty state that gave NoParams
    // now gives GpsDisabled.
    empty.aux65_cmd_high = true;
    EXPECT_EQ(map::aux65_from_state(empty), Aux65State::GpsDisabled);
}

TEST(TelemetryText, Glyphs) {
    // The wind value is the direction the wind comes from, so 0 points down, while the home arrow
    // points along the bearing, so 0 points up. Sectors are 45 degrees wide and centred on their
    // arrow: 350 and -10 both fall in the sector around 0, and the border value 22.5 goes to the
    // next one.
    EXPECT_EQ(map::wind_glyph(0), "↓");
    EXPECT_EQ(map::wind_glyph(350), "↓");
    EXPECT_EQ(map::wind_glyph(22.5f), "↙");
    EXPECT_EQ(map::wind_glyph(-10), "↓");
    EXPECT_EQ(map::wind_glyph(180), "↑");
    EXPECT_EQ(map::home_glyph(0), "↑");
    EXPECT_EQ(map::home_glyph(90), "→");
    EXPECT_EQ(map::home_glyph(225), "↙");
    // The unit is chosen before rounding. 999.6 is still under 1000, so it stays in metres and is
    // printed as 1000m.
    EXPECT_EQ(map::home_distance_text(999.6f), "1000m");
    EXPECT_EQ(map::home_distance_text(1000.0f), "1.00km");
}

TEST(TelemetryText, EkfStatusThresholds) {
    // A limit belongs to the worse status: 0.5 is already MARGINAL and 0.8 is already BAD.
    EXPECT_EQ(map::ekf_status(0.49f, true).text, "OK");
    EXPECT_EQ(map::ekf_status(0.5f, true).text, "MARGINAL");
    EXPECT_EQ(map::ekf_status(0.79f, true), (PanelLine{"MARGINAL", pc::amber}));
    EXPECT_EQ(map::ekf_status(0.79f, false).colour, pc::amber_dim);
    EXPECT_EQ(map::ekf_status(0.8f, true), (PanelLine{"BAD", pc::red}));
    EXPECT_EQ(map::ekf_status(0.8f, false).colour, pc::red_dim);

    map::TelemetryData d;
    d.ekf_available = true;
    d.ekf_vel_variance = 0.3f;
    // This is the largest of the four variances and it alone decides the status. Their mean,
    // 0.275, would read OK.
    d.ekf_pos_horiz_variance = 0.5f;
    d.ekf_pos_vert_variance = 0.1f;
    d.ekf_compass_variance = 0.2f;
    auto lines = map::telemetry_lines(d, true);
    const auto ekf = std::find_if(lines.begin(), lines.end(),
                                  [](const PanelLine& l) { return l.text.starts_with("EKF"); });
    // Has to stop the test here, since the lines below dereference ekf and step past it.
    ASSERT_NE(ekf, lines.end());
    EXPECT_EQ(ekf->text, "EKF   MARGINAL");
    EXPECT_EQ((ekf + 1)->text, "VEL   0.30  CMP 0.20");
    EXPECT_EQ((ekf + 2)->text, "POSH  0.50  POSV 0.10");

    // The new assignment to lines invalidates the ekf iterator, so it must not be used from here
    // on.
    d.ekf_available = false;
    lines = map::telemetry_lines(d, true);
    EXPECT_EQ(lines.back(), (PanelLine{"EKF   —", pc::grey}));
}

// gps_section_lines appends to the vector it is given. Starting from an empty one makes index 0
// the blank separator and index 1 the header.
std::vector<PanelLine> gps_lines(const map::GpsSection& g, bool blink = true) {
    std::vector<PanelLine> lines;
    map::gps_section_lines(lines, "GPS1", g, blink);
    return lines;
}

TEST(GpsSection, HeaderAndMissingData) {
    map::GpsSection g;
    auto lines = gps_lines(g);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (PanelLine{"", pc::grey}));
    EXPECT_EQ(lines[1], (PanelLine{"GPS1  --", pc::grey}));

    // A receiver with a known type but no data gets its header and NO DATA, whereas without a type
    // the header itself ends in dashes and nothing follows. The star and the green colour mark the
    // primary receiver.
    g.type_label = "UBLOX";
    g.primary = true;
    lines = gps_lines(g);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], (PanelLine{"GPS1* UBLOX", pc::green}));
    EXPECT_EQ(lines[2], (PanelLine{"NO DATA", pc::grey}));
}

TEST(GpsSection, FixSatellitesPositionAndHome) {
    map::GpsSection g;
    g.type_label = "UBLOX";
    g.has_data = true;
    // A 2D fix is the lowest that brings the position lines: blank, header, FIX, SAT, LAT, LON and
    // HOME make seven. HDOP is unset at first, so the SAT line ends after the count.
    g.fix = 2;
    g.sats = 7;
    g.lat = 50.4501;
    g.lon = 30.5234;
    g.home_dist_m = 999.6f;
    auto lines = gps_lines(g);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2], (PanelLine{"FIX   2D", pc::amber}));
    EXPECT_EQ(lines[3], (PanelLine{"SAT   7", pc::white}));
    EXPECT_EQ(lines[4].text, "LAT   50.450100");
    EXPECT_EQ(lines[5].text, "LON   30.523400");
    EXPECT_EQ(lines[6], (PanelLine{"HOME  1000m", pc::white}));

    g.hdop = 0.84f;
    // A home distance this large is shown as a warning. With the blink phase off that means
    // amber_dim instead of the white used for 999.6 m.
    g.home_dist_m = 500000.0f;
    lines = gps_lines(g, false);
    EXPECT_EQ(lines[3].text, "SAT   7  HDOP 0.8");
    EXPECT_EQ(lines[6], (PanelLine{"HOME  500.00km", pc::amber_dim}));

    g.fix = 1;
    lines = gps_lines(g);
    ASSERT_EQ(lines.size(), 4u); // no position without a 2D fix
    EXPECT_EQ(lines[2], (PanelLine{"FIX   NO FIX", pc::red}));
    // A fix number outside the known range must still give a line, a question mark in amber.
    EXPECT_EQ(map::fix_line(9), (PanelLine{"?", pc::amber}));
    EXPECT_EQ(map::fix_line(6).text, "RTK FIX");
}

TEST(TelemetryPanel, LinesInOrder) {
    map::TelemetryData d;
    d.link_ok = false;
    d.flight_mode = "LOITER";
    d.vtx_band = "R";
    d.vtx_channel = 3;
    d.vtx_freq_mhz = 5732;
    d.vtx_power_mw = 25;
    d.wind_speed = 4.3f;
    d.wind_dir_deg = -10.0f;
    d.aux65 = Aux65State::GpsDisabled;
    d.ahrs_valid = true;
    d.ahrs_lat = 50.45;
    d.ahrs_lon = 30.52;
    d.ahrs_alt = 180.4f;
    d.heading = 91.6f;
    d.home_valid = true;
    d.home_dist_m = 1234.0f;
    d.home_bearing_deg = 180.0f;
    const auto lines = map::telemetry_lines(d, false);
    std::vector<std::string> texts;
    for (const PanelLine& l : lines)
        texts.push_back(l.text);
    // The whole list is compared, so a missing, extra or swapped line fails. The values show the
    // rounding: altitude 180.4 becomes 180, heading 91.6 becomes 92 and 1234 m becomes 1.23km. The
    // wind direction keeps its sign in the text although the arrow treats -10 like 350.
    const std::vector<std::string> want = {"TELEMETRY",
                                           "!! HEARTBEAT LOST !!",
                                           "FLT   LOITER",
                                           "VTX   R3 5732MHz 25mW",
                                           "WS    4.3m/s",
                                           "WDir  ↓ -10°",
                                           "",
                                           "GPS1  --",
                                           "AUX65 GPS DISABLED",
                                           "",
                                           "GPS2  --",
                                           "",
                                           "AHRS  FUSED",
                                           "LAT   50.450000",
                                           "LON   30.520000",
                                           "ALT   180m  HDG 92°",
                                           "HOME  1.23km  ↓",
                                           "",
                                           "EKF   —"};
    EXPECT_EQ(texts, want);
    EXPECT_EQ(lines[1].colour, pc::red_dim);
    EXPECT_EQ(lines[8].colour, pc::orange);

    // Channel 0 means no band and channel are known, so the R3 part drops out and only frequency
    // and power remain.
    d.vtx_channel = 0;
    d.link_ok = true;
    d.ahrs_valid = false;
    d.aux65 = Aux65State::NoParams;
    d.wind_speed = 0.0f;
    const auto second = map::telemetry_lines(d, true);
    EXPECT_EQ(second[1], (PanelLine{"HEARTBEAT ACTIVE", pc::green}));
    EXPECT_EQ(second[3].text, "VTX   5732MHz 25mW");
    EXPECT_EQ(second[4].text, ""); // the GPS1 section follows directly, no wind, no switch line
    const auto no_pos = std::find_if(second.begin(), second.end(),
                                     [](const PanelLine& l) { return l.text == "NO POSITION"; });
    ASSERT_NE(no_pos, second.end());
    EXPECT_EQ(no_pos->colour, pc::red);
}

TEST(AutotuneBox, OnlyInAutotuneWithParameters) {
    map::TelemetryData d;
    d.flight_mode = "AUTOTUNE";
    // The mode alone is not enough: without tune parameters the box stays hidden. The mode name is
    // compared with its case, as the lower-case check below shows.
    EXPECT_FALSE(map::shows_autotune(d));
    d.tune_params = {{"ATC_RAT_RLL_P", 0.135f}};
    EXPECT_TRUE(map::shows_autotune(d));
    d.flight_mode = "autotune";
    EXPECT_FALSE(map::shows_autotune(d));

    d.flight_mode = "AUTOTUNE";
    // Roll is 13°/s away from its target and gets rate_off, while pitch is 5°/s away and gets
    // rate_ok. The colour follows this gap between actual and desired rate.
    d.rates = {12.0f, 5.0f, 0.0f};
    d.des_rates = {25.0f, 10.0f, 0.0f};
    const auto lines = map::autotune_lines(d);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], (PanelLine{"AUTOTUNE PID", pc::grey}));
    EXPECT_EQ(lines[1], (PanelLine{"Roll    12.0 / 25.0°/s", pc::rate_off}));
    EXPECT_EQ(lines[2], (PanelLine{"Pitch    5.0 / 10.0°/s", pc::rate_ok}));
    EXPECT_EQ(lines[5].text, "ATC_RAT_RLL_P    0.1350");
}

TEST(TelemetryPanel, BoxLayout) {
    map_test::RecordingPainter p;
    const map::ScreenRect rect{{100, 50}, {1100, 750}};
    const std::vector<PanelLine> lines = {{"TITLE", pc::grey}, {"abcdefghij", pc::white}};
    // The box sits 8 px inside the right and top edges and has 6 px of padding on each side. That
    // gives a width of 72 + 12 = 84, so it runs from x 1008 to 1092, and a height of two 16 px
    // rows plus 12 = 44.
    const map::ScreenRect box =
        map::draw_line_box(p, rect, lines, map::BoxSide::Right, map::unmultiplied(0, 0, 0, 180));
    // Widest line measured at size 12: 10 × 7.2 px.
    EXPECT_FLOAT_EQ(box.max.x, 1100.0f - 8.0f);
    EXPECT_FLOAT_EQ(box.width(), 72.0f + 12.0f);
    EXPECT_FLOAT_EQ(box.min.y, 58.0f);
    EXPECT_FLOAT_EQ(box.height(), 2 * 16.0f + 12.0f);
    const auto texts = p.of(map_test::Shape::Kind::Text);
    ASSERT_EQ(texts.size(), 2u);
    // The first line is the title and uses the smaller size 10; the lines after it use 12.
    EXPECT_EQ(texts[0].size, 10.0f);
    EXPECT_EQ(texts[1].size, 12.0f);
    EXPECT_FLOAT_EQ(texts[1].points[0].y, 58.0f + 6.0f + 16.0f);
    EXPECT_FLOAT_EQ(texts[1].points[0].x, box.min.x + 6.0f);
}

} // namespace

} // namespace core_ui_map_telemetry_panel_test
