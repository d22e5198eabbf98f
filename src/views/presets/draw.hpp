#pragma once
// What the drawing files of the Presets tab share: the frame context and the table entry points.
// Drawing only; include it from .cpp files.
#include "views/param_kit/param_kit.hpp"
#include "views/presets/presets.hpp"

#include <optional>
#include <string_view>

namespace views::presets {

// One frame of the tab as its pieces see it.
struct Frame {
    PresetsUiState& state;
    ParametersUiState& params;
    const TabInputs& in;
    std::optional<Action>& action; // the frame's choice; a later one replaces it
    Outcomes& out;

    void choose(Action a) { action = std::move(a); }
};

// The table of the selected preset (header, parameter lines, bit lines, hover tracking).
void draw_table(Frame& f, const Preset& preset);

// The seven cells of one bit line, in the current table row.
void bit_row(const PresetRow& row, std::uint8_t bit, const protocol::ParamTable& reference,
             const param_meta::ParamDefs& defs, bool offline, std::string_view preset,
             std::optional<Action>& slot);

} // namespace views::presets
