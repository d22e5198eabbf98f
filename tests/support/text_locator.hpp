#pragma once
// Finds where a text was drawn in the last frame of a headless ImGui context, so a view test can
// click a button or a chip by its label. Glyph quads are matched against the atlas by texture
// coordinate (as the fixture's text reader does); blanks are not drawn, so the needle's blanks are
// ignored when matching.
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct GlyphBox {
    unsigned codepoint = 0;
    ImVec2 min{};
    ImVec2 max{};
};

inline std::vector<GlyphBox> drawn_glyphs() {
    static std::map<std::pair<float, float>, const ImFontGlyph*> table;
    if (table.empty()) {
        for (const ImFont* font : ImGui::GetIO().Fonts->Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                if (g.Visible) table.emplace(std::pair{g.U0, g.V0}, &g);
    }
    std::vector<GlyphBox> out;
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid) return out;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + 3 < v.Size; ++i) {
            const auto it = table.find({v[i].uv.x, v[i].uv.y});
            if (it == table.end()) continue;
            const ImFontGlyph& g = *it->second;
            if (v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1) continue;
            out.push_back({g.Codepoint, v[i].pos, v[i + 2].pos});
            i += 3;
        }
    }
    return out;
}

// UTF-8 -> code points, blanks dropped.
inline std::vector<unsigned> visible_codepoints(std::string_view utf8) {
    std::vector<unsigned> out;
    const char* p = utf8.data();
    const char* end = p + utf8.size();
    while (p < end) {
        unsigned c = 0;
        const int n = ImTextCharFromUtf8(&c, p, end);
        if (n <= 0) break;
        p += n;
        if (c != ' ') out.push_back(c);
    }
    return out;
}

// Centre of the `occurrence`-th place (in drawing order; -1 is the last) where `needle` was drawn.
inline std::optional<ImVec2> text_centre(std::string_view needle, int occurrence = 0) {
    const auto glyphs = drawn_glyphs();
    const auto want = visible_codepoints(needle);
    if (want.empty()) return std::nullopt;
    std::vector<std::size_t> starts;
    for (std::size_t start = 0; start + want.size() <= glyphs.size(); ++start) {
        bool match = true;
        for (std::size_t k = 0; k < want.size() && match; ++k)
            match = glyphs[start + k].codepoint == want[k];
        if (match) starts.push_back(start);
    }
    if (occurrence < 0) occurrence += static_cast<int>(starts.size());
    if (occurrence < 0 || occurrence >= static_cast<int>(starts.size())) return std::nullopt;
    {
        const std::size_t start = starts[static_cast<std::size_t>(occurrence)];
        ImVec2 lo = glyphs[start].min;
        ImVec2 hi = glyphs[start].max;
        for (std::size_t k = 1; k < want.size(); ++k) {
            const auto& g = glyphs[start + k];
            lo = ImVec2(std::min(lo.x, g.min.x), std::min(lo.y, g.min.y));
            hi = ImVec2(std::max(hi.x, g.max.x), std::max(hi.y, g.max.y));
        }
        return ImVec2((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f);
    }
}

// Centre of the first place where `needle` was drawn on the line of `row` and right of it (short
// labels such as "ON" also occur inside other words).
inline std::optional<ImVec2> text_centre_in_row(std::string_view needle, std::string_view row) {
    const auto at_row = text_centre(row);
    if (!at_row) return std::nullopt;
    for (int i = 0;; ++i) {
        const auto at = text_centre(needle, i);
        if (!at) return std::nullopt;
        if (std::abs(at->y - at_row->y) < 4 && at->x > at_row->x) return at;
    }
}

// The glyphs drawn on the line of the first place where `row` was drawn, left to right; none when
// it was not drawn. A table row's glyphs, to see what its right end shows and where.
inline std::vector<GlyphBox> glyphs_on_line(std::string_view row) {
    const auto at_row = text_centre(row);
    if (!at_row) return {};
    std::vector<GlyphBox> line;
    for (const GlyphBox& g : drawn_glyphs())
        if (g.max.y > at_row->y - 6 && g.min.y < at_row->y + 6) line.push_back(g);
    std::sort(line.begin(), line.end(),
              [](const GlyphBox& a, const GlyphBox& b) { return a.min.x < b.min.x; });
    return line;
}

// Centre of the `occurrence`-th place where `needle` was drawn. When it was not drawn the
// expectation fails with the frame's text (`ui.text()`) and a point off the window comes back.
template <class Fixture>
ImVec2 expect_text_centre(const Fixture& ui, std::string_view needle, int occurrence = 0) {
    const auto pos = text_centre(needle, occurrence);
    EXPECT_TRUE(pos) << "not drawn: " << needle << "\n" << ui.text();
    return pos.value_or(ImVec2(-100, -100));
}

} // namespace test_support
