#pragma once
// A software rasterizer of Dear ImGui draw data, for tests that look at the picture a frame
// makes without a GPU. It keeps the rules of the program's OpenGL backend: triangles sampled at
// pixel centres with vertices snapped to 1/256 pixel (a shared edge drawn by one triangle only),
// vertex colours and texture coordinates interpolated across each triangle, the font atlas
// sampled bilinearly (white with the atlas's alpha), each command's clip rectangle as the
// scissor, and straight-alpha "source over" blending in drawing order on sRGB values, as a
// framebuffer without sRGB conversion blends them.
//
// Text is drawn as quads of the font atlas. Before a glyph quad is blended, the rasterizer hands
// the glyph, its colour and what lies under each of its pixels (the picture as composed so far)
// to an observer; that is how a test measures text against the background it is really drawn on.
//
// Textures other than the font atlas (map tiles, video frames, OSD fonts) are not known to the
// test: they are sampled as an opaque mid grey and their pixels marked as picture.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <imgui.h>
#include <vector>

namespace test_support {

// A pixel's colour, each channel 0..255 in sRGB values (not rounded between blends).
struct Rgb {
    float r = 0;
    float g = 0;
    float b = 0;
};

struct GlyphPixel {
    Rgb under;            // the picture at this pixel before the glyph was blended
    float coverage = 0;   // the atlas's alpha here, 0..1 (the glyph's shape)
    bool picture = false; // a foreign texture was drawn here
};

struct DrawnGlyph {
    unsigned codepoint = 0;
    float pixel_size = 0; // the size the glyph is drawn at (its font's size times the quad scale)
    ImU32 colour = 0;     // the vertex colour: straight alpha, as ImGui stores it
    ImVec2 min{};         // the quad (pixels)
    ImVec2 max{};
    float pen = 0; // where the glyph's advance starts, and its advance (pixels)
    float advance = 0;
    float line_top = 0;             // top of its text line (pixels)
    float space_width = 0;          // the width of a blank in its font at its size
    int list = 0;                   // index of its draw list in the draw data
    std::vector<GlyphPixel> pixels; // the quad's pixels inside the scissor
};

using GlyphObserver = std::function<void(const DrawnGlyph&)>;

class Picture {
public:
    // A framebuffer of `width` x `height` pixels cleared to `clear`.
    Picture(int width, int height, Rgb clear = {});

    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const { return pixels_[index(x, y)]; }

    // Draws `data` (with `atlas`, the context's font atlas, as texture `atlas.TexID`) over what the
    // picture holds, calling `on_glyph` before each glyph quad is blended.
    void draw(const ImDrawData& data, ImFontAtlas& atlas, const GlyphObserver& on_glyph = {});

    // A binary PPM of the picture, to look at what a test saw.
    bool write_ppm(const std::filesystem::path& path) const;

private:
    std::size_t index(int x, int y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
               static_cast<std::size_t>(x);
    }

    int width_;
    int height_;
    std::vector<Rgb> pixels_;
    std::vector<std::uint8_t> picture_; // 1 where a foreign texture was drawn
};

} // namespace test_support
