// Readable text measured where it is drawn: every tab of the whole window, in every theme, with the
// demo vehicle connected (HUD, tiles and plots filled), rendered by the test's rasterizer; each
// run of text against the pixels under it. Disabled controls are exempt from the minimum but must
// look clearly faded beside their enabled form.
#include "app_fakes.hpp"
#include "draw_raster.hpp"
#include "rendered_text.hpp"
#include "text_locator.hpp"
#include "ui/theme.hpp"
#include "views/calibration/state.hpp"
#include "whole_window.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace app_rendered_contrast_test {

namespace {

using app::Tab;
using test_support::Picture;
using test_support::Rgb;
using test_support::TextRun;
using theme::Theme;

// The narrowest window the station is laid out for, tall enough that the Status tab's tiles all
// show once open.
const ImVec2 window_size(1140, 1400);
constexpr std::array themes{Theme::Light, Theme::Dark, Theme::Red};
// A disabled button's label reaches at most this share of its enabled form's contrast on its fill:
// faded at a glance, not a shade off.
constexpr float faded_share = 0.6f;
// ... yet stays legible enough to say what it is.
constexpr float faded_least = 1.5f;

theme::Rgba bytes(Rgb c) {
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    return theme::rgb(byte(c.r), byte(c.g), byte(c.b));
}

std::string hex(Rgb c) {
    const theme::Rgba b = bytes(c);
    return fmt::format("#{:02x}{:02x}{:02x}", b.r, b.g, b.b);
}

class RenderedContrast : public app_test::WholeWindow {
protected:
    RenderedContrast() { f.ui.io().DisplaySize = window_size; }

    // Frames 50 ms apart of the demo vehicle's time, so its telemetry moves on.
    void run(int n) {
        for (int i = 0; i < n; ++i) {
            f.clock.advance(std::chrono::milliseconds(50));
            frames(1);
        }
    }

    // The last frame rendered, and its text.
    std::vector<TextRun> render() {
        Picture picture(static_cast<int>(window_size.x), static_cast<int>(window_size.y));
        std::vector<TextRun> runs =
            test_support::rendered_text(picture, *ImGui::GetDrawData(), *f.ui.io().Fonts);
        if (const char* dir = std::getenv("SV_CONTRAST_PICTURES"))
            picture.write_ppm(std::filesystem::path(dir) /
                              fmt::format("{}-{}.ppm", theme::name(a.shell.theme), shot_name));
        return runs;
    }

    // The program draws text translucent only in the faded form of what cannot act now: a
    // disabled control (ImGui's disabled alpha) or a switched-off row. Such text is exempt from
    // the minimum (it says what the control is, not what the operator must read); how clearly a
    // disabled button fades is a test of its own.
    static bool faded(const TextRun& run) {
        return ((run.colour >> IM_COL32_A_SHIFT) & 0xff) < 255;
    }

    // "tab / theme / text / ratio" for each run of the last frame below its minimum (and a line
    // when the frame had no text to measure at all).
    void check(std::string_view where, std::vector<std::string>& failures) {
        int measured = 0;
        for (const TextRun& run : render()) {
            if (faded(run) || run.on_picture) continue;
            ++measured;
            if (run.ratio >= test_support::required_contrast(run)) continue;
            failures.push_back(fmt::format("{} / {} / \"{}\" / {:.2f} ({} on {}, {:.0f} px)", where,
                                           theme::name(a.shell.theme), run.text, run.ratio,
                                           hex(run.ink), hex(run.under), run.pixel_size));
        }
        if (measured == 0)
            failures.push_back(
                fmt::format("{} / {} / no text measured", where, theme::name(a.shell.theme)));
    }

    void use_theme(Theme t) {
        a.shell.theme = t;
        a.apply_look();
    }

    // Opens every Status tile (they start closed) and their inner sections.
    void open_status_tiles() {
        a.shell.active_tab = Tab::Status;
        run(2);
        for (std::string_view header :
             {"VEHICLE", "POWER  —", "GPS  —", "SENSORS", "LINK  —", "SYSTEM  —"}) {
            const auto at = test_support::text_centre(header, -1);
            ASSERT_TRUE(at) << header << "\n" << f.ui.text();
            click_at(*at);
            run(1);
        }
        // The sections inside, as far as the vehicle has them.
        for (std::string_view header : {"Show details", "Components ("}) {
            if (const auto at = test_support::text_centre(header, -1)) {
                click_at(*at);
                run(1);
            }
        }
        f.ui.set_mouse_pos(ImVec2(-100, -100)); // nothing hovered from here on
    }

    // The run whose text is `text` in `runs`.
    static std::optional<TextRun> find(const std::vector<TextRun>& runs, std::string_view text) {
        for (const TextRun& run : runs)
            if (run.text == text) return run;
        return std::nullopt;
    }

    std::string shot_name;
};

TEST_F(RenderedContrast, EveryTabInEveryThemeReachesTheMinimum) {
    ASSERT_TRUE(start_demo_with_params());
    open_status_tiles();
    ASSERT_TRUE(drew("GYRO")) << f.ui.text(); // a tile's rows are on screen
    std::vector<std::string> failures;
    for (Theme t : themes) {
        use_theme(t);
        for (const app::TabRow& row : app::tab_table) {
            a.shell.active_tab = row.tab;
            run(3);
            shot_name = row.name;
            check(row.label, failures);
        }
        // A row under the pointer takes the hover fill; its text must stay readable there too.
        a.shell.active_tab = Tab::Status;
        run(2);
        const auto section = test_support::text_centre("Show details");
        ASSERT_TRUE(section) << f.ui.text();
        f.ui.set_mouse_pos(*section);
        run(2);
        shot_name = "status-hovered";
        check("STATUS (pointer on a section)", failures);
        f.ui.set_mouse_pos(ImVec2(-100, -100));
    }
    EXPECT_TRUE(failures.empty()) << fmt::format("{} runs below the minimum:\n{}", failures.size(),
                                                 fmt::join(failures, "\n"));
}

TEST_F(RenderedContrast, DisabledButtonIsClearlyFadedInEveryTheme) {
    // The radio calibration before a capture: "Begin capture" can act, "Commit 0 channels" (both
    // green) cannot.
    ASSERT_TRUE(start_demo_with_params());
    a.shell.active_tab = Tab::Calibration;
    a.calibration.ui.section = views::calibration::CalSection::Radio;
    for (Theme t : themes) {
        SCOPED_TRACE(theme::name(t));
        use_theme(t);
        run(3);
        shot_name = "radio";
        const std::vector<TextRun> runs = render();
        const auto enabled = find(runs, "Begin capture");
        const auto disabled = find(runs, "Commit 0 channels");
        ASSERT_TRUE(enabled && disabled) << f.ui.text();
        EXPECT_FALSE(faded(*enabled));
        EXPECT_TRUE(faded(*disabled));
        EXPECT_LE(disabled->ratio, enabled->ratio * faded_share)
            << "enabled " << enabled->ratio << " (" << hex(enabled->ink) << " on "
            << hex(enabled->under) << "), disabled " << hex(disabled->ink) << " on "
            << hex(disabled->under);
        EXPECT_GE(disabled->ratio, faded_least);
    }
}

} // namespace

} // namespace app_rendered_contrast_test
