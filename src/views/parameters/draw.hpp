#pragma once
// What the drawing files of the Parameters tab share: the frame context each piece draws with
// (their widgets and tones are the parameter kit's). Drawing only; include it from .cpp files.
#include "views/param_kit/param_kit.hpp"
#include "views/parameters/parameters.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace views::parameters {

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

// Asks the application for a file chooser (an outcome); the answer comes back as an input.
void choose_file(Frame& f, file_dialog::Request request);

} // namespace views::parameters
