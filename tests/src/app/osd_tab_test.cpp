// The OSD tab driven through the frame loop: the demo vehicle's layout reached through the tab
// strip and drawn with the font texture, and staged edits written over a fake link, confirmed by
// the vehicle's echo and dropped with the connection.
#include "app_fakes.hpp"
#include "text_locator.hpp"
#include "views/osd/font_cache.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using app::Tab;
using app_test::connected_state;
using protocol::Command;

// Counts the atlas textures the preview asks for.
class CountingTextures final : public osd_font::TextureManager {
public:
    std::vector<std::string> names;
    std::unique_ptr<osd_font::Texture> create(std::string_view name, std::span<const std::uint8_t>,
                                              std::size_t, std::size_t) override {
        names.emplace_back(name);
        return std::make_unique<Tex>();
    }

private:
    struct Tex final : osd_font::Texture {
        ImTextureID id() const override { return reinterpret_cast<ImTextureID>(std::intptr_t{7}); }
    };
};

class OsdTab : public app_test::WholeWindow {
protected:
    OsdTab()
        : app_test::WholeWindow([](app_test::AppFixture& fx) {
              fx.services.osd_textures = std::make_shared<CountingTextures>();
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

} // namespace
