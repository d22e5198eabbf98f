#pragma once
// The text of the map's overlays as a screen shows it: the compass rose (heading 30°, wind from
// 200°) and the scale bar drawn in a theme over a map of one colour, rendered by the software
// rasterizer and measured against what lies under it (rendered_text.hpp). The fonts are the
// station's, or another client's atlas (the browser map's).
#include "draw_raster.hpp"
#include "imgui_fixture.hpp"
#include "rendered_text.hpp"
#include "ui/map/painter.hpp"
#include "ui/theme.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
#include <string_view>
#include <vector>

namespace map_test {

inline std::vector<test_support::TextRun> overlay_text(theme::Theme look, theme::Rgba map_colour,
                                                       ImFontAtlas* atlas = nullptr) {
    const ImVec2 size(640, 480);
    std::optional<test_support::ImGuiFixture> ui;
    if (atlas != nullptr)
        ui.emplace(*atlas, size);
    else
        ui.emplace(size);
    theme::apply_theme(look);
    ui->frame([&] {
        map::ImGuiPainter p(*ImGui::GetWindowDrawList());
        const map::ScreenRect rect{{0, 0}, size};
        p.rect_filled(rect.min, rect.max, map_colour, 0);
        map::draw_compass_rose(p, rect, map::FeedPosition{"AHRS", 0, 0, 30.0f, true, true}, 200.0f);
        map::draw_scale_bar(p, rect, 1.0);
    });
    test_support::Picture picture(static_cast<int>(size.x), static_cast<int>(size.y));
    return test_support::rendered_text(picture, *ImGui::GetDrawData(), *ui->io().Fonts);
}

// The run whose text is `text`, or null.
inline const test_support::TextRun* run_of(const std::vector<test_support::TextRun>& runs,
                                           std::string_view text) {
    const auto it = std::find_if(runs.begin(), runs.end(),
                                 [&](const test_support::TextRun& r) { return r.text == text; });
    return it == runs.end() ? nullptr : &*it;
}

// In every theme, over a white and a black map: every label keeps the text contrast by the ink of
// its strongest pixels (`shown_ratio`), the ring's letters by their ink as a whole too
// (`ink_ratio`), and the north letter stays red.
inline void expect_overlay_text_readable(ImFontAtlas* atlas = nullptr) {
    for (const theme::Theme look : {theme::Theme::Light, theme::Theme::Dark, theme::Theme::Red}) {
        for (const theme::Rgba under : {theme::rgb(255, 255, 255), theme::rgb(0, 0, 0)}) {
            SCOPED_TRACE(fmt::format("{} theme, map {}", theme::name(look), under.r));
            const auto runs = overlay_text(look, under, atlas);
            EXPECT_NE(run_of(runs, "→ HDG"), nullptr);
            EXPECT_NE(run_of(runs, "50 m"), nullptr);
            EXPECT_EQ(runs.size(), 27u) << "24 ring labels, 2 legends, the scale";
            for (const test_support::TextRun& run : runs) {
                SCOPED_TRACE(run.text);
                EXPECT_GE(run.shown_ratio, test_support::required_contrast(run));
            }
            for (const std::string_view letter : {"N", "E", "S", "W"}) {
                SCOPED_TRACE(letter);
                const test_support::TextRun* run = run_of(runs, letter);
                ASSERT_NE(run, nullptr);
                EXPECT_GE(run->ink_ratio, theme::min_text_contrast);
            }
            const auto channel = [north = run_of(runs, "N")->colour](int shift) {
                return static_cast<int>((north >> shift) & 0xff);
            };
            EXPECT_GE(channel(IM_COL32_R_SHIFT) - channel(IM_COL32_G_SHIFT), 64) << "red";
            EXPECT_GE(channel(IM_COL32_R_SHIFT) - channel(IM_COL32_B_SHIFT), 64) << "red";
        }
    }
}

} // namespace map_test
