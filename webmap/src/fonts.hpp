#pragma once
// The fonts the browser client bakes at start: only the sizes and code points the map view, its
// context menu and marker dialog, the status strip and the touch buttons draw. Every glyph baked
// costs start-up time twice, once rasterised and once uploaded to WebGL, so the client leaves out
// the station's other sizes and scripts (text at a size not baked is drawn with the nearest). The
// browser build has no FreeType: the set is rasterised by Dear ImGui's own builder, natively too,
// so a native test sees the glyphs the browser draws.
#include "ui/theme.hpp"

namespace webmap {

inline constexpr float strip_font_size = 14;
inline constexpr float touch_font_size = 22;

const theme::FontSet& map_fonts();

} // namespace webmap
