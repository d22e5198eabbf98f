#include "fonts.hpp"

#include "ui/map/painter.hpp"

#include <array>

namespace webmap {
namespace {

// Proportional: the map notice, menus and dialogs at the body size, hints at the small size,
// the strip and marker labels, the dialog buttons and the touch buttons. Monospace: the compass
// bearings, the readouts, pills and scale bar, the compass letters and zoom label, the
// placeholder of a pending tile, and the compass's north letter.
constexpr std::array<float, 5> proportional{theme::small_size, theme::body_size, strip_font_size,
                                            15, touch_font_size};
constexpr std::array<float, 5> monospace{9, 11, 12, 14, map::compass_north_size};

// Latin with Latin-1 (° · ² × µ), Latin Extended-A, the Cyrillic of Ukrainian and Russian (the
// coordinate entry's "УСК" and typed marker names), dashes and the ellipsis, arrows, the minus
// and root signs, the follow button's circles, the GPS star and the replacement character.
constexpr ImWchar ranges[] = {
    0x0020, 0x017F, 0x0400, 0x045F, 0x0490, 0x0491, 0x2013, 0x2014, 0x2026,
    0x2026, 0x2190, 0x2199, 0x2212, 0x2212, 0x221A, 0x221A, 0x25CB, 0x25CB,
    0x25CE, 0x25CE, 0x2605, 0x2605, 0xFFFD, 0xFFFD, 0,
};

} // namespace

const theme::FontSet& map_fonts() {
    static const theme::FontSet set{proportional, monospace, ranges, theme::Rasterizer::DearImGui};
    return set;
}

} // namespace webmap
