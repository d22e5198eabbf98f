/*
 * Tests the OSD editor view by drawing it frame by frame in a test ImGui context and checking the
 * drawn text, vertex colours, texture names, UI state and commands. A shared fixture holds a
 * made-up vehicle, the editor state, a font store and a recording texture manager, and hands them
 * to draw() through a frame callback. Tests change those members directly or through simulated
 * mouse input, then run frames before looking at the result, since text and geometry exist only
 * for what was last drawn. Edits gather in the state's staged values, which the tests compare with
 * the vehicle's parameter table.
 */
#include "../outcome_lists.hpp"
#include "click.hpp"
#include "imgui_fixture.hpp"
#include "osd_test_fonts.hpp"
#include "periph/osd_font_store.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/osd/font_cache.hpp"
#include "views/osd/osd.hpp"

#include <gtest/gtest.h>

namespace views_osd_view_test {

namespace {

using namespace views::osd;
using protocol::Command;

// Hands out numbered textures and records their names.
class FakeTextures final : public views::osd::TextureManager {
public:
    std::vector<std::string> created;
    // The name is recorded before the id is worked out, so the first texture gets 1 + 100 = 101.
    // The glyph count in the preview test looks for that id.
    std::unique_ptr<views::osd::Texture> create(std::string_view name,
                                                std::span<const std::uint8_t>, std::size_t,
                                                std::size_t) override {
        created.emplace_back(name);
        return std::make_unique<Tex>(static_cast<std::intptr_t>(created.size()) + 100);
    }

private:
    struct Tex final : views::osd::Texture {
        explicit Tex(std::intptr_t id) : id_(id) {}
        ImTextureID id() const override { return reinterpret_cast<ImTextureID>(id_); }
        std::intptr_t id_;
    };
};

// Adds the parameter or overwrites it, so tests also use this to play a value echoed by the
// vehicle. The type matters: a write sends it back as the last field of SetParam.
void put(protocol::FcState& fc, const std::string& name, float value, std::uint8_t type = 9) {
    fc.params.edit()[name] = {.value = value, .param_type = type};
}

// The baseline the tests count on. Screen 1 is on and screen 2 off, their PWM ranges overlap from
// 1400 to 1500, OSD_OPTIONS 5 has bits 0 and 2 set, and OSD_W_RSSI is -150. Changing a value here
// changes expected results further down.
protocol::FcState osd_vehicle() {
    protocol::FcState fc;
    fc.connected = true;
    fc.protocol = "MAVLink";
    put(fc, "OSD_TYPE", 1, 1);
    put(fc, "OSD_FONT", 0, 1);
    put(fc, "OSD_UNITS", 0, 1);
    put(fc, "OSD_OPTIONS", 5, 6);
    put(fc, "OSD_W_RSSI", -150, 2);
    put(fc, "OSD_SW_METHOD", 1, 1);
    put(fc, "OSD1_ENABLE", 1, 1);
    put(fc, "OSD2_ENABLE", 0, 1);
    put(fc, "OSD1_CHAN_MIN", 1100, 4);
    put(fc, "OSD1_CHAN_MAX", 1500, 4);
    put(fc, "OSD2_CHAN_MIN", 1400, 4);
    put(fc, "OSD2_CHAN_MAX", 1900, 4);
    for (const auto& [key, x, y] : {std::tuple{"ALTITUDE", 23, 8},
                                    {"BAT_VOLT", 24, 1},
                                    {"HORIZON", 14, 8},
                                    {"CRSSHAIR", 13, 7}}) {
        put(fc, item_param(1, key, "EN"), 1, 1);
        put(fc, item_param(1, key, "X"), static_cast<float>(x), 1);
        put(fc, item_param(1, key, "Y"), static_cast<float>(y), 1);
    }
    // WIND is off but still has a position, so the preview can draw it once disabled items are
    // shown.
    put(fc, item_param(1, "WIND", "EN"), 0, 1);
    put(fc, item_param(1, "WIND", "X"), 2, 1);
    put(fc, item_param(1, "WIND", "Y"), 12, 1);
    return fc;
}

class OsdView : public ::testing::Test {
protected:
    // Members are built before this body runs, so ui already exists when the theme is applied.
    OsdView() { theme::apply_theme(theme::Theme::Light); }
    // Inputs are gathered anew on each call, so a test can change has_backend or the font store
    // between frames and the next frame sees it. The callback captures this and must not outlive
    // the fixture.
    test_support::ImGuiFixture::Body body() {
        return [this] {
            const TabInputs inputs{.fc = fc,
                                   .definitions = defs,
                                   .theme = theme::Theme::Light,
                                   .has_backend = has_backend,
                                   .textures = &textures,
                                   .fonts = &fonts};
            const auto now = test_support::sent_commands(draw(state, inputs));
            // Commands pile up over all frames of a test and are never cleared, so comparing out
            // with a list also proves that nothing was sent twice.
            out.insert(out.end(), now.begin(), now.end());
        };
    }
    // The extra frame redraws the view after the click, so checks that follow see its effect. A
    // failed ASSERT here leaves only this helper; the calling test carries on.
    void click(std::string_view label, int occurrence = 0) {
        ASSERT_TRUE(test_support::click_text(ui, label, body(), occurrence));
        ui.frame(body());
    }
    bool drew(std::string_view text) const { return test_support::text_centre(text).has_value(); }

    // The preview's rectangle: where its background colour was drawn.
    test_support::ItemRect preview_rect() const {
        // Falls back to an empty rectangle when the background was not drawn, so a test should
        // check the width before aiming at cells.
        return ui.colour_bounds(IM_COL32(28, 28, 28, 255)).value_or(test_support::ItemRect{});
    }
    // The grid is 30 columns wide and a cell is 1.5 times as tall as wide. With a preview 600
    // wide, cells are 20 by 30 and cell (3, 8) has its centre 70 right of and 255 below the top
    // left corner.
    ImVec2 cell_centre(int col, int row) const {
        const auto r = preview_rect();
        const float c = r.width() / 30;
        const float h = c * 1.5f;
        return ImVec2(r.min.x + c * (static_cast<float>(col) + 0.5f),
                      r.min.y + h * (static_cast<float>(row) + 0.5f));
    }
    // Press at one cell, move to another, release (outside or not).
    void drag(ImVec2 from, ImVec2 to) {
        // Each change of position or button gets its own frame, so ImGui sees hover, press,
        // movement and release as separate steps. With equal end points this is a plain press and
        // release.
        ui.set_mouse_pos(from);
        ui.frame(body());
        ui.set_mouse_down(true);
        ui.frame(body());
        ui.set_mouse_pos(ImVec2((from.x + to.x) / 2, (from.y + to.y) / 2));
        ui.frame(body());
        ui.set_mouse_pos(to);
        ui.frame(body());
        ui.set_mouse_down(false);
        ui.frame(body());
    }

    // Tall enough for the preview and every settings section without scrolling.
    test_support::ImGuiFixture ui{ImVec2(1400, 1600)};
    OsdUiState state;
    protocol::FcState fc = osd_vehicle();
    param_meta::ParamDefs defs;
    FakeTextures textures;
    osd_font::FontStore fonts{
        osd_font::FontLauncher{.sources = {.builtin = test_support::test_fonts()}}};
    bool has_backend = true;
    std::vector<Command> out;
};

// Two different guards: a table with parameters but not the ones the editor needs gives only the
// no-OSD text, while an empty table offers to fetch. Neither gets as far as building a font
// texture.
TEST_F(OsdView, Guards) {
    fc.params = protocol::ParamTable{{"OSD1_ALTITUDE_EN", {.value = 1, .param_type = 9}}};
    ui.frame(body());
    EXPECT_EQ(ui.text(), std::string(no_osd_text) + "\n");

    fc.params = protocol::ParamTable{};
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Parameters not loaded yet")) << ui.text();
    click("FETCH PARAMETERS");
    EXPECT_EQ(out, std::vector<Command>{Command::FetchParams{}});
    EXPECT_TRUE(textures.created.empty());
}

TEST_F(OsdView, EditorShowsScreensItemsAndPreview) {
    ui.frames(2, body());
    for (const char* text :
         {"ANALOG OSD (MAX7456)", "SCREEN 1", "SCREEN 2 (off)", "Screen enabled", "PAL", "NTSC",
          "Grid", "REVERT", "WRITE", "Altitude (AGL)", "Artificial horizon", "AH crosshair (MSP)",
          "30x16 PAL — drag items to place them", "Show disabled", "Display settings",
          "Screen switching", "Warnings"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(ui.drew_text(text)) << ui.text();
    }
    EXPECT_FALSE(ui.drew_text("OSD_TYPE is"));
    EXPECT_FALSE(ui.drew_text("Second backend")); // the vehicle has no OSD_TYPE2
    EXPECT_TRUE(ui.drew_text("Backend"));
    EXPECT_EQ(textures.created, std::vector<std::string>{"osd_font_0"});
    // Glyph quads of the shown items go out with the font texture: ALTITUDE 5, BAT_VOLT 6,
    // HORIZON 9, CRSSHAIR 3 (dimmed), WIND is off.
    const ImDrawData* data = ImGui::GetDrawData();
    // ElemCount counts indices, and a quad is two triangles, so six indices make one glyph. The
    // expected 23 quads are 138 indices.
    int glyph_quads = 0;
    for (int l = 0; l < data->CmdListsCount; ++l)
        for (const ImDrawCmd& cmd : data->CmdLists[l]->CmdBuffer)
            if (cmd.TextureId == reinterpret_cast<ImTextureID>(std::intptr_t{101}))
                glyph_quads += static_cast<int>(cmd.ElemCount) / 6;
    EXPECT_EQ(glyph_quads, 5 + 6 + 9 + 3);
    // Each quad has four vertices, so the three dimmed crosshair glyphs give 12 in this colour.
    EXPECT_EQ(ui.vertex_count(IM_COL32(175, 175, 175, 110)), 3 * 4);

    state.show_disabled = true;
    ui.frame(body());
    EXPECT_EQ(ui.vertex_count(IM_COL32(143, 143, 143, 70)), 6 * 4); // WIND's six glyphs
}

TEST_F(OsdView, ScreensAndVideoStandard) {
    // Screen 0 does not exist; drawing the view must bring the state back to screen 1.
    state.screen = 0;
    state.selected = "ALTITUDE";
    ui.frames(2, body());
    EXPECT_EQ(state.screen, 1);
    click("SCREEN 2 (off)");
    EXPECT_EQ(state.screen, 2);
    EXPECT_FALSE(state.selected);
    click("Screen enabled");
    // The click only stages the value. The vehicle still reports 0, yet the tab loses its "(off)"
    // because labels follow staged values first.
    EXPECT_EQ(state.staged, (Staged{{"OSD2_ENABLE", 1}}));
    ui.frame(body());
    EXPECT_TRUE(ui.drew_text("SCREEN 2 ")) << ui.text();
    EXPECT_FALSE(ui.drew_text("SCREEN 2 (off)"));
    click("NTSC");
    EXPECT_TRUE(state.ntsc);
    EXPECT_TRUE(ui.drew_text("30x13 NTSC")) << ui.text();
}

TEST_F(OsdView, WriteSendsStagedValuesUntilEchoed) {
    state.staged = {{"OSD_UNITS", 1}, {"OSD1_ALTITUDE_X", 5}, {"OSD_FONT", 2}};
    ui.frames(2, body());
    click("WRITE 3 CHANGES");
    using Set = Command::SetParam;
    // Commands come out ordered by parameter name, not in the order listed above; '1' sorts before
    // '_', which puts OSD1_ALTITUDE_X first.
    EXPECT_EQ(out, (std::vector<Command>{Set{"OSD1_ALTITUDE_X", 5, 1}, Set{"OSD_FONT", 2, 1},
                                         Set{"OSD_UNITS", 1, 1}}));
    // Sending does not clear anything: an entry stays staged until the vehicle's table holds the
    // same value.
    EXPECT_EQ(state.staged.size(), 3u);
    // The vehicle echoes two of them.
    put(fc, "OSD_FONT", 2, 1);
    put(fc, "OSD1_ALTITUDE_X", 5, 1);
    ui.frames(2, body());
    EXPECT_EQ(state.staged, (Staged{{"OSD_UNITS", 1}}));
    EXPECT_TRUE(ui.drew_text("WRITE 1 CHANGE")) << ui.text();
    click("REVERT");
    EXPECT_TRUE(state.staged.empty());
}

TEST_F(OsdView, TypeWarningAndSetMax7456) {
    put(fc, "OSD_TYPE", 3, 1);
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("OSD_TYPE is 3 (MSP) — this screen layout is not driving an analog "
                             "video output"))
        << ui.text();
    click("Set MAX7456");
    // The warning goes away on the staged value alone, while the vehicle still reports type 3.
    EXPECT_EQ(state.staged, (Staged{{"OSD_TYPE", 1}}));
    ui.frame(body());
    EXPECT_FALSE(ui.drew_text("OSD_TYPE is"));

    // Without OSD_TYPE the warning stays but offers no button that could do nothing.
    state.staged.clear();
    // A missing OSD_TYPE is shown as 0, and with no parameter to stage the button is left out.
    fc.params.edit().erase("OSD_TYPE");
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("OSD_TYPE is 0 (None)")) << ui.text();
    EXPECT_FALSE(ui.drew_text("Set MAX7456"));
}

TEST_F(OsdView, ItemListFilterAndSelection) {
    state.filter = "ALT";
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Altitude (AGL)"));
    EXPECT_FALSE(ui.drew_text("Battery voltage"));
    EXPECT_TRUE(ui.drew_text("clear"));
    click("Altitude (AGL)");
    EXPECT_EQ(state.selected, "ALTITUDE");
    click("clear");
    EXPECT_TRUE(state.filter.empty());
    EXPECT_TRUE(ui.drew_text("Battery voltage"));
}

TEST_F(OsdView, DragPlacesAnItem) {
    ui.frames(2, body());
    // Without a drawn preview every cell centre would collapse to one point and the drags below
    // would mean nothing.
    ASSERT_GT(preview_rect().width(), 0);
    // HORIZON (X 14) covers columns 10 ... 18 of row 8; grabbed at its first glyph.
    drag(cell_centre(10, 8), cell_centre(3, 8));
    EXPECT_EQ(state.selected, "HORIZON");
    EXPECT_FALSE(state.dragging);
    // The item keeps its offset to the pointer: moving from column 10 to 3 shifts X by -7, from 14
    // to 7.
    EXPECT_EQ(state.staged, (Staged{{"OSD1_HORIZON_X", 7}})); // Y unchanged: not staged

    // Far beyond the right edge, released outside: the last cell inside the clamp stays.
    drag(cell_centre(6, 8), ImVec2(preview_rect().max.x + 300, cell_centre(6, 2).y));
    // HORIZON now starts at X 7, so column 6 of row 8 still hits it. X stops at 29, the last of
    // the 30 columns, while Y follows the pointer to row 2.
    EXPECT_EQ(state.staged, (Staged{{"OSD1_HORIZON_X", 29}, {"OSD1_HORIZON_Y", 2}}));

    // A press on an empty cell deselects.
    drag(cell_centre(0, 15), cell_centre(0, 15));
    EXPECT_FALSE(state.selected);
}

TEST_F(OsdView, FontFollowsTheStagedValue) {
    ui.frames(2, body());
    stage(state, fc.params, "OSD_FONT", 2);
    ui.frame(body());
    EXPECT_EQ(textures.created, (std::vector<std::string>{"osd_font_0", "osd_font_2"}));
    ui.frames(3, body());
    EXPECT_EQ(textures.created.size(), 2u); // built only on a change
}

TEST_F(OsdView, PreviewSaysWhatItsFontWaitsFor) {
    // A font that is not built in: loading (its job never ends here), then failed.
    std::vector<std::function<void()>> jobs;
    // This store has no built-in fonts, and its spawn keeps the job instead of running it.
    // Returning success leaves the font loading until the test runs the job itself.
    fonts = osd_font::FontStore(osd_font::FontLauncher{
        .sources = {.base = ""},
        .spawn = [&jobs](std::string_view, std::function<void()> job) -> Result<void> {
            jobs.push_back(std::move(job));
            return {};
        }});
    const timebase::SteadyTime t0{};
    fonts.update(0, t0);
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Downloading OSD font clarity …")) << ui.text();
    EXPECT_TRUE(ui.drew_text("Altitude (AGL)")); // the editor works meanwhile

    // Several frames and one update queued a single job. The check also protects front() from an
    // empty list.
    ASSERT_EQ(jobs.size(), 1u);
    jobs.front()(); // no download address: fails
    // The failed job's outcome is looked for only after another update of the store.
    fonts.update(0, t0);
    ui.frames(2, body());
    EXPECT_FALSE(ui.drew_text("Downloading OSD font"));
    EXPECT_TRUE(ui.drew_text("OSD font clarity is not available: not built in, and no download "
                             "address is set"))
        << ui.text();
    EXPECT_TRUE(textures.created.empty());

    // Staged to a built-in font, the preview draws glyphs and no status.
    std::vector<std::uint8_t> bold = test_support::made_font(3);
    fonts = osd_font::FontStore(
        osd_font::FontLauncher{.sources = {.builtin = {{{}, {}, {}, bold, {}}}}});
    // The only font supplied sits at index 3, so the staged value has to match that slot.
    stage(state, fc.params, "OSD_FONT", 3);
    ui.frames(2, body());
    EXPECT_FALSE(ui.drew_text("OSD font"));
    EXPECT_EQ(textures.created, std::vector<std::string>{"osd_font_3"});
}

TEST_F(OsdView, OptionsCheckboxesStageTheMask) {
    ui.frames(2, body());
    click("Invert artificial-horizon roll"); // bit 2 of 5
    // 5 is binary 101; clearing bit 2 takes away 4 and leaves 1. The second click adds it back,
    // and a value equal to the vehicle's is dropped from the staged set.
    EXPECT_EQ(state.staged, (Staged{{"OSD_OPTIONS", 1}}));
    click("Invert artificial-horizon roll");
    EXPECT_TRUE(state.staged.empty()); // 5 again: the vehicle's value
}

TEST_F(OsdView, SwitchingSectionWarnsOfOverlap) {
    // Screen 2 is off on the vehicle, so it is staged on here; 1100 to 1500 and 1400 to 1900 then
    // clash between 1400 and 1500.
    stage(state, fc.params, "OSD2_ENABLE", 1);
    ui.frames(2, body());
    click("Screen switching");
    ui.frames(2, body());
    EXPECT_TRUE(ui.drew_text("Screen 1 PWM min")) << ui.text();
    EXPECT_TRUE(
        ui.drew_text("Screens 1 and 2 have overlapping PWM ranges — only one will ever show"))
        << ui.text();
    click("Warnings");
    ui.frames(2, body());
    // The vehicle's -150 lies below the row's range, which widens to show it.
    const auto label = test_support::text_centre("RSSI warning");
    const auto value = test_support::text_centre("-150");
    // Both texts must be found before their positions are read. Nearly equal heights show that the
    // value belongs to the RSSI row.
    ASSERT_TRUE(label && value) << ui.text();
    EXPECT_NEAR(label->y, value->y, 2);
}

} // namespace

} // namespace views_osd_view_test
