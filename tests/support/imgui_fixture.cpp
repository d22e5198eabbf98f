#include "imgui_fixture.hpp"

#include "theme.hpp"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <imgui_internal.h>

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

ImGuiFixture::ImGuiFixture(ImVec2 display_size) {
    context_ = ImGui::CreateContext(&shared_atlas());
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display_size;
    io.DeltaTime = frame_seconds;
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

ImGuiFixture::~ImGuiFixture() {
    if (ImGui::GetCurrentContext() != context_) ImGui::SetCurrentContext(context_);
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
        ImGui::PopStyleVar();
    }
    // Depth 0: logging must not open tree nodes by itself.
    ImGui::LogToBuffer(0);
    if (body) body();
    // LogFinish clears the buffer: copy it first.
    text_.assign(GImGui->LogBuffer.c_str());
    ImGui::LogFinish();
    if (host) ImGui::End();
    ImGui::Render();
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

void ImGuiFixture::click(ImVec2 pos, const Body& body) {
    set_mouse_pos(pos);
    frame(body);
    set_mouse_down(true);
    frame(body);
    set_mouse_down(false);
    frame(body);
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
    for (ImGuiKey key : keys)
        set_key(key, true);
    frame(body);
    for (ImGuiKey key : keys)
        set_key(key, false);
    frame(body);
}

void ImGuiFixture::type_text(std::string_view utf8, const Body& body) {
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
