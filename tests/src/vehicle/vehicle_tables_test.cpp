// Flight-mode names and lists per vehicle type, sensor device ids and serial baud codes.
#include "vehicle/vehicle_tables.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace vehicle_vehicle_tables_test {

namespace {

using vehicle::SensorClass;

// Counts the mode numbers from 0 to 63 whose name is not the "MODE_" fallback, so a number with no
// name of its own adds nothing. A named mode above 63 would go uncounted; the highest one tested
// here is 27.
int named_modes(std::uint32_t vehicle_type) {
    int n = 0;
    for (std::uint32_t mode = 0; mode < 64; ++mode) {
        if (!vehicle::flight_mode_name(vehicle_type, mode).starts_with("MODE_")) ++n;
    }
    return n;
}

TEST(FlightModes, TableSizes) {
    EXPECT_EQ(vehicle::available_modes(1).size(), 19u);
    EXPECT_EQ(vehicle::available_modes(2).size(), 16u);
    EXPECT_EQ(vehicle::available_modes(10).size(), 11u);
    EXPECT_EQ(named_modes(1), 19);
    // Type 2 has 20 names but only 16 list entries: DRIFT, FLIP, GUIDED_NOGPS and SYSTEMID can be
    // named but are not offered, as the Lists test checks.
    EXPECT_EQ(named_modes(2), 20);
    EXPECT_EQ(named_modes(10), 11);
}

TEST(FlightModes, Names) {
    struct Case {
        std::uint32_t type, mode;
        const char* want;
    };
    // Gaps in a type's numbering must give "MODE_" plus the number, not a neighbour's name. The
    // same number can mean different modes: 16 is POSHOLD for type 4 but unnamed for types 1 and
    // 10. The largest 32-bit value checks that the number is printed unsigned and does not index
    // past a table.
    const Case cases[] = {
        {2, 0, "STABILIZE"},
        {2, 27, "AUTO_RTL"},
        {2, 11, "DRIFT"},
        {2, 25, "SYSTEMID"},
        {2, 8, "MODE_8"},
        {2, 10, "MODE_10"},
        {2, 12, "MODE_12"},
        {2, 19, "MODE_19"},
        {2, 22, "MODE_22"},
        {2, 26, "MODE_26"},
        {2, 28, "MODE_28"},
        {13, 5, "LOITER"},
        {14, 20, "GUIDED_NOGPS"},
        {4, 16, "POSHOLD"},
        {1, 0, "MANUAL"},
        {1, 21, "QRTL"},
        {1, 9, "MODE_9"},
        {1, 14, "MODE_14"},
        {1, 16, "MODE_16"},
        {1, 22, "MODE_22"},
        {10, 15, "GUIDED"},
        {10, 3, "STEERING"},
        {10, 2, "MODE_2"},
        {10, 8, "MODE_8"},
        {10, 13, "MODE_13"},
        {10, 16, "MODE_16"},
        // Types without a name table.
        {15, 0, "MODE_0"},
        {12, 0, "MODE_0"},
        {5, 1, "MODE_1"},
        {0, 4, "MODE_4"},
        {2, 4294967295u, "MODE_4294967295"},
        {4294967295u, 0, "MODE_0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.mode);
        EXPECT_EQ(vehicle::flight_mode_name(c.type, c.mode), c.want);
    }
}

TEST(FlightModes, Lists) {
    const auto copter = vehicle::available_modes(2);
    ASSERT_EQ(copter.size(), 16u);
    // The list is ordered by mode number, so front and back are its lowest and highest entries.
    EXPECT_EQ(copter.front(), (vehicle::ModeEntry{0, "STABILIZE"}));
    EXPECT_EQ(copter.back(), (vehicle::ModeEntry{27, "AUTO_RTL"}));
    for (const auto& entry : copter) {
        EXPECT_NE(entry.name, "DRIFT");
        EXPECT_NE(entry.name, "FLIP");
        EXPECT_NE(entry.name, "GUIDED_NOGPS");
        EXPECT_NE(entry.name, "SYSTEMID");
    }
    EXPECT_TRUE(std::is_sorted(copter.begin(), copter.end(),
                               [](auto& a, auto& b) { return a.number < b.number; }));
    // Types 13, 14 and 15 must give the same list as type 2, entry for entry.
    EXPECT_EQ(vehicle::available_modes(13), copter);
    EXPECT_EQ(vehicle::available_modes(14), copter);
    EXPECT_EQ(vehicle::available_modes(15), copter);  // tricopter: list but no names
    EXPECT_TRUE(vehicle::available_modes(4).empty()); // helicopter: names but no list
    for (std::uint8_t type : {0, 3, 5, 6, 7, 8, 9, 11, 12, 16, 255}) {
        // The cast makes the trace print a number; a std::uint8_t would be streamed as a
        // character.
        SCOPED_TRACE(int(type));
        EXPECT_TRUE(vehicle::available_modes(type).empty());
    }
    EXPECT_EQ(vehicle::available_modes(1).back(), (vehicle::ModeEntry{21, "QRTL"}));
    EXPECT_EQ(vehicle::available_modes(10).back(), (vehicle::ModeEntry{15, "GUIDED"}));
}

// Packs the fields from the low end: bus type in bits 0-2, bus in 3-7, address in 8-15, devtype in
// 16-23 and the top byte above. For example, (1, 0, 0x0D, 13) gives 0x000D0D01. Nothing is masked,
// so a bus above 31 would spill into the address.
std::uint32_t device_id(std::uint32_t bus_type, std::uint32_t bus, std::uint32_t address,
                        std::uint32_t devtype, std::uint32_t top = 0) {
    return bus_type | (bus << 3) | (address << 8) | (devtype << 16) | (top << 24);
}

TEST(DeviceIds, DisplayText) {
    struct Case {
        std::uint32_t id;
        SensorClass cls;
        const char* want;
    };
    // The devtype is read against a table chosen by sensor class: the same id with devtype 13 is
    // QMC5883L as a compass but DroneCAN as a barometer. An unknown devtype keeps its number in
    // the text, and bus types 0 and 7 show as "?". Only an id of 0 as a whole reads "None".
    const Case cases[] = {
        {0, SensorClass::Imu, "None"},
        {0, SensorClass::Airspeed, "None"},
        {device_id(1, 0, 0x0D, 13), SensorClass::Compass, "QMC5883L via I2C"},
        {device_id(1, 0, 0x0D, 13), SensorClass::Baro, "DroneCAN via I2C"},
        {device_id(2, 1, 0, 12), SensorClass::Imu, "devtype=12 via SPI"},
        {device_id(0, 0, 0x76, 3), SensorClass::Baro, "BMP280 via ?"},
        {device_id(7, 0, 0, 3), SensorClass::Baro, "BMP280 via ?"},
        {device_id(3, 0, 125, 7), SensorClass::Airspeed, "DroneCAN via CAN"},
        {device_id(4, 0, 0, 42), SensorClass::Imu, "SITL via SITL"},
        {device_id(5, 0, 0, 14), SensorClass::Baro, "MSP via MSP"},
        {device_id(6, 0, 0, 50), SensorClass::Imu, "Serial via Serial"},
        {device_id(2, 0, 0, 61), SensorClass::Imu, "IIM42653 via SPI"},
        {device_id(2, 0, 0, 62), SensorClass::Imu, "devtype=62 via SPI"},
        {device_id(1, 0, 0, 3), SensorClass::Compass, "devtype=3 via I2C"},
        {device_id(1, 0, 0, 25), SensorClass::Compass, "MT6701 via I2C"},
        {device_id(1, 0, 0, 10), SensorClass::Airspeed, "ASP5033 via I2C"},
        {device_id(1, 0, 0, 0), SensorClass::Baro, "devtype=0 via I2C"},
        {device_id(1, 0, 0, 2), static_cast<SensorClass>(9), "MS4525 via I2C"}, // >= 3: airspeed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(vehicle::decode_device_id(c.id, c.cls), c.want);
    }
}

TEST(DeviceIds, Parts) {
    EXPECT_FALSE(vehicle::decode_device_id_parts(0, SensorClass::Compass));
    // Bus 31 fills its five bits and each field has a distinct value, so a wrong shift or mask
    // shows up in the comparison. The id is 0x7F34ABFA.
    const auto parts =
        vehicle::decode_device_id_parts(device_id(2, 31, 0xAB, 52, 0x7F), SensorClass::Imu);
    ASSERT_TRUE(parts);
    EXPECT_EQ(*parts, (vehicle::DeviceIdParts{"SPI", "ICM42688", 2, 31, 0xAB, 52}));
    // The top byte never matters.
    EXPECT_EQ(vehicle::decode_device_id_parts(device_id(2, 31, 0xAB, 52), SensorClass::Imu), parts);
    EXPECT_EQ(vehicle::decode_device_id(device_id(1, 0, 0, 13, 0xFF), SensorClass::Compass),
              "QMC5883L via I2C");
    // Only the top byte set: a sensor id with all-zero fields.
    const auto top_only =
        vehicle::decode_device_id_parts(device_id(0, 0, 0, 0, 1), SensorClass::Baro);
    // The id is 0x01000000, which is not 0, so parts must come back although the fields below the
    // top byte are all zero.
    ASSERT_TRUE(top_only);
    EXPECT_EQ(top_only->bus_type_name, "?");
    EXPECT_FALSE(top_only->driver);
}

} // namespace

// Unlisted codes below 1000 are taken as thousands (3 gives 3000, 999 gives 999000), and from 1000
// up as the rate itself. Listed codes override this: 1 gives 1200 rather than 1000, 111 gives
// 111100 rather than 111000, and 1500 gives 1500000 rather than 1500. Zero stays 0, and a negative
// code has no rate.
TEST(BaudCodes, ListedCodesReadTheirRateOthersTheShortRule) {
    struct Case {
        std::int32_t code;
        std::optional<std::uint32_t> rate;
    };
    const Case cases[] = {
        {57, 57600},      {115, 115200}, {921, 921600},      {111, 111100}, {1500, 1500000},
        {2000, 2000000},  {1, 1200},     {3, 3000},          {999, 999000}, {1000, 1000},
        {250000, 250000}, {0, 0},        {-1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(vehicle::baud_rate_of_code(c.code), c.rate);
    }
}

} // namespace vehicle_vehicle_tables_test
