// The demo vehicle's parameter table: GPS/AHRS/EKF/tuning basics, the OSD settings and four OSD
// screens with the same item layout.
#include "demo/backend_mock.hpp"

#include <array>
#include <fmt/format.h>
#include <string_view>

namespace demo {
namespace {

using protocol::param_type_int32;
using protocol::param_type_real32;
using protocol::param_type_uint8;

// The basic parameters are bytes, except those whose value a byte cannot hold: fractions are
// floats and larger numbers 32-bit integers, as on the vehicle (an edit is rounded to the type,
// so a byte-typed gain would be written as 0).
constexpr std::uint8_t basic_type(float value) {
    // The fraction test comes first, because 0.135 would also pass the byte range test. Examples:
    // 0.135 is a float, 97539 and 12000 are 32-bit integers, 200 is a byte. The value must fit an
    // int for the inner cast to be defined.
    if (value != static_cast<float>(static_cast<int>(value))) return param_type_real32;
    if (value < 0 || value > 255) return param_type_int32;
    return param_type_uint8;
}

constexpr int osd_screen_count = 4;

// The names are views of string literals, which live as long as the program; they are copied into
// strings when the table is built.
struct NamedValue {
    std::string_view name;
    float value;
};

// clang-format off
constexpr std::array<NamedValue, 41> basic_params = {{
    {"GPS1_TYPE", 14}, {"GPS2_TYPE", 1}, {"GPS_PRIMARY", 0}, {"GPS_AUTO_SWITCH", 0},
    {"GPS1_RATE_MS", 200}, {"AHRS_GPS_USE", 1}, {"AHRS_GPS_MINSATS", 6}, {"AHRS_OPTIONS", 1},
    {"ARSPD_TYPE", 1}, {"ARSPD_USE", 1}, {"ARSPD_OPTIONS", 0}, {"RC6_OPTION", 65},
    {"EK3_SRC1_POSXY", 3}, {"EK3_SRC1_VELXY", 0}, {"EK3_SRC1_POSZ", 1}, {"EK3_SRC1_VELZ", 0},
    {"EK3_SRC1_YAW", 1}, {"COMPASS_DEV_ID", 97539}, {"COMPASS_USE", 1}, {"BATT_ARM_VOLT", 10.5f},
    {"BATT_CAPACITY", 12000}, {"INS_ACCEL_FILTER", 20}, {"ATC_RAT_RLL_P", 0.135f},
    {"ATC_RAT_RLL_I", 0.135f}, {"ATC_RAT_RLL_D", 0.0036f}, {"ATC_RAT_PIT_P", 0.135f},
    {"ATC_RAT_PIT_I", 0.135f}, {"ATC_RAT_PIT_D", 0.0036f}, {"ATC_RAT_YAW_P", 0.18f},
    {"ATC_RAT_YAW_I", 0.018f}, {"GPS_TYPE", 2}, {"GPS_TYPE2", 0}, {"SERIAL1_PROTOCOL", 2},
    {"SERIAL1_BAUD", 57}, {"FLTMODE_CH", 5}, {"FLTMODE1", 0}, {"FLTMODE2", 2}, {"FLTMODE3", 5},
    {"FLTMODE4", 3}, {"FLTMODE5", 6}, {"FLTMODE6", 9},
}};

// The array size must match the number of entries. With too few, the remaining elements would have
// an empty name and still be added as a parameter; too many do not compile. The same holds for the
// other two arrays.
constexpr std::array<NamedValue, 19> osd_params = {{
    {"OSD_TYPE", 1}, {"OSD_FONT", 0}, {"OSD_UNITS", 0}, {"OSD_MSG_TIME", 10},
    {"OSD_OPTIONS", 1}, {"OSD_V_OFFSET", 16}, {"OSD_H_OFFSET", 32}, {"OSD_CHAN", 0},
    {"OSD_SW_METHOD", 0}, {"OSD_ARM_SCR", 0}, {"OSD_DSARM_SCR", 0}, {"OSD_FS_SCR", 0},
    {"OSD_W_RSSI", 30}, {"OSD_W_NSAT", 9}, {"OSD_W_BATVOLT", 10}, {"OSD_W_AVGCELLV", 3.6f},
    {"OSD_W_RESTVOLT", 10}, {"OSD_W_TERR", -1}, {"OSD_CELL_COUNT", -1},
}};

// Each item becomes three parameters per screen, ending in _EN, _X and _Y. The bytes widen to
// float when they are added.
struct OsdItem {
    std::string_view name;
    std::uint8_t en;
    std::uint8_t x;
    std::uint8_t y;
};

// The same layout on every screen.
constexpr std::array<OsdItem, 50> osd_items = {{
    {"ALTITUDE", 1, 23, 8}, {"BAT_VOLT", 1, 24, 1}, {"RSSI", 1, 1, 1}, {"CURRENT", 1, 25, 2},
    {"BATUSED", 1, 23, 3}, {"SATS", 1, 1, 3}, {"FLTMODE", 1, 2, 8}, {"MESSAGE", 1, 2, 6},
    {"GSPEED", 1, 2, 14}, {"HORIZON", 1, 14, 8}, {"HOME", 1, 14, 1}, {"HEADING", 1, 13, 2},
    {"THROTTLE", 1, 24, 11}, {"COMPASS", 1, 15, 3}, {"GPSLAT", 1, 9, 13}, {"GPSLONG", 1, 9, 14},
    {"VSPEED", 1, 24, 9}, {"WIND", 0, 2, 12}, {"ASPEED", 0, 2, 13}, {"ESCTEMP", 0, 24, 13},
    {"ESCRPM", 0, 22, 12}, {"ESCAMPS", 0, 24, 14}, {"DIST", 0, 22, 11}, {"FLTIME", 0, 23, 10},
    {"EFF", 0, 22, 10}, {"SIDEBARS", 0, 4, 5}, {"TER_HGT", 0, 23, 7}, {"FENCE", 0, 14, 9},
    // Items that are off and unplaced.
    {"ROLL", 0, 0, 0}, {"PITCH", 0, 0, 0}, {"TEMP", 0, 0, 0}, {"HDOP", 0, 0, 0},
    {"WAYPOINT", 0, 0, 0}, {"XTRACK", 0, 0, 0}, {"STATS", 0, 0, 0}, {"CLIMBEFF", 0, 0, 0},
    {"BTEMP", 0, 0, 0}, {"ATEMP", 0, 0, 0}, {"BAT2_VLT", 0, 0, 0}, {"BAT2USED", 0, 0, 0},
    {"ASPD1", 0, 0, 0}, {"ASPD2", 0, 0, 0}, {"CLK", 0, 0, 0}, {"CALLSIGN", 0, 0, 0},
    {"CURRENT2", 0, 0, 0}, {"VTX_PWR", 0, 0, 0}, {"AVGCELLV", 0, 0, 0}, {"RESTVOLT", 0, 0, 0},
    {"LINK_Q", 0, 0, 0}, {"RNGF", 0, 0, 0},
}};
// clang-format on

// Appends parameters with consecutive indices.
class TableBuilder {
public:
    // Names must be unique across the whole table. A repeated name would replace the earlier entry
    // yet use up another index, leaving a gap in the numbering and a table smaller than its last
    // index suggests.
    void add(std::string name, float value, std::uint8_t param_type) {
        table_.insert_or_assign(std::move(name), protocol::Parameter{.value = value,
                                                                     .param_type = param_type,
                                                                     .index = next_index_++,
                                                                     .default_ = std::nullopt});
    }
    // Moves the table out, so the builder is spent afterwards; call it once, after the last add.
    protocol::ParamTable take() { return std::move(table_); }

private:
    protocol::ParamTable table_;
    std::uint16_t next_index_ = 0;
};

} // namespace

// The order of the add calls fixes the indices. The 41 basic and 19 OSD parameters take 0 to 59,
// then each screen takes 153 (3 settings plus 50 items of 3), which gives 60 + 4 * 153 = 672.
protocol::ParamTable mock_parameters() {
    TableBuilder table;
    for (const auto& p : basic_params)
        table.add(std::string(p.name), p.value, basic_type(p.value));
    // These are all floats, whole numbers included, so basic_type is not asked: OSD_TYPE is 1 as a
    // float, while GPS2_TYPE is 1 as a byte.
    for (const auto& p : osd_params)
        table.add(std::string(p.name), p.value, param_type_real32);
    for (int screen = 1; screen <= osd_screen_count; ++screen) {
        // Only the first screen is enabled; the others carry the same layout but are switched off.
        // Screen n starts at index 60 + 153 * (n - 1), so OSD2_ENABLE has index 213.
        table.add(fmt::format("OSD{}_ENABLE", screen), screen == 1 ? 1 : 0, param_type_real32);
        table.add(fmt::format("OSD{}_CHAN_MIN", screen), 900, param_type_real32);
        table.add(fmt::format("OSD{}_CHAN_MAX", screen), 2100, param_type_real32);
        for (const auto& item : osd_items) {
            // The three adds keep each item's parameters next to each other: OSD2_ALTITUDE_EN, _X
            // and _Y have indices 216, 217 and 218.
            table.add(fmt::format("OSD{}_{}_EN", screen, item.name), item.en, param_type_real32);
            table.add(fmt::format("OSD{}_{}_X", screen, item.name), item.x, param_type_real32);
            table.add(fmt::format("OSD{}_{}_Y", screen, item.name), item.y, param_type_real32);
        }
    }
    return table.take();
}

} // namespace demo
