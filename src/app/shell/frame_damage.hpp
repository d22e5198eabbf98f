#pragma once
// Which parts of the window a frame changed, so that only those are drawn again over the last
// picture. The framebuffer is cut into square tiles; every triangle of the frame's draw data (its
// three vertices, its command's scissor and texture) is hashed, in drawing order, into each tile
// its bounding box touches. A tile whose hash equals the last frame's is drawn by the same
// triangles in the same order, so it holds the same pixels (as long as no texture's pixels
// changed: the caller then asks for everything). The changed tiles are joined into rectangles, and
// the draw data is cut down to the triangles that touch them, each command clipped to the
// rectangle: drawn over the last picture after clearing the rectangles, it gives the pixels a full
// redraw would.
//
// Pure: no OpenGL. The scissor of a command is worked out exactly as the OpenGL backend does.
#include <cstdint>
#include <vector>

struct ImDrawData;

namespace app {

// Framebuffer pixels, top-down, half-open: [x0, x1) x [y0, y1).
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    bool operator==(const PixelRect&) const = default;
};

// The side of a tile in framebuffer pixels.
inline constexpr int damage_tile = 32;

// What a frame must draw: everything, or only `rects` (none when nothing changed).
struct Damage {
    bool whole = true;
    std::vector<PixelRect> rects;
};

class FrameDamage {
public:
    // Compares `data` with the last frame measured. Everything when `everything` (the last
    // picture is gone or a texture's pixels changed), on the first frame, when the framebuffer's
    // size changed, and when the draw data cannot be cut exactly (a framebuffer scale other than 1
    // or 2, a display origin off the pixel grid, draw callbacks).
    Damage measure(const ImDrawData& data, bool everything);

    // Cuts `data` down to the triangles that touch `damage.rects` (from the last `measure` of this
    // same draw data), each command once per rectangle it touches and clipped to it. Nothing when
    // `damage.whole`.
    void cut(ImDrawData& data, const Damage& damage) const;

private:
    int width_ = 0;
    int height_ = 0;
    int cols_ = 0;
    int rows_ = 0;
    bool measured_ = false;
    std::vector<std::uint64_t> hashes_; // per tile, the last frame's
    std::vector<std::uint64_t> next_;   // per tile, being measured
    std::vector<std::int32_t> rect_of_; // per tile, its rectangle in the last damage, or -1
};

} // namespace app
