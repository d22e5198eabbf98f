// The OSD tab's preview: the edited screen on the character grid, drawn with the selected OSD
// font's glyphs, with picking and drag placement of the items.
#include "periph/osd_font_store.hpp"
#include "views/osd/font_cache.hpp"
#include "views/osd/osd.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace views::osd {
namespace {

constexpr ImU32 background = IM_COL32(28, 28, 28, 255);
constexpr ImU32 grid_line = IM_COL32(52, 52, 52, 255);
constexpr float grid_thickness = 1.0f;
constexpr float outline_thickness = 1.5f;
constexpr ImU32 font_status_colour = IM_COL32(200, 200, 200, 255);
constexpr float font_status_margin = 12;

ImU32 tint_colour(Tint tint) {
    const auto c = tint_rgba(tint);
    return IM_COL32(c[0], c[1], c[2], c[3]);
}

void draw_glyphs(ImDrawList& dl, ImTextureID texture, std::span<const Quad> quads, ImVec2 top_left,
                 GridSize grid) {
    // Without a texture there is nothing to sample, and the preview goes on with its background,
    // grid and outline.
    if (texture == nullptr || quads.empty()) return;
    dl.PushTextureID(texture);
    const int n = static_cast<int>(quads.size());
    // Each glyph is two triangles, 6 indices over 4 vertices, so 10 glyphs reserve 60 and 40. The
    // loop must emit exactly one rectangle per quad to fill what was reserved.
    dl.PrimReserve(6 * n, 4 * n);
    for (const Quad& q : quads) {
        const ImVec2 a(top_left.x + grid.cell_w * static_cast<float>(q.col),
                       top_left.y + grid.cell_h * static_cast<float>(q.row));
        const ImVec2 b(a.x + grid.cell_w, a.y + grid.cell_h);
        const osd_font::GlyphUv uv = osd_font::glyph_uv(q.glyph);
        dl.PrimRectUV(a, b, ImVec2(uv.u0, uv.v0), ImVec2(uv.u1, uv.v1), tint_colour(q.tint));
    }
    dl.PopTextureID();
}

// What the preview waits for, or why its font failed, wrapped and centred in the preview.
void draw_font_status(ImDrawList& dl, std::string_view text, ImVec2 top_left, ImVec2 size) {
    ImFont* font = ImGui::GetFont();
    const float font_size = ImGui::GetFontSize();
    // Kept at one font size or more, because ImGui takes a wrap width of 0 or below as no
    // wrapping.
    const float wrap = std::max(size.x - 2 * font_status_margin, font_size);
    const char* begin = text.data();
    const char* end = begin + text.size();
    const ImVec2 extent = font->CalcTextSizeA(font_size, FLT_MAX, wrap, begin, end);
    // Centres the text but never starts it closer than the margin: a 200 wide text in a 540 wide
    // preview starts at 170, while one taller than the preview starts at 12 and is clipped at the
    // bottom.
    const ImVec2 at(top_left.x + std::max((size.x - extent.x) / 2, font_status_margin),
                    top_left.y + std::max((size.y - extent.y) / 2, font_status_margin));
    dl.AddText(font, font_size, at, font_status_colour, begin, end, wrap);
}

// Press, drag and release on the preview (the invisible button is the last item).
void interact(OsdUiState& state, const protocol::ParamTable& params, std::span<const Placed> placed,
              ImVec2 top_left, GridSize grid, std::int32_t rows) {
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Outside the preview the cell can be negative or beyond the grid; picking then finds only
    // items that reach there, and dragging clamps the result.
    const Cell cell = cell_at(mouse.x - top_left.x, mouse.y - top_left.y, grid);
    if (ImGui::IsItemActivated()) {
        // Where items overlap, the later one wins, which is also the one drawn on top.
        if (const auto hit = hit_test(placed, cell.col, cell.row, state.show_disabled)) {
            const Placed& p = placed[*hit];
            state.selected = p.key;
            state.dragging = p.key;
            // Remembers which cell of the item was grabbed, so it does not jump to the pointer:
            // pressed at column 12 on an item at 10, the grab is 2, and moving to column 20 places
            // it at 18. The subtraction is done in 64 bits because positions come from parameters
            // and could overflow 32.
            state.drag_grab = {static_cast<std::int32_t>(std::int64_t{cell.col} - p.x),
                               static_cast<std::int32_t>(std::int64_t{cell.row} - p.y)};
        } else {
            state.selected.reset();
            state.dragging.reset();
        }
    } else if (ImGui::IsItemActive() && state.dragging) {
        // Runs on every frame the button is held after the press. Dragging back to the vehicle's
        // own position un-stages the value, so no change is left behind.
        const Cell to = drag_position(cell, state.drag_grab, *state.dragging, rows);
        stage(state, params, item_param(state.screen, *state.dragging, "X"),
              static_cast<float>(to.col));
        stage(state, params, item_param(state.screen, *state.dragging, "Y"),
              static_cast<float>(to.row));
    }
    // Ends the drag wherever the pointer is released; the selection stays.
    if (ImGui::IsItemDeactivated()) state.dragging.reset();
}

} // namespace

void preview(OsdUiState& state, const protocol::FcState& fc, const theme::Palette& palette,
             TextureManager* textures, const osd_font::FontStore* fonts) {
    const protocol::ParamTable& params = fc.params;
    const GridSize grid = grid_size(ImGui::GetContentRegionAvail().x);
    const std::int32_t rows = rows_of(state.ntsc);
    const ImVec2 size(grid.cell_w * static_cast<float>(grid_columns),
                      grid.cell_h * static_cast<float>(rows));
    const ImVec2 tl = ImGui::GetCursorScreenPos();
    const ImVec2 br(tl.x + size.x, tl.y + size.y);
    // Reserves the space and captures the mouse, so a drag goes on when the pointer leaves the
    // preview. No other widget may be submitted before `interact`, which asks about the last item;
    // the draw list calls in between do not count as items.
    ImGui::InvisibleButton("osd_preview", size);

    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Cuts off outlines and text that reach past the preview's edge.
    dl.PushClipRect(tl, br, true);
    dl.AddRectFilled(tl, br, background);
    if (state.show_grid) {
        // Starts at 1 and stops before the last edge, so only inner lines are drawn: 29 vertical
        // ones, and 15 horizontal ones for PAL.
        for (std::int32_t i = 1; i < grid_columns; ++i) {
            const float x = tl.x + grid.cell_w * static_cast<float>(i);
            dl.AddLine(ImVec2(x, tl.y), ImVec2(x, br.y), grid_line, grid_thickness);
        }
        for (std::int32_t j = 1; j < rows; ++j) {
            const float y = tl.y + grid.cell_h * static_cast<float>(j);
            dl.AddLine(ImVec2(tl.x, y), ImVec2(br.x, y), grid_line, grid_thickness);
        }
    }
    // One list serves drawing, outline and picking, so a click is tested against the positions on
    // show. A drag in this frame moves the picture in the next.
    const std::vector<Placed> placed = place_items(state.staged, params, state.screen);
    const std::size_t font = font_index(state.staged, params);
    const osd_font::FontStatus status = fonts ? fonts->status(font) : osd_font::FontStatus{};
    const ImTextureID texture =
        textures && status.font ? state.font_cache.texture(*textures, font, *status.font) : nullptr;
    draw_glyphs(dl, texture, build_quads(placed, rows, state.show_disabled), tl, grid);
    if (const auto text = fonts ? osd_font::status_text(status, font) : std::nullopt)
        draw_font_status(dl, *text, tl, size);
    // The outline ignores "Show disabled", so an item picked in the list can be located even while
    // its glyphs are hidden. A selected key that is not placed on this screen gets none.
    if (state.selected) {
        const auto it = std::find_if(placed.begin(), placed.end(),
                                     [&](const Placed& p) { return p.key == *state.selected; });
        if (it != placed.end()) {
            const ImVec2 a(tl.x + grid.cell_w * static_cast<float>(it->x),
                           tl.y + grid.cell_h * static_cast<float>(it->y));
            const ImVec2 b(a.x + grid.cell_w * static_cast<float>(box_width(*it)),
                           a.y + grid.cell_h * static_cast<float>(box_height(*it)));
            dl.AddRect(a, b, theme::to_u32(palette.accent), 0.0f, 0, outline_thickness);
        }
    }
    dl.PopClipRect();
    interact(state, params, placed, tl, grid, rows);

    ImGui::AlignTextToFramePadding();
    toolkit::weak_text(fmt::format("{}x{} {} — drag items to place them", grid_columns, rows,
                                   state.ntsc ? "NTSC" : "PAL"));
    ImGui::SameLine();
    ImGui::Checkbox("Show disabled", &state.show_disabled);
}

} // namespace views::osd
