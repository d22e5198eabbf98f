/*
 * Checks a coordinate editor that shows one position as latitude and longitude, as MGRS text and
 * as two UCS axis fields. The tests mostly do by hand what a user does: they put text into a row
 * and call that row's apply method. A valid entry moves the position and rewrites the other rows
 * but leaves the typed row as it is. An invalid one marks its row and changes neither the position
 * nor the other rows. The last test goes through the drawn fields instead, typing into a running
 * ImGui frame.
 */
#include "imgui_fixture.hpp"
#include "ui/widgets/coord_edit.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>

namespace core_ui_widgets_coord_edit_test {

using widgets::CoordEdit;
using widgets::EditSource;

namespace {
// One reference point for the whole file. Its MGRS text is 36UUA2418291607 and its UCS axes are
// 55-93954 and 63-24226, so a literal of these in any test refers to this place.
constexpr double kyiv_lat = 50.450099;
constexpr double kyiv_lon = 30.523404;
} // namespace

TEST(CoordEditParse, LatLonSeparators) {
    struct Case {
        const char* text;
        std::optional<coords::LatLon> want;
    };
    // Spaces, commas and semicolons separate, and a run of them counts as one separator. Exactly
    // two numbers must remain, within ±90 and ±180 with the limits allowed. Numbers may have a
    // sign, an exponent or a bare point on one side of the digits, but hex, nan, an unfinished
    // exponent and overflow such as 1e400 are refused.
    const Case cases[] = {
        {"50.45 30.52", coords::LatLon{50.45, 30.52}},
        {"50.45,30.52", coords::LatLon{50.45, 30.52}},
        {"50.45; 30.52", coords::LatLon{50.45, 30.52}},
        {"50.45 , 30.52", coords::LatLon{50.45, 30.52}},
        {"  -33.5,,151 ", coords::LatLon{-33.5, 151}},
        {"+90 -180", coords::LatLon{90, -180}},
        {"5e1 .5", coords::LatLon{50, 0.5}},
        {"1. 2", coords::LatLon{1, 2}},
        {"50.45", std::nullopt},
        {"50.45 30.52 100", std::nullopt},
        {"95 30", std::nullopt},
        {"50 180.5", std::nullopt},
        {"50.45\t30.52", std::nullopt}, // a tab does not separate
        {"", std::nullopt},
        {"50.45 abc", std::nullopt},
        {"50,45 30,52", std::nullopt}, // decimal commas make four pieces
        {"0x10 20", std::nullopt},
        {"1e 2", std::nullopt},
        {". 2", std::nullopt},
        {"nan 30", std::nullopt},
        {"1e400 30", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = widgets::parse_latlon(c.text);
        // Stops a mismatch before either value is dereferenced; where both are empty, the loop
        // moves on.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        // Compared without tolerance: the parser must reach the same double as the compiler does
        // for the literal.
        EXPECT_EQ(got->lat, c.want->lat);
        EXPECT_EQ(got->lon, c.want->lon);
    }
}

TEST(CoordEditParse, UcsAxisFormat) {
    // The value is rounded to whole metres, here 5593954, and the last five digits are set off by
    // a dash. Small values are padded with zeros, so 42 keeps five digits after a leading 0.
    EXPECT_EQ(widgets::format_ucs_axis(5593953.88), "55-93954");
    EXPECT_EQ(widgets::format_ucs_axis(6324225.5), "63-24226"); // halves away from zero
    EXPECT_EQ(widgets::format_ucs_axis(100000), "1-00000");
    EXPECT_EQ(widgets::format_ucs_axis(42), "0-00042");
    // What the field shows reads back as the same whole metres.
    EXPECT_EQ(coords::parse_ucs_axis(widgets::format_ucs_axis(5593953.88)), 5593954);
}

TEST(CoordEdit, MadeFromPositionFillsEveryRow) {
    const CoordEdit e(kyiv_lat, kyiv_lon);
    EXPECT_EQ(e.latlon_text, "50.450099, 30.523404");
    EXPECT_EQ(e.mgrs_text, "36UUA2418291607");
    EXPECT_EQ(e.ucs_x_text, "55-93954");
    EXPECT_EQ(e.ucs_y_text, "63-24226");
    EXPECT_TRUE(e.latlon_ok && e.mgrs_ok && e.ucs_ok);
}

TEST(CoordEdit, LatLonEntryMovesPositionAndKeepsTypedText) {
    CoordEdit e(kyiv_lat, kyiv_lon);
    e.latlon_text = "49.8397;24.0297";
    e.apply_latlon_text();
    EXPECT_EQ(e.lat, 49.8397);
    EXPECT_EQ(e.lon, 24.0297);
    // The text stays as typed, semicolon included. Rewriting it in the standard form would change
    // the field while someone is still typing in it.
    EXPECT_EQ(e.latlon_text, "49.8397;24.0297");
    EXPECT_EQ(e.ucs_x_text, "55-27369");
    EXPECT_EQ(e.ucs_y_text, "52-86469");
    EXPECT_EQ(e.mgrs_text.substr(0, 5), "35UKR");
}

TEST(CoordEdit, InvalidEntryMarksOnlyThatRowAndKeepsPosition) {
    for (const char* text : {"50.45", "50.45 30.52 1", "95 30", "50.45\t30.52"}) {
        SCOPED_TRACE(text);
        CoordEdit e(kyiv_lat, kyiv_lon);
        // A full copy taken before the entry, so the position and the MGRS row can be compared
        // with what they were.
        const CoordEdit before = e;
        e.latlon_text = text;
        e.apply_latlon_text();
        EXPECT_FALSE(e.latlon_ok);
        EXPECT_EQ(e.lat, before.lat);
        EXPECT_EQ(e.lon, before.lon);
        EXPECT_EQ(e.mgrs_text, before.mgrs_text);
        EXPECT_TRUE(e.mgrs_ok && e.ucs_ok);
    }
}

TEST(CoordEdit, MgrsEntryRewritesOtherRowsOnly) {
    // Starts far from the expected point, so the new position can only come from the entry.
    CoordEdit e(0, 0);
    e.mgrs_text = "36u ua 24182 91607";
    e.apply_mgrs_text();
    // Ten digits of MGRS resolve one metre, and 1e-5 degrees of latitude is about 1.1 m, so the
    // match cannot be closer than that.
    EXPECT_NEAR(e.lat, kyiv_lat, 1e-5);
    EXPECT_NEAR(e.lon, kyiv_lon, 1e-5);
    EXPECT_EQ(e.mgrs_text, "36u ua 24182 91607");
    EXPECT_EQ(e.latlon_text.substr(0, 9), "50.450099");
    EXPECT_EQ(e.ucs_x_text, "55-93954");

    e.mgrs_text = "36UUA241"; // odd number of digits
    e.apply_mgrs_text();
    EXPECT_FALSE(e.mgrs_ok);
    // The position from the last good entry survives the bad one.
    EXPECT_NEAR(e.lat, kyiv_lat, 1e-5);
}

TEST(CoordEdit, UcsEntryNeedsBothAxes) {
    CoordEdit e(0, 0);
    e.ucs_x_text = "55-93954";
    // With one axis empty there is no point to compute, so the row is marked and the position
    // stays at 0.
    e.ucs_y_text = "";
    e.apply_ucs_text();
    EXPECT_FALSE(e.ucs_ok);
    EXPECT_EQ(e.lat, 0);

    // Spaces around and inside the number are accepted in place of the dash, and the field keeps
    // them.
    e.ucs_y_text = " 63 24226 ";
    e.apply_ucs_text();
    EXPECT_NEAR(e.lat, 50.4501, 1e-5);
    EXPECT_NEAR(e.lon, 30.5234, 1e-5);
    EXPECT_EQ(e.ucs_y_text, " 63 24226 ");
    // The row keeps its error mark although the corrected text moved the position; another
    // row's entry clears it.
    EXPECT_FALSE(e.ucs_ok);
    e.latlon_text = "50 30";
    e.apply_latlon_text();
    EXPECT_TRUE(e.ucs_ok);
    EXPECT_EQ(e.ucs_y_text.substr(0, 3), "62-");

    e.ucs_x_text = "55-93954";
    e.ucs_y_text = "3999999"; // no zone
    e.apply_ucs_text();
    EXPECT_FALSE(e.ucs_ok);
    EXPECT_EQ(e.lat, 50);
}

TEST(CoordEdit, OutsideUcsZonesLeavesFieldsEmptyNotWrong) {
    CoordEdit e(kyiv_lat, kyiv_lon);
    e.ucs_ok = false;
    e.lat = 52.52;
    e.lon = 13.40; // west of 18 E
    // None says that no row is the source, so all rows are rewritten from lat and lon, which were
    // set directly above. Empty UCS fields here mean that the place cannot be expressed, not that
    // an entry failed, so the error mark set earlier is cleared as well.
    e.refill(EditSource::None);
    EXPECT_EQ(e.ucs_x_text, "");
    EXPECT_EQ(e.ucs_y_text, "");
    EXPECT_TRUE(e.ucs_ok);
    // The polar cap has no MGRS text in this notation either.
    e.lat = 85;
    e.refill(EditSource::None);
    EXPECT_EQ(e.mgrs_text, "");
    EXPECT_TRUE(e.mgrs_ok);
}

// ---- Drawn -------------------------------------------------------------------------------------

TEST(CoordEditUi, TypingIntoTheMgrsFieldMovesThePosition) {
    test_support::ImGuiFixture ui;
    CoordEdit e(0, 0);
    // Worked out inside the body because the layout is known only while a frame runs. That is why
    // one frame must pass before the click.
    ImVec2 mgrs_field_centre{};
    auto body = [&] {
        // The MGRS field is the second row, right of its label.
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        const ImGuiStyle& style = ImGui::GetStyle();
        // The 90 reaches past the left edge of the field into its middle part, so the click lands
        // in the field and not on its label.
        mgrs_field_centre = {origin.x + ImGui::CalcTextSize("MGRS:").x + style.ItemSpacing.x + 90,
                             origin.y + ImGui::GetFrameHeightWithSpacing() +
                                 ImGui::GetFrameHeight() / 2};
        e.ui();
    };
    ui.frame(body);
    for (const char* label : {"Lat, lon:", "MGRS:", "УСК x:", "y:"}) {
        SCOPED_TRACE(label);
        EXPECT_TRUE(ui.drew_text(label));
    }
    EXPECT_TRUE(ui.drew_text("0.000000, 0.000000"));

    // Clears the old text first, so the typed characters form the whole entry.
    e.mgrs_text.clear();
    ui.click(mgrs_field_centre, body);
    ui.type_text("36uua 24182 91607", body);
    EXPECT_NEAR(e.lat, kyiv_lat, 1e-5);
    EXPECT_NEAR(e.lon, kyiv_lon, 1e-5);
    EXPECT_EQ(e.mgrs_text, "36uua 24182 91607");
    EXPECT_EQ(e.ucs_x_text, "55-93954");
    // The latitude row is drawn above the MGRS row, so it shows the position set by typing only in
    // the following frame.
    ui.frame(body);
    EXPECT_TRUE(ui.drew_text("50.450099, 30.523404"));
}

} // namespace core_ui_widgets_coord_edit_test
