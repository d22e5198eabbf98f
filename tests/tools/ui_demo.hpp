#pragma once
// The UI-kit demo (sv_ui_demo): one column per theme, each showing every demo section.
//
// To add a section, write `void draw_<name>(DemoContext&)` in its own
// tests/tools/ui_demo_<name>.cpp (the target picks up every tests/tools/ui_demo*.cpp), declare it
// below and add one line to the list in sections() (ui_demo.cpp).
#include "ui/theme.hpp"

#include <string_view>
#include <vector>

namespace ui_demo {

struct DemoContext {
    theme::Theme theme;
    const theme::Palette& palette;
    int column;      // 0, 1, 2: one per theme; keep per-column state by this index
    bool screenshot; // drawn for a picture: no real input arrives
    int frame;       // frames since start
};

struct Section {
    std::string_view title; // drawn as a panel header above the section
    void (*draw)(DemoContext&);
};

const std::vector<Section>& sections();

// Sections of the UI kit (ui_demo_kit.cpp).
void draw_tabs(DemoContext& ctx);
void draw_buttons(DemoContext& ctx);
void draw_hints(DemoContext& ctx);
void draw_dropdowns(DemoContext& ctx);
void draw_text_samples(DemoContext& ctx);

// The attitude HUD beside a coordinate entry (ui_demo_hud.cpp).
void draw_hud(DemoContext& ctx);

// The map widget with drawn tiles, markers and the telemetry panel (ui_demo_map.cpp).
void draw_map(DemoContext& ctx);

// The Parameters tab and its dialogs over the demo vehicle (ui_demo_params.cpp).
void draw_params(DemoContext& ctx);
void draw_param_dialogs(DemoContext& ctx);

} // namespace ui_demo
