#pragma once
// The widgets the parameter views share (the Parameters tab, the Presets tab and the migration
// review): tones and their colours, the rows of action buttons, small buttons in table rows, the
// line tables, and the editor of a value that has named values or bits. Drawing on the UI thread
// inside a frame, except the pure value helpers at the end.
#include "params/param_meta.hpp"
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "views/param_kit/tone.hpp"

#include <algorithm>
#include <cstdint>
#include <imgui.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views::param_kit {

// --- Tones --------------------------------------------------------------------------------------

// The fixed colour of a tone: the set-up tabs' green, amber, red and grey. Default
// and Weak have none: they follow the style's text and disabled-text colours.
std::optional<theme::Rgba> tone_rgba(Tone tone);

// The colour text of a tone is drawn in (a fixed colour made readable on the current theme).
ImVec4 tone_colour(Tone tone);
// The colour of lines drawn in a tone (a fixed colour as it stands, else the text colour).
ImU32 tone_line_colour(Tone tone);

// One text item in a tone.
void tone_text(Tone tone, std::string_view text);

// Draws the items of its scope (text, button labels) in a tone.
class ScopedTone {
public:
    explicit ScopedTone(Tone tone) { ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone)); }
    ~ScopedTone() { ImGui::PopStyleColor(); }
    ScopedTone(const ScopedTone&) = delete;
    ScopedTone& operator=(const ScopedTone&) = delete;
};

// --- Rows of action buttons ---------------------------------------------------------------------

// Moves the cursor down so that the next item of a row of action buttons, `height` high, sits
// centred on the row that starts at `row_top` (window coordinates).
inline void centre_in_row(float row_top, float height) {
    ImGui::SetCursorPosY(row_top + std::max(0.0f, (widgets::action_button_height - height) * 0.5f));
}

// Heights of the items that share rows with action buttons.
inline float text_height() {
    return ImGui::GetTextLineHeight();
}
inline float small_button_height() {
    return ImGui::GetFontSize() + 2;
}

// A "|" between the items of a row of action buttons, the toolkit's separator spacing from each,
// centred on the row that starts at `row_top`; `first` when it starts the row. The cursor goes
// back to the row's top for the next item.
void row_separator(bool first, float row_top);

// A small button in the colours of an action button kind (table rows are too low for the full
// action button).
bool small_action_button(const char* label, widgets::ButtonKind kind);

// --- Line tables --------------------------------------------------------------------------------

// Resizable columns, a header line frozen at the top, lines of exactly `line_height`, as high as
// the space left above `bottom_reserve` (at least two lines). True when the table is open;
// `end_line_table` ends it either way.
bool begin_line_table(const char* id, int columns, float line_height, float bottom_reserve);
void end_line_table(bool open);

// --- Values with named values or bits -----------------------------------------------------------

// Enumeration or bitmask editor of a definition (a drop-down of the named values, or a button
// that opens a list of bit tick boxes); the new value in the frame of a change, nothing for a
// definition with neither.
std::optional<float> meta_value_editor(std::string_view name, const param_meta::ParamMeta& meta,
                                       float value);

// Enumeration code: truncated toward zero, saturating; NaN -> 0.
std::int32_t enum_code(float value);
// "{code}: {label}" of a value, "?" for a code without an entry.
std::string enum_face(const param_meta::ParamMeta& meta, float value);

struct BitEntry {
    std::uint8_t bit = 0;
    std::string label; // "{bit}: {label}" or "{bit}: (undocumented)"
    bool set = false;
};
// Documented bits in definition order, then the set bits without an entry, ascending. Entries for
// bits past 31 have no place in the word and are left out.
std::vector<BitEntry> bitmask_entries(const param_meta::ParamMeta& meta, std::uint32_t word);
// The value with one bit set or cleared, as the nearest float.
float with_bit(float value, std::uint8_t bit, bool set);

} // namespace views::param_kit
