/*
 * Checks the flight display at three levels: the text items chosen for a given FcState, the
 * horizon geometry computed from roll and pitch, and what is finally drawn through ImGui. The text
 * tests fill in a state, call text_items and look up the result by its exact wording, then compare
 * colour, side or row offset. The geometry tests use plain numbers and need no ImGui frame. The
 * drawing tests run a frame in a fixture and inspect the vertices and text it produced.
 */
#include "imgui_fixture.hpp"
#include "ui/hud.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>

namespace core_ui_hud_test {

namespace {

const hud::Colours& dark = hud::colours(theme::Theme::Dark);

// Matches the whole text, so "0%" does not find "THR 0%". It returns a copy of the item, which
// lets callers pass a temporary list and still read the item's fields afterwards.
std::optional<hud::TextItem> find(const std::vector<hud::TextItem>& items, std::string_view text) {
    for (const auto& item : items)
        if (item.text == text) return item;
    return std::nullopt;
}

bool has_prefix(const std::vector<hud::TextItem>& items, std::string_view prefix) {
    for (const auto& item : items)
        if (item.text.starts_with(prefix)) return true;
    return false;
}

} // namespace

TEST(HudText, FreshState) {
    const protocol::FcState s;
    const auto items = hud::text_items(s, dark, {});
    struct Want {
        const char* text;
        theme::Rgba colour;
        bool right;
    };
    // These are the readouts of a state that has received nothing. Missing data shows as dashes or
    // as a warning text, and the last column tells whether the item belongs to the right-hand
    // side.
    const Want wants[] = {
        {"R+0", dark.label, false},
        {"P+0", dark.label, true},
        {"GS m/s", dark.label, false},
        {"ALT REL m", dark.label, true},
        {"MSL --", dark.label, true},
        {"VS +0.0", dark.label, false},
        {"THR 0%", dark.label, true},
        {"DIS", dark.ok_green, false},
        {"0.0V", dark.label, false},
        {"GPS NO FIX 0", dark.alert_amber, false},
        {"NO LINK  0s", dark.alert_red, false},
    };
    for (const auto& w : wants) {
        SCOPED_TRACE(w.text);
        const auto item = find(items, w.text);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->colour, w.colour);
        EXPECT_EQ(item->right, w.right);
    }
    EXPECT_EQ(hud::heading_text(s.yaw), "000");
    // Rows that only show with data.
    EXPECT_FALSE(
        std::ranges::any_of(items, [](const auto& i) { return i.offset == 66 && !i.right; }));
    EXPECT_FALSE(has_prefix(items, "ARM"));
    // "THR 0%" also ends in a percent sign and is present in a fresh state, so the offset is
    // needed to single out the row of the battery percentage.
    EXPECT_FALSE(std::ranges::any_of(
        items, [](const auto& i) { return i.text.ends_with('%') && i.offset == 114; }));
    EXPECT_FALSE(std::ranges::any_of(items, [](const auto& i) { return i.offset == 146; }));
    EXPECT_EQ(std::ranges::count_if(items, [](const auto& i) { return i.offset == 98; }), 1);
}

TEST(HudText, HeadingIsWholeDegreesInZeroTo359) {
    struct Case {
        float yaw;
        const char* want;
    };
    // Rounding has to come before the final wrap: 359.6 rounds to 360 and must read "000", not
    // "360". Negative angles and full turns wrap as well, so -90 gives 270 and 725.2 gives 5. NaN
    // falls back to "000".
    const Case cases[] = {{-0.4f, "000"}, {359.6f, "000"}, {359.4f, "359"}, {0.5f, "001"},
                          {-90, "270"},   {725.2f, "005"}, {45.49f, "045"}, {NAN, "000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaw);
        EXPECT_EQ(hud::heading_text(c.yaw), c.want);
    }
}

TEST(HudText, BatteryColours) {
    struct Case {
        float voltage;
        std::uint8_t cells;
        std::int8_t pct;
        const char* volts;
        theme::Rgba volt_colour;
        std::optional<theme::Rgba> pct_colour; // absent: no percentage shown
    };
    // Voltage is judged per cell: 9.8 V on 3 cells is about 3.27 V and red, 10.2 V is 3.4 V and
    // amber, 16.0 V on 4 is 4.0 V and normal. The percentage has its own limits, with 15 red, 30
    // and 39 amber and 40 normal, so the two colours can differ, as in the 9.8 V row. A percentage
    // of 0 or -1 counts as unknown and is not shown.
    const Case cases[] = {
        {0.05f, 4, -1, "0.1V", dark.label, std::nullopt},
        {12.6f, 3, 0, "12.6V", dark.value, std::nullopt},
        {3.2f, 0, 15, "3.2V", dark.alert_red, dark.alert_red},       // no cell count: per cell
        {10.2f, 3, 30, "10.2V", dark.alert_amber, dark.alert_amber}, // 3.4 V a cell
        {9.8f, 3, 39, "9.8V", dark.alert_red, dark.alert_amber},
        {16.0f, 4, 40, "16.0V", dark.value, dark.value},
        {12.0f, 1, 100, "12.0V", dark.value, dark.value}, // one cell known counts as one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        protocol::FcState s;
        s.voltage = c.voltage;
        s.battery_cells = c.cells;
        s.battery_pct = c.pct;
        const auto items = hud::text_items(s, dark, {});
        const auto v = find(items, c.volts);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->colour, c.volt_colour);
        // fmt prints std::int8_t as a number, not a character, so -1 becomes "-1%". Comparing
        // presence with the table also catches a percentage that is shown when it should be
        // hidden.
        const auto pct = find(items, fmt::format("{}%", c.pct));
        ASSERT_EQ(pct.has_value(), c.pct_colour.has_value());
        if (pct) {
            EXPECT_EQ(pct->colour, *c.pct_colour);
        }
    }
}

TEST(HudText, ClimbCurrentAndAirspeed) {
    protocol::FcState s;
    // A slow sink reads as zero: plain rounding would turn -0.29 into -0.3, but the readout stays
    // at "+0.0" and carries no minus sign.
    s.climb = -0.29f;
    EXPECT_TRUE(find(hud::text_items(s, dark, {}), "VS +0.0"));
    s.climb = 2.96f;
    EXPECT_EQ(find(hud::text_items(s, dark, {}), "VS +3.0")->colour, dark.label);
    s.climb = -3.5f;
    EXPECT_EQ(find(hud::text_items(s, dark, {}), "VS -3.5")->colour, dark.alert_amber);

    // The drawn charge depends on two values: 500 mAh stays hidden while the current is only 0.1
    // A, appears at 5.26 A, and is hidden again when the charge itself is 0.
    s.current = 0.1f;
    s.mah_drawn = 500;
    EXPECT_FALSE(has_prefix(hud::text_items(s, dark, {}), "500mAh"));
    s.current = 5.26f;
    EXPECT_TRUE(find(hud::text_items(s, dark, {}), "5.3A"));
    EXPECT_TRUE(find(hud::text_items(s, dark, {}), "500mAh"));
    s.mah_drawn = 0;
    EXPECT_FALSE(has_prefix(hud::text_items(s, dark, {}), "0mAh"));

    // With an airspeed sensor the large speed readout switches from ground speed to airspeed, and
    // ground speed moves to its own "GS" item, 12.26 shown as 12.3.
    s.sensor_airspeed = true;
    s.airspeed = 17.5f;
    s.groundspeed = 12.26f;
    s.alt_rel = 101.5f;
    s.ahrs_lat = 50.45;
    s.ahrs_alt = 250.5f;
    s.armed = true;
    s.flight_mode = "AUTO";
    s.gps_fix = 3;
    s.gps_sats = 14;
    const auto items = hud::text_items(s, dark, {});
    for (const char* text :
         {"AS m/s", "17.5", "101.5", "GS 12.3", "MSL 250.5", "ARM", "AUTO", "GPS 3D 14"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(find(items, text));
    }
    EXPECT_EQ(find(items, "17.5")->size, 18);
    EXPECT_EQ(find(items, "ARM")->colour, dark.alert_red);
    EXPECT_EQ(find(items, "GPS 3D 14")->colour, dark.label);
}

TEST(HudText, ReadoutsAtTheOperatorsPrecision) {
    protocol::FcState s;
    s.roll = -7.39908f;
    s.pitch = -3.3712835f;
    s.groundspeed = 4.6614733f;
    s.alt_rel = 19.957796f;
    s.ahrs_lat = 50.45;
    s.ahrs_alt = 124.957794f;
    auto items = hud::text_items(s, dark, {});
    for (const char* text : {"R-7", "P-3", "4.7", "20.0", "MSL 125.0"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(find(items, text));
    }
    EXPECT_TRUE(find(items, "R-7")->beside_box);
    EXPECT_TRUE(find(items, "P-3")->beside_box);
    EXPECT_FALSE(find(items, "4.7")->beside_box);

    struct Case {
        float angle;
        const char* roll;
    };
    // The sign is chosen after rounding, so -0.4 reads "+0" and never "-0". Both ends of the range
    // keep their sign, +180 and -180. Unlike the heading, a NaN roll shows dashes.
    const Case cases[] = {{0.4f, "R+0"},     {-0.4f, "R+0"},  {-0.6f, "R-1"},
                          {179.6f, "R+180"}, {-180, "R-180"}, {NAN, "R--"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roll);
        s.roll = c.angle;
        EXPECT_TRUE(find(hud::text_items(s, dark, {}), c.roll));
    }
}

TEST(HudText, ReadoutsShrinkToTheirRoom) {
    // Half of a 160 wide panel is 80, and the heading box takes 23 of that, so 51 fits in the 57
    // left. The arguments of fitted_size are text width, wanted size and room: 13 * 54 / 60 =
    // 11.7. The result stops at 11, except that a smaller wanted size is kept, and negative room
    // is accepted.
    EXPECT_FLOAT_EQ(hud::beside_box_room(160), 51);
    EXPECT_FLOAT_EQ(hud::fitted_size(30, 13, 51), 13); // fits: unchanged
    EXPECT_FLOAT_EQ(hud::fitted_size(60, 13, 54), 11.7f);
    EXPECT_FLOAT_EQ(hud::fitted_size(60, 13, 6), 11); // not below the minimum
    EXPECT_FLOAT_EQ(hud::fitted_size(60, 13, -5), 11);
    EXPECT_FLOAT_EQ(hud::fitted_size(60, 10, 6), 10); // never larger than asked
}

TEST(HudText, LinkStateAndFixNames) {
    struct Case {
        std::uint64_t packets;
        float secs;
        const char* text;
        theme::Rgba colour;
    };
    // With no packet ever received the text is "NO LINK" whatever the age. Otherwise the age
    // decides: below 1 s is fine, from 1 s up to but not including 3 s is amber, and 3 s or more
    // is lost. Whole seconds print without a decimal.
    const Case cases[] = {
        {0, 5.5f, "NO LINK  5.5s", dark.alert_red}, {10, 0.5f, "LINK OK", dark.ok_green},
        {10, 1, "LINK  1s", dark.alert_amber},      {10, 2.9f, "LINK  2.9s", dark.alert_amber},
        {10, 3, "LINK LOST  3s", dark.alert_red},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        protocol::FcState s;
        s.link_stats.packets_rx = c.packets;
        s.link_stats.last_rx_secs_ago = c.secs;
        const auto item = find(hud::text_items(s, dark, {}), c.text);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(item->colour, c.colour);
        EXPECT_EQ(item->offset, hud::row_link);
    }
    const char* names[] = {"NO FIX", "NO FIX", "2D", "3D", "DGPS", "RTK~", "RTK", "?", "?"};
    for (int fix = 0; fix < 9; ++fix)
        EXPECT_EQ(hud::fix_name(fix), names[fix]) << fix;
}

TEST(HudGeometry, Attitude) {
    constexpr float width = 200;
    const ImVec2 min{10, 20};
    const auto level = hud::horizon_geometry(min, width, 0, 0);
    EXPECT_FLOAT_EQ(level.r, 96);
    EXPECT_FLOAT_EQ(level.h.x, level.c.x);
    EXPECT_FLOAT_EQ(level.h.y, level.c.y);
    EXPECT_FLOAT_EQ(level.line_a.y, level.line_b.y);
    // Screen y grows downward, so a smaller y means higher up in the checks of this test. Values
    // that come out of rotations are compared with a tolerance, because float sines and cosines
    // leave small remainders.
    EXPECT_NEAR(level.bank[0].x, level.c.x, 1e-4); // pointer at the top
    EXPECT_LT(level.bank[0].y, level.c.y);
    EXPECT_LT(level.sky[2].y, level.c.y); // sky above, ground below
    EXPECT_GT(level.ground[2].y, level.c.y);

    const auto nose_up = hud::horizon_geometry(min, width, 0, 45);
    EXPECT_FLOAT_EQ(nose_up.h.y, nose_up.c.y + nose_up.r); // at the edge of the clipped square
    EXPECT_FLOAT_EQ(nose_up.h.x, nose_up.c.x);

    // Right wing down 90 degrees: the horizon stands vertical with the sky on the left, where
    // the bank pointer points.
    const auto banked = hud::horizon_geometry(min, width, 90, 0);
    EXPECT_NEAR(banked.line_a.x, banked.line_b.x, 1e-3); // vertical horizon
    for (const auto& rung : banked.rungs)
        EXPECT_NEAR(rung.a.x, rung.b.x, 1e-3);
    EXPECT_NEAR(banked.bank[0].y, banked.c.y, 1e-3);
    EXPECT_NEAR(banked.bank[0].x, banked.c.x - 0.85f * banked.r, 1e-3);
    EXPECT_LT(banked.sky[2].x, banked.c.x);
    EXPECT_GT(banked.ground[2].x, banked.c.x);

    // A gentle right bank raises the horizon's right end; a left bank lowers it.
    const auto right_bank = hud::horizon_geometry(min, width, 15, 0);
    EXPECT_LT(right_bank.line_b.y, right_bank.line_a.y);
    EXPECT_GT(right_bank.line_b.x, right_bank.line_a.x);
    EXPECT_LT(right_bank.bank[0].x, right_bank.c.x);
    const auto left_bank = hud::horizon_geometry(min, width, -15, 0);
    EXPECT_GT(left_bank.line_b.y, left_bank.line_a.y);

    // Pitch moves the horizon across itself, also when banked.
    const auto climbing_turn = hud::horizon_geometry(min, width, 30, 20);
    const ImVec2 shift{climbing_turn.h.x - climbing_turn.c.x,
                       climbing_turn.h.y - climbing_turn.c.y};
    // A zero dot product means the two vectors are at right angles. Checking only the vertical
    // offset would miss a shift applied straight down the screen while banked.
    EXPECT_NEAR(shift.x * climbing_turn.u.x + shift.y * climbing_turn.u.y, 0, 1e-3);
    EXPECT_GT(shift.y, 0);
    EXPECT_EQ(level.rungs.size(), 6u);
    EXPECT_EQ(level.scale.size(), 10u);
}

// The roll and pitch readouts stay beside the heading box at every panel width, however long
// the angles read.
TEST(HudDraw, ReadoutsClearOfTheHeadingBox) {
    for (const float width : {100.0f, 160.0f, 240.0f, 400.0f}) {
        SCOPED_TRACE(width);
        test_support::ImGuiFixture ui;
        protocol::FcState s;
        // These round to "R-180" and "P-90", long readings that need the most room, and at width
        // 100 there are only 27 units between the panel's edge and the box.
        s.roll = -179.6f;
        s.pitch = -89.6f;
        ImVec2 start{};
        ui.frame([&] {
            start = ImGui::GetCursorScreenPos();
            hud::draw_horizon(s, theme::Theme::Dark, width, {});
        });
        // The heading box is 46 wide and centred, and it lies just below the square horizon, whose
        // height equals the panel width. start has to be read inside the frame, since the cursor
        // position depends on the current window.
        const float box_left = start.x + width / 2 - 23;
        const float box_right = start.x + width / 2 + 23;
        const float box_top = start.y + width + 2;
        const float box_bottom = start.y + width + 18;
        // The vertices are filtered by label colour and by the height of the box. If nothing
        // passed the filter the position check would never run, so both sides are counted and must
        // not be zero.
        int left = 0, right = 0;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l)
            for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
                if (v.col != theme::to_u32(dark.label)) continue;
                if (v.pos.y < box_top || v.pos.y > box_bottom) continue;
                EXPECT_TRUE(v.pos.x <= box_left || v.pos.x >= box_right) << v.pos.x;
                (v.pos.x < box_left ? left : right) += 1;
            }
        EXPECT_GT(left, 0); // both readouts are still drawn
        EXPECT_GT(right, 0);
    }
}

TEST(HudDraw, PaintsIntoItsArea) {
    test_support::ImGuiFixture ui;
    constexpr float width = 220;
    protocol::FcState s;
    s.pitch = 10;
    ImVec2 start{}, after{};
    auto body = [&] {
        start = ImGui::GetCursorScreenPos();
        hud::draw_horizon(s, theme::Theme::Dark, width, {});
        after = ImGui::GetCursorScreenPos();
    };
    ui.frame(body);
    // The cursor has to move past the square and the text rows under it; otherwise whatever is
    // laid out next would be drawn over them.
    EXPECT_GE(after.y - start.y, width + hud::rows_height);
    for (const char* text : {"000", "DIS", "GPS NO FIX 0", "MSL --", "NO LINK  0s", "P+10"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ui.drew_text(text));
    }
    EXPECT_GT(ui.vertex_count(theme::to_u32(dark.sky)), 0);
    EXPECT_GT(ui.vertex_count(theme::to_u32(dark.ground)), 0);
}

} // namespace core_ui_hud_test
