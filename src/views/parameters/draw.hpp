#pragma once
// What the drawing files of the Parameters tab share: the status colours, the toolkit's text
// helpers and the frame context each piece draws with. Drawing only; include it from .cpp files.
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "views/parameters/parameters.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <cstdint>
#include <imgui.h>
#include <string_view>
#include <vector>

namespace views::parameters {

// The status colours of the parameter views: the set-up tabs' own, and a neutral grey.
using toolkit::amber;
using toolkit::green;
using toolkit::red;
inline constexpr theme::Rgba grey = theme::rgb(180, 180, 180);

using toolkit::coloured_text;
using toolkit::strong_text;
using toolkit::weak_text;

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

using toolkit::small_button;

// The colour of a tone; Default is the current text colour.
inline ImVec4 tone_colour(Tone tone) {
    switch (tone) {
    case Tone::Green:
        return theme::text_vec4(green);
    case Tone::Amber:
        return theme::text_vec4(amber);
    case Tone::Red:
        return theme::text_vec4(red);
    case Tone::Grey:
        return theme::text_vec4(grey);
    case Tone::Weak:
        return ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled);
    case Tone::Default:
        break;
    }
    return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

inline void tone_text(Tone tone, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(tone));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
}

// One frame of the tab as its pieces see it.
struct Frame {
    ParametersUiState& ui;
    const TabInputs& in;
    View view = View::Vehicle;
    const protocol::ParamTable& source; // the session's parameters in file mode, else the vehicle's
    std::uint16_t param_count = 0;      // vehicle mode only (0 in file mode)
    bool params_loading = false;        // vehicle mode only
    Outcomes& out;

    bool file_mode() const { return view == View::File; }
};

void draw_toolbar(Frame& f);
void draw_file_header(Frame& f);
void draw_reboot_banner(Frame& f);
void draw_migration_banner(Frame& f);
void draw_confirm_load(Frame& f);
void draw_close_file(Frame& f);
void draw_chips(Frame& f);
void draw_list_bar(Frame& f, const std::vector<ParamRow>& rows);
void draw_table(Frame& f, const std::vector<ParamRow>& rows);

// The VALUE cell's editor of an editable row (enumeration, bitmask, ranged or plain number);
// true when it changed `working` this frame.
bool value_editor(std::string_view name, const param_meta::ParamMeta* meta, std::uint8_t param_type,
                  float& working);
// The RAW cell's number field.
bool raw_field(float& value, float width, std::uint8_t param_type);

// The line tables of the parameter and preset views: resizable columns, a header line frozen at
// the top, lines of exactly `line_height`, as high as the space left above `bottom_reserve` (at
// least two lines). True when the table is open; `end_line_table` ends it either way.
bool begin_line_table(const char* id, int columns, float line_height, float bottom_reserve);
void end_line_table(bool open);

// A small button in the colours of an action button kind (table rows are too low for the full
// action button).
bool small_action_button(const char* label, widgets::ButtonKind kind);

// Asks the application for a file chooser (an outcome); the answer comes back as an input.
void choose_file(Frame& f, file_dialog::Request request);

} // namespace views::parameters
