/*
 * Drives an ImGui context without a window and turns what a frame drew into something a test can
 * check. Frames all go through run, which selects the fixture's context, calls the body between
 * NewFrame and Render, then decodes the glyph quads of the draw data into text_. Input helpers
 * write to io beforehand, so the next NewFrame sees the change. The colour queries read the draw
 * data itself, which ImGui keeps only until the next NewFrame, while text_ is a copy.
 */
#include "imgui_fixture.hpp"

#include "ui/theme.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <imgui_internal.h>
#include <map>
#include <utility>

namespace test_support {
namespace {

// One atlas for every fixture of the process, with the program's fonts: building them takes
// longer than a test.
ImFontAtlas& shared_atlas() {
    static ImFontAtlas* atlas = [] {
        auto* a = new ImFontAtlas(); // lives for the whole process
        if (const auto built = theme::setup_fonts(*a); !built) {
            std::fprintf(stderr, "imgui_fixture: %s; using ImGui's default font\n",
                         built.error().c_str());
            a->Clear();
            a->AddFontDefault();
            a->Build();
        }
        a->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
        return a;
    }();
    return *atlas;
}

// Points into the font's own glyph array, so the atlas must not be rebuilt once its table exists.
struct GlyphRef {
    const ImFont* font;
    const ImFontGlyph* glyph;
};

using GlyphTable = std::map<std::pair<float, float>, GlyphRef>;

// Glyphs by the texture coordinate of their top-left corner, for every font of `atlas`; made once
// for each atlas (every atlas a fixture uses lives as long as the process).
const GlyphTable& glyphs_by_uv(const ImFontAtlas& atlas) {
    static std::map<const ImFontAtlas*, GlyphTable> tables;
    // Filled on the first call for an atlas only. Where two glyphs share a corner, emplace keeps
    // the first, so the text shows that one's codepoint.
    auto [it, added] = tables.try_emplace(&atlas);
    if (added)
        for (const ImFont* font : atlas.Fonts)
            for (const ImFontGlyph& g : font->Glyphs)
                if (g.Visible) it->second.emplace(std::pair{g.U0, g.V0}, GlyphRef{font, &g});
    return it->second;
}

void append_utf8(std::string& out, unsigned codepoint) {
    const ImWchar wide[2] = {static_cast<ImWchar>(codepoint), 0}; // the atlas holds the BMP only
    char buf[8] = {};
    ImTextStrToUtf8(buf, sizeof buf, wide, nullptr);
    out += buf;
}

// Rebuilds the text of a frame from its glyph quads (see the header).
std::string drawn_text() {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid) return {};
    const auto& table = glyphs_by_uv(*ImGui::GetIO().Fonts);
    std::string out;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        bool have_previous = false;
        float previous_end = 0;
        float previous_top = 0;
        // Steps one vertex at a time, since borders and backgrounds among the glyphs can have any
        // number of vertices; only a recognised quad is skipped whole.
        for (int i = 0; i + 3 < v.Size; ++i) {
            // Exact float comparison works because ImGui copies the glyph's U0 and V0 into the
            // vertices unchanged. A clipped glyph gets other coordinates and fails here or in the
            // corner check below.
            const auto it = table.find({v[i].uv.x, v[i].uv.y});
            if (it == table.end()) continue;
            const ImFontGlyph& g = *it->second.glyph;
            // A glyph quad: top-left, top-right, bottom-right, bottom-left.
            if (v[i + 2].uv.x != g.U1 || v[i + 2].uv.y != g.V1) continue;
            const float glyph_width = g.X1 - g.X0;
            // Draw size over font size, then the pen position without the glyph's own offsets. A
            // glyph with X0 = 1 and X1 = 9 drawn from x = 100.5 to 104.5 gives scale 4 / 8 = 0.5
            // and pen 100.5 - 0.5 = 100.
            const float scale =
                glyph_width > 0 ? (v[i + 2].pos.x - v[i].pos.x) / glyph_width : 1.0f;
            const float pen = v[i].pos.x - g.X0 * scale;
            const float top = v[i].pos.y - g.Y0 * scale;
            const ImFontGlyph* space = it->second.font->FindGlyphNoFallback(' ');
            const float space_width = (space != nullptr ? space->AdvanceX : 4.0f) * scale;
            if (have_previous) {
                const float line = it->second.font->FontSize * scale;
                // A new line is a vertical move of over half a line, or a step back by more than
                // one space; smaller steps back are left as overlap.
                if (std::abs(top - previous_top) > line * 0.5f ||
                    pen < previous_end - space_width) {
                    out += '\n';
                } else if (pen - previous_end > space_width * 0.5f) {
                    // With spaces 4 wide, a gap of 9 gives lround(2.25) = 2 blanks; one of 2 or
                    // less never gets here.
                    const int blanks = std::max(
                        1, static_cast<int>(std::lround((pen - previous_end) / space_width)));
                    out.append(static_cast<std::size_t>(blanks), ' ');
                }
            }
            append_utf8(out, g.Codepoint);
            have_previous = true;
            previous_end = pen + g.AdvanceX * scale;
            previous_top = top;
            i += 3;
        }
        // Ends the text of this list; a list without glyphs adds no blank line.
        if (!out.empty() && out.back() != '\n') out += '\n';
    }
    return out;
}

template <class F>
void for_each_vertex(F&& f) {
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr || !data->Valid) return;
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        for (const ImDrawVert& v : list->VtxBuffer)
            f(v);
    }
}

} // namespace

ImGuiFixture::ImGuiFixture(ImVec2 display_size) : ImGuiFixture(shared_atlas(), display_size) {}

ImGuiFixture::ImGuiFixture(ImFontAtlas& atlas, ImVec2 display_size) {
    if (atlas.TexID == nullptr) atlas.SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
    context_ = ImGui::CreateContext(&atlas);
    // CreateContext leaves an already current context in place, so with a second fixture alive
    // this one has to be selected before io is set up.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = frame_seconds;
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

ImGuiFixture::~ImGuiFixture() {
    if (ImGui::GetCurrentContext() != context_) ImGui::SetCurrentContext(context_);
    // Leaves no context current, so another live fixture has to select its own again, as io(),
    // style() and run do.
    ImGui::DestroyContext(context_);
}

ImGuiIO& ImGuiFixture::io() {
    ImGui::SetCurrentContext(context_);
    return ImGui::GetIO();
}

ImGuiStyle& ImGuiFixture::style() {
    ImGui::SetCurrentContext(context_);
    return ImGui::GetStyle();
}

void ImGuiFixture::run(const Body& body, bool host) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DeltaTime = frame_seconds;
    ImGui::NewFrame();
    if (host) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f); // no stray border colour
        ImGui::Begin("##test_host", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoMove);
        // Popped right after Begin, which has read it, so windows the body opens keep the theme's
        // border.
        ImGui::PopStyleVar();
    }
    if (body) body();
    if (host) ImGui::End();
    ImGui::Render();
    text_ = drawn_text();
    io.MouseWheel = 0;
    io.MouseWheelH = 0;
}

void ImGuiFixture::frame(const Body& body) {
    run(body, true);
}

void ImGuiFixture::raw_frame(const Body& body) {
    run(body, false);
}

void ImGuiFixture::frames(int count, const Body& body) {
    for (int i = 0; i < count; ++i)
        frame(body);
}

void ImGuiFixture::set_mouse_pos(ImVec2 pos) {
    io().MousePos = pos;
}

void ImGuiFixture::set_mouse_down(bool down, int button) {
    io().MouseDown[button] = down;
}

void ImGuiFixture::move_mouse(ImVec2 pos, const Body& body) {
    set_mouse_pos(pos);
    frame(body);
}

// One input state per frame: ImGui finds a press or release by comparing the button with the frame
// before, so both set within one frame would cancel out. The first frame lets the widget become
// hovered.
void ImGuiFixture::click(ImVec2 pos, const Body& body) {
    set_mouse_pos(pos);
    frame(body);
    set_mouse_down(true);
    frame(body);
    set_mouse_down(false);
    frame(body);
}

void ImGuiFixture::raw_click(ImVec2 pos, const Body& body) {
    set_mouse_pos(pos);
    raw_frame(body);
    set_mouse_down(true);
    raw_frame(body);
    set_mouse_down(false);
    raw_frame(body);
}

void ImGuiFixture::wheel(ImVec2 pos, float amount, const Body& body) {
    set_mouse_pos(pos);
    io().MouseWheel = amount;
    frame(body);
}

void ImGuiFixture::set_key(ImGuiKey key, bool down) {
    io().KeysDown[io().KeyMap[key]] = down;
}

void ImGuiFixture::set_modifiers(bool ctrl, bool shift, bool alt) {
    io().KeyCtrl = ctrl;
    io().KeyShift = shift;
    io().KeyAlt = alt;
}

void ImGuiFixture::press_key(ImGuiKey key, const Body& body) {
    press_keys({key}, body);
}

void ImGuiFixture::press_keys(std::initializer_list<ImGuiKey> keys, const Body& body) {
    // All keys go down before the first frame and up before the second; a key already held through
    // set_key is no new press and ends up released.
    for (ImGuiKey key : keys)
        set_key(key, true);
    frame(body);
    for (ImGuiKey key : keys)
        set_key(key, false);
    frame(body);
}

void ImGuiFixture::type_text(std::string_view utf8, const Body& body) {
    // The copy adds the terminator that a string_view need not have; a zero byte inside the text
    // ends it early.
    const std::string text(utf8);
    io().AddInputCharactersUTF8(text.c_str());
    frame(body);
}

void ImGuiFixture::remember(const std::string& name) {
    rects_[name] = last_item();
}

ItemRect ImGuiFixture::last_item() {
    return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
}

ItemRect ImGuiFixture::rect(const std::string& name) const {
    const auto it = rects_.find(name);
    // A click on a name never remembered thus lands at (0, 0) instead of failing.
    return it == rects_.end() ? ItemRect{} : it->second;
}

int ImGuiFixture::vertex_count(ImU32 colour) const {
    ImGui::SetCurrentContext(context_);
    int n = 0;
    for_each_vertex([&](const ImDrawVert& v) { n += v.col == colour ? 1 : 0; });
    return n;
}

std::optional<ItemRect> ImGuiFixture::colour_bounds(ImU32 colour) const {
    ImGui::SetCurrentContext(context_);
    std::optional<ItemRect> bounds;
    for_each_vertex([&](const ImDrawVert& v) {
        if (v.col != colour) return;
        // The first match seeds the box; starting from zeros would stretch it to the origin.
        if (!bounds) {
            bounds = ItemRect{v.pos, v.pos};
            return;
        }
        bounds->min = ImVec2(std::min(bounds->min.x, v.pos.x), std::min(bounds->min.y, v.pos.y));
        bounds->max = ImVec2(std::max(bounds->max.x, v.pos.x), std::max(bounds->max.y, v.pos.y));
    });
    return bounds;
}

int ImGuiFixture::total_vertices() const {
    ImGui::SetCurrentContext(context_);
    const ImDrawData* data = ImGui::GetDrawData();
    return data != nullptr && data->Valid ? data->TotalVtxCount : 0;
}

} // namespace test_support
