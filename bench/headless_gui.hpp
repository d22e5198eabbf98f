#pragma once
// A headless ImGui context for benchmarks of views: the program's fonts and the dark theme, a
// display of the given size, and frames that draw a body into one window covering it.
#include "ui/theme.hpp"

#include <cstdint>
#include <imgui.h>

namespace bench_support {

class HeadlessGui {
public:
    explicit HeadlessGui(ImVec2 display = ImVec2(1280, 800)) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = display;
        // The program's OpenGL renderer draws meshes past 64k vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        if (!theme::setup_fonts(*io.Fonts)) io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(std::intptr_t{1}));
        theme::apply_theme(theme::Theme::Dark);
    }
    ~HeadlessGui() { ImGui::DestroyContext(context_); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    template <class F>
    void frame(F&& body) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##tab", nullptr, ImGuiWindowFlags_NoDecoration);
        body();
        ImGui::End();
        ImGui::Render();
    }

private:
    ImGuiContext* context_;
};

} // namespace bench_support
