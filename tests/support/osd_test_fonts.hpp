#pragma once
// OSD fonts for tests: the fonts built into the program where the build had them, and fonts of the
// tests' own otherwise (a build without the published fonts beside the repository); and the .mcm
// text form of a font, as the firmware project publishes it.
#include "periph/osd_font.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// A whole font of its own for OSD_FONT `index`: every byte a different mix of the index and its
// position, so that no two fonts and no two glyphs are alike.
inline std::vector<std::uint8_t> made_font(std::size_t index) {
    std::vector<std::uint8_t> font(osd_font::font_bytes);
    std::uint32_t x = 0x9E3779B9u * static_cast<std::uint32_t>(index + 1);
    for (std::uint8_t& b : font) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return font;
}

// The five fonts: each built-in font where the program has it, else made_font(i).
inline std::array<std::span<const std::uint8_t>, osd_font::font_count> test_fonts() {
    static const std::array<std::vector<std::uint8_t>, osd_font::font_count> made = {
        made_font(0), made_font(1), made_font(2), made_font(3), made_font(4)};
    std::array<std::span<const std::uint8_t>, osd_font::font_count> out{};
    for (std::size_t i = 0; i < osd_font::font_count; ++i) {
        const auto builtin = osd_font::builtin_font(i);
        out[i] = builtin ? std::span<const std::uint8_t>(*builtin) : std::span(made[i]);
    }
    return out;
}

// The .mcm text of `font` (font_bytes long): "MAX7456", then 8 binary digits per byte with 10
// padding bytes 0x55 after every glyph; lines ended by `line_end`, the last one too when
// `final_line_end` (the published files end without one, in CR LF).
inline std::string mcm_text(std::span<const std::uint8_t> font,
                            const std::string& line_end = "\r\n", bool final_line_end = false) {
    std::string text = "MAX7456";
    const auto line = [&](unsigned byte) {
        text += line_end;
        for (int bit = 7; bit >= 0; --bit)
            text += ((byte >> bit) & 1u) != 0 ? '1' : '0';
    };
    for (std::size_t g = 0; g < osd_font::glyph_count; ++g) {
        for (std::size_t b = 0; b < osd_font::glyph_bytes; ++b)
            line(font[g * osd_font::glyph_bytes + b]);
        for (std::size_t b = osd_font::glyph_bytes; b < osd_font::mcm_glyph_bytes; ++b)
            line(0x55);
    }
    if (final_line_end) text += line_end;
    return text;
}

} // namespace test_support
