#pragma once
// The browser build has no FreeType (Debian's emscripten cannot build its port offline): the
// theme's fonts are rasterised by Dear ImGui's own builder, which reads TrueType and OpenType/CFF.
#include <imgui.h>
#include <imgui_internal.h>

namespace ImGuiFreeType {
inline const ImFontBuilderIO* GetBuilderForFreeType() {
    return ImFontAtlasGetBuilderForStbTruetype();
}
} // namespace ImGuiFreeType
