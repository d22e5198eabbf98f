#pragma once
// The drawing parts of the Sharing tab shared by its files (not for the application).
#include "views/sharing/sharing.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace views::sharing {

// One row as the table draws it: where it is, and what the frame collects.
struct RowContext {
    SharingUiState& state;
    const TabInputs& in;
    std::size_t pos = 0;
    FrameRequests& requests;
    Outcomes& out;
};

// The nine cells of one table row; the caller starts and ends the table row.
void draw_row(RowContext& ctx, ProxyOutputConfig& row);

// The kind's settings of the row menu; true when it drew any.
bool draw_row_menu(RowContext& ctx, ProxyOutputConfig& row);
// The row menu's popup, "Remove row" included; opened by the row's "…" button.
void row_menu_popup(RowContext& ctx, ProxyOutputConfig& row, const char* popup_id);

// A hexadecimal field as one row of a two-column table: the label, then the field.
void hex_u8_field(std::string_view label, const char* hint, std::string& text,
                  std::optional<std::uint8_t>& value, bool& changed);
void hex_u16_field(std::string_view label, const char* hint, std::string& text,
                   std::optional<std::uint16_t>& value, bool& changed);

// The pair code as a label that copies it on a click (and shows "Copied" for 1.2 s).
void pair_code_label(std::string_view code, bool large, std::string_view hover, Outcomes& out);

} // namespace views::sharing
