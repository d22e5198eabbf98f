/*
 * Converts the published text form of an OSD font into packed glyph bytes, and paints such bytes
 * into one RGBA image with a texture rectangle for each glyph code. A `Font` carries its length in
 * its type, so `build_atlas` indexes it without checking sizes. `build_atlas` and `glyph_uv` have
 * to use the same cell grid, since one paints the cell that the other points at. No state is kept
 * between calls.
 */
#include "periph/osd_font.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace osd_font {

Result<Font> check_font(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != font_bytes)
        return fail("an OSD font has {} bytes (256 glyphs x 54), this one {}", font_bytes,
                    bytes.size());
    // The result is a view, not a copy: the caller's bytes have to outlive the font.
    // `first<font_bytes>()` needs the size check above.
    return Font(bytes.first<font_bytes>());
}

Result<std::vector<std::uint8_t>> from_mcm(std::string_view text) {
    std::size_t at = 0;     // start of the next line
    std::size_t number = 0; // number of the line last read, from 1
    // At the end of the text this would return empty lines for ever, so the loop below tests `at`
    // before each call. A CR is dropped only in front of an LF; a last line ending in a bare CR
    // keeps it and fails the length check.
    const auto next_line = [&] {
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        ++number;
        return line;
    };
    if (text.empty()) return fail("an empty file is not an OSD font");
    if (next_line() != "MAX7456") return fail("line 1 is not \"MAX7456\": not an OSD font file");
    std::vector<std::uint8_t> font;
    font.reserve(font_bytes);
    for (std::size_t i = 0; i < mcm_lines; ++i) {
        if (at == text.size()) return fail("the file ends after {} of {} data lines", i, mcm_lines);
        const std::string_view line = next_line();
        if (line.size() != 8 || line.find_first_not_of("01") != std::string_view::npos)
            return fail("line {} is not 8 binary digits", number);
        unsigned byte = 0;
        for (const char c : line)
            byte = (byte << 1) | static_cast<unsigned>(c - '0');
        if (i % mcm_glyph_bytes < glyph_bytes) font.push_back(static_cast<std::uint8_t>(byte));
    }
    if (at != text.size())
        return fail("line {}: text after the last of {} data lines", number + 1, mcm_lines);
    return font;
}

std::array<std::uint8_t, 4> pixel_rgba(unsigned code) {
    switch (code & 3u) {
    case 0:
        return {0, 0, 0, 255};
    case 2:
        return {255, 255, 255, 255};
    default:
        return {0, 0, 0, 0};
    }
}

std::vector<std::uint8_t> build_atlas(Font font) {
    std::vector<std::uint8_t> image(atlas_bytes, 0);
    constexpr std::size_t bytes_per_row = glyph_width / 4;
    for (std::size_t k = 0; k < glyph_count; ++k) {
        // Glyph 65 has column 1 and row 4, so its cell starts at x = 12, y = 72.
        const std::size_t left = glyph_width * (k % atlas_columns);
        const std::size_t top = glyph_height * (k / atlas_columns);
        for (std::size_t r = 0; r < glyph_height; ++r) {
            for (std::size_t b = 0; b < bytes_per_row; ++b) {
                const unsigned v = font[glyph_bytes * k + bytes_per_row * r + b];
                for (std::size_t j = 0; j < 4; ++j) {
                    // The shift runs 6, 4, 2, 0 from left to right: 0x85 (10 00 01 01) gives
                    // white, black and two transparent pixels.
                    const auto rgba = pixel_rgba((v >> (6 - 2 * j)) & 3u);
                    const std::size_t x = left + 4 * b + j;
                    const std::size_t at = ((top + r) * atlas_width + x) * 4;
                    std::copy(rgba.begin(), rgba.end(), image.begin() + static_cast<long>(at));
                }
            }
        }
    }
    return image;
}

GlyphUv glyph_uv(std::uint8_t code) {
    // 1/16 is exact in a float, so neighbouring cells share the same edge value. Glyph 65 gives u0
    // = 0.0625 and v0 = 0.25.
    constexpr float cell = 1.0f / static_cast<float>(atlas_columns);
    const float u = static_cast<float>(code % atlas_columns) * cell;
    const float v = static_cast<float>(code / atlas_columns) * cell;
    return {u, v, u + cell, v + cell};
}

std::string texture_name(std::size_t index) {
    return fmt::format("osd_font_{}", index);
}

} // namespace osd_font
