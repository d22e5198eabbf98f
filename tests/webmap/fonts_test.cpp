// The browser client's fonts: the sizes it bakes, every glyph its texts need, and the compass as
// its rasteriser draws it.
#include "../sv-core/ui/map/overlay_text.hpp"
#include "../sv-core/ui/map/recording_painter.hpp"
#include "client.hpp"
#include "fonts.hpp"
#include "imgui_fixture.hpp"
#include "strip.hpp"
#include "tiles/tile_health.hpp"
#include "ui/map/map_view.hpp"
#include "ui/theme.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <string>
#include <vector>

namespace webmap_fonts_test {

namespace {

struct BuiltAtlas {
    ImFontAtlas atlas;
    BuiltAtlas() {
        const auto built = theme::setup_fonts(atlas, webmap::map_fonts());
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    }
};

BuiltAtlas& map_atlas() {
    static BuiltAtlas built; // lives as long as the process, as a fixture's atlas must
    return built;
}

std::vector<float> sizes_of(const ImFontAtlas& atlas, std::string_view family) {
    std::vector<float> out;
    for (const ImFont* f : atlas.Fonts) {
        const std::string_view name(f->ConfigData->Name);
        if (name.starts_with(family) && name[family.size()] == ' ') out.push_back(f->FontSize);
    }
    return out;
}

// Texts the client draws, from the functions that make them: the strip in each of its modes, the
// touch buttons, the compass rose, scale bar and zoom label, a pick label and the tiles' notice.
std::vector<std::string> client_texts() {
    std::vector<std::string> out;
    protocol::FcState s;
    s.connected = true;
    s.flight_mode = "LOITER";
    s.gps_fix = 6;
    s.battery_pct = 15;
    s.ahrs_lat = 50;
    s.link_stats.last_rx_secs_ago = 9;
    for (const webmap::StripMode mode :
         {webmap::StripMode{true, false}, webmap::StripMode{false, true},
          webmap::StripMode{false, false}})
        for (const webmap::StripLabel& l : webmap::status_strip(s, mode))
            out.push_back(l.text);
    for (const bool following : {true, false})
        for (const webmap::TouchControl& c : webmap::touch_controls(800, 600, following))
            out.push_back(c.label);
    map_test::RecordingPainter p;
    const map::ScreenRect rect{{0, 0}, {800, 600}};
    map::draw_compass_rose(p, rect, map::FeedPosition{"AHRS", 50, 30, 90, true, false}, 45.0f);
    map::draw_scale_bar(p, rect, 30.0);
    map::draw_zoom_label(p, rect, 16);
    for (const std::string& t : p.texts())
        out.push_back(t);
    out.push_back(map::pick_label(map::PickAim{123.0f, 80.0f, 1500.0}));
    timebase::ManualClock clock;
    tiles::TileServerHealth health(clock);
    (void)health.failed(tiles::TileFailure{std::nullopt, "Could not resolve host"});
    out.push_back(health.notice().value_or(""));
    out.push_back(std::string(tiles::notice_refused));
    out.push_back("УСК x:"); // the coordinate entry of the add-marker dialog
    return out;
}

std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = utf8::replacement;
        const std::size_t n = utf8::decode(text, i, c);
        out.push_back(c);
        i += n == 0 ? 1 : n;
    }
    return out;
}

} // namespace

// Only the sizes the map view, strip and buttons draw; the body size is the default font.
TEST(WebmapFonts, BakesTheMapViewsSizesOnly) {
    const ImFontAtlas& atlas = map_atlas().atlas;
    ASSERT_FALSE(atlas.Fonts.empty());
    EXPECT_STREQ(atlas.Fonts[0]->ConfigData->Name, "Inter 13");
    EXPECT_EQ(sizes_of(atlas, theme::proportional_name),
              (std::vector<float>{13, 11, webmap::strip_font_size, 15, webmap::touch_font_size}));
    EXPECT_EQ(sizes_of(atlas, theme::monospace_name),
              (std::vector<float>{9, 11, 12, 14, map::compass_north_size}));
}

// Every code point of every text the client draws is baked in both families at every size, so
// nothing falls back to "?" in the browser.
TEST(WebmapFonts, EveryGlyphTheClientDrawsIsBaked) {
    const ImFontAtlas& atlas = map_atlas().atlas;
    for (const std::string& text : client_texts()) {
        SCOPED_TRACE(text);
        ASSERT_FALSE(text.empty());
        for (const char32_t c : code_points(text)) {
            if (c == U' ') continue;
            for (const ImFont* f : atlas.Fonts)
                EXPECT_NE(f->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
                    << f->ConfigData->Name << " lacks U+" << std::hex << static_cast<unsigned>(c);
        }
    }
}

// The compass rose and the scale bar as the browser draws them: its set is rasterised by Dear
// ImGui's own builder, as in the browser, where the 12 px letters' stems show 60-66 % of their
// colour (the north letter's red showed 3.9:1 on a white map).
TEST(WebmapFonts, CompassReadableAsTheBrowserDrawsIt) {
    ASSERT_EQ(webmap::map_fonts().rasterizer, theme::Rasterizer::DearImGui);
    map_test::expect_overlay_text_readable(&map_atlas().atlas);
}

// The point of the smaller set: the browser's atlas is a fraction of the station's, which bakes
// every size and script the station's views use.
TEST(WebmapFonts, AtlasAFractionOfTheStations) {
    test_support::ImGuiFixture ui; // the station's fonts
    const ImFontAtlas& station = *ImGui::GetIO().Fonts;
    const ImFontAtlas& browser = map_atlas().atlas;
    EXPECT_EQ(station.Fonts.size(), 18);
    EXPECT_LT(browser.TexWidth * browser.TexHeight * 4, station.TexWidth * station.TexHeight);
}

} // namespace webmap_fonts_test
