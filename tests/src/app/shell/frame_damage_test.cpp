// A frame drawn only where it changed gives the picture a full redraw gives. The frames are drawn
// by a small rasterizer of the test's own, with the rules an OpenGL rasterizer keeps: pixel centres
// sampled, vertices snapped to a sub-pixel grid, a shared edge drawn by one of its triangles only,
// blending in drawing order, the backend's scissor per command.
#include "app/shell/frame_damage.hpp"
#include "imgui_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>
#include <optional>
#include <string>
#include <vector>

namespace app_shell_frame_damage_test {

namespace {

using app::Damage;
using app::FrameDamage;
using app::PixelRect;

// RGB pixels of a framebuffer, black at first.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    Picture(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, 0) {}

    void clear(const PixelRect& r) {
        for (int y = std::max(r.y0, 0); y < std::min(r.y1, height); ++y)
            for (int x = std::max(r.x0, 0); x < std::min(r.x1, width); ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = 0;
    }

    // Source over destination, in 8-bit channels.
    void blend(int x, int y, ImU32 col) {
        std::uint32_t& dst = pixels[static_cast<std::size_t>(y) * width + x];
        const std::uint32_t a = (col >> IM_COL32_A_SHIFT) & 0xff;
        std::uint32_t out = 0;
        for (int shift : {0, 8, 16}) {
            const std::uint32_t s = (col >> shift) & 0xff;
            const std::uint32_t d = (dst >> shift) & 0xff;
            out |= ((s * a + d * (255 - a) + 127) / 255) << shift;
        }
        dst = out;
    }
};

// Snapped to 1/256 pixel, as rasterizers snap vertices.
struct Snapped {
    std::int64_t x;
    std::int64_t y;
};

std::int64_t edge(const Snapped& a, const Snapped& b, std::int64_t px, std::int64_t py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Whether a pixel centre exactly on edge a->b belongs to the triangle (one of the two triangles
// sharing an edge walks it the other way).
bool owns_ties(const Snapped& a, const Snapped& b) {
    return b.y < a.y || (b.y == a.y && b.x > a.x);
}

// Draws `data` into `pic`, each triangle in the colour of its first vertex, the texture's own
// colour mixed in (so that a changed texture id changes pixels).
void raster(Picture& pic, const ImDrawData& data) {
    const ImVec2 origin = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const auto snap = [&](const ImDrawVert& v) {
        return Snapped{std::llround((v.pos.x - origin.x) * scale.x * 256.0f),
                       std::llround((v.pos.y - origin.y) * scale.y * 256.0f)};
    };
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // The backend's scissor.
            const ImVec2 min((cmd.ClipRect.x - origin.x) * scale.x,
                             (cmd.ClipRect.y - origin.y) * scale.y);
            const ImVec2 max((cmd.ClipRect.z - origin.x) * scale.x,
                             (cmd.ClipRect.w - origin.y) * scale.y);
            if (max.x <= min.x || max.y <= min.y) continue;
            const int sx = static_cast<int>(min.x);
            const int sw = static_cast<int>(max.x - min.x);
            const int bottom = pic.height - static_cast<int>(pic.height - max.y);
            const int sh = static_cast<int>(max.y - min.y);
            const PixelRect scissor{std::max(sx, 0), std::max(bottom - sh, 0),
                                    std::min(sx + sw, pic.width), std::min(bottom, pic.height)};
            const auto texture =
                static_cast<ImU32>(reinterpret_cast<std::uintptr_t>(cmd.TextureId));
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset + i;
                const ImDrawVert& first = list.VtxBuffer[cmd.VtxOffset + idx[0]];
                Snapped a = snap(first);
                Snapped b = snap(list.VtxBuffer[cmd.VtxOffset + idx[1]]);
                Snapped c = snap(list.VtxBuffer[cmd.VtxOffset + idx[2]]);
                const std::int64_t area = edge(a, b, c.x, c.y);
                if (area == 0) continue;
                if (area < 0) std::swap(b, c);
                const ImU32 col = first.col ^ ((texture * 0x9e3779b1u) & 0x00ffffffu);
                const int x0 = std::max<int>(scissor.x0, std::min({a.x, b.x, c.x}) / 256 - 1);
                const int x1 = std::min<int>(scissor.x1, std::max({a.x, b.x, c.x}) / 256 + 2);
                const int y0 = std::max<int>(scissor.y0, std::min({a.y, b.y, c.y}) / 256 - 1);
                const int y1 = std::min<int>(scissor.y1, std::max({a.y, b.y, c.y}) / 256 + 2);
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const std::int64_t px = x * 256 + 128;
                        const std::int64_t py = y * 256 + 128;
                        const auto inside = [&](const Snapped& p, const Snapped& q) {
                            const std::int64_t e = edge(p, q, px, py);
                            return e > 0 || (e == 0 && owns_ties(p, q));
                        };
                        if (inside(a, b) && inside(b, c) && inside(c, a)) pic.blend(x, y, col);
                    }
            }
        }
    }
}

std::size_t pixels_differing(const Picture& a, const Picture& b) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        n += a.pixels[i] != b.pixels[i] ? 1 : 0;
    return n;
}

// What the test window shows; each case changes one thing.
struct Scene {
    std::string altitude = "12.5";
    ImVec2 panel{10.0f, 10.0f};
    float box_x = 40.1f;    // a translucent filled rectangle
    float line_y = 120.3f;  // an anti-aliased line
    float image_x = 230.0f; // a textured quad
    ImTextureID image = reinterpret_cast<ImTextureID>(std::intptr_t{7});

    void draw() const {
        ImGui::SetNextWindowPos(panel);
        ImGui::SetNextWindowSize({180, 100});
        ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoSavedSettings);
        // Wider than the panel: clipped at its edge.
        ImGui::Text("Altitude %s m above the home point, climbing", altitude.c_str());
        ImGui::Button("Arm");
        ImGui::End();
        ImDrawList& dl = *ImGui::GetForegroundDrawList();
        dl.AddRectFilled({box_x, 150.0f}, {box_x + 60.0f, 200.0f}, IM_COL32(200, 40, 40, 160));
        dl.AddLine({5.0f, line_y}, {300.0f, line_y + 9.0f}, IM_COL32(20, 200, 20, 255), 1.5f);
        dl.AddImage(image, {image_x, 20.0f}, {image_x + 40.0f, 60.0f});
    }
};

class FrameDamageTest : public ::testing::Test {
protected:
    inline static const ImVec2 display{320.0f, 240.0f};

    FrameDamageTest() : ui(display) {}

    // Draws `scene`; the draw data stays valid until the next frame.
    ImDrawData& frame(const Scene& scene, float fb_scale = 1.0f) {
        ui.io().DisplayFramebufferScale = {fb_scale, fb_scale};
        ui.raw_frame([&] { scene.draw(); });
        return *ImGui::GetDrawData();
    }

    test_support::ImGuiFixture ui;
};

// Each case: the change, and whether it shows (and so is redrawn); not checked where that
// depends on the framebuffer scale.
struct Change {
    const char* what;
    std::function<void(Scene&)> apply;
    std::optional<bool> shows;
};

TEST_F(FrameDamageTest, DrawingOnlyTheChangedPartsGivesTheFullPicture) {
    const std::vector<Change> changes = {
        {"nothing", [](Scene&) {}, false},
        {"a value", [](Scene& s) { s.altitude = "12.75"; }, true},
        {"the panel moves",
         [](Scene& s) {
             s.panel = {14.0f, 12.0f};
         },
         true},
        {"a rectangle moves between the same pixel centres", [](Scene& s) { s.box_x = 40.15f; },
         false},
        {"a rectangle moves past a pixel centre", [](Scene& s) { s.box_x = 40.7f; }, true},
        {"a rectangle moves onto a pixel centre", [](Scene& s) { s.box_x = 40.5f; }, {}},
        {"a line moves by a fraction of a pixel", [](Scene& s) { s.line_y = 120.45f; }, true},
        {"an image moves", [](Scene& s) { s.image_x = 231.0f; }, true},
        {"an image shows another texture",
         [](Scene& s) { s.image = reinterpret_cast<ImTextureID>(std::intptr_t{8}); }, true},
    };
    for (const float fb_scale : {1.0f, 2.0f}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(testing::Message() << change.what << " at scale " << fb_scale);
            const int w = static_cast<int>(display.x * fb_scale);
            const int h = static_cast<int>(display.y * fb_scale);
            FrameDamage damage;
            Scene scene;
            // Two frames of the scene as it was (ImGui settles its windows in the first).
            (void)frame(scene, fb_scale);
            Picture shown(w, h);
            ImDrawData& before = frame(scene, fb_scale);
            raster(shown, before);
            ASSERT_TRUE(damage.measure(before, false).whole); // the first frame measured

            change.apply(scene);
            ImDrawData& after = frame(scene, fb_scale);
            Picture full(w, h);
            raster(full, after);
            const Damage d = damage.measure(after, false);
            ASSERT_FALSE(d.whole);
            if (change.shows) {
                EXPECT_EQ(!d.rects.empty(), *change.shows);
                // The case is what it says.
                EXPECT_EQ(pixels_differing(shown, full) > 0, *change.shows);
            }

            for (const PixelRect& r : d.rects)
                shown.clear(r);
            damage.cut(after, d);
            raster(shown, after);
            EXPECT_EQ(pixels_differing(shown, full), 0u);
        }
    }
}

TEST_F(FrameDamageTest, ASmallChangeRedrawsLittle) {
    FrameDamage damage;
    Scene scene;
    (void)frame(scene);
    (void)damage.measure(frame(scene), false);
    scene.altitude = "13.0";
    const Damage d = damage.measure(frame(scene), false);
    ASSERT_FALSE(d.whole);
    int area = 0;
    for (const PixelRect& r : d.rects)
        area += (r.x1 - r.x0) * (r.y1 - r.y0);
    // The text's line of tiles, not the panel, let alone the window.
    EXPECT_GT(area, 0);
    EXPECT_LE(area, 180 * 2 * app::damage_tile);
}

TEST_F(FrameDamageTest, EverythingIsDrawnWhenThePictureCannotBeKept) {
    struct Case {
        const char* what;
        float fb_scale;
        bool everything;
        bool callback;
    };
    const Case cases[] = {
        {"the caller asks (a texture changed)", 1.0f, true, false},
        {"a framebuffer scale the clip rectangles cannot carry exactly", 1.5f, false, false},
        {"a draw callback", 1.0f, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameDamage damage;
        Scene scene;
        const auto draw = [&] {
            ImDrawData& data = frame(scene, c.fb_scale);
            if (c.callback)
                data.CmdLists[0]->AddCallback([](const ImDrawList*, const ImDrawCmd*) {}, nullptr);
            return &data;
        };
        (void)damage.measure(*draw(), false);
        EXPECT_TRUE(damage.measure(*draw(), c.everything).whole);
        // And the frame after, when nothing changed, draws nothing unless it still cannot keep
        // the picture.
        const Damage next = damage.measure(*draw(), false);
        const bool kept = !c.callback && c.fb_scale == 1.0f;
        EXPECT_EQ(next.whole, !kept);
        if (kept) EXPECT_TRUE(next.rects.empty());
    }

    // A new framebuffer size.
    FrameDamage damage;
    Scene scene;
    (void)damage.measure(frame(scene), false);
    (void)damage.measure(frame(scene), false);
    ui.io().DisplaySize = {300.0f, 240.0f};
    EXPECT_TRUE(damage.measure(frame(scene), false).whole);
}

} // namespace

} // namespace app_shell_frame_damage_test
