#pragma once
// Headless Dear ImGui (1.86) for view and widget tests: no window, no GL.
//
// A fixture owns one ImGui context with a fixed display size. Every context shares one font atlas
// that is built once per test process with the program's own fonts (theme::setup_fonts), so text
// metrics in tests match the program, unless the fixture is given another atlas. Frames run with
// DeltaTime 1/60.
//
// Typical use (draw the same body every frame, drive the input between frames):
//
//     test_support::ImGuiFixture ui;
//     int clicks = 0;
//     auto body = [&] {
//         if (ImGui::Button("Write")) ++clicks;
//         ui.remember("write");                 // GetItemRectMin/Max of the button
//     };
//     ui.frame(body);                           // lay out once so the rect is known
//     ui.click(ui.rect("write").center(), body); // move, press, release: 3 frames
//     EXPECT_EQ(clicks, 1);
//     EXPECT_TRUE(ui.drew_text("Write"));       // text rendered by widgets in the last frame
//
// Input follows the 1.86 API: io.MousePos / io.MouseDown[0] / io.KeysDown[] are set directly;
// io.KeyMap maps every ImGuiKey_ value onto itself, so io.KeysDown[ImGuiKey_Enter] is Enter.
// A helper that runs frames leaves the pointer where it put it and every key released.
//
// What a frame drew can be read back after it, until the next frame. `text()` is the text of
// every glyph in the last frame's draw data, in drawing order (windows back to front: the host,
// then popups and tooltips), decoded from the font atlas: labels, buttons, text fields, popups,
// tooltips and painter text (ImDrawList::AddText) alike. Spaces between glyphs are rebuilt from
// their positions (leading and trailing blanks are invisible, so they are not), a new line or a new
// window starts a new line, and glyphs cut by a clip rectangle are lost.
// `vertex_count` and `colour_bounds` look at the vertices by colour.
// ImGui hides a window that fits its content (tooltip, popup) in the first frame it appears, so
// its text shows from the second frame on.
#include <functional>
#include <imgui.h>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// Screen rectangle of an item (points).
struct ItemRect {
    ImVec2 min{};
    ImVec2 max{};

    ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    ImVec2 size() const { return {max.x - min.x, max.y - min.y}; }
    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    bool contains(ImVec2 p) const {
        return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y;
    }
};

class ImGuiFixture {
public:
    using Body = std::function<void()>;

    inline static constexpr float default_width = 1280;
    inline static constexpr float default_height = 800;
    inline static constexpr float frame_seconds = 1.0f / 60.0f;

    explicit ImGuiFixture(ImVec2 display_size = ImVec2(default_width, default_height));
    // A context on another atlas, built, that lives as long as the process: the fonts of another
    // client, such as the browser map's.
    explicit ImGuiFixture(ImFontAtlas& atlas,
                          ImVec2 display_size = ImVec2(default_width, default_height));
    ~ImGuiFixture();
    ImGuiFixture(const ImGuiFixture&) = delete;
    ImGuiFixture& operator=(const ImGuiFixture&) = delete;

    ImGuiContext* context() const { return context_; }
    ImGuiIO& io();
    ImGuiStyle& style();

    // --- Frames -----------------------------------------------------------------------------
    // One frame: NewFrame, a host window covering the whole display at (0, 0) with no decoration
    // ("##test_host", the theme's window padding, no border), the body inside it, Render.
    void frame(const Body& body);
    // Same without the host window: the body opens its own windows (or draws into ImGui's
    // implicit "Debug##Default" window).
    void raw_frame(const Body& body);
    // `count` frames of `body` with the input unchanged.
    void frames(int count, const Body& body);

    // --- Pointer ----------------------------------------------------------------------------
    // Each runs frames with `body`; positions are screen points.
    void move_mouse(ImVec2 pos, const Body& body); // 1 frame with the pointer at pos
    // 3 frames: pointer moved to pos, primary button down, button up. ImGui::Button reports the
    // click in the third frame (the release), which is the last frame run.
    void click(ImVec2 pos, const Body& body);
    void click(const std::string& remembered, const Body& body) {
        click(rect(remembered).center(), body);
    }
    // The same 3 frames without the host window (raw_frame), for a body with windows of its own.
    void raw_click(ImVec2 pos, const Body& body);
    // 1 frame with the wheel turned (positive = content moves down, ImGui's sign).
    void wheel(ImVec2 pos, float amount, const Body& body);
    // Direct pointer state for anything the helpers don't cover; takes effect in the next frame.
    void set_mouse_pos(ImVec2 pos);
    void set_mouse_down(bool down, int button = 0);

    // --- Keyboard ---------------------------------------------------------------------------
    // 2 frames: key down (ImGui::IsKeyPressed is true in this first frame), key up.
    void press_key(ImGuiKey key, const Body& body);
    // 2 frames with several keys pressed in the first one (for "both pressed in one frame").
    void press_keys(std::initializer_list<ImGuiKey> keys, const Body& body);
    // Hold or release a key from the next frame on (also io.KeyCtrl/KeyShift via `set_modifiers`).
    void set_key(ImGuiKey key, bool down);
    void set_modifiers(bool ctrl, bool shift, bool alt);
    // 1 frame with UTF-8 text queued as typed characters (the focused text field takes them).
    void type_text(std::string_view utf8, const Body& body);

    // --- Item rectangles --------------------------------------------------------------------
    // Call inside a body right after an item: stores ImGui::GetItemRectMin/Max under `name`
    // (overwritten every frame it runs).
    void remember(const std::string& name);
    ItemRect rect(const std::string& name) const; // an empty rect when never remembered
    bool has_rect(const std::string& name) const { return rects_.contains(name); }
    // The rectangle of the last submitted item (inside a body).
    static ItemRect last_item();

    // --- What the last frame drew -----------------------------------------------------------
    const std::string& text() const { return text_; }
    // Whether `needle` appears in text().
    bool drew_text(std::string_view needle) const {
        return text_.find(needle) != std::string::npos;
    }
    // Number of vertices with exactly this colour (ImU32, as ImGui stores it) in the last frame.
    int vertex_count(ImU32 colour) const;
    // Bounding box of every vertex with exactly this colour in the last frame, if any.
    std::optional<ItemRect> colour_bounds(ImU32 colour) const;
    // Total vertices of the last frame.
    int total_vertices() const;

private:
    void run(const Body& body, bool host);

    ImGuiContext* context_ = nullptr;
    std::map<std::string, ItemRect> rects_;
    std::string text_;
};

} // namespace test_support
