// libFuzzer target for the OSD editor's readers of outside bytes: font files (256 glyphs x 54
// bytes) turned into the atlas image, downloaded .mcm font texts converted to font files, sample
// texts turned into glyph lines, and the vehicle's parameter names and values turned into screen
// items placed on the character grid.
//
// The first input byte picks the reader; the rest is its input. A failed check aborts, which
// libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "periph/osd_font.hpp"
#include "views/osd/model.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <string>
#include <vector>

namespace {

using fuzz::check;

void font(FuzzedDataProvider& in) {
    const bool whole = in.ConsumeBool();
    const std::vector<std::uint8_t> bytes =
        whole ? in.ConsumeBytes<std::uint8_t>(osd_font::font_bytes)
              : in.ConsumeRemainingBytes<std::uint8_t>();
    const auto checked = osd_font::check_font(bytes);
    check(checked.has_value() == (bytes.size() == osd_font::font_bytes), "size check");
    if (!checked) return;
    const std::vector<std::uint8_t> atlas = osd_font::build_atlas(*checked);
    check(atlas.size() == osd_font::atlas_bytes, "atlas size");
    for (std::size_t at = 0; at < atlas.size(); at += 4) {
        const std::uint8_t r = atlas[at], g = atlas[at + 1], b = atlas[at + 2], a = atlas[at + 3];
        const bool black = r == 0 && g == 0 && b == 0 && a == 255;
        const bool white = r == 255 && g == 255 && b == 255 && a == 255;
        const bool clear = r == 0 && g == 0 && b == 0 && a == 0;
        check(black || white || clear, "atlas pixel colour");
    }
}

void mcm(FuzzedDataProvider& in) {
    const std::string text = in.ConsumeRemainingBytesAsString();
    const auto font = osd_font::from_mcm(text);
    if (!font) {
        check(!font.error().empty(), "a refusal says why");
        return;
    }
    check(font->size() == osd_font::font_bytes, "a whole font");
    // 16,384 lines of 8 digits after the header, each after a line end of one or two bytes.
    check(text.starts_with("MAX7456") && text.size() >= 7 + osd_font::mcm_lines * 9,
          "only a whole text converts");
    check(osd_font::check_font(*font).has_value(), "the font checks");
}

void sample(FuzzedDataProvider& in) {
    const std::string text = in.ConsumeRemainingBytesAsString();
    const views::osd::GlyphLines lines = views::osd::parse_sample(text);
    check(!lines.empty(), "at least one line");
    // Line breaks inside escapes are swallowed with the escape, so never more lines than breaks.
    check(lines.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1,
          "lines from line breaks");
    std::size_t glyphs = 0;
    for (const auto& line : lines)
        glyphs += line.size();
    check(glyphs <= text.size(), "no more glyphs than bytes");
}

void vehicle(FuzzedDataProvider& in) {
    protocol::ParamTable params;
    views::osd::Staged staged;
    const std::uint8_t screen = in.ConsumeIntegralInRange<std::uint8_t>(0, 5);
    while (in.remaining_bytes() > 0) {
        std::string name = in.ConsumeRandomLengthString(40);
        const float value = in.ConsumeFloatingPoint<float>();
        if (in.ConsumeBool()) {
            const std::string key = in.ConsumeRandomLengthString(40);
            const char* suffixes[] = {"EN", "X", "Y"};
            name = views::osd::item_param(screen, key, suffixes[in.ConsumeIntegralInRange(0, 2)]);
        }
        if (in.ConsumeBool())
            views::osd::stage(staged, params, name, value);
        else
            params[name] = protocol::Parameter{.value = value, .param_type = 9};
    }
    for (const std::string& key : views::osd::screen_items(params, screen))
        check(!key.empty(), "item keys are not empty");
    const bool ntsc = in.ConsumeBool();
    const std::int32_t rows = views::osd::rows_of(ntsc);
    const auto placed = views::osd::place_items(staged, params, screen);
    for (const auto& quad : views::osd::build_quads(placed, rows, true))
        check(quad.col >= 0 && quad.col < views::osd::grid_columns && quad.row >= 0 &&
                  quad.row < rows,
              "quads inside the grid");
    for (const auto& p : placed) {
        check(!p.lines.empty(), "placed items have a line");
        (void)views::osd::hit_test(placed, p.x, p.y, true);
        const auto cell = views::osd::drag_position({p.x, p.y}, {p.y, p.x}, p.key, rows);
        check(cell.col >= 0 && cell.col < views::osd::grid_columns && cell.row >= 0 &&
                  cell.row < rows,
              "drags stay on the grid");
    }
    (void)views::osd::overlap_warning(staged, params);
    (void)views::osd::write_commands(staged, params);
    protocol::FcState fc;
    fc.params = params;
    views::osd::prune(staged, fc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        font(in);
        break;
    case 1:
        sample(in);
        break;
    case 3:
        mcm(in);
        break;
    default:
        vehicle(in);
        break;
    }
    return 0;
}
