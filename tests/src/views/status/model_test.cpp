/*
 * Checks how the status model turns a vehicle state into banner texts, tile headers, rows and
 * colours. Most tests start from one baseline state, change a few fields, call make_model with a
 * system id and the frame's time, and compare the result with literal strings and colours. Limits
 * are tried with table-driven cases, on the limit itself and often just beside it. The sensor
 * detail tests at the end need no vehicle state: they feed a small parameter table straight to the
 * function that builds the blocks.
 */
#include "views/status/model.hpp"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <limits>

namespace views_status_model_test {

namespace {

namespace st = views::status;
using views::toolkit::amber;
using views::toolkit::dim_grey;
using views::toolkit::green;
using views::toolkit::grey;
using views::toolkit::red;

// The frame's time of the tests; a GPS report stamped with it is live.
const timebase::SteadyTime now = timebase::SteadyTime(std::chrono::hours(30));

// A connected vehicle that is alive, disarmed and has nothing to complain about.
protocol::FcState healthy() {
    // Only the presence flags of the four basic sensors are set; the health flags and all GPS and
    // battery fields keep their defaults, so a test has to fill in whatever else it looks at.
    protocol::FcState fc;
    fc.connected = true;
    fc.link_stats.packets_rx = 100;
    fc.link_stats.last_rx_secs_ago = 0.1f;
    fc.sensor_acc = fc.sensor_gyro = fc.sensor_mag = fc.sensor_baro = true;
    return fc;
}

// The pointer refers into the vector passed in, so the model must outlive it; that is why callers
// hold the model in a named variable. It is null if the label is missing, and with repeated labels
// (two "IMU" rows) the first one is returned.
const st::Row* find_row(const std::vector<st::Row>& rows, std::string_view label) {
    for (const auto& r : rows)
        if (r.label == label) return &r;
    return nullptr;
}

// The rules are tried in the order no packets, lost, stale, armed, pre-arm, ready. Each early case
// also meets the condition of a later rule, so a changed order shows up as a wrong text.
TEST(StatusBanner, FirstMatchingRuleWins) {
    struct Case {
        const char* name;
        std::uint64_t packets;
        float ago;
        bool armed;
        bool prearm;
        const char* text;
        theme::Rgba colour;
        bool blinking;
    };
    // Both link limits are exclusive: 1.5 s still counts as fresh, 3.0 s is only stale, and beyond
    // 3.0 s the link is lost. The age is shown in whole seconds, so 3.4 becomes "3s".
    const Case cases[] = {
        {"no packets beats armed", 0, 0, true, true, "NO LINK", red, false},
        {"3.4 s is lost", 5, 3.4f, true, false, "LINK LOST 3s", red, false},
        {"exactly 3.0 s is stale", 5, 3.0f, true, false, "LINK STALE 3s", amber, false},
        {"exactly 1.5 s is fresh", 5, 1.5f, true, false, "ARMED", red, true},
        {"armed beats pre-arm", 5, 0, true, true, "ARMED", red, true},
        {"pre-arm failures", 5, 0, false, true, "NOT READY", amber, false},
        {"ready", 5, 0, false, false, "READY", green, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState fc = healthy();
        fc.link_stats.packets_rx = c.packets;
        fc.link_stats.last_rx_secs_ago = c.ago;
        fc.armed = c.armed;
        // One entry is enough to get NOT READY; the banner does not show its wording.
        if (c.prearm) fc.prearm_failures.insert("Compass not calibrated");
        const st::Banner b = st::make_model(fc, 0, now).banner;
        EXPECT_EQ(b.text, c.text);
        EXPECT_EQ(b.colour, c.colour);
        EXPECT_EQ(b.blinking, c.blinking);
    }
}

// One state is edited step by step, so each block of checks builds on the changes made before it.
// Moving a block changes what it tests.
TEST(StatusBanner, LabelsAndLinkAlarms) {
    protocol::FcState fc = healthy();
    fc.flight_mode = "LOITER";
    fc.voltage = 16.04f;
    fc.battery_cells = 4;
    fc.battery_capacity = 1000;
    // 250 of 1000 mAh drawn leaves 750, hence the 75% in the label.
    fc.mah_drawn = 250;
    fc.gps_fix = 3;
    fc.gps_sats = 14;
    // The seen flag and a recent arrival time are both needed for the label with the satellite
    // count; fix and count alone do not give it.
    fc.gps_raw_seen = true;
    fc.gps_raw_at = now;
    fc.link_stats.packets_lost = 0;
    // Uptime is cut, not rounded: 61.7 s gives 1m 01s.
    fc.link_stats.uptime_secs = 61.7f;
    st::Banner b = st::make_model(fc, 0, now).banner;
    EXPECT_EQ(b.flight_mode, "LOITER");
    EXPECT_EQ(b.battery, "16.0 V · 75%");
    EXPECT_EQ(b.battery_colour, green);
    EXPECT_EQ(b.gps, "GPS 3D · 14");
    EXPECT_EQ(b.gps_colour, green);
    EXPECT_EQ(b.link, "Link 100%");
    EXPECT_FALSE(b.link_strong);
    EXPECT_EQ(b.uptime, "1m 01s");

    // Without a capacity, and with no percentage from the vehicle, the label shrinks to the
    // voltage alone. Without a received GPS report the fix word stays but the satellite count
    // becomes a dash.
    fc.battery_capacity = 0;
    fc.gps_raw_seen = false;
    EXPECT_EQ(st::make_model(fc, 0, now).banner.battery, "16.0 V");
    EXPECT_EQ(st::make_model(fc, 0, now).banner.gps, "GPS 3D · —");
    // A voltage this close to zero is taken as no measurement, so it gives a grey placeholder and
    // not a red alarm.
    fc.voltage = 0.01f;
    b = st::make_model(fc, 0, now).banner;
    EXPECT_EQ(b.battery, "-- V");
    EXPECT_EQ(b.battery_colour, grey);

    // Unlike the uptime, the silence is rounded: 7.6 s reads as 8s.
    fc.link_stats.last_rx_secs_ago = 7.6f;
    b = st::make_model(fc, 0, now).banner;
    EXPECT_EQ(b.link, "-- LINK LOST 8s");
    EXPECT_TRUE(b.link_strong);
    // The age is still 7.6 s here, yet the label changes to NO LINK, because a packet count of
    // zero is looked at before the age.
    fc.link_stats.packets_rx = 0;
    b = st::make_model(fc, 0, now).banner;
    EXPECT_EQ(b.link, "-- NO LINK");
    EXPECT_EQ(b.link_colour, red);
}

// A phase lasts 0.25 s and phases alternate between shown and hidden: 0.0 falls in phase 0
// (shown), 0.26 in phase 1 (hidden) and 0.5 in phase 2 (shown). That makes two full blinks a
// second.
TEST(StatusBanner, ArmedBlinksFourPhasesASecond) {
    protocol::FcState fc = healthy();
    fc.armed = true;
    const st::Banner armed = st::make_model(fc, 0, now).banner;
    // In a hidden phase both the fill and the border are fully transparent.
    const theme::Rgba clear{0, 0, 0, 0};
    EXPECT_EQ(st::banner_look(armed, 0.0), (st::BannerLook{theme::scaled(red, 40.0f / 255), red}));
    EXPECT_EQ(st::banner_look(armed, 0.26), (st::BannerLook{clear, clear}));
    EXPECT_EQ(st::banner_look(armed, 0.5).border, red);
    fc.armed = false;
    // A banner that does not blink ignores the time: 0.26 s, which hid the armed one, leaves this
    // one visible. Its fill is also fainter, 30 of 255 against 40.
    const st::Banner ready = st::make_model(fc, 0, now).banner;
    EXPECT_EQ(st::banner_look(ready, 0.26),
              (st::BannerLook{theme::scaled(green, 30.0f / 255), green}));
}

// Link quality is received / (received + lost), and the power dot takes the worse of the cell
// voltage and the remaining charge. A value exactly on a limit gets the better colour.
TEST(StatusDerived, Thresholds) {
    struct Case {
        const char* name;
        std::uint64_t rx, lost;
        float voltage;
        std::uint8_t cells;
        std::uint16_t capacity, drawn;
        theme::Rgba quality, power;
    };
    // 799 of 1000 packets is 79.9%, just under the amber limit of 80%. 13.2 V over 4 cells is 3.3
    // V (amber), 13.1 V is 3.275 V (red) and 14.0 V is 3.5 V (green). Dividing a binary float by
    // four is exact, so these cases really sit on the limit. 800 of 1000 mAh drawn leaves 20%
    // (amber), 600 leaves 40% (green). Zero volts or a cell count of zero gives no voltage verdict
    // at all.
    const Case cases[] = {
        {"quality exactly 95", 95, 5, 0, 0, 0, 0, green, green},
        {"quality exactly 80", 80, 20, 0, 0, 0, 0, amber, green},
        {"quality 79.9", 799, 201, 0, 0, 0, 0, red, green},
        {"cell exactly 3.3 V", 1, 0, 13.2f, 4, 0, 0, green, amber},
        {"cell exactly 3.5 V", 1, 0, 14.0f, 4, 0, 0, green, green},
        {"cell below 3.3 V", 1, 0, 13.1f, 4, 0, 0, green, red},
        {"0 V with cells", 1, 0, 0, 4, 0, 0, green, green},
        {"low voltage without cell count", 1, 0, 3.0f, 0, 0, 0, green, green},
        {"remaining exactly 20 %", 1, 0, 16, 4, 1000, 800, green, amber},
        {"remaining exactly 40 %", 1, 0, 16, 4, 1000, 600, green, green},
        {"over-drawn", 1, 0, 16, 4, 1000, 1500, green, red},
        {"voltage amber, remaining red", 1, 0, 13.6f, 4, 1000, 900, green, red},
        {"voltage red, remaining green", 1, 0, 12.0f, 4, 1000, 0, green, red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState fc = healthy();
        // The battery cases use one packet received and none lost, which is 100% quality, so the
        // link dot stays green while only the power dot varies.
        fc.link_stats.packets_rx = c.rx;
        fc.link_stats.packets_lost = c.lost;
        fc.voltage = c.voltage;
        fc.battery_cells = c.cells;
        fc.battery_capacity = c.capacity;
        fc.mah_drawn = c.drawn;
        const st::StatusModel m = st::make_model(fc, 0, now);
        EXPECT_EQ(m.link.dot, c.quality);
        EXPECT_EQ(m.power.dot, c.power);
    }
}

TEST(StatusPower, RowsAndOverdraw) {
    protocol::FcState fc = healthy();
    fc.voltage = 15.2f;
    fc.battery_cells = 4;
    fc.current = 12.34f;
    fc.battery_capacity = 1000;
    // More charge drawn than the capacity holds: the remainder is clamped to 0 mAh and 0%, never
    // negative. That alone turns the Remaining row red, while 15.2 V over 4 cells, 3.80 V each,
    // stays green.
    fc.mah_drawn = 1500;
    // Present, but its health flag is never set, which reads as FAIL.
    fc.sensor_battery = true;
    fc.power_status_seen = true;
    fc.vcc_v = 5.1f;
    fc.power_flags = 16;
    const st::StatusModel m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.power.header, "POWER  —  15.2 V · 0%");
    // Whole vectors are compared, so the order of the rows counts as well as their text and
    // colour. An empty colour marks a row that carries no verdict.
    const std::vector<st::Row> want = {
        {"Voltage", "15.20 V", green},       {"Per cell", "3.80 V (4S)", green},
        {"Current", "12.3 A", std::nullopt}, {"Remaining", "0 / 1000 mAh (0%)", red},
        {"FC monitor", "FAIL", red},         {"Board Vcc", "5.10 V", std::nullopt},
        {"Periph", "OVERCURRENT", red},
    };
    EXPECT_EQ(m.power_rows, want);
}

// A real link sends the remaining charge in SYS_STATUS (none while the vehicle does not know it)
// and no capacity; the demo has a capacity and the charge drawn.
TEST(StatusPower, RemainingFromWhatTheVehicleSends) {
    struct Case {
        const char* name;
        // Empty means the vehicle sent no estimate, which is different from 0: zero is a real
        // report of an empty battery and shows as a red 0%.
        std::optional<std::int8_t> pct;
        std::uint16_t capacity, drawn;
        const char* header;
        const char* remaining; // none: no row
        theme::Rgba dot;
    };
    // A percentage from the vehicle takes precedence over the one worked out from the capacity. In
    // the last case 250 of 1000 mAh would give 75%, but header and row say 60%, while the 750 mAh
    // in the row still comes from the capacity.
    const Case cases[] = {
        {"nothing sent", std::nullopt, 0, 0, "POWER  —  16.0 V", nullptr, green},
        {"vehicle reports 96 %", 96, 0, 0, "POWER  —  16.0 V · 96%", "96%", green},
        {"vehicle reports empty", 0, 0, 0, "POWER  —  16.0 V · 0%", "0%", red},
        {"vehicle reports 30 %", 30, 0, 0, "POWER  —  16.0 V · 30%", "30%", amber},
        {"capacity only", std::nullopt, 1000, 250, "POWER  —  16.0 V · 75%", "750 / 1000 mAh (75%)",
         green},
        {"vehicle's estimate wins", 60, 1000, 250, "POWER  —  16.0 V · 60%", "750 / 1000 mAh (60%)",
         green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState fc = healthy();
        fc.voltage = 16.0f;
        fc.battery_cells = 4;
        fc.battery_pct = c.pct;
        fc.battery_capacity = c.capacity;
        fc.mah_drawn = c.drawn;
        const st::StatusModel m = st::make_model(fc, 0, now);
        EXPECT_EQ(m.power.header, c.header);
        EXPECT_EQ(m.power.dot, c.dot);
        const st::Row* row = find_row(m.power_rows, "Remaining");
        // The row must exist exactly when a text is expected; the check below then runs only for
        // the cases that have one.
        ASSERT_EQ(row != nullptr, c.remaining != nullptr);
        if (row) EXPECT_EQ(row->value, c.remaining);
    }
}

// The "Cycle time" row is there in every case and holds a dash until a value arrives, whereas the
// "Loop rate" row appears only for a usable parameter.
TEST(StatusSystem, CycleTimeOnlyWhenKnown) {
    struct Case {
        const char* name;
        std::optional<std::uint16_t> cycle_time;
        std::optional<float> loop_rate; // SCHED_LOOP_RATE
        const char* cycle;
        const char* rate; // none: no row
    };
    // A measured 0 counts as known and is printed. A rate of 400 Hz is shown with its period,
    // 1000000 / 400 = 2500 µs; a rate of 0 has no period, so the row is dropped. The set rate does
    // not fill in for a missing measurement.
    const Case cases[] = {
        {"nothing sent", std::nullopt, std::nullopt, "—", nullptr},
        {"measured", 2500, std::nullopt, "2500 µs", nullptr},
        {"measured zero", 0, std::nullopt, "0 µs", nullptr},
        {"set rate", std::nullopt, 400, "—", "400 Hz (2500 µs)"},
        {"rate 0", std::nullopt, 0, "—", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState fc = healthy();
        fc.cycle_time = c.cycle_time;
        if (c.loop_rate)
            fc.params.edit()["SCHED_LOOP_RATE"] = {.value = *c.loop_rate, .param_type = 4};
        const st::StatusModel m = st::make_model(fc, 0, now);
        const st::Row* cycle = find_row(m.system_rows, "Cycle time");
        ASSERT_NE(cycle, nullptr);
        EXPECT_EQ(cycle->value, c.cycle);
        const st::Row* rate = find_row(m.system_rows, "Loop rate");
        ASSERT_EQ(rate != nullptr, c.rate != nullptr);
        if (rate) EXPECT_EQ(rate->value, c.rate);
    }
}

// Load is green up to and including 60, amber up to and including 80, red above. I2C errors lift
// the tile's dot to at least amber but leave the CPU row's own colour alone, and they do not lower
// a red dot.
TEST(StatusSystem, CpuColours) {
    struct Case {
        std::uint16_t load;
        std::uint16_t i2c;
        theme::Rgba value, dot;
    };
    const Case cases[] = {{60, 0, green, green}, {60, 3, green, amber}, {61, 0, amber, amber},
                          {80, 0, amber, amber}, {81, 0, red, red},     {81, 3, red, red}};
    for (const auto& c : cases) {
        // Packs both inputs into one number for the failure message: load 60 with 3 errors reads
        // 603.
        SCOPED_TRACE(c.load * 10 + c.i2c);
        protocol::FcState fc = healthy();
        fc.cpu_load = c.load;
        fc.i2c_errors = c.i2c;
        const st::StatusModel m = st::make_model(fc, 0, now);
        EXPECT_EQ(m.system.header, fmt::format("SYSTEM  —  CPU {}%", c.load));
        // The colour is read by index, so the CPU row has to stay first.
        EXPECT_EQ(m.system_rows[0].colour, c.value);
        EXPECT_EQ(m.system.dot, c.dot);
        EXPECT_EQ(find_row(m.system_rows, "I2C errors") != nullptr, c.i2c != 0);
    }
}

TEST(StatusSensors, DotRowsAndSummaryLine) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to plain function pointers, so a case can carry its own
        // edit, applied to a fresh baseline state.
        void (*change)(protocol::FcState&);
        theme::Rgba dot;
    };
    // A missing gyro or accelerometer is red and outranks everything else; a missing compass or
    // barometer is only amber. Airspeed and AHRS may be absent without harm, but a sensor that is
    // present and unhealthy gives amber. The gyro's health flag has no effect on the dot.
    const Case cases[] = {
        {"all present", [](protocol::FcState&) {}, green},
        {"gyro absent", [](protocol::FcState& fc) { fc.sensor_gyro = false; }, red},
        {"accelerometer absent, rest unhealthy",
         [](protocol::FcState& fc) {
             fc.sensor_acc = false;
             fc.sensor_mag = false;
             fc.sensor_rc_receiver = true;
         },
         red},
        {"compass absent", [](protocol::FcState& fc) { fc.sensor_mag = false; }, amber},
        {"baro absent", [](protocol::FcState& fc) { fc.sensor_baro = false; }, amber},
        {"airspeed unhealthy", [](protocol::FcState& fc) { fc.sensor_airspeed = true; }, amber},
        {"AHRS healthy", [](protocol::FcState& fc) { fc.sensor_ahrs = fc.health_ahrs = true; },
         green},
        {"gyro health ignored", [](protocol::FcState& fc) { fc.health_gyro = false; }, green},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState fc = healthy();
        c.change(fc);
        EXPECT_EQ(st::make_model(fc, 0, now).sensors.dot, c.dot);
    }

    protocol::FcState fc = healthy();
    fc.sensor_rc_receiver = true; // present, not healthy
    fc.sensor_ahrs = fc.health_ahrs = true;
    const st::StatusModel m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.sensors.dot, amber);
    // The row order is fixed, and the summary line below follows it. The absent airspeed sensor
    // has a red row of its own, yet the amber dot comes from the failing RC receiver.
    ASSERT_EQ(m.sensor_rows.size(), 7u);
    EXPECT_EQ(m.sensor_rows[4], (st::Row{"AIRSPD", "--", red}));
    EXPECT_EQ(m.sensor_rows[5], (st::Row{"RC", "FAIL", red}));
    EXPECT_EQ(m.sensor_rows[6], (st::Row{"AHRS", "OK", green}));
    EXPECT_EQ(m.sensors_line,
              "GYRO OK · ACC OK · MAG OK · BARO OK · AIRSPD -- · RC FAIL · AHRS OK");
    // No parameters have been loaded in this state, so there are no details to offer.
    EXPECT_FALSE(m.show_details);
}

// Placeholder words for the hardware are left out of the row, and they are matched by exact case,
// so "none" in lower case is shown as a name. The colour depends on presence alone, and a name is
// still printed for an absent sensor.
TEST(StatusSensors, HardwareNames) {
    struct Case {
        bool present;
        const char* hardware;
        const char* value;
    };
    const Case cases[] = {{true, "NONE", "OK"},
                          {true, "AUTO", "OK"},
                          {true, "DEFAULT", "OK"},
                          {true, "", "OK"},
                          {true, "none", "OK · none"},
                          {true, "ICM42688", "OK · ICM42688"},
                          {false, "BMI088", "-- · BMI088"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardware);
        const st::Row row = st::sensor_summary_row("GYRO", c.present, c.hardware);
        EXPECT_EQ(row.value, c.value);
        EXPECT_EQ(row.colour, c.present ? green : red);
    }
}

// Fractions are cut, so 3599.9 s stays at 59m 59s and does not roll over to an hour. Hours run on
// past a day: 90061 = 25 * 3600 + 60 + 1. Negative input and NaN read as zero; NaN needs care
// because converting it to an integer is undefined.
TEST(StatusUptime, Format) {
    struct Case {
        float secs;
        const char* want;
    };
    const Case cases[] = {
        {0, "0m 00s"},          {59.9f, "0m 59s"},
        {3599.9f, "59m 59s"},   {3600, "1h 00m 00s"},
        {90061, "25h 01m 01s"}, {std::numeric_limits<float>::quiet_NaN(), "0m 00s"},
        {-5, "0m 00s"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(st::format_uptime(c.secs), c.want);
    }
}

TEST(StatusGps, FixLabelsAndRows) {
    // Values 0 and 1 share a word but not a colour: 0 is red, 1 amber.
    const char* words[] = {"No Fix", "No Fix", "2D", "3D", "DGPS", "RTK Flt", "RTK Fix", "?"};
    const theme::Rgba colours[] = {red, amber, amber, green, green, green, green, red};
    // Runs one past the last known fix type; 7, like 200 further down, must give the fallback "?"
    // instead of reading beyond a table.
    for (std::uint8_t fix = 0; fix < 8; ++fix) {
        SCOPED_TRACE(fix);
        EXPECT_EQ(st::fix_label(fix).word, words[fix]);
        EXPECT_EQ(views::toolkit::colour_of(st::fix_label(fix).severity), colours[fix]);
    }
    EXPECT_EQ(st::fix_label(200).word, "?");

    protocol::FcState fc = healthy();
    fc.gps_fix = 1;
    fc.gps_sats = 4;
    fc.gps_raw_seen = true;
    fc.gps_raw_at = now;
    fc.gps_lat = 50.4501234;
    fc.gps_lon = 30.5234567;
    // 180.25 is exactly representable and lies halfway between two printed values; the formatter
    // rounds halves to even, hence 180.2.
    fc.gps_alt = 180.25f;
    fc.gps_speed = 0.2f;
    st::StatusModel m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.gps.header, "GPS  —  No Fix · 4 sats");
    EXPECT_EQ(m.gps.dot, amber);
    std::vector<st::Row> want = {{"Fix", "No Fix (4 sats)", amber},
                                 {"Position", "50.4501234, 30.5234567", std::nullopt},
                                 {"Altitude", "180.2 m MSL", std::nullopt},
                                 {"Speed", "0.2 m/s", std::nullopt}};
    EXPECT_EQ(m.gps_rows, want);

    // With fix 0 the position, altitude and speed rows disappear, although the state still holds
    // their values. The home row depends only on its own flag.
    fc.gps_fix = 0;
    fc.home_valid = true;
    m = st::make_model(fc, 0, now);
    ASSERT_EQ(m.gps_rows.size(), 2u);
    EXPECT_EQ(m.gps_rows[0].label, "Fix");
    EXPECT_EQ(m.gps_rows[1].label, "Home");
}

// GPS 1 reported, but more than 3 s ago: the banner, the tile's header and dot and its rows say
// it is silent and show none of its last fix.
TEST(StatusGps, AReportThatStoppedIsSilentNotAFix) {
    using namespace std::chrono_literals;
    protocol::FcState fc = healthy();
    fc.gps_fix = 3;
    fc.gps_sats = 99;
    fc.gps_raw_seen = true;
    fc.gps_lat = 50.4501234;
    fc.gps_lon = 30.5234567;
    fc.home_valid = true;
    // Exactly 3 s old still counts as live; the limit is exclusive.
    fc.gps_raw_at = now - 3s;
    st::StatusModel m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.banner.gps, "GPS 3D · 99");
    EXPECT_EQ(m.banner.gps_colour, green);

    fc.gps_raw_at = now - 42s;
    m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.banner.gps, "GPS silent 42s");
    EXPECT_EQ(m.banner.gps_colour, red);
    EXPECT_EQ(m.gps.header, "GPS  —  silent 42s");
    EXPECT_EQ(m.gps.dot, red);
    // The home coordinates differ from the last fix on purpose of the check: a stale position that
    // slipped into the rows would not match. They are set just below, before the model is built
    // again.
    const std::vector<st::Row> want = {{"Fix", "no report — silent 42s", red},
                                       {"Home", "50.0000000, 30.0000000", std::nullopt}};
    fc.home_lat = 50;
    fc.home_lon = 30;
    EXPECT_EQ(st::make_model(fc, 0, now).gps_rows, want);

    // Seen without an arrival time (a copy that carried no age): silent, for how long unknown.
    fc.gps_raw_at.reset();
    EXPECT_EQ(st::make_model(fc, 0, now).banner.gps, "GPS silent");
}

// A UID of 0 means unknown and hides the row; others are printed as 16 upper-case hex digits with
// leading zeros. The serial number arrives as a float and is cut towards zero: -5.7 gives -5,
// while 0.4 becomes 0 and hides the row.
TEST(StatusVehicle, Rows) {
    struct Case {
        const char* name;
        std::uint64_t uid;
        std::optional<float> serial;
        std::optional<const char*> uid_text;
        std::optional<const char*> serial_text;
    };
    const Case cases[] = {
        {"nothing known", 0, std::nullopt, std::nullopt, std::nullopt},
        {"uid with leading zeros", 0xABCDEF12, std::nullopt, "00000000ABCDEF12", std::nullopt},
        {"negative serial truncates", 0, -5.7f, std::nullopt, "-5"},
        {"serial below 1 hides", 0, 0.4f, std::nullopt, std::nullopt},
        {"large serial", 0, 123456.0f, std::nullopt, "123456"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        protocol::FcState fc = healthy();
        fc.uid = c.uid;
        if (c.serial) fc.params.edit()["BRD_SERIAL_NUM"].value = *c.serial;
        const st::StatusModel m = st::make_model(fc, 0, now);
        const st::Row* uid = find_row(m.vehicle_rows, "UID");
        const st::Row* serial = find_row(m.vehicle_rows, "Serial #");
        ASSERT_EQ(uid != nullptr, c.uid_text.has_value());
        if (uid) {
            EXPECT_EQ(uid->value, *c.uid_text);
        }
        ASSERT_EQ(serial != nullptr, c.serial_text.has_value());
        if (serial) {
            EXPECT_EQ(serial->value, *c.serial_text);
        }
        // The details switch follows the presence of the parameter, not of the serial row: with
        // 0.4 the row is hidden but the switch is still offered.
        EXPECT_EQ(m.show_details, c.serial.has_value());
    }

    protocol::FcState fc = healthy();
    fc.firmware = "ArduPilot";
    fc.board = "Quadrotor";
    // Each string gets a row of its own, under the same label and in the order given.
    fc.imu_strings = {"IMU0: ICM42688", "IMU1: BMI088"};
    const st::StatusModel m = st::make_model(fc, 0, now);
    const std::vector<st::Row> want = {{"Autopilot", "ArduPilot", std::nullopt},
                                       {"Board", "Quadrotor", std::nullopt},
                                       {"IMU", "IMU0: ICM42688", std::nullopt},
                                       {"IMU", "IMU1: BMI088", std::nullopt}};
    EXPECT_EQ(m.vehicle_rows, want);
    EXPECT_EQ(m.vehicle, (st::Tile{"VEHICLE", "VEHICLE", green, false}));
}

// Without failures the tile does not exist at all. The header counts the failures and picks the
// singular or plural form.
TEST(StatusPrearm, HeaderAndIdFollowTheCount) {
    protocol::FcState fc = healthy();
    EXPECT_FALSE(st::make_model(fc, 0, now).prearm);
    fc.prearm_failures.insert("Gyros inconsistent");
    st::StatusModel one = st::make_model(fc, 0, now);
    ASSERT_TRUE(one.prearm);
    EXPECT_EQ(one.prearm->header, "PRE-ARM (1 issue)");
    EXPECT_TRUE(one.prearm->default_open);
    EXPECT_EQ(one.prearm->dot, amber);
    fc.prearm_failures.insert("Battery low");
    st::StatusModel two = st::make_model(fc, 0, now);
    EXPECT_EQ(two.prearm->header, "PRE-ARM (2 issues)");
    // The open or closed state belongs to the id, so a new id drops the state in which the user
    // left the tile.
    EXPECT_NE(two.prearm->id, one.prearm->id); // opens again
    // The failures come out sorted, not in the order of insertion.
    EXPECT_EQ(two.prearm_failures, (std::vector<std::string>{"Battery low", "Gyros inconsistent"}));
}

TEST(StatusLink, TileAndComponents) {
    protocol::FcState fc = healthy();
    fc.link_stats.packets_rx = 950;
    fc.link_stats.packets_lost = 50;
    fc.link_stats.rx_rate = 42.26f;
    // Each key is a pair of system and component id; only the system id is compared with the one
    // given to make_model.
    fc.bus_systems = {{{1, 1}, "1:1 Quadrotor (ArduPilot)"},
                      {{1, 191}, "1:191 Onboard controller"},
                      {{2, 1}, "2:1 Gimbal"}};
    st::StatusModel m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.link.header, "LINK  —  95%");
    EXPECT_EQ(m.link.dot, green);
    EXPECT_FLOAT_EQ(m.quality_fraction, 0.95f);
    EXPECT_EQ(m.quality_text, "95.0%");
    const std::vector<st::Row> want = {{"Packets", "950 rx · 50 lost", std::nullopt},
                                       {"Rate", "42.3 pkt/s", std::nullopt},
                                       {"Uptime", "0m 00s", std::nullopt}};
    EXPECT_EQ(m.link_rows, want);
    for (const auto& c : m.components)
        EXPECT_EQ(c.colour, dim_grey);

    // System 1 owns the first two entries, 1:1 and 1:191, so both turn green while 2:1 stays dim.
    // With 0, as above, none of them matched.
    m = st::make_model(fc, 1, now);
    ASSERT_EQ(m.components.size(), 3u);
    EXPECT_EQ(m.components[0], (st::Component{"1:1 Quadrotor (ArduPilot)", green}));
    EXPECT_EQ(m.components[1].colour, green);
    EXPECT_EQ(m.components[2].colour, dim_grey);

    // Without losses the row leaves out the lost part.
    fc.link_stats.packets_lost = 0;
    EXPECT_EQ(st::make_model(fc, 0, now).link_rows[0].value, "950 rx");
    // The link alarm replaces the percentage in the header and forces a red dot, even though
    // nothing was lost and the quality would be 100%.
    fc.link_stats.last_rx_secs_ago = 3.4f;
    m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.link.header, "LINK  —  LINK LOST 3s");
    EXPECT_EQ(m.link.dot, red);
    // Nothing received and nothing lost would make the quality 0 / 0; the model must give 0 here,
    // not NaN.
    fc.link_stats.packets_rx = 0;
    m = st::make_model(fc, 0, now);
    EXPECT_EQ(m.link.header, "LINK  —  NO LINK");
    EXPECT_EQ(m.quality_text, "0.0%");
    EXPECT_EQ(m.quality_fraction, 0);
}

// --- Sensor details ------------------------------------------------------------------------------

protocol::ParamTable params(std::initializer_list<std::pair<const char*, float>> values) {
    // Only the value of an entry is filled in; its other fields keep their defaults.
    protocol::ParamTable p;
    for (const auto& [name, value] : values)
        p[name].value = value;
    return p;
}

TEST(StatusDetails, Imu) {
    // 0x2C0009: device type 44 on I2C bus 1.
    const auto blocks = st::imu_details(params({{"INS_ACC_ID", 2883593},
                                                {"INS_GYR_ID", 2883593},
                                                {"INS_ACCOFFS_X", 0.0005f},
                                                {"INS_GYR2_ID", 2883593},
                                                {"INS_USE2", 0}}));
    // A block needs a device id of its own. The first sensor's parameters carry no number, the
    // second's carry a 2.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].heading, "IMU 1");
    ASSERT_EQ(blocks[0].rows.size(), 4u);
    EXPECT_EQ(blocks[0].rows[0].label, "Accel");
    EXPECT_EQ(blocks[0].rows[1].label, "Gyro");
    EXPECT_EQ(blocks[0].rows[2], (st::Row{"Use", "yes", green})); // INS_USE absent
    // An offset of 0.0005 is too small to count as a calibration.
    EXPECT_EQ(blocks[0].rows[3], (st::Row{"Accel cal", "no", red}));
    EXPECT_EQ(blocks[1].heading, "IMU 2");
    ASSERT_EQ(blocks[1].rows.size(), 2u); // gyro only, no accelerometer and no offset
    EXPECT_EQ(blocks[1].rows[0].label, "Gyro");
    EXPECT_EQ(blocks[1].rows[1], (st::Row{"Use", "no", grey}));
    EXPECT_TRUE(st::imu_details({}).empty());
}

// The same 0.005 is used for both rows: it is below the limit for the offsets but enough for the
// motor compensation, so the two limits must not be merged.
TEST(StatusDetails, CompassThresholds) {
    auto blocks = st::compass_details(
        params({{"COMPASS_DEV_ID", 97539}, {"COMPASS_OFS_X", 0.005f}, {"COMPASS_MOT_X", 0.005f}}));
    ASSERT_EQ(blocks.size(), 1u);
    const std::vector<st::Row> want = {{"Sensor", "HMC5883 via CAN", std::nullopt},
                                       {"Use", "yes", green},
                                       {"External", "no", std::nullopt},
                                       {"Calibrated", "no", red},
                                       {"Motor cal", "yes", green}};
    EXPECT_EQ(blocks[0].heading, "Compass 1");
    EXPECT_EQ(blocks[0].rows, want);

    // COMPASS_EXTERNAL belongs to the first compass and creates no block without a device id, so
    // only compass 3 appears. The offset of -20 counts by its size, and one axis is enough.
    blocks = st::compass_details(params({{"COMPASS_DEV_ID3", 97539},
                                         {"COMPASS_EXTERN3", 1},
                                         {"COMPASS_USE3", 0},
                                         {"COMPASS_OFS3_X", -20},
                                         {"COMPASS_EXTERNAL", 1}}));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].heading, "Compass 3");
    EXPECT_EQ(blocks[0].rows[1], (st::Row{"Use", "no", grey}));
    EXPECT_EQ(blocks[0].rows[2].value, "yes");
    EXPECT_EQ(blocks[0].rows[3], (st::Row{"Calibrated", "yes", green}));
    EXPECT_EQ(blocks[0].rows[4], (st::Row{"Motor cal", "no", grey})); // absent
}

TEST(StatusDetails, BaroPrimary) {
    struct Case {
        const char* name;
        std::optional<float> primary;
        std::vector<std::string> headings;
    };
    // The parameter counts from zero, so 1 marks "Baro 2", and an absent one reads as 0. A value
    // that matches no sensor marks none. BARO3_DEVID is 0, which means no third sensor and no
    // block.
    const Case cases[] = {
        {"absent: baro 1", std::nullopt, {"Baro 1 (primary)", "Baro 2"}},
        {"1: baro 2", 1, {"Baro 1", "Baro 2 (primary)"}},
        {"out of range", 7, {"Baro 1", "Baro 2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = params({{"BARO1_DEVID", 65540}, {"BARO2_DEVID", 65540}, {"BARO3_DEVID", 0}});
        if (c.primary) p["BARO_PRIMARY"].value = *c.primary;
        const auto blocks = st::baro_details(p);
        std::vector<std::string> headings;
        for (const auto& b : blocks) {
            headings.push_back(b.heading);
            EXPECT_EQ(b.space, 2);
            EXPECT_EQ(b.rows.size(), 1u);
        }
        EXPECT_EQ(headings, c.headings);
    }
}

TEST(StatusDetails, Airspeed) {
    // The type decides whether there is a block, and a missing device id only makes the sensor
    // "not detected". The reading of 12 is passed in but gets no row while the health is bad.
    auto blocks = st::airspeed_details(
        params({{"ARSPD_TYPE", 1}, {"ARSPD2_TYPE", 0}, {"ARSPD2_DEVID", 65540}}), false, 12);
    ASSERT_EQ(blocks.size(), 1u); // no second block with type 0, whatever its device id
    const std::vector<st::Row> want = {{"Type", "MS4525", std::nullopt},
                                       {"Sensor", "not detected", red},
                                       {"Use", "no", grey}, // absent reads no
                                       {"Health", "bad", red}};
    EXPECT_EQ(blocks[0].rows, want);

    // A type that is not in the list still gets a block, named "Unknown". With good health the
    // reading appears, 12.34 shortened to 12.3.
    blocks = st::airspeed_details(params({{"ARSPD2_TYPE", 99}, {"ARSPD2_USE", 1}}), true, 12.34f);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].heading, "Airspeed 2");
    EXPECT_EQ(blocks[0].rows[0].value, "Unknown");
    EXPECT_EQ(blocks[0].rows[2], (st::Row{"Use", "yes", green}));
    EXPECT_EQ(blocks[0].rows[3], (st::Row{"Health", "ok", green}));
    EXPECT_EQ(blocks[0].rows[4], (st::Row{"Reading", "12.3 m/s", std::nullopt}));
}

} // namespace

} // namespace views_status_model_test
