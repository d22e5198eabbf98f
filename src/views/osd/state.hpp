#pragma once
// The OSD tab's state, owned by the application for the run of the program (nothing is saved):
// the staged parameter values, the edited screen, the preview's options and selection, and the
// texture of the preview's font.
#include "views/osd/font_cache.hpp"
#include "views/osd/model.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace views::osd {

struct OsdUiState {
    FontCache font_cache;                // the preview's font texture
    std::string filter;                  // the item list's filter
    std::optional<std::string> selected; // key of the selected item
    std::optional<std::string> dragging; // key of the item being dragged in the preview
    Cell drag_grab{};                    // grab point relative to the dragged item's top-left cell
    Staged staged;                       // values shown in place of the vehicle's until written
    bool ntsc = false;                   // preview 13 rows (NTSC) instead of 16 (PAL)
    bool show_grid = true;
    bool show_disabled = false; // also draw (dimmed) and pick items that are switched off
    std::uint8_t screen = 1;    // 1 ... 4
};

// Staging through the tab's state (rules in model.hpp).
inline void stage(OsdUiState& state, const protocol::ParamTable& params, std::string_view name,
                  float value) {
    stage(state.staged, params, name, value);
}

} // namespace views::osd
