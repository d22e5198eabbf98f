// The OSD tab driven through the frame loop: the demo vehicle's layout reached through the tab
// strip and drawn with the font texture, and staged edits written over a fake link, confirmed by
// the vehicle's echo and dropped with the connection.
#include "app_fakes.hpp"
#include "osd_test_fonts.hpp"
#include "stub_server.hpp"
#include "text_locator.hpp"
#include "views/osd/font_cache.hpp"
#include "views/osd/state.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace app_osd_tab_test {

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;
using protocol::Command;

// Counts the atlas textures the preview asks for.
class CountingTextures final : public views::osd::TextureManager {
public:
    std::vector<std::string> names;
    std::unique_ptr<views::osd::Texture> create(std::string_view name,
                                                std::span<const std::uint8_t>, std::size_t,
                                                std::size_t) override {
        names.emplace_back(name);
        return std::make_unique<Tex>();
    }

private:
    struct Tex final : views::osd::Texture {
        ImTextureID id() const override { return reinterpret_cast<ImTextureID>(std::intptr_t{7}); }
    };
};

class OsdTab : public app_test::WholeWindow {
protected:
    // `more` adjusts the services after the tab's own set-up.
    explicit OsdTab(std::function<void(app_test::AppFixture&)> more = {})
        : app_test::WholeWindow([&more](app_test::AppFixture& fx) {
              fx.services.osd_textures = std::make_shared<CountingTextures>();
              fx.services.osd_fonts.sources.builtin = test_support::test_fonts();
              if (more) more(fx);
          }) {}
    static bool shown(std::string_view text) { return test_support::text_centre(text).has_value(); }
    // The textures the application was given.
    CountingTextures& textures() {
        return static_cast<CountingTextures&>(*a.services.osd_textures);
    }
};

TEST_F(OsdTab, DemoLayoutThroughTheTabStrip) {
    ASSERT_TRUE(start_demo_with_params());
    frames();
    click("SETUP");
    click_last("OSD");
    ASSERT_EQ(a.shell.active_tab, Tab::Osd);
    frames();
    for (const char* text : {"ANALOG OSD (MAX7456)", "SCREEN 1", "SCREEN 2 (off)", "WRITE",
                             "Altitude (AGL)", "Compass rose", "Display settings"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(shown(text)) << f.ui.text();
    }
    EXPECT_FALSE(drew("OSD_TYPE is")); // the demo drives the analog backend
    EXPECT_EQ(textures().names, std::vector<std::string>{"osd_font_0"});
}

TEST_F(OsdTab, StagedWritesGoOutAndStayUntilEchoed) {
    auto& backend = f.attach_backend();
    protocol::FcState fc = connected_state();
    auto& p = fc.params.edit();
    p["OSD_TYPE"] = {.value = 1, .param_type = 1};
    p["OSD1_ENABLE"] = {.value = 1, .param_type = 1};
    p["OSD2_ENABLE"] = {.value = 0, .param_type = 1};
    p["OSD1_ALTITUDE_EN"] = {.value = 1, .param_type = 1};
    p["OSD1_ALTITUDE_X"] = {.value = 23, .param_type = 1};
    p["OSD1_ALTITUDE_Y"] = {.value = 8, .param_type = 1};
    backend.pending = {fc};
    a.shell.active_tab = Tab::Osd;
    frames();
    click("SCREEN 2 (off)");
    click("Screen enabled");
    ASSERT_EQ(a.osd.ui.staged.size(), 1u);
    click("WRITE 1 CHANGE");
    std::vector<Command> writes;
    for (const Command& c : backend.sent)
        if (c.is<Command::SetParam>()) writes.push_back(c);
    const std::vector<Command> want = {Command::SetParam{"OSD2_ENABLE", 1, 1}};
    EXPECT_EQ(writes, want);
    EXPECT_TRUE(drew("WRITE 1 CHANGE")); // still staged: no echo yet

    // The vehicle's echo confirms it.
    fc.params.edit()["OSD2_ENABLE"].value = 1;
    backend.pending = {fc};
    frames();
    EXPECT_TRUE(a.osd.ui.staged.empty());
    EXPECT_TRUE(shown("SCREEN 2")) << f.ui.text();
    EXPECT_FALSE(drew("SCREEN 2 (off)"));

    // A parameter download in progress keeps edits; a closed connection drops them.
    click("Screen enabled");
    ASSERT_EQ(a.osd.ui.staged.size(), 1u);
    protocol::FcState loading = connected_state();
    loading.params_loading = true;
    backend.pending = {loading};
    frames();
    EXPECT_EQ(a.osd.ui.staged.size(), 1u);
    backend.pending = {protocol::FcState{}};
    frames();
    EXPECT_TRUE(a.osd.ui.staged.empty());
}

// The published fonts on a loopback stub (clarity only), set up before the application.
struct PublishedFonts {
    map_test::StubServer server{[](const std::string& path) {
        if (path == "/libraries/AP_OSD/fonts/clarity.mcm")
            return map_test::StubReply{200, test_support::mcm_text(test_support::made_font(0))};
        return map_test::StubReply{404, "not here"};
    }};
};

// A build without the fonts: the tab fetches the one it shows, and caches it.
class OsdTabFetchingFonts : protected PublishedFonts, public OsdTab {
protected:
    OsdTabFetchingFonts()
        : OsdTab([this](app_test::AppFixture& fx) {
              fx.services.osd_fonts.sources = {.base = server.base(),
                                               .cache_dir = fx.tmp.path() / "osd-fonts"};
              fx.services.osd_fonts.spawn = jobs::in_place();
          }) {}
};

TEST_F(OsdTabFetchingFonts, FetchesTheShownFontOrSaysWhyNot) {
    ASSERT_TRUE(start_demo_with_params());
    a.shell.active_tab = Tab::Osd;
    frames(3);
    EXPECT_EQ(server.hits("/libraries/AP_OSD/fonts/clarity.mcm"), 1);
    EXPECT_TRUE(std::filesystem::exists(f.tmp.path() / "osd-fonts" / "font0.bin"));
    EXPECT_EQ(textures().names, std::vector<std::string>{"osd_font_0"});
    EXPECT_FALSE(drew("OSD font"));
    EXPECT_TRUE(std::ranges::any_of(a.console.lines, [](const protocol::ConsoleLine& l) {
        return l.text == "OSD font clarity loaded (downloaded)";
    }));

    // Another font the stub does not have: the preview and the console say why.
    views::osd::stage(a.osd.ui, a.state.params, "OSD_FONT", 4);
    frames(3);
    EXPECT_TRUE(drew("OSD font digital is not available: download from")) << f.ui.text();
    EXPECT_TRUE(drew("HTTP status 404"));
    EXPECT_TRUE(std::ranges::any_of(a.console.lines, [](const protocol::ConsoleLine& l) {
        return l.level == app::LogLevel::Error && l.text.starts_with("OSD font digital: ");
    }));
    EXPECT_EQ(textures().names, std::vector<std::string>{"osd_font_0"});
}

} // namespace

} // namespace app_osd_tab_test
