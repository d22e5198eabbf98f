#pragma once
// The OSD tab: the layout editor of the vehicle's analog on-screen display. Every edit is staged
// in the tab's state and shown in place of the vehicle's value; WRITE returns one parameter write
// per staged value for the application to send, REVERT drops them. A staged value stays until the
// vehicle's parameters echo it.
//
// Drawing is split by area: the tab (top row, guards, item list) in osd.cpp, the character-grid
// preview with drag placement in preview.cpp, the settings sections in settings.cpp. Decisions are
// in model.hpp.
#include "model/command.hpp"
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "ui/theme.hpp"
#include "views/osd/state.hpp"
#include "views/outcome.hpp"

namespace osd_font {
class FontStore;
} // namespace osd_font

namespace views::osd {

struct TabInputs {
    const protocol::FcState& fc;
    const param_meta::ParamDefs& definitions; // hover texts only
    theme::Theme theme = theme::Theme::Light;
    bool has_backend = false;
    // Makes the preview's font texture; none: the preview draws no glyphs.
    TextureManager* textures = nullptr;
    // The fonts (built in, or loading, loaded or failed); the preview says what it waits for or
    // why a font failed. None: the preview draws no glyphs.
    const osd_font::FontStore* fonts = nullptr;
};

// The tab has only the common kinds: its parameter writes and the parameter fetch (`Send`).
using Outcomes = views::Outcomes<>;

// Draws the whole tab into the remaining area of the current window; returns the commands of this
// frame in the order they were produced.
Outcomes draw(OsdUiState& state, const TabInputs& inputs);

// The character-grid preview of the edited screen with drag placement (stages X/Y).
void preview(OsdUiState& state, const protocol::FcState& fc, const theme::Palette& palette,
             TextureManager* textures, const osd_font::FontStore* fonts);

// The "Display settings", "Screen switching" and "Warnings" sections (stage their values).
void settings_panels(OsdUiState& state, const protocol::FcState& fc,
                     const param_meta::ParamDefs& definitions, const theme::Palette& palette);

} // namespace views::osd
