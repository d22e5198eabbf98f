// The program icon, drawn in code: a dark rounded tile with an attitude-indicator horizon (sky
// over ground, banked) and a green aircraft symbol. No image file is shipped.
#include "app/shell/window.hpp"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

struct Px {
    std::uint8_t r, g, b, a;
};

constexpr Px tile{24, 28, 24, 255};
constexpr Px sky{42, 111, 200, 255};
constexpr Px ground{122, 84, 46, 255};
constexpr Px symbol{0, 220, 80, 255};
constexpr Px ring{58, 74, 58, 255};

// Coverage of a pixel by a shape, from 4 x 4 sub-samples (smooth edges).
template <class Inside>
float coverage(int x, int y, Inside&& inside) {
    // Samples sit at the centres of a 4 x 4 grid, at offsets 0.125, 0.375, 0.625 and 0.875; 8 hits
    // of 16 give a coverage of 0.5.
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
            if (inside(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4)) ++hits;
    return hits / 16.0f;
}

void blend(std::uint8_t* p, Px c, float cover) {
    if (cover <= 0) return;
    const float a = cover * c.a / 255.0f;
    p[0] = static_cast<std::uint8_t>(std::lround(p[0] * (1 - a) + c.r * a));
    p[1] = static_cast<std::uint8_t>(std::lround(p[1] * (1 - a) + c.g * a));
    p[2] = static_cast<std::uint8_t>(std::lround(p[2] * (1 - a) + c.b * a));
    // Opacity only fills what is still missing, so it cannot pass 255: half coverage of an empty
    // pixel gives 127.5, stored as 127.
    p[3] = static_cast<std::uint8_t>(std::min(255.0f, p[3] + cover * 255.0f * (1 - p[3] / 255.0f)));
}

} // namespace

// Paints each pixel from back to front: tile, ring, sky, ground, symbol. The order matters, as
// each shape is blended over those before it. The result is rows from the top, four bytes a pixel.
std::vector<std::uint8_t> icon_pixels() {
    constexpr int n = icon_size;
    constexpr float c = n / 2.0f;
    constexpr float corner = 12;
    constexpr float dial = n * 0.38f;
    const float bank = 0.35f; // radians
    // (nx, ny) is the unit normal of the horizon, so the dot products below give a sample's signed
    // distance from it.
    const float nx = std::sin(bank);
    const float ny = std::cos(bank);
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            std::uint8_t* p = &px[(static_cast<std::size_t>(y) * n + x) * 4];
            blend(p, tile, coverage(x, y, [&](float fx, float fy) {
                      // How far the sample lies outside the inner square, per axis. The corner
                      // point (0, 0) gives 12 and 12, and 288 > 144 leaves it out; halfway along
                      // an edge one term is 0, so the tile reaches the border.
                      const float dx = std::max({corner - fx, fx - (n - corner), 0.0f});
                      const float dy = std::max({corner - fy, fy - (n - corner), 0.0f});
                      return dx * dx + dy * dy <= corner * corner;
                  }));
            auto in_dial = [&](float fx, float fy) {
                return (fx - c) * (fx - c) + (fy - c) * (fy - c) <= dial * dial;
            };
            blend(p, ring, coverage(x, y, [&](float fx, float fy) {
                      const float d = std::hypot(fx - c, fy - c);
                      return d > dial && d <= dial + 2.5f;
                  }));
            blend(p, sky, coverage(x, y, [&](float fx, float fy) {
                      // The horizon passes 3 pixels below the centre, and y grows downwards, so
                      // negative is the sky side: the centre itself gives about -2.8. The ground
                      // takes the rest, zero included, so no sample of the dial is in both or
                      // neither.
                      return in_dial(fx, fy) && (fx - c) * nx + (fy - c - 3) * ny < 0;
                  }));
            blend(p, ground, coverage(x, y, [&](float fx, float fy) {
                      return in_dial(fx, fy) && (fx - c) * nx + (fy - c - 3) * ny >= 0;
                  }));
            // Aircraft symbol: two wings and a centre dot.
            blend(p, symbol, coverage(x, y, [&](float fx, float fy) {
                      const bool wings =
                          std::abs(fy - c) <= 1.6f &&
                          ((fx >= c - 17 && fx <= c - 5) || (fx >= c + 5 && fx <= c + 17));
                      const bool dot = std::hypot(fx - c, fy - c) <= 2.6f;
                      return wings || dot;
                  }));
        }
    }
    return px;
}

} // namespace app
