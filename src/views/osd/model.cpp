/*
 * Works out everything the OSD editor shows and writes, without drawing or keeping state of its
 * own. Reads go through `effective`, which lays the user's staged edits over the parameter table,
 * so the preview, the settings and the warnings agree before anything is written. For the preview,
 * `screen_items` finds the items of a screen, `place_items` turns them into glyph boxes, and
 * `hit_test` and `build_quads` work on those boxes, while `drag_position` turns a pointer cell
 * back into a parameter value. Edits enter through `stage`, leave as commands through
 * `write_commands`, and are dropped by `prune` once the table shows them as taken.
 */
#include "views/osd/model.hpp"

#include "util/saturate.hpp"
#include "util/text_case.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace views::osd {
namespace {

// Limits the preview of an item that has no entry in OSD_ITEMS, where the key itself is drawn as
// text.
constexpr std::size_t max_key_glyphs = 30;

// Position sums are made in 64 bits and narrowed here, so a parameter at the edge of the 32-bit
// range sticks to that edge instead of wrapping to the other side of the grid.
std::int32_t clamp_i32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Parameters are floats and can hold values no int32 can. A plain cast of such a value is
// undefined behaviour, so conversions go through this helper.
std::int32_t as_i32(float v) {
    return numeric::saturating_cast<std::int32_t>(v);
}

} // namespace

// --- Values and staging -------------------------------------------------------------------------

std::optional<float> effective(const Staged& staged, const protocol::ParamTable& params,
                               std::string_view name) {
    // A staged value wins even when the name is absent from the table. Nothing is returned only
    // when neither side knows the name, which callers use to tell "missing" from zero.
    if (const auto it = staged.find(std::string(name)); it != staged.end()) return it->second;
    if (const auto it = params.find(std::string(name)); it != params.end()) return it->second.value;
    return std::nullopt;
}

std::optional<std::int32_t> effective_i32(const Staged& staged, const protocol::ParamTable& params,
                                          std::string_view name) {
    if (const auto v = effective(staged, params, name)) return as_i32(*v);
    return std::nullopt;
}

// A missing parameter counts as off, and so does NaN, since the comparison fails. The threshold
// lies halfway between 0 and 1, so small float errors don't flip a switch.
bool effective_on(const Staged& staged, const protocol::ParamTable& params, std::string_view name) {
    const auto v = effective(staged, params, name);
    return v && *v > 0.5f;
}

// Keeps `staged` down to real differences. With 3 in the table, staging 5 adds an entry and
// staging 3 afterwards removes it, so the count in `write_label` falls back too. A name the table
// lacks is ignored, so no edit can invent a parameter.
void stage(Staged& staged, const protocol::ParamTable& params, std::string_view name, float value) {
    const auto it = params.find(std::string(name));
    if (it == params.end()) return;
    if (osd_value_same(it->second.value, value))
        staged.erase(std::string(name));
    else
        staged.insert_or_assign(std::string(name), value);
}

// Meant to run as the parameter table changes: it drops each edit whose value the table now shows
// as taken, and keeps the rest for writing.
void prune(Staged& staged, const protocol::FcState& fc) {
    const protocol::ParamTable& params = fc.params;
    // During a load a name may be absent simply because it has not arrived yet. Only a finished,
    // non-empty list proves that the parameter doesn't exist, so until then the edit is kept.
    const bool list_complete = !fc.params_loading && !params.empty();
    std::erase_if(staged, [&](const auto& entry) {
        const auto it = params.find(entry.first);
        if (it == params.end()) return list_complete;
        return osd_value_taken(it->second.value, entry.second);
    });
}

std::vector<protocol::Command> write_commands(const Staged& staged,
                                              const protocol::ParamTable& params) {
    std::vector<protocol::Command> out;
    out.reserve(staged.size());
    for (const auto& [name, value] : staged) {
        const auto it = params.find(name);
        // The write has to carry the parameter's own type. An edit can outlive its table entry
        // during a reload, and then the float type stands in.
        const std::uint8_t type = it != params.end() ? it->second.param_type : float_param_type;
        out.emplace_back(protocol::Command::SetParam{name, value, type});
    }
    return out;
}

// Zero gives "WRITE", one gives "WRITE 1 CHANGE" and three give "WRITE 3 CHANGES".
std::string write_label(std::size_t staged_count) {
    if (staged_count == 0) return "WRITE";
    return fmt::format("WRITE {} CHANGE{}", staged_count, staged_count == 1 ? "" : "S");
}

// --- Tab guards and the top row -----------------------------------------------------------------

Gate gate_of(bool has_backend, const protocol::ParamTable& params) {
    // Checked before the table, so without a backend the answer is NoBackend even if parameters
    // are still held.
    if (!has_backend) return Gate::NoBackend;
    constexpr std::string_view prefix = "OSD_";
    // The table is ordered, so one lookup settles it: the first name not below "OSD_" either has
    // the prefix or no name does. Names such as "OSD1_ALTITUDE_EN" don't count, as "1" sorts
    // before the underscore and they lack this prefix.
    const auto it = params.lower_bound(std::string(prefix));
    if (it != params.end() && it->first.starts_with(prefix)) return Gate::Editor;
    return params.empty() ? Gate::NotLoaded : Gate::NoOsdParams;
}

// Screens count from 1, so 0 becomes 1 and anything above `screen_count` becomes the last screen.
std::uint8_t clamp_screen(std::uint8_t screen) {
    return std::clamp<std::uint8_t>(screen, 1, screen_count);
}

std::string screen_param(std::uint8_t screen, std::string_view suffix) {
    return fmt::format("OSD{}_{}", screen, suffix);
}

// Screen 1, key "ALTITUDE" and suffix "X" give "OSD1_ALTITUDE_X". `screen_items` takes such names
// apart again, so the two must keep the same pattern.
std::string item_param(std::uint8_t screen, std::string_view key, std::string_view suffix) {
    return fmt::format("OSD{}_{}_{}", screen, key, suffix);
}

std::string screen_label(std::uint8_t screen, bool enabled) {
    return enabled ? fmt::format("SCREEN {}", screen) : fmt::format("SCREEN {} (off)", screen);
}

// Value 1 has no case because `osd_type_warning`, which uses these names in its text, returns
// before asking for it.
std::string_view osd_type_name(std::int32_t osd_type) {
    switch (osd_type) {
    case 0:
        return "None";
    case 2:
        return "SITL";
    case 3:
        return "MSP";
    case 4:
        return "TX only";
    case 5:
        return "MSP DisplayPort";
    default:
        return "unknown";
    }
}

std::optional<std::string> osd_type_warning(std::optional<std::int32_t> osd_type) {
    // A missing OSD_TYPE is treated as 0, so the warning then reads "OSD_TYPE is 0 (None)".
    const std::int32_t t = osd_type.value_or(0);
    if (t == 1) return std::nullopt;
    return fmt::format(
        "OSD_TYPE is {} ({}) — this screen layout is not driving an analog video output", t,
        osd_type_name(t));
}

// --- Screen items and the item table ------------------------------------------------------------

std::vector<std::string> screen_items(const protocol::ParamTable& params, std::uint8_t screen) {
    // The underscore belongs to the prefix: without it, screen 1 would also match names that begin
    // with "OSD10".
    const std::string prefix = fmt::format("OSD{}_", screen);
    constexpr std::string_view suffix = "_EN";
    std::vector<std::string> keys;
    for (auto it = params.lower_bound(prefix); it != params.end(); ++it) {
        const std::string& name = it->first;
        // Names sharing a prefix sit next to each other in the ordered table, so the first one
        // without it ends the search.
        if (!name.starts_with(prefix)) break;
        // The length test demands at least one character of key. "OSD1_EN" ends in "_EN" as well,
        // but there the underscore is shared with the prefix, and cutting both off would make the
        // length below wrap around.
        if (name.size() <= prefix.size() + suffix.size() || !name.ends_with(suffix)) continue;
        // For "OSD1_ALTITUDE_EN" this skips 5 characters and takes 16 - 5 - 3 = 8, giving
        // "ALTITUDE".
        keys.push_back(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    }
    return keys;
}

// clang-format off
const std::array<OsdItemDef, osd_item_count> OSD_ITEMS = {{
    {"ALTITUDE", "Altitude (AGL)", " 120{B1}"},
    {"BAT_VOLT", "Battery voltage", "{90}12.6{06}"},
    {"RSSI", "RC signal strength", "{01}92"},
    {"CURRENT", "Battery current", "12.4{9A}"},
    {"BATUSED", "Battery consumed", " 850{07}"},
    {"SATS", "GPS satellites", "{1E}{1F}14"},
    {"FLTMODE", "Flight mode", "AUTO{00}"},
    {"MESSAGE", "Status text", "ARMING MOTORS"},
    {"GSPEED", "Ground speed", "{E2}{60} 18{A1}"},
    {"HORIZON", "Artificial horizon", "{84}{84}{84}{26}{7E}{27}{84}{84}{84}", -4},
    {"HOME", "Home distance + arrow", "{BF}{60} 1.2{BA}"},
    {"HEADING", "Heading (numeric)", "270{A8}"},
    {"THROTTLE", "Throttle %", " 55{25}"},
    {"COMPASS", "Compass rose", "{1B}{1D}{1C}{1D}{18}{1D}{1C}{1D}{1A}", -4},
    {"WIND", "Wind speed + direction", "{E3}{60}  4{A1}"},
    {"ASPEED", "Airspeed (fused)", "{E1}  22{A1}"},
    {"VSPEED", "Climb rate", "{A3}1.5{9F}"},
    {"ESCTEMP", "ESC temperature", " 42{0E}"},
    {"ESCRPM", "ESC RPM", " 8.2{4B}{E0}"},
    {"ESCAMPS", "ESC current", "12.4{9A}"},
    {"GPSLAT", "GPS latitude", "{A6}  50.4501234"},
    {"GPSLONG", "GPS longitude", "{A7}  30.5234567"},
    {"ROLL", "Roll angle", "{2D}  0{A8}"},
    {"PITCH", "Pitch angle", "{7C}  0{A8}"},
    {"TEMP", "Baro temperature", " 28{0E}"},
    {"HDOP", "GPS HDOP", "{BD}{BE}0.90"},
    {"WAYPOINT", "Next waypoint", "{E5} 3{60} 1.2{BA}"},
    {"XTRACK", "Cross-track error", "{EE}  12{B9}"},
    {"DIST", "Distance flown", "{22} 1.4{BA}"},
    {"STATS", "Flight stats panel",
     "  MAX\n{E2}  24{A1}\n 18.2{9A}\n  120{B1}\n{BF} 1.2{BA}\n{22} 1.4{BA}"},
    {"FLTIME", "Flight time", "{9C}  5:23"},
    {"CLIMBEFF", "Climb efficiency", "{EC}{F2}2.4{B9}"},
    {"EFF", "Flight efficiency", "{F2} 85{07}"},
    {"BTEMP", "Baro 2 temperature", " 26{0E}"},
    {"ATEMP", "Airspeed sensor temp", " 24{0E}"},
    {"BAT2_VLT", "Battery 2 voltage", "{90}12.4{06}"},
    {"BAT2USED", "Battery 2 consumed", " 320{07}"},
    {"ASPD2", "Airspeed sensor 2", "{E1}  21{A1}"},
    {"ASPD1", "Airspeed sensor 1", "{E1}  22{A1}"},
    {"CLK", "Clock", "{BC}14:35"},
    {"SIDEBARS", "AH side scale bars",
     "    {DB}           {DB}\n    {DB}           {DB}\n    {DB}           {DB}\n"
     " 18{A1}{09}           {0A}120{B1}\n"
     "    {DB}           {DB}\n    {DB}           {DB}\n    {DB}           {DB}"},
    {"CRSSHAIR", "AH crosshair (MSP)", "{26}{7E}{27}", 0, 0, true},
    {"HOMEDIST", "Home distance (MSP)", "{BF} 1.2{BA}", 0, 0, true},
    {"HOMEDIR", "Home direction (MSP)", "{60}", 0, 0, true},
    {"POWER", "Power draw (MSP)", " 180{AE}", 0, 0, true},
    {"CELLVOLT", "Avg cell voltage (MSP)", "3.85{06}", 0, 0, true},
    {"BATTBAR", "Battery bar (MSP)", "{90}{90}{90}{90}{90}", 0, 0, true},
    {"ARMING", "Arming status (MSP)", "{00}", 0, 0, true},
    {"PLUSCODE", "Plus Code (OLC)", "--------+--"},
    {"CALLSIGN", "Callsign", "CALLSIGN"},
    {"CURRENT2", "Battery 2 current", " 4.2{9A}"},
    {"VTX_PWR", "VTX power", " 800{F4}"},
    {"TER_HGT", "Height above terrain", " 112{B1}{EF}"},
    {"AVGCELLV", "Average cell voltage", "{90}3.85{06}"},
    {"RESTVOLT", "Resting voltage", "{90}12.9{06}"},
    {"ACRVOLT", "Avg cell resting voltage", "{90}3.92{06}"},
    {"FENCE", "Fence status", "{F5}"},
    {"RNGF", "Rangefinder", "{F7} 2.4{B9}"},
    {"LINK_Q", "Link quality", "{F8}98"},
    {"RPM", "Rotor RPM", "1200{E0}"},
    {"RC_PWR", "RC TX power", " 250{F4}"},
    {"RSSIDBM", "RC RSSI (dBm)", "{01} -85{FA}"},
    {"RC_SNR", "RC SNR", "{FB} 12{F9}"},
    {"RC_ANT", "RC active antenna", "{FC}1"},
    {"RC_LQ", "RC link quality", "{F8}98"},
}};
// clang-format on

const OsdItemDef* find_item(std::string_view key) {
    // A linear search over the fixed table. The pointer refers to a table entry and stays valid
    // for the whole run; an unknown key gives null, which callers must handle.
    const auto it = std::find_if(OSD_ITEMS.begin(), OSD_ITEMS.end(),
                                 [&](const OsdItemDef& d) { return d.key == key; });
    return it != OSD_ITEMS.end() ? &*it : nullptr;
}

// For an unknown key the result is the caller's own view, so it lives only as long as the text
// behind `key`.
std::string_view item_description(std::string_view key) {
    const OsdItemDef* def = find_item(key);
    return def ? def->description : key;
}

// Only the filter and the description are put in upper case; the key is compared as it stands.
// Typing "gps" finds SATS through its description "GPS satellites", although the key doesn't
// contain it.
bool item_matches(std::string_view key, std::string_view filter) {
    if (filter.empty()) return true;
    const std::string f = text::to_upper(filter);
    if (key.find(f) != std::string_view::npos) return true;
    return text::to_upper(item_description(key)).find(f) != std::string::npos;
}

namespace {

// A glyph escape's text (between the braces) as a code: an optional "+", then 1+ hex digits with
// a value of at most 0xFF.
std::optional<std::uint8_t> escape_code(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Catches both "{}" and "{+}", which would otherwise pass as code 0.
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char ch : text) {
        unsigned digit = 0;
        if (ch >= '0' && ch <= '9')
            digit = static_cast<unsigned>(ch - '0');
        else if (ch >= 'a' && ch <= 'f')
            digit = static_cast<unsigned>(ch - 'a' + 10);
        else if (ch >= 'A' && ch <= 'F')
            digit = static_cast<unsigned>(ch - 'A' + 10);
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Tested after each digit, so a long run of digits stops early and can never overflow
        // `value`. "FF" gives 255, while "100" reaches 256 and is refused.
        if (value > 0xFF) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

} // namespace

// Turns sample text into rows of glyph codes: plain ASCII stands for itself and a hex number in
// braces for one glyph. " 120{B1}" becomes one line of five codes, the last being 0xB1. The result
// holds at least one line, even for empty text.
GlyphLines parse_sample(std::string_view text) {
    // Bytes of 0x80 and above are never ASCII, so walking bytes drops every non-ASCII character
    // (and no multi-byte character can hide a brace).
    GlyphLines lines(1);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            lines.emplace_back();
            ++i;
        } else if (byte == '{') {
            // An escape without a closing brace runs to the end of the text, so "12{9A" still
            // yields three glyphs. A malformed escape is skipped whole, braces included, and adds
            // no glyph.
            const std::size_t close = text.find('}', i + 1);
            const std::size_t end = close == std::string_view::npos ? text.size() : close;
            if (const auto code = escape_code(text.substr(i + 1, end - i - 1)))
                lines.back().push_back(*code);
            i = close == std::string_view::npos ? text.size() : close + 1;
        } else {
            if (byte < 0x80) lines.back().push_back(byte);
            ++i;
        }
    }
    return lines;
}

// Stretches the upper end so that a stored value beyond the grid still fits its control: a value
// of 35 with a top of 29 gives 0 to 35. The lower end stays 0 even for negative values.
IntRange position_range(std::int32_t value, std::int32_t top) {
    return {0, std::max(top, value)};
}

// --- Preview placement --------------------------------------------------------------------------

std::int32_t rows_of(bool ntsc) {
    return ntsc ? ntsc_rows : pal_rows;
}

// Measured in grid cells as the longest line, so shorter lines of a multi-line item still belong
// to a box of full width.
std::int32_t box_width(const Placed& item) {
    std::size_t w = 0;
    for (const auto& line : item.lines)
        w = std::max(w, line.size());
    return static_cast<std::int32_t>(w);
}

std::int32_t box_height(const Placed& item) {
    return static_cast<std::int32_t>(item.lines.size());
}

// Items keep the order of the parameter table. That order is also the stacking order, as
// `build_quads` emits later items on top and `hit_test` searches from the end.
std::vector<Placed> place_items(const Staged& staged, const protocol::ParamTable& params,
                                std::uint8_t screen) {
    std::vector<Placed> out;
    for (std::string& key : screen_items(params, screen)) {
        const auto x = effective(staged, params, item_param(screen, key, "X"));
        const auto y = effective(staged, params, item_param(screen, key, "Y"));
        // Without both coordinates the item cannot be placed, so it is left out rather than put at
        // 0.
        if (!x || !y) continue;
        Placed p;
        p.enabled = effective_on(staged, params, item_param(screen, key, "EN"));
        if (const OsdItemDef* def = find_item(key)) {
            p.lines = parse_sample(def->sample);
            // The shift moves the drawn box away from the stored position: a stored 14 with a
            // shift of -4 starts at column 10. `drag_position` undoes the same shift, so the two
            // have to change together.
            p.x = clamp_i32(std::int64_t{as_i32(*x)} + def->x_shift);
            p.y = clamp_i32(std::int64_t{as_i32(*y)} + def->y_shift);
            p.msp_only = def->msp_only;
        } else {
            std::vector<std::uint8_t> line;
            for (const char ch : std::string_view(key).substr(0, max_key_glyphs)) {
                const auto byte = static_cast<unsigned char>(ch);
                // Bytes outside ASCII become blanks rather than being dropped, so each byte of the
                // key still takes one column.
                line.push_back(byte >= 0x80 ? std::uint8_t{' '} : byte);
            }
            p.lines = {std::move(line)};
            p.x = as_i32(*x);
            p.y = as_i32(*y);
        }
        // Moved only now, because the parameter names, the table lookup and the fallback text
        // above all read `key`.
        p.key = std::move(key);
        out.push_back(std::move(p));
    }
    return out;
}

bool shown(const Placed& item, bool show_disabled) {
    return item.enabled || show_disabled;
}

std::optional<std::size_t> hit_test(std::span<const Placed> items, std::int32_t col,
                                    std::int32_t row, bool show_disabled) {
    // Goes backwards so that, where items overlap, the one drawn last and therefore visible on top
    // is picked. Hidden items are skipped and can't block the ones beneath them.
    for (std::size_t i = items.size(); i-- > 0;) {
        const Placed& p = items[i];
        if (!shown(p, show_disabled)) continue;
        const std::int64_t x = p.x, y = p.y;
        // The far edges are exclusive: a box at column 10 with width 5 is hit from 10 to 14. Blank
        // cells inside the box count as well. The 64-bit sums keep a box near the int32 limit from
        // wrapping.
        if (x <= col && col < x + box_width(p) && y <= row && row < y + box_height(p)) return i;
    }
    return std::nullopt;
}

// Gives the value to store so that the grabbed cell stays under the pointer. With the pointer at
// column 15, grabbed at cell 2 of an item shifted by -4, it returns 15 - 2 + 4 = 17; the item is
// then drawn from column 13, and its cell 2 is at 15 again.
Cell drag_position(Cell pointer, Cell grab, std::string_view key, std::int32_t rows) {
    const OsdItemDef* def = find_item(key);
    const std::int64_t sx = def ? def->x_shift : 0;
    const std::int64_t sy = def ? def->y_shift : 0;
    const std::int64_t col = std::int64_t{pointer.col} - grab.col - sx;
    const std::int64_t row = std::int64_t{pointer.row} - grab.row - sy;
    // The limit applies to the stored position, not the drawn one, so part of a shifted or wide
    // item may still lie outside the grid. The inner max keeps the clamp bounds in order when
    // `rows` is 0.
    return {static_cast<std::int32_t>(std::clamp<std::int64_t>(col, 0, grid_columns - 1)),
            static_cast<std::int32_t>(std::clamp<std::int64_t>(row, 0, std::max(rows - 1, 0)))};
}

Tint tint_of(const Placed& item) {
    // Being disabled outranks being MSP-only, so an item that is both gets the disabled tint.
    if (!item.enabled) return Tint::Disabled;
    return item.msp_only ? Tint::MspOnly : Tint::Normal;
}

// Produces one quad per glyph cell, in the order of `items`, so later items cover earlier ones
// when drawn in sequence.
std::vector<Quad> build_quads(std::span<const Placed> items, std::int32_t rows,
                              bool show_disabled) {
    std::vector<Quad> quads;
    for (const Placed& p : items) {
        if (!shown(p, show_disabled)) continue;
        const Tint tint = tint_of(p);
        for (std::size_t i = 0; i < p.lines.size(); ++i) {
            const std::int64_t r = std::int64_t{p.y} + static_cast<std::int64_t>(i);
            if (r < 0 || r >= rows) continue;
            for (std::size_t j = 0; j < p.lines[i].size(); ++j) {
                const std::int64_t k = std::int64_t{p.x} + static_cast<std::int64_t>(j);
                // Clipping works per glyph, so an item that hangs over the edge keeps its visible
                // part. Five glyphs starting at column -2 lose the first two and fill columns 0 to
                // 2.
                if (k < 0 || k >= grid_columns) continue;
                quads.push_back({static_cast<std::int32_t>(k), static_cast<std::int32_t>(r),
                                 p.lines[i][j], tint});
            }
        }
    }
    return quads;
}

GridSize grid_size(float available_width) {
    // The lower limit keeps the glyphs readable, so in a very narrow space the grid becomes wider
    // than `available_width`. The height follows at 18 to 12: a cell 20 wide is 30 high.
    const float c = std::clamp(available_width / static_cast<float>(grid_columns), 8.0f, 26.0f);
    return {c, c * 18.0f / 12.0f};
}

// Rounds down rather than towards zero: 3 pixels left of the grid with cells 10 wide gives column
// -1, where truncation would give 0 and hit the first column. The cell sizes must not be 0, which
// `grid_size` ensures.
Cell cell_at(float dx, float dy, GridSize size) {
    return {numeric::saturating_cast<std::int32_t>(std::floor(dx / size.cell_w)),
            numeric::saturating_cast<std::int32_t>(std::floor(dy / size.cell_h))};
}

// Missing or negative values select font 0. There is no upper limit here; `FontCache::texture`
// clamps the index before using it.
std::size_t font_index(const Staged& staged, const protocol::ParamTable& params) {
    const std::int32_t f = effective_i32(staged, params, "OSD_FONT").value_or(0);
    return f < 0 ? 0 : static_cast<std::size_t>(f);
}

// --- Settings sections --------------------------------------------------------------------------

namespace {

// clang-format off
constexpr Option backends[] = {{0, "None"}, {1, "MAX7456 analog"}, {2, "SITL"}, {3, "MSP"},
                               {4, "TX only"}, {5, "MSP DisplayPort"}};
constexpr Option fonts[] = {{0, "clarity"}, {1, "clarity medium"}, {2, "bfstyle"}, {3, "bold"},
                            {4, "digital"}};
constexpr Option units[] = {{0, "Metric"}, {1, "Imperial"}, {2, "SI"}, {3, "Aviation"}};
constexpr Option channels[] = {
    {0, "Disabled"}, {1, "CH1"}, {2, "CH2"}, {3, "CH3"}, {4, "CH4"}, {5, "CH5"}, {6, "CH6"},
    {7, "CH7"}, {8, "CH8"}, {9, "CH9"}, {10, "CH10"}, {11, "CH11"}, {12, "CH12"}, {13, "CH13"},
    {14, "CH14"}, {15, "CH15"}, {16, "CH16"}};
constexpr Option methods[] = {{0, "Toggle"}, {1, "PWM range"}, {2, "Auto switch"}};
constexpr Option screens[] = {{0, "Disabled"}, {1, "Screen 1"}, {2, "Screen 2"},
                              {3, "Screen 3"}, {4, "Screen 4"}};
// The numbers are bit positions as `with_bit` takes them, not mask values: entry 3 stands for the
// value 8.
constexpr OptionBit bits[] = {
    {0, "Pack decimals into one character"}, {1, "Invert wind arrow"},
    {2, "Invert artificial-horizon roll"}, {3, "Switch feet to miles at 5280 ft"},
    {4, "Disable crosshair"}, {5, "Betaflight-style arrows"},
    {6, "Aviation-style artificial horizon"}, {7, "Prefix link quality with RF mode"}};
// clang-format on

SettingRow combo(std::string name, std::string label, std::span<const Option> options) {
    return {std::move(name), std::move(label), options};
}
// `suffix` is a view as well, so pass a literal or other text that outlives the row.
SettingRow numeric(std::string name, std::string label, float lo, float hi,
                   std::string_view suffix = {}) {
    return {std::move(name), std::move(label), {}, lo, hi, suffix};
}

} // namespace

std::span<const Option> backend_options() {
    return backends;
}
std::span<const Option> font_options() {
    return fonts;
}
std::span<const Option> units_options() {
    return units;
}
std::span<const Option> switch_channel_options() {
    return channels;
}
std::span<const Option> switch_method_options() {
    return methods;
}
std::span<const Option> screen_choice_options() {
    return screens;
}
std::span<const OptionBit> option_bits() {
    return bits;
}

std::vector<SettingRow> display_rows() {
    return {
        combo("OSD_TYPE", "Backend", backends),
        combo("OSD_TYPE2", "Second backend", backends),
        combo("OSD_FONT", "Font", fonts),
        combo("OSD_UNITS", "Units", units),
        numeric("OSD_MSG_TIME", "Status text time", 1, 20, " s"),
        numeric("OSD_V_OFFSET", "Vertical offset", 0, 31),
        numeric("OSD_H_OFFSET", "Horizontal offset", 0, 63),
    };
}

// The first five rows are shared by all screens, and only the PWM limits belong to the given one:
// screen 2 gives "OSD2_CHAN_MIN" and "OSD2_CHAN_MAX". The number is used as it comes, so clamp it
// beforehand.
std::vector<SettingRow> switching_rows(std::uint8_t screen) {
    return {
        combo("OSD_CHAN", "Switch channel", channels),
        combo("OSD_SW_METHOD", "Switch method", methods),
        combo("OSD_ARM_SCR", "Screen on arm", screens),
        combo("OSD_DSARM_SCR", "Screen on disarm", screens),
        combo("OSD_FS_SCR", "Screen on failsafe", screens),
        numeric(screen_param(screen, "CHAN_MIN"), fmt::format("Screen {} PWM min", screen), 900,
                2100, " µs"),
        numeric(screen_param(screen, "CHAN_MAX"), fmt::format("Screen {} PWM max", screen), 900,
                2100, " µs"),
    };
}

// None of these names carries a screen number, so the rows are the same whichever screen is being
// edited.
std::vector<SettingRow> warning_rows() {
    return {
        numeric("OSD_W_RSSI", "RSSI warning", -128, 100),
        numeric("OSD_W_NSAT", "Satellites warning", 1, 30),
        numeric("OSD_W_BATVOLT", "Battery voltage", 0, 100, " V"),
        numeric("OSD_W_RESTVOLT", "Resting voltage", 0, 100, " V"),
        numeric("OSD_W_AVGCELLV", "Avg cell voltage", 0, 100, " V"),
        numeric("OSD_W_ACRVOLT", "Avg cell resting", 0, 100, " V"),
        numeric("OSD_W_TERR", "Terrain height", -1, 3000, " m"),
        numeric("OSD_W_LQ", "Link quality", 0, 100, " %"),
        numeric("OSD_W_SNR", "Link SNR", -20, 10, " dB"),
        numeric("OSD_CELL_COUNT", "Cell count", -1, 24),
    };
}

// Unlike `position_range`, this stretches both ends, so a value outside the usual limits can be
// shown without being altered: 0 to 31 with a value of 40 becomes 0 to 40. NaN leaves the limits
// as they are.
FloatRange widened(float lo, float hi, float value) {
    if (std::isnan(value)) return {lo, hi};
    return {std::min(lo, value), std::max(hi, value)};
}

// Compares whole names against a fixed list. A new setting that takes effect only after a restart
// has to be added here by hand.
bool needs_reboot(std::string_view name) {
    return name == "OSD_TYPE" || name == "OSD_TYPE2" || name == "OSD_FONT" ||
           name == "OSD_V_OFFSET" || name == "OSD_H_OFFSET";
}

// The mask travels as a float, which holds whole numbers exactly up to 2^24, so the eight bits
// listed above (at most 255) come through unchanged.
std::uint32_t option_mask(float value) {
    return numeric::saturating_cast<std::uint32_t>(value);
}

std::uint32_t with_bit(std::uint32_t bits, std::uint8_t bit, bool on) {
    // Shifting a 32-bit value by 32 or more is undefined, so such a bit gets an empty mask and the
    // value comes back unchanged. Otherwise 5 with bit 1 on gives 7, and 5 with bit 0 off gives 4.
    const std::uint32_t mask = bit < 32 ? (std::uint32_t{1} << bit) : 0;
    return on ? (bits | mask) : (bits & ~mask);
}

std::optional<std::string> overlap_warning(const Staged& staged,
                                           const protocol::ParamTable& params) {
    // The ranges matter only for the "PWM range" method. A missing OSD_SW_METHOD compares unequal
    // to 1 and ends here as well.
    if (effective_i32(staged, params, "OSD_SW_METHOD") != 1) return std::nullopt;
    struct Range {
        float min;
        std::uint8_t screen;
        float max;
    };
    std::vector<Range> list;
    for (std::uint8_t s = 1; s <= screen_count; ++s) {
        if (!effective_on(staged, params, screen_param(s, "ENABLE"))) continue;
        const auto lo = effective(staged, params, screen_param(s, "CHAN_MIN"));
        const auto hi = effective(staged, params, screen_param(s, "CHAN_MAX"));
        // One enabled screen without both limits ends the whole check, so no warning is given from
        // incomplete data, for instance while parameters are still arriving.
        if (!lo || !hi) return std::nullopt;
        list.push_back({*lo, s, *hi});
    }
    // Compares each pair once and reports only the first overlap, lower screen number first. The
    // comparisons are strict, so 900–1300 and 1300–1700 may touch, while 1200–1500 and 1400–1700
    // overlap because 1700 > 1200 and 1400 < 1500.
    for (std::size_t a = 0; a < list.size(); ++a)
        for (std::size_t b = a + 1; b < list.size(); ++b)
            if (list[b].max > list[a].min && list[b].min < list[a].max)
                return fmt::format(
                    "Screens {} and {} have overlapping PWM ranges — only one will ever show",
                    list[a].screen, list[b].screen);
    return std::nullopt;
}

} // namespace views::osd
