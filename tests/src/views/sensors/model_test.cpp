/*
 * Checks how the sensors tab's model turns vehicle state into what is shown: the choice of screen,
 * the rows of bus sensors and GPS receivers, the CAN lines and the diagnostics grid. Each test
 * fills an FcState, mostly through with_params, passes it to one model function and compares the
 * returned rows. Functions that judge the age of a report also take the current time, for which
 * the tests use the fixed t0 and set report times relative to it. Row order is part of what is
 * tested, since many checks index the result directly.
 */
#include "views/sensors/model.hpp"

#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <utility>

namespace views_sensors_model_test {

namespace {

namespace sn = views::sensors;
using namespace std::chrono_literals;
using sn::Severity;

// A day past the clock's epoch, so that t0 minus an age, a minute at most here, still lies after
// the epoch.
const protocol::Instant t0 = protocol::Instant{} + 24h;

// Device ids: bus type in bits 0-2, bus in 3-7, address in 8-15, device type in 16-23.
constexpr std::uint32_t device_id(std::uint32_t bus_type, std::uint32_t bus, std::uint32_t address,
                                  std::uint32_t devtype) {
    // Nothing is masked, so each argument has to fit its field or it spills into the next one.
    // device_id(2, 1, 0, 0x21) is 2 + 8 + 0x210000 = 0x21000A. Such an id stays below 2^24 and so
    // survives the cast to float, the type in which parameters are held, without losing a bit.
    return bus_type | bus << 3 | address << 8 | devtype << 16;
}

protocol::FcState with_params(std::initializer_list<std::pair<const char*, float>> params) {
    protocol::FcState fc;
    fc.connected = true;
    auto& table = fc.params.edit();
    // A name given twice keeps its last value, because each entry assigns into the table.
    for (const auto& [name, value] : params)
        table[name] = protocol::Parameter{.value = value, .param_type = 9};
    return fc;
}

// Returns a pointer into rows, or null when nothing matches, so the vector has to outlive the
// result and stay unchanged. Both param and kind have to match.
const sn::SensorRow* find(const std::vector<sn::SensorRow>& rows, std::string_view param,
                          std::string_view kind) {
    for (const auto& r : rows)
        if (r.param == param && r.kind == kind) return &r;
    return nullptr;
}

TEST(SensorsScreen, GuardsInOrder) {
    protocol::FcState fc;
    EXPECT_EQ(sn::screen_of(fc), sn::Screen::NotConnected);
    fc.connected = true;
    fc.params_loading = true;
    // One held parameter makes the order visible: while loading is set the Loading screen wins,
    // and once it is cleared the same table gives Inventory.
    fc.params.edit()["X"] = {};
    EXPECT_EQ(sn::screen_of(fc), sn::Screen::Loading);
    fc.params_loading = false;
    EXPECT_EQ(sn::screen_of(fc), sn::Screen::Inventory);
    fc.params = protocol::ParamTable{};
    EXPECT_EQ(sn::screen_of(fc), sn::Screen::NeedParams);

    // A total of 0 means that the count is not known yet, so the label leaves out the figures.
    EXPECT_EQ(sn::loading_label(0, 0), "Loading parameters…");
    EXPECT_EQ(sn::loading_label(120, 900), "Loading parameters… 120/900");
}

TEST(SensorsInventory, InertialRowsNeedANonZeroId) {
    const auto spi = device_id(2, 1, 0, 0x21);
    // The first accelerometer's id of 0 means no device and gives no row, while the gyroscope of
    // the same unit gets one. That leaves two rows from three ids.
    const auto fc = with_params({{"INS_ACC_ID", 0},
                                 {"INS_GYR_ID", static_cast<float>(spi)},
                                 {"INS_ACC2_ID", static_cast<float>(spi)},
                                 {"INS_USE2", 0},
                                 {"INS_ACC2OFFS_X", 0.005f}});
    const auto rows = sn::bus_rows(fc);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].kind, "Gyroscope");
    EXPECT_EQ(rows[0].param, "INS_GYR_ID");
    EXPECT_EQ(rows[0].enabled, std::nullopt); // no INS_USE
    EXPECT_EQ(rows[0].calibrated, std::nullopt);
    EXPECT_EQ(rows[0].bus_type_name, "SPI");
    EXPECT_EQ(rows[1].kind, "Accelerometer");
    // INS_USE2 = 0 marks the row as not enabled but does not remove it.
    EXPECT_EQ(rows[1].enabled, false);
    EXPECT_EQ(rows[1].calibrated, true);
}

TEST(SensorsInventory, CalibrationThresholdsDifferPerClass) {
    const auto id = static_cast<float>(device_id(1, 0, 0x1E, 0x0D));
    struct Case {
        const char* name;
        const char* id_param;
        const char* offset_param;
        const char* kind;
        float offset;
        std::optional<bool> calibrated;
    };
    // The accelerometer limit is 0.001 and has to be exceeded: 0.005 passes, exactly 0.001 does
    // not. The compass limit is higher, so the same 0.005 fails there and 0.02 passes. The size
    // counts and not the sign, as -0.2 shows. With no offset parameter in the table the state is
    // unknown, which is different from false.
    const Case cases[] = {
        {"accel 0.005", "INS_ACC_ID", "INS_ACCOFFS_X", "Accelerometer", 0.005f, true},
        {"accel exactly 0.001", "INS_ACC_ID", "INS_ACCOFFS_X", "Accelerometer", 0.001f, false},
        {"accel negative", "INS_ACC3_ID", "INS_ACC3OFFS_X", "Accelerometer", -0.2f, true},
        {"compass 0.005", "COMPASS_DEV_ID", "COMPASS_OFS_X", "Compass", 0.005f, false},
        {"compass 0.02", "COMPASS_DEV_ID2", "COMPASS_OFS2_X", "Compass", 0.02f, true},
        {"compass no offset", "COMPASS_DEV_ID3", "NONE", "Compass", 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rows = sn::bus_rows(with_params({{c.id_param, id}, {c.offset_param, c.offset}}));
        const auto* row = find(rows, c.id_param, c.kind);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->calibrated, c.calibrated);
    }
}

TEST(SensorsInventory, DecodedRowsCarryBusAddressDriverAndHealth) {
    // 97539 is 0x17D03: the low byte 0x03 gives bus type 3 and bus 0, the next byte is the address
    // 0x7D, and the device type is 1.
    auto fc = with_params({{"COMPASS_DEV_ID", 97539}, // HMC5883 on CAN 0 at 0x7D
                           {"COMPASS_USE", 1},
                           {"BARO1_DEVID", static_cast<float>(device_id(1, 0, 0x76, 0xEE))},
                           {"BARO2_DEVID", static_cast<float>(device_id(4, 0, 0, 0))}});
    // Only the compass health flag is set, so the barometer row below has to read unhealthy: every
    // class follows its own flag.
    fc.health_mag = true;
    const auto rows = sn::bus_rows(fc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (sn::SensorRow{.param = "COMPASS_DEV_ID",
                                      .driver = "HMC5883",
                                      .kind = "Compass",
                                      .bus_type_name = "CAN",
                                      .enabled = true,
                                      .healthy = true,
                                      .bus_type = 3,
                                      .bus = 0,
                                      .address = 0x7D}));
    EXPECT_EQ(rows[1].driver, "Unknown"); // no driver name for device type 0xEE
    EXPECT_EQ(rows[1].healthy, false);
    EXPECT_EQ(sn::address_text(rows[1].address), "0x76");

    // A SITL device is a row that no section shows.
    const auto sections = sn::group_by_bus(rows);
    // Three rows go in and two come out: the CAN compass and the I2C barometer. The third has bus
    // type 4.
    EXPECT_EQ(sections.can.size(), 1u);
    EXPECT_EQ(sections.i2c.size(), 1u);
    EXPECT_TRUE(sections.spi.empty());
}

TEST(SensorsInventory, ConfiguredAirspeedWithoutId) {
    struct Case {
        const char* name;
        // The list only refers to its elements. They live as long as the cases array because that
        // array is initialised in place from braces; a list stored from a temporary elsewhere
        // would not keep them alive.
        std::initializer_list<std::pair<const char*, float>> params;
        bool row;
        std::uint8_t bus_type;
        std::uint8_t bus;
        const char* driver;
    };
    // A type that is set but has no device id still gives a row, marked as not detected. An id of
    // 0 and a missing id count the same. The I2C bus comes from the bus parameter and falls back
    // to 1; DroneCAN gives bus type 3 on bus 0. The analog type gives no row, and neither does
    // type 0.
    const Case cases[] = {
        {"I2C type, bus missing",
         {{"ARSPD_TYPE", 1}, {"ARSPD_DEVID", 0}},
         true,
         1,
         1,
         "MS4525 (not detected)"},
        {"I2C type on bus 2",
         {{"ARSPD_TYPE", 6}, {"ARSPD_BUS", 2}},
         true,
         1,
         2,
         "SDP3X (not detected)"},
        {"analog", {{"ARSPD_TYPE", 2}, {"ARSPD_DEVID", 0}}, false, 0, 0, ""},
        {"DroneCAN", {{"ARSPD_TYPE", 8}}, true, 3, 0, "DroneCAN (not detected)"},
        {"second sensor", {{"ARSPD2_TYPE", 15}}, true, 1, 1, "ASP5033 (not detected)"},
        {"not configured", {{"ARSPD_TYPE", 0}}, false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fc = with_params(c.params);
        fc.health_airspeed = true; // a missing sensor is never healthy
        const auto rows = sn::bus_rows(fc);
        if (!c.row) {
            EXPECT_TRUE(rows.empty());
            // Leaves before the checks that index rows[0], which does not exist for these cases.
            continue;
        }
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].kind, "Airspeed");
        EXPECT_EQ(rows[0].bus_type, c.bus_type);
        EXPECT_EQ(rows[0].bus, c.bus);
        EXPECT_EQ(rows[0].address, 0);
        EXPECT_EQ(rows[0].driver, c.driver);
        EXPECT_FALSE(rows[0].healthy);
        // The row names the id parameter even where the table holds only the type, so the name is
        // built and not taken from a found entry.
        EXPECT_TRUE(rows[0].param.ends_with("_DEVID"));
    }
}

TEST(SensorsGps, RowsFromTypesAndGpsPorts) {
    // Protocol 5 marks a GPS port and SERIAL1 has 2, so SERIAL3 is the only one. The first
    // receiver takes it and the second is left without port and baud rate.
    auto fc = with_params({{"SERIAL1_PROTOCOL", 2},
                           {"SERIAL1_BAUD", 57},
                           {"SERIAL3_PROTOCOL", 5},
                           {"SERIAL3_BAUD", 115},
                           {"GPS_TYPE", 2},
                           {"GPS_TYPE2", 2}});
    fc.gps_sats = 12;
    fc.gps2_sats = 3;
    fc.health_gps = true;
    auto rows = sn::gps_rows(fc, t0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (sn::UartSensorRow{.param = "GPS_TYPE",
                                          .sensor = "uBlox",
                                          .port = "SERIAL3",
                                          .baud = 115200, // code 115 is 115200 baud
                                          .kind = "GPS1",
                                          .sats = 12,
                                          .enabled = true,
                                          .healthy = true}));
    // No second GPS port.
    EXPECT_EQ(rows[1].port, "—");
    EXPECT_EQ(rows[1].baud, std::nullopt);
    EXPECT_EQ(rows[1].sats, 3);

    // A label is added in brackets after the port name. An empty label is treated as none, so no
    // empty brackets appear.
    fc.uart_labels = {{3, "GPS1"}};
    EXPECT_EQ(sn::gps_rows(fc, t0)[0].port, "SERIAL3 (GPS1)");
    fc.uart_labels = {{3, ""}};
    EXPECT_EQ(sn::gps_rows(fc, t0)[0].port, "SERIAL3");
}

// 4.6 renamed GPS_TYPE/GPS_TYPE2 to GPS1_TYPE/GPS2_TYPE; a vehicle holds one pair or the other.
TEST(SensorsGps, ReceiversUnderEitherName) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, float>> params;
        std::vector<std::string> rows; // param of each row
    };
    const Case cases[] = {
        {"before 4.6", {{"GPS_TYPE", 2}, {"GPS_TYPE2", 9}}, {"GPS_TYPE", "GPS_TYPE2"}},
        {"4.6", {{"GPS1_TYPE", 2}, {"GPS2_TYPE", 9}}, {"GPS1_TYPE", "GPS2_TYPE"}},
        {"4.6, one receiver", {{"GPS1_TYPE", 2}, {"GPS2_TYPE", 0}}, {"GPS1_TYPE"}},
        {"4.6, second only", {{"GPS1_TYPE", 0}, {"GPS2_TYPE", 1}}, {"GPS2_TYPE"}},
        {"none", {{"GPS1_TYPE", 0}, {"GPS2_TYPE", 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is not marked connected: gps_rows goes by the parameters and leaves the
        // connection to the screen choice.
        protocol::FcState fc;
        for (const auto& [name, value] : c.params)
            fc.params.edit()[name] = protocol::Parameter{.value = value, .param_type = 9};
        std::vector<std::string> rows;
        for (const auto& row : sn::gps_rows(fc, t0))
            rows.push_back(row.param);
        // Comparing whole lists also catches an extra row, a missing one or a changed order. A
        // receiver of type 0 gives no row under either naming.
        EXPECT_EQ(rows, c.rows);
    }
    auto fc = with_params({{"GPS1_TYPE", 2}});
    // The newer name has to lead to the same satellite count and the same GPS1 kind as the older
    // one, since only the parameter was renamed.
    fc.gps_sats = 16;
    const auto rows = sn::gps_rows(fc, t0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sensor, "uBlox");
    EXPECT_EQ(rows[0].kind, "GPS1");
    EXPECT_EQ(rows[0].sats, 16);
}

// Each receiver's row shows its count while its report is live (3.0 s old still is); past that
// the Sats cell says how long it has been silent, and neither its last count nor the vehicle's GPS
// health bit stands for it. Before its first report the row is as the parameters make it.
TEST(SensorsGps, SilentReceiverShowsSilenceNotItsLastCount) {
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> gps1_age, gps2_age; // none: never reported
        std::optional<std::uint8_t> sats1, sats2;
        std::optional<bool> healthy1, healthy2;
        std::string text1, text2;
    };
    const Case cases[] = {
        {"both live", 0ms, 2000ms, 12, 7, true, true, "12", "7"},
        {"both exactly 3.0 s old", 3000ms, 3000ms, 12, 7, true, true, "12", "7"},
        {"GPS 2 3.001 s old", 500ms, 3001ms, 12, std::nullopt, true, std::nullopt, "12",
         "silent 3s"},
        {"GPS 1 a minute old", 60000ms, 0ms, std::nullopt, 7, std::nullopt, true, "silent 60s",
         "7"},
        {"GPS 2 never reported", 0ms, std::nullopt, 12, 7, true, true, "12", "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fc = with_params({{"SERIAL3_PROTOCOL", 5}, {"GPS_TYPE", 2}, {"GPS_TYPE2", 2}});
        fc.gps_sats = 12;
        fc.gps2_sats = 7;
        // Stays true in every case, so an unknown health state in a row can only come from the
        // silence of its receiver.
        fc.health_gps = true;
        // Without an age the report time keeps its default, which is how a receiver that never
        // reported is represented.
        if (c.gps1_age) fc.gps_raw_at = t0 - *c.gps1_age;
        if (c.gps2_age) fc.gps2_raw_at = t0 - *c.gps2_age;
        const auto rows = sn::gps_rows(fc, t0);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].sats, c.sats1);
        EXPECT_EQ(rows[1].sats, c.sats2);
        EXPECT_EQ(rows[0].healthy, c.healthy1);
        EXPECT_EQ(rows[1].healthy, c.healthy2);
        EXPECT_EQ(sn::sats_text(rows[0]), c.text1);
        // The age is shown in whole seconds: 3001 ms is just past the limit and reads as silent
        // 3s.
        EXPECT_EQ(sn::sats_text(rows[1]), c.text2);
        // The rest of the row stays as the parameters give it.
        EXPECT_EQ(rows[0].port, "SERIAL3");
        EXPECT_EQ(rows[1].enabled, true);
    }
    // A row without count and without silence shows a dash, so the text has a form for rows that
    // hold nothing.
    EXPECT_EQ(sn::sats_text({}), "—");
}

TEST(SensorsGps, TypeNamesAndMissingBaud) {
    struct Case {
        float type;
        const char* name;
    };
    // Types are truncated to integers, so 9.9 names type 9. Numbers without a name, such as the
    // gap at 12, the 27 past the last one tested and the negative -1, still give a row called
    // Unknown.
    for (const Case c :
         {Case{12, "Unknown"}, Case{27, "Unknown"}, Case{-1, "Unknown"}, Case{1, "Auto"},
          Case{26, "UnicoreMovingBaseline-Rover"}, Case{9.9f, "DroneCAN"}}) {
        SCOPED_TRACE(c.type);
        const auto rows = sn::gps_rows(with_params({{"GPS_TYPE", c.type}}), t0);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].sensor, c.name);
    }
    // 0.5 truncates to 0 and counts as no receiver.
    EXPECT_TRUE(sn::gps_rows(with_params({{"GPS_TYPE", 0}, {"GPS_TYPE2", 0.5f}}), t0).empty());

    // A port is listed by its protocol alone; a missing baud parameter leaves the rate empty. Baud
    // code 230 stands for 230400. SERIAL9 is outside the range of ports that are looked at, so it
    // is not listed although its protocol is 5.
    const auto ports = sn::gps_ports(with_params({{"SERIAL0_PROTOCOL", 5},
                                                  {"SERIAL4_PROTOCOL", 5},
                                                  {"SERIAL4_BAUD", 230},
                                                  {"SERIAL9_PROTOCOL", 5}})
                                         .params);
    EXPECT_EQ(ports, (std::vector<sn::GpsPort>{{0, std::nullopt}, {4, 230400}}));
}

TEST(SensorsCan, LinesForPortsWithADriver) {
    // Driver 0 still gives a line, flagged inactive. A port without a driver parameter gives none,
    // whatever protocol is set, which is why CAN_D3_PROTOCOL adds nothing below.
    EXPECT_EQ(sn::can_lines(with_params({{"CAN_P1_DRIVER", 0}}).params),
              (std::vector<sn::CanLine>{{false, "CAN1: None"}}));
    EXPECT_EQ(sn::can_lines(with_params({{"CAN_P1_DRIVER", 1},
                                         {"CAN_D1_PROTOCOL", 1},
                                         {"CAN_P2_DRIVER", 2},
                                         {"CAN_D2_PROTOCOL", 15},
                                         {"CAN_D3_PROTOCOL", 1}})
                                .params),
              (std::vector<sn::CanLine>{{true, "CAN1: DroneCAN"}, {true, "CAN2: Unknown"}}));
    EXPECT_TRUE(sn::can_lines(with_params({{"CAN_D1_PROTOCOL", 1}}).params).empty());
    // The names have gaps: 2 has none although 1 and 14 do.
    EXPECT_EQ(sn::can_protocol_name(2), "Unknown");
    EXPECT_EQ(sn::can_protocol_name(14), "NanoRadar");
}

TEST(SensorsDiagnostics, BandsAreStrictlyBelow) {
    struct Case {
        const char* name;
        // A plain function pointer lets one table run all four bands, which share this signature.
        Severity (*band)(float);
        float value;
        Severity want;
    };
    // A value on a limit belongs to the worse band: vibration 14.9 is good, 15 a warning and 30 a
    // fault. Every comparison with NaN is false, so testing for below the limits lets NaN fall
    // through to Fault; tests for above would let it pass as good.
    const Case cases[] = {
        {"vibe 14.9", sn::vibration_band, 14.9f, Severity::Good},
        {"vibe 15", sn::vibration_band, 15, Severity::Warning},
        {"vibe 30", sn::vibration_band, 30, Severity::Fault},
        {"ekf 0.49", sn::ekf_band, 0.49f, Severity::Good},
        {"ekf 0.5", sn::ekf_band, 0.5f, Severity::Warning},
        {"ekf 0.8", sn::ekf_band, 0.8f, Severity::Fault},
        {"hdop 1.5", sn::dop_band, 1.5f, Severity::Warning},
        {"hdop 2.5", sn::dop_band, 2.5f, Severity::Fault},
        {"temp 60", sn::board_temp_band, 60, Severity::Warning},
        {"temp 75", sn::board_temp_band, 75, Severity::Fault},
        {"NaN is a fault", sn::ekf_band, std::numeric_limits<float>::quiet_NaN(), Severity::Fault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.band(c.value), c.want);
    }
}

// Points into rows, or is null when the label is missing. Optional rows such as Rangefinder are
// therefore checked for null before use.
const sn::DiagnosticRow* row_of(const std::vector<sn::DiagnosticRow>& rows,
                                std::string_view label) {
    for (const auto& r : rows)
        if (r.label == label) return &r;
    return nullptr;
}

TEST(SensorsDiagnostics, GridRows) {
    // The parameter counts from 0 and the text from 1, so 1 is shown as IMU: 2. The compass and
    // barometer have no such parameter here and show 1.
    auto fc = with_params({{"INS_ACC_PRIMARY", 1}});
    fc.vibe_x = 15;
    fc.clipping_1 = 2;
    // The last GPS item is the difference between the two altitudes: 101.3 - 100 gives +1.3 m,
    // with its sign.
    fc.alt_msl = 101.3f;
    fc.gps_alt = 100;
    fc.gps_hdop = 0.8f;
    auto& table = fc.msg_table.edit();
    // The message name has to match to its end, or these 50 Hz would be taken for ATTITUDE. The
    // expected 9.5 is the rate of one entry, neither replaced by nor added to the 4 Hz of system
    // 002.
    table["001:001:ATTITUDE_QUATERNION"].rate_hz = 50; // ends differently
    table["001:001:ATTITUDE"].rate_hz = 9.5238f;
    table["002:001:ATTITUDE"].rate_hz = 4;
    table["001:001:VIBRATION"].rate_hz = 2;

    auto rows = sn::diagnostics(fc, t0);
    ASSERT_EQ(rows.size(), 6u); // no rangefinder, no flow
    EXPECT_EQ(row_of(rows, "Primary")->items[0].text, "IMU: 2  Compass: 1  Baro: 1");
    // Labels and values alternate, so the values sit at the odd indices 1 and 3; index 7 is a
    // separator, and the clipping counts follow at 9. Adding an item in the model shifts these
    // positions.
    const auto& vibe = row_of(rows, "Vibration")->items;
    EXPECT_EQ(vibe[1], (sn::Item{"15.0", views::toolkit::amber}));
    EXPECT_EQ(vibe[3], (sn::Item{"0.0", views::toolkit::green}));
    EXPECT_TRUE(vibe[7].separator);
    // A single counter above zero colours the whole clipping item red.
    EXPECT_EQ(vibe[9], (sn::Item{"0 / 2 / 0", views::toolkit::red}));
    const auto& gps = row_of(rows, "GPS Accuracy")->items;
    EXPECT_EQ(gps[1], (sn::Item{"0.80", views::toolkit::green}));
    EXPECT_EQ(gps.back().text, "+1.3 m");
    // No temperature has been set yet, so the item is a dash without a colour and not a reading in
    // the green band.
    EXPECT_EQ(row_of(rows, "Board Temp")->items[0], (sn::Item{"—", std::nullopt}));
    const auto& rates = row_of(rows, "Rates")->items;
    EXPECT_EQ(rates[0].text, "IMU: 9.5Hz");
    // A message that is not in the table reads as 0Hz. Whole rates drop the decimal, as in 2Hz,
    // while 9.5238 is shown as 9.5.
    EXPECT_EQ(rates[1].text, "GPS: 0Hz");
    EXPECT_EQ(rates[3].text, "Vibe: 2Hz");

    fc.baro_temp_c = 60;
    fc.rangefinder_present = true;
    fc.rangefinder_dist_m = 1.234f;
    fc.rangefinder_max_m = 7;
    fc.rangefinder_type = 9;
    fc.flow_present = true;
    fc.flow_quality = 80;
    fc.sensor_flow = true;
    // Assigning to rows replaces the vector, so vibe, gps and rates must not be used from here on;
    // every row is looked up again.
    rows = sn::diagnostics(fc, t0);
    EXPECT_EQ(row_of(rows, "Board Temp")->items[0], (sn::Item{"60.0 °C", views::toolkit::amber}));
    const auto* range = row_of(rows, "Rangefinder");
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->items, (std::vector<sn::Item>{{"1.23 m (0.0-7.0 m) Unknown", std::nullopt}}));
    const auto* flow = row_of(rows, "Optical Flow");
    ASSERT_NE(flow, nullptr);
    // A quality of 80% does not make the sensor good: the verdict is a separate item and stays BAD
    // here.
    EXPECT_EQ(flow->items.back(), (sn::Item{"BAD", views::toolkit::red}));
    EXPECT_EQ(flow->items[0].text, "Quality: 80%");
}

// The EKF and GPS Accuracy rows show the variances and accuracy of live reports (3.0 s old still
// counts); a report that stopped is said to be silent in red, not shown with its last values.
TEST(SensorsDiagnostics, SilentEkfAndGpsSayOnlyThatTheyAreSilent) {
    const sn::Item silent_3s{"silent 3s", views::toolkit::red};
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> ekf_age, gps_age; // none: never reported
        bool ekf_silent, gps_silent;
    };
    const Case cases[] = {
        {"both live", 0ms, 0ms, false, false},
        {"both exactly 3.0 s old", 3000ms, 3000ms, false, false},
        {"EKF 3.001 s old", 3001ms, 0ms, true, false},
        {"GPS 3.001 s old", 1000ms, 3001ms, false, true},
        {"never reported", std::nullopt, std::nullopt, false, false},
    };
    // The values are the same in every case and only the ages differ, so a changed row can only
    // come from the age. The two reports are judged apart: a silent EKF leaves the GPS row live
    // and the other way round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto fc = with_params({});
        fc.ekf_vel_variance = 0.2f;
        fc.gps_hdop = 0.8f;
        fc.gps_alt = 100;
        fc.alt_msl = 101.3f;
        // A report that never came leaves the time unset, and the row is then drawn with its
        // values just as for a live one.
        if (c.ekf_age) fc.ekf_report_at = t0 - *c.ekf_age;
        if (c.gps_age) fc.gps_raw_at = t0 - *c.gps_age;
        const auto rows = sn::diagnostics(fc, t0);
        const auto* ekf = row_of(rows, "EKF");
        const auto* gps = row_of(rows, "GPS Accuracy");
        ASSERT_NE(ekf, nullptr);
        ASSERT_NE(gps, nullptr);
        if (c.ekf_silent) {
            // The whole list is compared, so no old value may remain beside the silence text.
            EXPECT_EQ(ekf->items, std::vector<sn::Item>{silent_3s});
        } else {
            ASSERT_EQ(ekf->items.size(), 8u);
            EXPECT_EQ(ekf->items[1], (sn::Item{"0.20", views::toolkit::green}));
        }
        if (c.gps_silent) {
            EXPECT_EQ(gps->items, std::vector<sn::Item>{silent_3s});
        } else {
            EXPECT_EQ(gps->items[1], (sn::Item{"0.80", views::toolkit::green}));
            EXPECT_EQ(gps->items.back().text, "+1.3 m");
        }
    }
}

} // namespace

} // namespace views_sensors_model_test
