#pragma once
// The character fonts of the analog OSD chip (MAX7456 and clones) that the autopilot drives, and
// their atlas image for the OSD layout editor's preview.
//
// Font layout (what the firmware loads as font0.bin ... font4.bin, selected by OSD_FONT):
//
//   256 glyphs x 54 bytes = 13,824 bytes; glyph code k starts at byte 54 * k
//   a glyph is 12 x 18 pixels, rows top to bottom, 3 bytes per row, 4 pixels per byte with the
//   leftmost pixel in bits 7-6; pixel codes: 0 black, 2 white, 1 and 3 transparent
//
// Atlas: 192 x 288 RGBA pixels, a 16 x 16 grid of glyph cells; glyph k sits in column k mod 16,
// row k div 16. Pure code: no thread, file or GPU work here (the texture cache is
// osd_font_cache.hpp).
#include "util/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace osd_font {

inline constexpr std::size_t glyph_width = 12;
inline constexpr std::size_t glyph_height = 18;
inline constexpr std::size_t glyph_bytes = 54; // 18 rows x 3 bytes
inline constexpr std::size_t glyph_count = 256;
inline constexpr std::size_t font_bytes = glyph_count * glyph_bytes; // 13,824
inline constexpr std::size_t font_count = 5;
inline constexpr std::size_t atlas_columns = 16; // glyph cells per atlas row (and rows)
inline constexpr std::size_t atlas_width = atlas_columns * glyph_width;   // 192
inline constexpr std::size_t atlas_height = atlas_columns * glyph_height; // 288
inline constexpr std::size_t atlas_bytes = atlas_width * atlas_height * 4;

// One font's bytes, checked to be a whole font.
using Font = std::span<const std::uint8_t, font_bytes>;

// The embedded fonts, indexed by OSD_FONT (0 clarity, 1 clarity medium, 2 bfstyle, 3 bold,
// 4 digital), as built into the program.
extern const std::array<std::span<const std::uint8_t>, font_count> FONTS;

// The font `index` of FONTS (indices past the last give the last).
Font builtin_font(std::size_t index);

// Bytes read as a font: exactly `font_bytes` long, else an error naming the size.
Result<Font> check_font(std::span<const std::uint8_t> bytes);

// RGBA of a 2-bit pixel code: 0 opaque black, 2 opaque white, 1 and 3 transparent (0, 0, 0, 0).
std::array<std::uint8_t, 4> pixel_rgba(unsigned code);

// The atlas image of `font`: atlas_width x atlas_height RGBA, rows top to bottom.
std::vector<std::uint8_t> build_atlas(Font font);

// Texture coordinates of glyph `code` in the atlas (each cell 1/16 wide and high).
struct GlyphUv {
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    bool operator==(const GlyphUv&) const = default;
};
GlyphUv glyph_uv(std::uint8_t code);

// The texture name of font `index`: "osd_font_{}".
std::string texture_name(std::size_t index);

} // namespace osd_font
