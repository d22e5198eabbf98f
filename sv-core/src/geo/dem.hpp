#pragma once
// Terrain elevation tiles in the terrarium encoding: PNG pictures whose red, green and blue bytes
// carry the height (R × 256 + G + B / 256 − 32768 metres). Decoded to whole metres they answer
// elevation queries; rendered, they become the Terrain map kind: a shaded relief with hypsometric
// tints and contour lines. Pure functions, no threads, shared with the browser client.
#include "util/result.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dem {

// A decoded elevation tile: whole metres, row-major from the top-left corner.
struct DemGrid {
    std::vector<std::int16_t> data;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    // Decodes terrarium PNG bytes; fails on bytes that are not a picture.
    static Result<DemGrid> decode(std::string_view bytes);

    // Nearest-neighbour height at a position inside the tile given as fractions of its width and
    // height (0 ≤ fraction ≤ 1); the right and bottom edges sample the last column and row.
    float sample(double frac_x, double frac_y) const;
};

// Terrarium height of one pixel as a 32-bit float, not rounded.
float terrarium_height(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// The same, rounded half away from zero and saturated to 16 bits.
std::int16_t terrarium_metres(std::uint8_t r, std::uint8_t g, std::uint8_t b);

// Contour interval in metres for a ground size of one pixel.
std::uint32_t contour_interval(float pixel_size_m);

// Hypsometric tint (red, green, blue, 0-255) of a height.
std::array<float, 3> ramp_tint(float height_m);

// Shaded relief of a decoded terrarium picture (RGBA, width × height × 4 bytes at least) whose
// pixels cover `pixel_size_m` metres of ground. Returns width × height × 4 bytes of RGBA, opaque;
// empty when the picture is empty or shorter than its size says.
std::vector<std::uint8_t> render_tile(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                      std::uint32_t height, float pixel_size_m);

} // namespace dem
