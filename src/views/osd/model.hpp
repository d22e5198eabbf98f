#pragma once
// What the OSD tab decides, as pure functions of values: staged parameter values and the
// effective value of a parameter (staged, else the vehicle's), the screens' item keys, the item
// table with its sample texts, the placement of the items on the character grid with picking and
// dragging, and the rules of the settings sections. osd.cpp, preview.cpp and
// settings.cpp only draw what these return.
#include "model/command.hpp"
#include "model/protocol.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace views::osd {

// Staged parameter values by name, in byte order of the names.
using Staged = std::map<std::string, float>;

inline constexpr std::uint8_t screen_count = 4;
inline constexpr std::int32_t grid_columns = 30;
inline constexpr std::int32_t pal_rows = 16;
inline constexpr std::int32_t ntsc_rows = 13;
inline constexpr std::uint8_t float_param_type = 9; // MAVLink REAL32

inline constexpr std::string_view no_backend_text =
    "Connect to a MAVLink vehicle to configure the OSD";
inline constexpr std::string_view no_osd_text =
    "This firmware reports no OSD parameters — AP_OSD is not compiled in";
inline constexpr std::string_view not_loaded_text = "Parameters not loaded yet";

// --- Values and staging -------------------------------------------------------------------------

// The staged value of `name`, else the vehicle's, else none.
std::optional<float> effective(const Staged& staged, const protocol::ParamTable& params,
                               std::string_view name);
// The effective value read as an integer (truncated, saturated; NaN 0).
std::optional<std::int32_t> effective_i32(const Staged& staged, const protocol::ParamTable& params,
                                          std::string_view name);
// The effective value above 0.5 (false when missing).
bool effective_on(const Staged& staged, const protocol::ParamTable& params, std::string_view name);

// How close an edit must be to the vehicle's value to be that value.
inline constexpr float osd_same_tolerance = 1e-6f;

// Staging: an edit is the vehicle's own value when the two differ by less than 1e-6 (32-bit
// floats; exactly 1e-6 apart, or a NaN on either side, is another value).
inline bool osd_value_same(float vehicle, float value) {
    return std::fabs(vehicle - value) < osd_same_tolerance;
}
// Pruning: the vehicle has taken a staged value when the two differ by no more than 1e-6 (a NaN
// on either side never).
inline bool osd_value_taken(float vehicle, float staged) {
    return std::fabs(vehicle - staged) <= osd_same_tolerance;
}

// Stages `value` for `name`: nothing for a name the vehicle lacks; the vehicle's own value
// (`osd_value_same`) un-stages the name; any other value is staged.
void stage(Staged& staged, const protocol::ParamTable& params, std::string_view name, float value);

// Drops the entries the vehicle has taken (`osd_value_taken`) and the entries whose name the
// vehicle does not have. Names are only dropped for missing while the
// vehicle's list is complete: during a parameter download (or with an empty list) the edits are
// kept, as the list is being rebuilt.
void prune(Staged& staged, const protocol::FcState& fc);

// The commands of WRITE: one SetParam per staged entry in name order, with the vehicle's type of
// that parameter (REAL32 when unknown).
std::vector<protocol::Command> write_commands(const Staged& staged,
                                              const protocol::ParamTable& params);
// "WRITE", "WRITE 1 CHANGE", "WRITE {} CHANGES".
std::string write_label(std::size_t staged_count);

// --- Tab guards and the top row -----------------------------------------------------------------

enum class Gate : std::uint8_t { NoBackend, NoOsdParams, NotLoaded, Editor };
Gate gate_of(bool has_backend, const protocol::ParamTable& params);

// A stored screen of 0 becomes 1, one above 4 becomes 4.
std::uint8_t clamp_screen(std::uint8_t screen);
// "OSD{n}_ENABLE" and friends.
std::string screen_param(std::uint8_t screen, std::string_view suffix);
// "OSD{n}_{key}_{suffix}" (suffix EN, X or Y).
std::string item_param(std::uint8_t screen, std::string_view key, std::string_view suffix);
// "SCREEN {}" or "SCREEN {} (off)".
std::string screen_label(std::uint8_t screen, bool enabled);

// The OSD type warning's text when the effective OSD_TYPE (0 when missing) is not 1.
std::optional<std::string> osd_type_warning(std::optional<std::int32_t> osd_type);
// The name of an OSD backend type in the warning ("None", "SITL", ..., "unknown").
std::string_view osd_type_name(std::int32_t osd_type);

// --- Screen items and the item table ------------------------------------------------------------

// The item keys of screen `screen`: for every vehicle parameter "OSD{n}_{KEY}_EN" with a non-empty
// KEY, in ascending name order.
std::vector<std::string> screen_items(const protocol::ParamTable& params, std::uint8_t screen);

struct OsdItemDef {
    std::string_view key;
    std::string_view description;
    std::string_view sample; // ASCII, glyph escapes "{B1}", line breaks
    std::int32_t x_shift = 0;
    std::int32_t y_shift = 0;
    bool msp_only = false;
};
inline constexpr std::size_t osd_item_count = 65;
extern const std::array<OsdItemDef, osd_item_count> OSD_ITEMS;
const OsdItemDef* find_item(std::string_view key);

// The item list's name of a key: its description, or the key itself when not in the table.
std::string_view item_description(std::string_view key);
// The item list's filter: empty, or the upper-cased filter in the key or in the upper-cased
// description.
bool item_matches(std::string_view key, std::string_view filter);

// The glyph lines of a sample text: "\n" starts a line, "{hh}" is a glyph code (optional "+",
// hexadecimal, at most 0xFF; anything else drops the escape; an escape left open at the end
// counts), other characters below 128 are their own code, the rest is dropped.
using GlyphLines = std::vector<std::vector<std::uint8_t>>;
GlyphLines parse_sample(std::string_view text);

// The range of an X or Y drag value: 0 ... max(top, value).
struct IntRange {
    std::int32_t lo = 0;
    std::int32_t hi = 0;
    bool operator==(const IntRange&) const = default;
};
IntRange position_range(std::int32_t value, std::int32_t top);

// --- Preview placement --------------------------------------------------------------------------

std::int32_t rows_of(bool ntsc);

// One item ready to draw on the grid.
struct Placed {
    std::string key;
    GlyphLines lines; // at least one line
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool enabled = false;
    bool msp_only = false;
    bool operator==(const Placed&) const = default;
};
// Box size in cells: the longest line by the number of lines.
std::int32_t box_width(const Placed& item);
std::int32_t box_height(const Placed& item);

// The placed items of `screen` in screen-items order; items without an X or Y value are left out.
std::vector<Placed> place_items(const Staged& staged, const protocol::ParamTable& params,
                                std::uint8_t screen);

// Whether an item takes part in drawing and picking.
bool shown(const Placed& item, bool show_disabled);

// The item at cell (col, row): the last shown item whose box holds it.
std::optional<std::size_t> hit_test(std::span<const Placed> items, std::int32_t col,
                                    std::int32_t row, bool show_disabled);

// The X/Y to stage while an item is dragged: the pointer cell minus the grab offset minus the
// item's shifts, clamped to the grid.
struct Cell {
    std::int32_t col = 0;
    std::int32_t row = 0;
    bool operator==(const Cell&) const = default;
};
Cell drag_position(Cell pointer, Cell grab, std::string_view key, std::int32_t rows);

// Glyph tints (RGBA bytes).
enum class Tint : std::uint8_t { Normal, MspOnly, Disabled };
inline constexpr std::array<std::uint8_t, 4> tint_rgba(Tint tint) {
    switch (tint) {
    case Tint::MspOnly:
        return {175, 175, 175, 110};
    case Tint::Disabled:
        return {143, 143, 143, 70};
    case Tint::Normal:
        break;
    }
    return {255, 255, 255, 255};
}
Tint tint_of(const Placed& item);

// One glyph to draw at a grid cell.
struct Quad {
    std::int32_t col = 0;
    std::int32_t row = 0;
    std::uint8_t glyph = 0;
    Tint tint = Tint::Normal;
    bool operator==(const Quad&) const = default;
};
// Every glyph of the shown items inside the grid (30 x rows), later items after earlier ones.
std::vector<Quad> build_quads(std::span<const Placed> items, std::int32_t rows, bool show_disabled);

// Cell size of the preview for an available width: c = clamp(width / 30, 8, 26), h = c * 1.5.
struct GridSize {
    float cell_w = 0;
    float cell_h = 0;
    bool operator==(const GridSize&) const = default;
};
GridSize grid_size(float available_width);
// The cell under a point relative to the preview's top-left corner (floor division).
Cell cell_at(float dx, float dy, GridSize size);

// The font index the preview uses: effective OSD_FONT truncated, negative and missing as 0.
std::size_t font_index(const Staged& staged, const protocol::ParamTable& params);

// --- Settings sections --------------------------------------------------------------------------

struct Option {
    std::int32_t value = 0;
    std::string_view label;
};
std::span<const Option> backend_options();
std::span<const Option> font_options();
std::span<const Option> units_options();
std::span<const Option> switch_channel_options(); // 0 Disabled, 1 ... 16 "CH{}"
std::span<const Option> switch_method_options();
std::span<const Option> screen_choice_options();

struct OptionBit {
    std::uint8_t bit = 0;
    std::string_view label;
};
std::span<const OptionBit> option_bits();

// A row of a settings grid: a combo over options, or a numeric drag value.
struct SettingRow {
    std::string name;
    std::string label;
    std::span<const Option> options{}; // empty: numeric
    float lo = 0;
    float hi = 0;
    std::string_view suffix{};
};
std::vector<SettingRow> display_rows();
std::vector<SettingRow> switching_rows(std::uint8_t screen);
std::vector<SettingRow> warning_rows();

// A numeric row's range, widened to hold the current value.
struct FloatRange {
    float lo = 0;
    float hi = 0;
    bool operator==(const FloatRange&) const = default;
};
FloatRange widened(float lo, float hi, float value);

// Parameters marked "reboot" (OSD_TYPE, OSD_TYPE2, OSD_FONT, OSD_V_OFFSET, OSD_H_OFFSET).
bool needs_reboot(std::string_view name);

// OSD_OPTIONS read as bits (truncated; negative and NaN 0); one bit set or cleared.
std::uint32_t option_mask(float value);
std::uint32_t with_bit(std::uint32_t bits, std::uint8_t bit, bool on);

// The overlap warning of PWM-range screen switching, or none.
std::optional<std::string> overlap_warning(const Staged& staged,
                                           const protocol::ParamTable& params);

} // namespace views::osd
