/*
 * Checks the logic behind the video transmitter tab without drawing: which gate applies, how
 * parameters become a status row and a grid cell, how typed text is parsed, and which outcomes an
 * edit yields. Most tests start from one complete parameter table and alter or erase entries in a
 * copy. Edits are compared as whole lists, so the order of the writes, the parameter type sent
 * with each and the closing console line all count.
 */
#include "views/toolkit.hpp"
#include "views/vtx/model.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace views_vtx_model_test {

namespace {

namespace vv = views::vtx;
using protocol::Command;

// VTX parameters as an ArduPilot vehicle reports them (each with its own type).
protocol::ParamTable vtx_params() {
    // Band and channel count from zero, so 3 and 7 mean band F, channel 8, the cell for 5880 MHz.
    // The types differ between entries so that a write carrying the wrong parameter's type is
    // noticed.
    return {
        {"VTX_ENABLE", {.value = 1, .param_type = 2}},
        {"VTX_BAND", {.value = 3, .param_type = 2}},
        {"VTX_CHANNEL", {.value = 7, .param_type = 1}},
        {"VTX_FREQ", {.value = 5880, .param_type = 4}},
        {"VTX_POWER", {.value = 25, .param_type = 4}},
        {"VTX_OPTIONS", {.value = 0, .param_type = 2}},
    };
}

views::Outcome<> set(const char* name, float value, std::uint8_t type) {
    return views::Send{Command::SetParam{name, value, type}};
}
views::Outcome<> info(const char* text) {
    return protocol::ConsoleLine{protocol::LogLevel::Info, text};
}

// A missing link is reported first, even if the protocol text says MAVLink. The protocol need not
// match exactly: "MAVLink (mock)" passes the gate.
TEST(VtxModel, Gate) {
    EXPECT_EQ(vv::gate_text(false, "MAVLink"), vv::no_backend_text);
    EXPECT_EQ(vv::gate_text(true, "CRSF"), vv::not_mavlink_text);
    EXPECT_EQ(vv::gate_text(true, "MAVLink (mock)"), std::nullopt);
}

TEST(VtxModel, ValuesAndStatusRow) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Absent enable, band and channel read -1, because 0 is a real setting for them (disabled, the
    // first band, channel 1). Absent frequency, power and options read 0.
    EXPECT_EQ(vv::read_values({}), (vv::Values{-1, -1, -1, 0, 0, 0}));
    EXPECT_EQ(vv::read_values(vtx_params()), (vv::Values{1, 3, 7, 5880, 25, 0}));

    struct Case {
        const char* what;
        // Overrides applied to the full table; an empty list keeps F 8 at 5880 MHz and 25 mW.
        std::initializer_list<std::pair<const char*, float>> changes;
        vv::StatusWord word;
        std::vector<std::string> details;
        std::optional<std::pair<std::uint8_t, std::uint8_t>> cell;
        bool enabled;
    };
    const std::pair<std::uint8_t, std::uint8_t> f8{3, 7};
    // A value that cannot be shown drops out of the details while the others stay. Channels are
    // shown plus one: 1e10 saturates to 2147483647 and shows as 2147483648, which needs 64 bits.
    // Channel 8 still shows as "Ch 9" but has no cell, since the grid covers 0 to 7.
    const Case cases[] = {
        {"enabled",
         {},
         {"ENABLED", views::toolkit::green},
         {"Band F", "Ch 8", "5880 MHz", "25 mW"},
         f8,
         true},
        {"enable 0", {{"VTX_ENABLE", 0}}, {"DISABLED", views::toolkit::amber}, {}, f8, false},
        {"enable 2", {{"VTX_ENABLE", 2}}, {"—", std::nullopt}, {}, f8, false},
        {"enable NaN reads 0",
         {{"VTX_ENABLE", nan}},
         {"DISABLED", views::toolkit::amber},
         {},
         f8,
         false},
        {"enable 1.5 truncates to 1",
         {{"VTX_ENABLE", 1.5f}},
         {"ENABLED", views::toolkit::green},
         {"Band F", "Ch 8", "5880 MHz", "25 mW"},
         f8,
         true},
        {"band 6: no band, no cell",
         {{"VTX_BAND", 6}},
         {"ENABLED", views::toolkit::green},
         {"Ch 8", "5880 MHz", "25 mW"},
         std::nullopt,
         true},
        {"band -1: no band, no cell",
         {{"VTX_BAND", -1}},
         {"ENABLED", views::toolkit::green},
         {"Ch 8", "5880 MHz", "25 mW"},
         std::nullopt,
         true},
        {"channel -1, freq 0, power 0",
         {{"VTX_CHANNEL", -1}, {"VTX_FREQ", 0}, {"VTX_POWER", 0}},
         {"ENABLED", views::toolkit::green},
         {"Band F"},
         std::nullopt,
         true},
        {"channel at the top of the range: Ch in 64 bits",
         {{"VTX_CHANNEL", 1e10f}},
         {"ENABLED", views::toolkit::green},
         {"Band F", "Ch 2147483648", "5880 MHz", "25 mW"},
         std::nullopt,
         true},
        {"channel 8 is outside the grid",
         {{"VTX_CHANNEL", 8}},
         {"ENABLED", views::toolkit::green},
         {"Band F", "Ch 9", "5880 MHz", "25 mW"},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        protocol::ParamTable p = vtx_params();
        for (const auto& [name, value] : c.changes)
            p[name].value = value;
        const vv::Values v = vv::read_values(p);
        EXPECT_EQ(vv::status_word(v.enable), c.word);
        // Details are asked for only when enable reads 1; for the other cases the empty list
        // stands for "not asked".
        EXPECT_EQ(v.enable == 1 ? vv::status_details(v) : std::vector<std::string>{}, c.details);
        EXPECT_EQ(vv::current_cell(v), c.cell);
        EXPECT_EQ(vv::edit_enabled(p, v), c.enabled);
    }
    // A negative VTX_OPTIONS reads 0; no parameters at all keep the editors off.
    protocol::ParamTable p = vtx_params();
    // Clamped to 0 and not wrapped, as a wrapped negative number would show up as many option bits
    // set.
    p["VTX_OPTIONS"].value = -5;
    EXPECT_EQ(vv::read_values(p).options, 0u);
    // The values claim to be enabled but the table is empty, so the editors depend on the table as
    // well.
    EXPECT_FALSE(vv::edit_enabled({}, vv::Values{.enable = 1}));
}

TEST(VtxModel, TypedTexts) {
    struct Case {
        const char* text;
        std::optional<std::uint16_t> freq;
        std::optional<std::uint16_t> power;
    };
    // Each text goes through both parsers. The whole text has to be a number: a plus sign and
    // leading zeros pass, while blanks, units and a minus do not. Limits are inclusive, 5000 to
    // 6000 MHz and 1 to 1000 mW, so no text suits both. 70000 does not fit 16 bits and is refused.
    const Case cases[] = {
        {"+5800", 5800, std::nullopt},
        {"05800", 5800, std::nullopt},
        {"-5800", std::nullopt, std::nullopt},
        {" 5800", std::nullopt, std::nullopt},
        {"5800 ", std::nullopt, std::nullopt},
        {"5800MHz", std::nullopt, std::nullopt},
        {"70000", std::nullopt, std::nullopt},
        {"4999", std::nullopt, std::nullopt},
        {"5000", 5000, std::nullopt},
        {"6000", 6000, std::nullopt},
        {"6001", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"0", std::nullopt, std::nullopt},
        {"1", std::nullopt, 1},
        {"1000", std::nullopt, 1000},
        {"1001", std::nullopt, std::nullopt},
        {"+25", std::nullopt, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(vv::parse_freq(c.text), c.freq);
        EXPECT_EQ(vv::parse_power(c.text), c.power);
    }
}

TEST(VtxModel, GridClick) {
    const protocol::ParamTable p = vtx_params();
    // Row 4, column 6 is band R, channel 7. Each write takes its type from the vehicle's table: 2,
    // 1 and 4.
    EXPECT_EQ(vv::grid_click(p, 4, 6),
              (vv::Outcomes{set("VTX_BAND", 4, 2), set("VTX_CHANNEL", 6, 1),
                            set("VTX_FREQ", 5880, 4), info("VTX Band R Ch 7 (5880 MHz)")}));
    // If any of the three is missing nothing is written and a warning comes back, so a click never
    // sets only part of a cell.
    for (const char* missing : {"VTX_BAND", "VTX_CHANNEL", "VTX_FREQ"}) {
        SCOPED_TRACE(missing);
        protocol::ParamTable q = p;
        q.erase(missing);
        EXPECT_EQ(vv::grid_click(q, 4, 6),
                  (vv::Outcomes{protocol::ConsoleLine{protocol::LogLevel::Warn,
                                                      std::string(vv::incomplete_text)}}));
    }
}

TEST(VtxModel, TypedFrequencyPowerAndOptions) {
    const protocol::ParamTable p = vtx_params();
    // 5880 MHz is both F 8 and R 7; here F 8 is written, as band 3 and channel 7.
    EXPECT_EQ(vv::apply_freq(p, 5880),
              (vv::Outcomes{set("VTX_FREQ", 5880, 4), set("VTX_BAND", 3, 2),
                            set("VTX_CHANNEL", 7, 1), info("VTX frequency set to 5880 MHz")}));
    // 5750 MHz matches no grid cell, so band and channel are left as they were.
    EXPECT_EQ(vv::apply_freq(p, 5750),
              (vv::Outcomes{set("VTX_FREQ", 5750, 4), info("VTX frequency set to 5750 MHz")}));
    protocol::ParamTable no_channel = p;
    // Unlike a grid click, a typed frequency still writes what the table holds: the channel is
    // skipped and the band is sent.
    no_channel.erase("VTX_CHANNEL");
    EXPECT_EQ(vv::apply_freq(no_channel, 5880),
              (vv::Outcomes{set("VTX_FREQ", 5880, 4), set("VTX_BAND", 3, 2),
                            info("VTX frequency set to 5880 MHz")}));

    EXPECT_EQ(vv::apply_power(p, 200),
              (vv::Outcomes{set("VTX_POWER", 200, 4), info("VTX power set to 200 mW")}));
    protocol::ParamTable no_power = p;
    // Without the parameter the result is empty, with no console line either.
    no_power.erase("VTX_POWER");
    EXPECT_TRUE(vv::apply_power(no_power, 200).empty());

    const vv::DefinedBits defaults = vv::option_bits({});
    ASSERT_EQ(defaults.size(), 5u);
    // 5 is binary 101, so bits 0 and 2 are set and their two names are listed.
    EXPECT_EQ(vv::apply_options(p, 5, defaults),
              (vv::Outcomes{set("VTX_OPTIONS", 5, 2),
                            info("VTX options: Pitmode on boot, Pitmode on disarm")}));
    protocol::ParamTable no_options = p;
    no_options.erase("VTX_OPTIONS");
    EXPECT_TRUE(vv::apply_options(no_options, 5, defaults).empty());
}

TEST(VtxModel, OptionBitsFromTheDefinition) {
    param_meta::ParamDefs defs;
    defs["VTX_OPTIONS"] = {};
    EXPECT_EQ(vv::option_bits(defs), vv::option_bits({})); // an empty list falls back
    // A list from the definition replaces the built-in five entirely; the two are not merged.
    defs["VTX_OPTIONS"].bitmask = {{0, "Pit on boot"}, {3, "Unlock"}};
    EXPECT_EQ(vv::option_bits(defs), defs["VTX_OPTIONS"].bitmask);
}

} // namespace

} // namespace views_vtx_model_test
