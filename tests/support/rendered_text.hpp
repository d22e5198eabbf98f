#pragma once
// The text of a rendered frame with the contrast it really has: every glyph drawn by the software
// rasterizer (draw_raster.hpp) is measured against the pixels under it at the moment it was
// drawn, and neighbouring glyphs of one colour on one line are joined into runs as a reader would
// see them.
//
// A glyph's contrast is the WCAG ratio between its ink (its colour composed over the background
// with the colour's own alpha) and that background, taken at the pixels its shape fully covers
// (atlas alpha of at least one half) and, of those, the median: a stray pixel of a neighbouring
// line does not decide it. A run has the contrast of its worst glyph.
//
// That is the contrast of the text's colour. What the screen shows is less: antialiasing leaves
// thin strokes partly covered, and at small sizes no pixel of a glyph is covered whole (9 px digits
// peak at 63-84 % of their colour). A glyph's shown contrast takes its ink at the highest coverage
// its shape reaches, as its strongest pixels show it; a run's is that of its worst glyph.
//
// The strongest pixels can be few: where a diagonal meets a stem a 12 px N covers one pixel
// whole, while its stems, thinner than a pixel, show 60-66 % of its colour. A glyph's ink contrast
// takes its body as a whole: the mean of the colours its body pixels show, each at its own
// coverage, against the mean of what lies under them.
#include "draw_raster.hpp"

#include <imgui.h>
#include <string>
#include <vector>

namespace test_support {

struct TextRun {
    std::string text;       // UTF-8, blanks rebuilt from the gaps between glyphs
    float pixel_size = 0;   // the largest glyph size of the run (pixels)
    ImU32 colour = 0;       // straight alpha, as ImGui stores it
    float ratio = 21;       // the contrast of its worst glyph
    float shown_ratio = 21; // the shown contrast of its worst glyph (at most `ratio`)
    float ink_ratio = 21;   // the ink contrast of its worst glyph
    Rgb ink;                // that glyph's ink and background (median pixel)
    Rgb under;
    bool on_picture = false; // some glyph lies on a foreign texture (a map tile, a video frame)
    ImVec2 min{};            // the glyphs' quads (pixels)
    ImVec2 max{};
};

// Draws `data` into `picture` and returns the runs of text it drew, in drawing order.
std::vector<TextRun> rendered_text(Picture& picture, const ImDrawData& data, ImFontAtlas& atlas);

// WCAG's large text: 18 points (24 pixels) and up; the program has no bold face.
inline constexpr float large_text_pixels = 24;
// The least contrast a run must have: 4.5:1, or 3:1 for large text.
float required_contrast(const TextRun& run);

} // namespace test_support
