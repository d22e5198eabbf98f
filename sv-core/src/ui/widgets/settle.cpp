/*
 * Reads ImGui's internal per-window and per-table counters to tell whether layout work is still
 * queued; one unsettled window or table is enough.
 */
#include "ui/widgets/settle.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace widgets {

namespace {

// A window not drawn may keep leftover counts, which would otherwise report settling for as long
// as it stays closed.
bool window_settling(const ImGuiWindow& window) {
    if (!window.Active) return false;
    return window.AutoFitFramesX > 0 || window.AutoFitFramesY > 0 ||
           window.HiddenFramesCannotSkipItems > 0 || window.HiddenFramesCanSkipItems > 0;
}

bool table_settling(const ImGuiTable& table, int frame) {
    if (table.LastFrameActive != frame) return false; // not drawn: it settles once it is again
    for (int i = 0; i < table.ColumnsCount; ++i)
        if (table.Columns[i].AutoFitQueue != 0 || table.Columns[i].CannotSkipItemsQueue != 0)
            return true;
    return false;
}

} // namespace

bool layout_settling() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context == nullptr) return false;
    for (const ImGuiWindow* window : context->Windows)
        if (window_settling(*window)) return true;
    // The table pool can have free slots, for which TryGetMapData() returns null.
    for (int i = 0; i < context->Tables.GetMapSize(); ++i)
        if (const ImGuiTable* table = context->Tables.TryGetMapData(i))
            if (table_settling(*table, context->FrameCount)) return true;
    return false;
}

} // namespace widgets
