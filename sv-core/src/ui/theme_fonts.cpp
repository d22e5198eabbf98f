// Fonts of the theme: the embedded faces baked at every size the program uses, the drawn media
// glyphs, font lookup and painter text.
#include "ui/theme.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <fmt/format.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>
#include <string>
#include <vector>

// Font files embedded at build time (see sv-core/CMakeLists.txt).
extern const unsigned char sv_font_inter[];
extern const std::size_t sv_font_inter_size;
extern const unsigned char sv_font_jetbrains_mono[];
extern const std::size_t sv_font_jetbrains_mono_size;
extern const unsigned char sv_font_dejavu_sans[];
extern const std::size_t sv_font_dejavu_sans_size;

namespace theme {
namespace {

// Sizes (points) the station bakes per family: every size the views draw text at.
constexpr std::array<float, 10> proportional_sizes{9, 10, 11, 12, 13, 14, 15, 16, 18, 22};
constexpr std::array<float, 8> monospace_sizes{9, 10, 11, 12, 13, 14, 16, 18};

// Latin with its extensions, Greek, Cyrillic (Ukrainian included), punctuation and dashes,
// super- and subscripts, currency, letterlike symbols (№), arrows, the common mathematical
// operators (− ± ≤ ≥ ≈ ≠ √), technical symbols (⌊ ⌋), geometric shapes (▲ ▼ ▶ ● ○),
// miscellaneous symbols (★ ☆ ⚙ ⚠) and check marks (✓ ✔ ✕ ✖ ✗). The first font that has a glyph
// wins: the face itself, then DejaVu Sans.
constexpr ImWchar text_ranges[] = {
    0x0020, 0x017F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x209F, 0x20A0,
    0x20BF, 0x2100, 0x214F, 0x2190, 0x21FF, 0x2200, 0x2273, 0x2300, 0x231F,
    0x25A0, 0x25FF, 0x2600, 0x26A1, 0x2713, 0x2718, 0xFFFD, 0xFFFD, 0,
};

// Media symbols no installed font carries; drawn into the atlas.
enum class Shape { TriangleDown, Pause, Stop, Record };
struct DrawnGlyph {
    ImWchar codepoint;
    Shape shape;
};
constexpr std::array<DrawnGlyph, 4> drawn_glyphs{{
    {0x23F7, Shape::TriangleDown}, // ⏷
    {0x23F8, Shape::Pause},        // ⏸
    {0x23F9, Shape::Stop},         // ⏹
    {0x23FA, Shape::Record},       // ⏺
}};
constexpr float drawn_box = 0.62f;    // glyph box side, em
constexpr float drawn_advance = 0.8f; // advance, em
constexpr float cap_centre = 0.36f;   // cap-height centre above the baseline, em
constexpr int supersample = 4;        // per axis, for anti-aliased edges

bool inside(Shape shape, float x, float y) { // x, y in the unit box
    switch (shape) {
    case Shape::TriangleDown: {
        if (y < 0.2f || y > 0.8f) return false;
        const float half = 0.45f * (0.8f - y) / 0.6f;
        return std::abs(x - 0.5f) <= half;
    }
    case Shape::Pause:
        return y >= 0.1f && y <= 0.9f && ((x >= 0.18f && x <= 0.4f) || (x >= 0.6f && x <= 0.82f));
    case Shape::Stop:
        return x >= 0.12f && x <= 0.88f && y >= 0.12f && y <= 0.88f;
    case Shape::Record:
        return (x - 0.5f) * (x - 0.5f) + (y - 0.5f) * (y - 0.5f) <= 0.4f * 0.4f;
    }
    return false;
}

void paint_shape(ImFontAtlas& atlas, const ImFontAtlasCustomRect& r, Shape shape) {
    unsigned char* pixels = atlas.TexPixelsAlpha8;
    if (pixels == nullptr) return;
    constexpr int samples = supersample * supersample;
    for (int py = 0; py < r.Height; ++py) {
        for (int px = 0; px < r.Width; ++px) {
            int hits = 0;
            for (int sy = 0; sy < supersample; ++sy)
                for (int sx = 0; sx < supersample; ++sx) {
                    const float x = (px + (sx + 0.5f) / supersample) / r.Width;
                    const float y = (py + (sy + 0.5f) / supersample) / r.Height;
                    hits += inside(shape, x, y) ? 1 : 0;
                }
            pixels[(r.Y + py) * atlas.TexWidth + (r.X + px)] =
                static_cast<unsigned char>(hits * 255 / samples);
        }
    }
}

struct PendingGlyph {
    ImFont* font;
    int rect;
    Shape shape;
    ImWchar codepoint;
};

ImFont* add_face(ImFontAtlas& atlas, std::string_view face, const unsigned char* data,
                 std::size_t size, float points, const ImWchar* ranges,
                 std::vector<PendingGlyph>& pending) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false; // the data lives in the binary
    // FreeType ignores oversampling; Dear ImGui's own builder (the browser's) would otherwise
    // rasterise every glyph three times as wide.
    cfg.OversampleH = 1;
    const std::string label = fmt::format("{} {}", face, points);
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", label.c_str());
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data),
                                              static_cast<int>(size), points, &cfg, ranges);
    if (font == nullptr) return nullptr;

    ImFontConfig fallback;
    fallback.FontDataOwnedByAtlas = false;
    fallback.MergeMode = true;
    fallback.OversampleH = 1;
    std::snprintf(fallback.Name, sizeof fallback.Name, "%s", "DejaVuSans");
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(sv_font_dejavu_sans),
                               static_cast<int>(sv_font_dejavu_sans_size), points, &fallback,
                               ranges);

    const int box = std::max(3, static_cast<int>(std::lround(points * drawn_box)));
    const float advance = std::round(points * drawn_advance);
    for (const DrawnGlyph& g : drawn_glyphs) {
        const int rect = atlas.AddCustomRectFontGlyph(font, g.codepoint, box, box, advance,
                                                      ImVec2((advance - box) * 0.5f, 0));
        pending.push_back({font, rect, g.shape, g.codepoint});
    }
    return font;
}

// The ascent is known only after the build: centre the drawn glyphs on the cap height.
void place_drawn_glyph(const PendingGlyph& p, const ImFontAtlasCustomRect& r) {
    for (ImFontGlyph& glyph : p.font->Glyphs) {
        if (glyph.Codepoint != p.codepoint) continue;
        const float top =
            std::round(p.font->Ascent - cap_centre * p.font->FontSize - r.Height * 0.5f);
        glyph.Y0 = top;
        glyph.Y1 = top + r.Height;
    }
}

bool has_name(const ImFont* font, std::string_view family_name) {
    if (font == nullptr || font->ConfigData == nullptr) return false;
    const std::string_view n(font->ConfigData->Name);
    return n.size() > family_name.size() && n.starts_with(family_name) &&
           n[family_name.size()] == ' ';
}

} // namespace

const FontSet& station_fonts() {
    static const FontSet set{proportional_sizes, monospace_sizes, text_ranges,
                             Rasterizer::FreeType};
    return set;
}

Result<void> setup_fonts(ImFontAtlas& atlas, const FontSet& set) {
    // Both read Inter's OpenType/CFF outlines.
    atlas.FontBuilderIO = set.rasterizer == Rasterizer::FreeType
                              ? ImGuiFreeType::GetBuilderForFreeType()
                              : ImFontAtlasGetBuilderForStbTruetype();
    std::vector<PendingGlyph> pending;
    // The body size goes first: the first font is ImGui's default.
    std::vector<float> sizes(set.proportional_sizes.begin(), set.proportional_sizes.end());
    std::stable_partition(sizes.begin(), sizes.end(), [](float s) { return s == body_size; });
    for (float s : sizes) {
        if (add_face(atlas, proportional_name, sv_font_inter, sv_font_inter_size, s, set.ranges,
                     pending) == nullptr)
            return fail("cannot load the font {} at {}", proportional_name, s);
    }
    for (float s : set.monospace_sizes) {
        if (add_face(atlas, monospace_name, sv_font_jetbrains_mono, sv_font_jetbrains_mono_size, s,
                     set.ranges, pending) == nullptr)
            return fail("cannot load the font {} at {}", monospace_name, s);
    }
    if (!atlas.Build()) return fail_text("cannot build the font atlas");
    for (const PendingGlyph& p : pending) {
        const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(p.rect);
        if (r == nullptr || !r->IsPacked()) continue;
        paint_shape(atlas, *r, p.shape);
        place_drawn_glyph(p, *r);
    }
    return {};
}

ImFont* font(Family family, float size) {
    const std::string_view wanted =
        family == Family::Monospace ? monospace_name : proportional_name;
    ImFont* best = nullptr;
    float best_gap = 0;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts != nullptr) {
        for (ImFont* f : io.Fonts->Fonts) {
            if (!has_name(f, wanted)) continue;
            const float gap = std::abs(f->FontSize - size);
            if (best == nullptr || gap < best_gap) {
                best = f;
                best_gap = gap;
            }
        }
    }
    if (best != nullptr) return best;
    if (io.FontDefault != nullptr) return io.FontDefault;
    return io.Fonts != nullptr && !io.Fonts->Fonts.empty() ? io.Fonts->Fonts[0] : nullptr;
}

ScopedFont::ScopedFont(Family family, float size) {
    ImGui::PushFont(font(family, size));
}

ScopedFont::~ScopedFont() {
    ImGui::PopFont();
}

ImVec2 paint_text(ImDrawList& draw_list, ImVec2 pos, Anchor anchor, std::string_view text,
                  Family family, float size, Rgba colour) {
    ImFont* f = font(family, size);
    if (f == nullptr) return pos;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const ImVec2 extent = f->CalcTextSizeA(size, FLT_MAX, 0.0f, begin, end);
    const ImVec2 min(std::round(pos.x - extent.x * anchor.x),
                     std::round(pos.y - extent.y * anchor.y));
    draw_list.AddText(f, size, min, to_u32(colour), begin, end);
    return min;
}

} // namespace theme
