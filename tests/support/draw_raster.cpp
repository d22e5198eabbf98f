/*
 * Rasterizes ImGui draw data in software into a picture of float colours, and reports the glyphs
 * it recognises to an observer. Drawing walks the command lists in order, turns each clip
 * rectangle into a pixel scissor and blends the triangles one after another, so the result depends
 * on that order. Quads whose texture corners match an atlas glyph are reported with the colours
 * that lay beneath them. Pixels touched by a texture other than the atlas are marked, and colours
 * and marks carry over from one draw to the next.
 */
#include "draw_raster.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <utility>

namespace test_support {
namespace {

// What a foreign texture is sampled as.
constexpr float foreign_grey = 128;

// Vertices snapped to 1/256 pixel, as rasterizers snap them.
constexpr std::int64_t sub = 256;

// A framebuffer position in 1/256 pixel steps. Whole numbers keep the edge tests exact, so a
// centre lying on an edge gives exactly 0.
struct Snapped {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

// Twice the signed area of a, b and the point. With y growing downwards it is positive to the
// right of the direction of travel: a (0,0), b (256,0) and point (0,256) give 65536.
std::int64_t edge(const Snapped& a, const Snapped& b, std::int64_t px, std::int64_t py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Whether a pixel centre exactly on edge a->b belongs to the triangle (of two triangles sharing
// an edge, one walks it each way: the pixel is drawn once).
bool owns_ties(const Snapped& a, const Snapped& b) {
    // In a triangle with positive area, edges running up are left edges and level edges running
    // right are top edges; those two kinds keep their ties.
    return b.y < a.y || (b.y == a.y && b.x > a.x);
}

// Both pointers lead into the atlas's own fonts, so they are valid just as long as those glyph
// arrays stay in place.
struct GlyphRef {
    const ImFont* font = nullptr;
    const ImFontGlyph* glyph = nullptr;
};

// Glyphs by the texture coordinate of their top-left corner, for every font of the atlas.
const std::map<std::pair<float, float>, GlyphRef>& glyphs_by_uv(const ImFontAtlas& atlas) {
    static const ImFontAtlas* built_for = nullptr;
    static std::map<std::pair<float, float>, GlyphRef> table;
    if (built_for != &atlas) {
        table.clear();
        // Invisible glyphs such as the space are left out because ImGui emits no quad for them.
        // When two glyphs share a corner, emplace keeps the first.
        for (const ImFont* font : atlas.Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                if (g.Visible) table.emplace(std::pair{g.U0, g.V0}, GlyphRef{font, &g});
        built_for = &atlas;
    }
    return table;
}

struct Texture {
    const unsigned char* alpha = nullptr; // the atlas's alpha; null: a foreign texture
    int width = 0;
    int height = 0;

    // Bilinear, clamped to the edge; texel centres at (i + 0.5) / size.
    float sample_alpha(ImVec2 uv) const {
        // Shifts to texel centres: at width 4, u = 0.5 gives 1.5, an even mix of texels 1 and 2.
        // At u = 0 it gives -0.5, whose left neighbour, -1, is clamped to texel 0.
        const float x = uv.x * static_cast<float>(width) - 0.5f;
        const float y = uv.y * static_cast<float>(height) - 0.5f;
        const float fx = std::floor(x);
        const float fy = std::floor(y);
        const float tx = x - fx;
        const float ty = y - fy;
        const auto at = [&](int ix, int iy) {
            ix = std::clamp(ix, 0, width - 1);
            iy = std::clamp(iy, 0, height - 1);
            return static_cast<float>(alpha[static_cast<std::size_t>(iy) * width + ix]) / 255.0f;
        };
        const int x0 = static_cast<int>(fx);
        const int y0 = static_cast<int>(fy);
        const float top = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx;
        const float bottom = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    }
};

// Pixel bounds with x1 and y1 exclusive.
struct Scissor {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Red, green, blue and alpha as 0 to 255, in that order however ImGui is configured to pack its
// colours.
std::array<float, 4> channels(ImU32 c) {
    return {static_cast<float>((c >> IM_COL32_R_SHIFT) & 0xff),
            static_cast<float>((c >> IM_COL32_G_SHIFT) & 0xff),
            static_cast<float>((c >> IM_COL32_B_SHIFT) & 0xff),
            static_cast<float>((c >> IM_COL32_A_SHIFT) & 0xff)};
}

} // namespace

// The marks take their size from pixels_, so the class has to declare pixels_ before picture_.
Picture::Picture(int width, int height, Rgb clear)
    : width_(width), height_(height),
      pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), clear),
      picture_(pixels_.size(), 0) {}

void Picture::draw(const ImDrawData& data, ImFontAtlas& atlas, const GlyphObserver& on_glyph) {
    Texture font;
    font.alpha = nullptr;
    {
        // This call builds the atlas if that has not happened yet, so it must come before the
        // glyph table reads the fonts.
        unsigned char* pixels = nullptr;
        atlas.GetTexDataAsAlpha8(&pixels, &font.width, &font.height);
        font.alpha = pixels;
    }
    const Texture foreign{};
    const auto& table = glyphs_by_uv(atlas);
    const ImVec2 origin = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    // From ImGui coordinates to framebuffer pixels to 1/256 steps: 10.5 with origin 0 and scale 2
    // is pixel 21, stored as 5376.
    const auto snap = [&](const ImDrawVert& v) {
        return Snapped{std::llround((v.pos.x - origin.x) * scale.x * static_cast<float>(sub)),
                       std::llround((v.pos.y - origin.y) * scale.y * static_cast<float>(sub))};
    };

    // One triangle; `glyph`, when given, collects what lies under its pixels before blending.
    const auto triangle = [&](const ImDrawVert& va, const ImDrawVert& vb, const ImDrawVert& vc,
                              const Texture& tex, const Scissor& scissor, DrawnGlyph* glyph) {
        Snapped a = snap(va);
        Snapped b = snap(vb);
        Snapped c = snap(vc);
        const ImDrawVert* pa = &va;
        const ImDrawVert* pb = &vb;
        const ImDrawVert* pc = &vc;
        const std::int64_t area = edge(a, b, c.x, c.y);
        // A triangle without area covers nothing, and the weights below divide by the area.
        if (area == 0) return;
        // Turns the triangle to positive area, which the inside test and the tie rule rely on. The
        // vertex pointers swap along so that colours and texture coordinates stay with their
        // corners.
        if (area < 0) {
            std::swap(b, c);
            std::swap(pb, pc);
        }
        const double whole = static_cast<double>(std::abs(area));
        const auto ca = channels(pa->col);
        const auto cb = channels(pb->col);
        const auto cc = channels(pc->col);
        const bool flat = pa->col == pb->col && pa->col == pc->col;
        // Solid fills use one texel of the atlas (its white pixel) at every corner: sampled once.
        const bool one_texel = pa->uv.x == pb->uv.x && pa->uv.x == pc->uv.x &&
                               pa->uv.y == pb->uv.y && pa->uv.y == pc->uv.y;
        const float texel_alpha =
            tex.alpha != nullptr && one_texel ? tex.sample_alpha(pa->uv) : 1.0f;
        // The box is widened because the division drops the fraction: corners from 2600 to 5376
        // give columns 9 to 22. The edge tests then decide on each pixel.
        const int x0 =
            std::max<int>(scissor.x0, static_cast<int>(std::min({a.x, b.x, c.x}) / sub) - 1);
        const int x1 =
            std::min<int>(scissor.x1, static_cast<int>(std::max({a.x, b.x, c.x}) / sub) + 2);
        const int y0 =
            std::max<int>(scissor.y0, static_cast<int>(std::min({a.y, b.y, c.y}) / sub) - 1);
        const int y1 =
            std::min<int>(scissor.y1, static_cast<int>(std::max({a.y, b.y, c.y}) / sub) + 2);
        for (int y = y0; y < y1; ++y) {
            // Coverage is tested at the pixel's centre: row 3 is tested at 896, which is 3.5
            // pixels.
            const std::int64_t py = y * sub + sub / 2;
            for (int x = x0; x < x1; ++x) {
                const std::int64_t px = x * sub + sub / 2;
                const std::int64_t eab = edge(a, b, px, py);
                const std::int64_t ebc = edge(b, c, px, py);
                const std::int64_t eca = edge(c, a, px, py);
                const auto inside = [](std::int64_t e, const Snapped& p, const Snapped& q) {
                    return e > 0 || (e == 0 && owns_ties(p, q));
                };
                if (!inside(eab, a, b) || !inside(ebc, b, c) || !inside(eca, c, a)) continue;
                // Barycentric weights of a, b and c.
                const float wa = static_cast<float>(static_cast<double>(ebc) / whole);
                // Each weight comes from the edge opposite its corner, divided by the whole area;
                // the last is the remainder, so the three sum to 1.
                const float wb = static_cast<float>(static_cast<double>(eca) / whole);
                const float wc = 1.0f - wa - wb;
                std::array<float, 4> col = ca;
                if (!flat)
                    for (std::size_t k = 0; k < 4; ++k)
                        col[k] = ca[k] * wa + cb[k] * wb + cc[k] * wc;
                float tex_alpha = 1;
                float tex_grey = 255;
                const std::size_t i = index(x, y);
                if (tex.alpha != nullptr && one_texel) {
                    tex_alpha = texel_alpha;
                } else if (tex.alpha != nullptr) {
                    const ImVec2 uv(pa->uv.x * wa + pb->uv.x * wb + pc->uv.x * wc,
                                    pa->uv.y * wa + pb->uv.y * wb + pc->uv.y * wc);
                    tex_alpha = tex.sample_alpha(uv);
                } else {
                    // A foreign texture counts as opaque grey, so its transparency comes from the
                    // vertex colour alone. The mark stays, and glyphs drawn here later are
                    // reported as lying over a picture.
                    tex_grey = foreign_grey;
                    picture_[i] = 1;
                }
                Rgb& dst = pixels_[i];
                // Must run before the blend below, which overwrites dst through the reference.
                if (glyph != nullptr) glyph->pixels.push_back({dst, tex_alpha, picture_[i] != 0});
                // Ordinary source-over blending with unrounded floats: white at alpha 128 over
                // black gives about 128.
                const float alpha = col[3] / 255.0f * tex_alpha;
                const float keep = 1 - alpha;
                const float tint = tex_grey / 255.0f;
                dst.r = col[0] * tint * alpha + dst.r * keep;
                dst.g = col[1] * tint * alpha + dst.g * keep;
                dst.b = col[2] * tint * alpha + dst.b * keep;
            }
        }
    };

    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback != nullptr) continue; // the program adds none that draw
            // The backend's scissor (OpenGL counts rows from the bottom).
            const ImVec2 min((cmd.ClipRect.x - origin.x) * scale.x,
                             (cmd.ClipRect.y - origin.y) * scale.y);
            const ImVec2 max((cmd.ClipRect.z - origin.x) * scale.x,
                             (cmd.ClipRect.w - origin.y) * scale.y);
            if (max.x <= min.x || max.y <= min.y) continue;
            const int sx = static_cast<int>(min.x);
            const int sw = static_cast<int>(max.x - min.x);
            // Truncating from the far side rounds the bottom up: height 100 and max.y 40.5 give
            // 41. With min.y 10.2 the height is 30, so rows 11 to 40 are drawn.
            const int bottom = height_ - static_cast<int>(static_cast<float>(height_) - max.y);
            const int sh = static_cast<int>(max.y - min.y);
            // Clamping to the picture keeps each pixel index in range.
            const Scissor scissor{std::max(sx, 0), std::max(bottom - sh, 0),
                                  std::min(sx + sw, width_), std::min(bottom, height_)};
            if (scissor.x1 <= scissor.x0 || scissor.y1 <= scissor.y0) continue;
            const bool is_atlas = cmd.TextureId == atlas.TexID;
            const Texture& tex = is_atlas ? font : foreign;
            // Indices count from the command's own vertex offset, not from the start of the list.
            const ImDrawIdx* idx = list.IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* vtx = list.VtxBuffer.Data + cmd.VtxOffset;
            for (unsigned i = 0; i + 2 < cmd.ElemCount;) {
                const ImDrawVert& v0 = vtx[idx[i]];
                const ImDrawVert& v2 = vtx[idx[i + 2]];
                // A glyph quad: top-left, top-right, bottom-right, then top-left, bottom-right,
                // bottom-left, with the corners of a glyph in the atlas.
                if (is_atlas && on_glyph && i + 5 < cmd.ElemCount && idx[i + 3] == idx[i] &&
                    idx[i + 4] == idx[i + 2]) {
                    // The floats are compared exactly, so a quad with other texture corners is
                    // drawn as plain triangles and not reported.
                    const auto it = table.find({v0.uv.x, v0.uv.y});
                    if (it != table.end() && v2.uv.x == it->second.glyph->U1 &&
                        v2.uv.y == it->second.glyph->V1) {
                        const ImFontGlyph& g = *it->second.glyph;
                        const ImFont& f = *it->second.font;
                        const float glyph_height = g.Y1 - g.Y0;
                        // How much larger the glyph was drawn than its font's size: a glyph 10
                        // high drawn 15 high gives 1.5, so a 13 unit font at scale 2 reports 39
                        // pixels.
                        const float k =
                            glyph_height > 0 ? (v2.pos.y - v0.pos.y) / glyph_height : 1.0f;
                        DrawnGlyph glyph;
                        glyph.codepoint = g.Codepoint;
                        glyph.pixel_size = f.FontSize * k * scale.y;
                        glyph.colour = v0.col;
                        glyph.min = ImVec2((v0.pos.x - origin.x) * scale.x,
                                           (v0.pos.y - origin.y) * scale.y);
                        glyph.max = ImVec2((v2.pos.x - origin.x) * scale.x,
                                           (v2.pos.y - origin.y) * scale.y);
                        // Taking off the glyph's offsets leads from its visible box back to the
                        // pen position and, below, to the top of the text line.
                        glyph.pen = glyph.min.x - g.X0 * k * scale.x;
                        glyph.advance = g.AdvanceX * k * scale.x;
                        glyph.line_top = glyph.min.y - g.Y0 * k * scale.y;
                        // A font without a space glyph is given a quarter of its size as the space
                        // width.
                        const ImFontGlyph* blank = f.FindGlyphNoFallback(' ');
                        glyph.space_width =
                            (blank != nullptr ? blank->AdvanceX : f.FontSize / 4) * k * scale.x;
                        glyph.list = n;
                        // Both halves collect into the same glyph, and the tie rule keeps pixels
                        // on the shared diagonal from being recorded twice.
                        triangle(v0, vtx[idx[i + 1]], v2, tex, scissor, &glyph);
                        triangle(vtx[idx[i + 3]], vtx[idx[i + 4]], vtx[idx[i + 5]], tex, scissor,
                                 &glyph);
                        // The observer runs after the glyph is blended, and not at all for one
                        // that covers no pixel, for example when the scissor cuts it off.
                        if (!glyph.pixels.empty()) on_glyph(glyph);
                        i += 6;
                        continue;
                    }
                }
                triangle(v0, vtx[idx[i + 1]], v2, tex, scissor, nullptr);
                i += 3;
            }
        }
    }
}

// Writes a binary PPM, row by row from the top, and returns false when the file could not be
// opened or a write has failed.
bool Picture::write_ppm(const std::filesystem::path& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width_ << ' ' << height_ << "\n255\n";
    for (const Rgb& p : pixels_) {
        const auto byte = [](float v) {
            // Adding 0.5 before the cast rounds to nearest, so 127.6 becomes 128; the clamp keeps
            // the value within a byte.
            return static_cast<char>(static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)));
        };
        const char rgb[3] = {byte(p.r), byte(p.g), byte(p.b)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

} // namespace test_support
