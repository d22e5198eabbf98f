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
// row k div 16.
//
// The firmware project publishes each font as a text file (.mcm): a first line "MAX7456", then
// 16,384 lines of 8 binary digits, one byte each (most significant bit first), 64 bytes per glyph
// of which the first 54 are pixel data and the last 10 padding. Pure code: no thread, file or GPU
// work here (built-in, cached and fetched fonts: osd_font_sources.hpp, osd_font_store.hpp; the
// texture cache: views/osd/font_cache.hpp).
#include "util/result.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace osd_font {

inline constexpr std::size_t glyph_width = 12;
inline constexpr std::size_t glyph_height = 18;
inline constexpr std::size_t glyph_bytes = 54; // 18 rows x 3 bytes
inline constexpr std::size_t glyph_count = 256;
inline constexpr std::size_t font_bytes = glyph_count * glyph_bytes; // 13,824
inline constexpr std::size_t font_count = 5;
inline constexpr std::size_t mcm_glyph_bytes = 64; // 54 of pixel data, then padding
inline constexpr std::size_t mcm_lines = glyph_count * mcm_glyph_bytes; // 16,384 after the header
inline constexpr std::size_t atlas_columns = 16; // glyph cells per atlas row (and rows)
inline constexpr std::size_t atlas_width = atlas_columns * glyph_width;   // 192
inline constexpr std::size_t atlas_height = atlas_columns * glyph_height; // 288
inline constexpr std::size_t atlas_bytes = atlas_width * atlas_height * 4;

// One font's bytes, checked to be a whole font.
using Font = std::span<const std::uint8_t, font_bytes>;

// The fonts' names, indexed by OSD_FONT: the published file of font i is `{font_names[i]}.mcm`.
inline constexpr std::array<std::string_view, font_count> font_names = {
    "clarity", "clarity_medium", "bfstyle", "bold", "digital"};

// The fonts built into the program, indexed by OSD_FONT; an empty span for a font that was not
// available at build time (the build embeds only whole fonts).
extern const std::array<std::span<const std::uint8_t>, font_count> FONTS;

// OSD_FONT clamped to the fonts there are (indices past the last give the last).
constexpr std::size_t clamp_index(std::size_t index) {
    return index < font_count ? index : font_count - 1;
}

// The built-in font of clamp_index(index); nothing when it was not built in.
std::optional<Font> builtin_font(std::size_t index);

// Bytes read as a font: exactly `font_bytes` long, else an error naming the size.
Result<Font> check_font(std::span<const std::uint8_t> bytes);

// The font of a published .mcm text, read strictly: the header line, then exactly 16,384 lines of
// exactly 8 binary digits, lines ended by LF or CR LF, the last one with or without its line end,
// nothing after it. Any other text is an error naming the first line at fault; no font is ever
// made from part of a file. Keeps bytes 0 ... 53 of every 64-byte glyph.
Result<std::vector<std::uint8_t>> from_mcm(std::string_view text);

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
