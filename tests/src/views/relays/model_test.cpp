/*
 * Checks the relay tab's model without drawing: the gate that decides whether the tab is usable,
 * the row built for each relay from the parameter table, and the texts for pins and labels. A row
 * is an index, an optional pin and an enabled flag, and the table-driven test passes each row on
 * to pin_text. Indices count from 0 while parameter names and labels count from 1, so index 2
 * reads RELAY3_FUNCTION and is labelled Relay 3.
 */
#include "views/relays/model.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace views_relays_model_test {

namespace {

namespace vr = views::relays;

protocol::ParamTable table(std::initializer_list<std::pair<const char*, float>> values) {
    protocol::ParamTable p;
    for (const auto& [name, value] : values)
        p[name] = {.value = value, .param_type = 2};
    return p;
}

TEST(RelaysModel, Gate) {
    EXPECT_EQ(vr::gate_text(false, "MAVLink (mock)"), vr::no_backend_text);
    EXPECT_EQ(vr::gate_text(true, "CRSF"), vr::not_mavlink_text);
    // An empty protocol name is refused like a foreign one.
    EXPECT_EQ(vr::gate_text(true, ""), vr::not_mavlink_text);
    EXPECT_EQ(vr::gate_text(true, "MAVLink (mock)"), std::nullopt);
}

TEST(RelaysModel, RowsFromCurrentAndOlderParameterNames) {
    struct Case {
        const char* what;
        protocol::ParamTable params;
        std::uint8_t index;
        vr::RelayRow want;
        const char* pin_text;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A present function decides enabled by itself, after truncation to an integer. Without it the
    // older pin decides: 13 and 0 enable, -1 disables, and no pin at all leaves the relay enabled.
    // The shown pin is looked up separately, so RELAY1_PIN 50 can be shown on a row that RELAY_PIN
    // -1 disables.
    const Case cases[] = {
        {"no parameters: enabled, no pin", {}, 0, {0, std::nullopt, true}, "—"},
        {"function 0 wins over a valid pin",
         table({{"RELAY3_FUNCTION", 0}, {"RELAY3_PIN", 54}}),
         2,
         {2, 54, false},
         "pin 54"},
        {"function set",
         table({{"RELAY3_FUNCTION", 1}, {"RELAY3_PIN", -1}}),
         2,
         {2, -1, true},
         "pin -1"},
        {"function 0.9 truncates to 0",
         table({{"RELAY2_FUNCTION", 0.9f}}),
         1,
         {1, std::nullopt, false},
         "—"},
        {"function NaN reads 0",
         table({{"RELAY2_FUNCTION", nan}}),
         1,
         {1, std::nullopt, false},
         "—"},
        {"older name of relay 1",
         table({{"RELAY_PIN", 13}, {"RELAY_PIN2", -1}}),
         0,
         {0, 13, true},
         "pin 13"},
        {"older name of relay 2",
         table({{"RELAY_PIN", 13}, {"RELAY_PIN2", -1}}),
         1,
         {1, -1, false},
         "pin -1"},
        {"RELAY_PIN1 is not an older name",
         table({{"RELAY_PIN1", 7}}),
         0,
         {0, std::nullopt, true},
         "—"},
        {"older name of relay 6", table({{"RELAY_PIN6", 0}}), 5, {5, 0, true}, "pin 0"},
        {"new pin name wins, function absent: older pin decides",
         table({{"RELAY1_PIN", 50}, {"RELAY_PIN", -1}}),
         0,
         {0, 50, false},
         "pin 50"},
        {"huge pin saturates",
         table({{"RELAY1_PIN", 1e20f}}),
         0,
         {0, std::numeric_limits<std::int32_t>::max(), true},
         "pin 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const vr::RelayRow row = vr::relay_row(c.params, c.index);
        EXPECT_EQ(row, c.want);
        EXPECT_EQ(vr::pin_text(row), c.pin_text);
    }
    EXPECT_EQ(vr::relay_label(0), "Relay 1");
    EXPECT_EQ(vr::relay_label(5), "Relay 6");
}

} // namespace

} // namespace views_relays_model_test
