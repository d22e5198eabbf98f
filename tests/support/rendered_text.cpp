/*
 * Turns the glyphs that a `Picture` hands over while drawing into runs of text with their contrast
 * figures. For each glyph the callback in `rendered_text` has `measure` reduce the pixels to one
 * `Measured`, then compares the glyph's geometry with the one before to extend the last run or
 * open another. Only the last run can grow, so the result depends on drawing order.
 * `required_contrast` stands apart and gives the limit to hold a finished run against.
 */
#include "rendered_text.hpp"

#include "ui/theme.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace test_support {
namespace {

// Pixels a glyph covers at least this much are its body.
constexpr float body_coverage = 0.5f;
// A gap of more than this many blanks starts a new run on the same line.
constexpr float run_gap_blanks = 2.5f;

// Channels are floats on a 0..255 scale. Clamping comes before the narrowing cast, so a value just
// outside the range cannot wrap around.
theme::Rgba bytes(Rgb c) {
    const auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    return theme::rgb(byte(c.r), byte(c.g), byte(c.b));
}

// Holds one body pixel's figures first and the whole glyph's at the end; `ink_ratio` is set only
// for the glyph. 21 is the highest WCAG ratio, black on white.
struct Measured {
    float ratio = 21;
    float shown_ratio = 21;
    float ink_ratio = 21;
    Rgb ink;
    Rgb under;
    bool picture = false;
};

// `colour` laid over `under` with the share `strength` (0..1).
Rgb over(Rgb colour, Rgb under, float strength) {
    return {colour.r * strength + under.r * (1 - strength),
            colour.g * strength + under.g * (1 - strength),
            colour.b * strength + under.b * (1 - strength)};
}

std::optional<Measured> measure(const DrawnGlyph& g) {
    const float alpha = static_cast<float>((g.colour >> IM_COL32_A_SHIFT) & 0xff) / 255.0f;
    const Rgb colour{static_cast<float>((g.colour >> IM_COL32_R_SHIFT) & 0xff),
                     static_cast<float>((g.colour >> IM_COL32_G_SHIFT) & 0xff),
                     static_cast<float>((g.colour >> IM_COL32_B_SHIFT) & 0xff)};
    float peak = 0; // the highest coverage of the glyph's shape
    // Capped at 1 so that `over` never goes beyond the glyph's own colour.
    for (const GlyphPixel& p : g.pixels)
        peak = std::max(peak, std::min(p.coverage, 1.0f));
    std::vector<Measured> body;
    Rgb drawn_sum; // the body's pixels as drawn, and what lies under them
    Rgb under_sum;
    const auto add = [](Rgb& sum, Rgb c) { sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b}; };
    for (const GlyphPixel& p : g.pixels) {
        if (p.coverage < body_coverage) continue;
        const Rgb ink = over(colour, p.under, alpha);
        // Every body pixel is taken at the peak coverage, not its own: opaque white on black with
        // a peak of 0.63 shows as 161.
        const Rgb shown = over(colour, p.under, alpha * peak);
        body.push_back({.ratio = theme::contrast_ratio(bytes(ink), bytes(p.under)),
                        .shown_ratio = theme::contrast_ratio(bytes(shown), bytes(p.under)),
                        .ink = ink,
                        .under = p.under,
                        .picture = p.picture});
        // Here each pixel counts at its own coverage: opaque white on black at 1 and 0.6 gives 255
        // and 153, a mean of 204.
        add(drawn_sum, over(colour, p.under, alpha * std::min(p.coverage, 1.0f)));
        add(under_sum, p.under);
    }
    // Also keeps `mean` from dividing by zero and `median` from reading an empty vector.
    if (body.empty()) return std::nullopt; // a hairline or a dot too small to judge
    const auto mean = [n = static_cast<float>(body.size())](Rgb sum) {
        return Rgb{sum.r / n, sum.g / n, sum.b / n};
    };
    const float ink_ratio = theme::contrast_ratio(bytes(mean(drawn_sum)), bytes(mean(under_sum)));
    // Reorders `body` on each call, so it returns a copy. With an even count it takes the upper
    // middle: the third smallest of four.
    const auto median = [&](auto key) {
        const auto middle = body.begin() + static_cast<std::ptrdiff_t>(body.size() / 2);
        std::nth_element(body.begin(), middle, body.end(),
                         [&](const Measured& x, const Measured& y) { return key(x) < key(y); });
        return *middle;
    };
    // Ratio, ink and background come from the same pixel; the shown median below may be another
    // one.
    Measured m = median([](const Measured& x) { return x.ratio; });
    m.shown_ratio = median([](const Measured& x) { return x.shown_ratio; }).shown_ratio;
    m.ink_ratio = ink_ratio;
    m.picture = std::any_of(body.begin(), body.end(), [](const Measured& x) { return x.picture; });
    return m;
}

// Writes one to three bytes: 0xb0 becomes c2 b0, and 0x20ac becomes e2 82 ac.
void append_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

} // namespace

std::vector<TextRun> rendered_text(Picture& picture, const ImDrawData& data, ImFontAtlas& atlas) {
    std::vector<TextRun> runs;
    std::optional<DrawnGlyph> previous; // its geometry only
    picture.draw(data, atlas, [&](const DrawnGlyph& g) {
        const std::optional<Measured> m = measure(g);
        bool joins = false;
        if (previous && !runs.empty()) {
            const float end = previous->pen + previous->advance;
            const float line = std::max(g.pixel_size, previous->pixel_size);
            // With the last glyph ending at 100 and a blank 4 wide, a pen from 96 to 110 joins,
            // and beyond 102 one blank goes in, however wide the gap.
            joins = g.list == previous->list && g.colour == previous->colour &&
                    std::abs(g.line_top - previous->line_top) < line * 0.5f &&
                    g.pen >= end - g.space_width && g.pen - end <= g.space_width * run_gap_blanks;
        }
        if (!joins) {
            runs.emplace_back();
            runs.back().colour = g.colour;
            // Starting from the first glyph's quad keeps the zero defaults from stretching the box
            // to the origin.
            runs.back().min = g.min;
            runs.back().max = g.max;
        } else if (g.pen - (previous->pen + previous->advance) > g.space_width * 0.5f) {
            runs.back().text += ' ';
        }
        TextRun& run = runs.back();
        append_utf8(run.text, g.codepoint);
        run.pixel_size = std::max(run.pixel_size, g.pixel_size);
        run.min = ImVec2(std::min(run.min.x, g.min.x), std::min(run.min.y, g.min.y));
        run.max = ImVec2(std::max(run.max.x, g.max.x), std::max(run.max.y, g.max.y));
        // A glyph without a body still adds its text and quad; a run made up of such glyphs keeps
        // the ratio of 21.
        if (m) {
            run.on_picture = run.on_picture || m->picture;
            run.shown_ratio = std::min(run.shown_ratio, m->shown_ratio);
            run.ink_ratio = std::min(run.ink_ratio, m->ink_ratio);
            // The three minima may come from different glyphs, but ink and background change only
            // together with `ratio`.
            if (m->ratio < run.ratio) {
                run.ratio = m->ratio;
                run.ink = m->ink;
                run.under = m->under;
            }
        }
        previous = DrawnGlyph{.codepoint = g.codepoint,
                              .pixel_size = g.pixel_size,
                              .colour = g.colour,
                              .min = g.min,
                              .max = g.max,
                              .pen = g.pen,
                              .advance = g.advance,
                              .line_top = g.line_top,
                              .space_width = g.space_width,
                              .list = g.list,
                              .pixels = {}};
    });
    return runs;
}

float required_contrast(const TextRun& run) {
    return run.pixel_size >= large_text_pixels ? 3.0f : theme::min_text_contrast;
}

} // namespace test_support
