#pragma once
// The browser build has no FreeType (Debian's emscripten cannot build its port offline): the
// client's font set asks for Dear ImGui's own builder (theme::Rasterizer::DearImGui), which reads
// TrueType and OpenType/CFF. This stand-in only lets the theme name FreeType's builder, and gives
// Dear ImGui's.
#include <imgui.h>
#include <imgui_internal.h>

namespace ImGuiFreeType {
inline const ImFontBuilderIO* GetBuilderForFreeType() {
    return ImFontAtlasGetBuilderForStbTruetype();
}
} // namespace ImGuiFreeType
