// The pure rules of the Presets tab: preset status against the reference, the snapshots of the
// top bar, the Add line, the table's display list, cells and bit lines.
#include "params/param_bits.hpp"
#include "params/param_file.hpp"
#include "params/same_value.hpp"
#include "util/text_case.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "views/presets/presets.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace views::presets {
namespace {

using param_bits::bit_weight;
using param_bits::value_to_bits;
using param_kit::Tone;
using param_kit::ToneText;
using param_presets::row_bits;

// Number of bits in the std::uint32_t words that the masks and bit loops use. The loops run from
// bit 0 to bit 31, and is_high_bit reduces a bit number modulo this value.
constexpr int word_bits = 32;
// A float has a 24-bit significand, so it holds every whole number up to 2^24 exactly. From bit 24
// on, a high bit and a low bit together may not fit: 2^24 + 1 rounds to 2^24.
constexpr std::uint8_t first_high_bit = 24;

// A bit label without its "bit {}  " head: what the MEANING column lists.
std::string_view short_label(std::string_view label) {
    // The first double space ends the head that bit_label writes, so "bit 5  (undocumented)" gives
    // "(undocumented)", while "bit 5" has no gap and comes back whole. The result is a view into
    // the argument, so the caller's string must outlive it.
    const auto gap = label.find("  ");
    return gap == std::string_view::npos ? label : label.substr(gap + 2);
}

} // namespace

// Returns a pointer into defs, or null for a parameter without metadata. The pointer lasts as long
// as that map entry does, so look it up again after the definitions change.
const param_meta::ParamMeta* find_meta(const param_meta::ParamDefs& defs, const std::string& name) {
    const auto it = defs.find(name);
    return it == defs.end() ? nullptr : &it->second;
}

const protocol::Parameter* find_param(const protocol::ParamTable& reference,
                                      const std::string& name) {
    const auto it = reference.find(name);
    return it == reference.end() ? nullptr : &it->second;
}

// Compares names exactly, case included, and returns the first match or null. The pointer goes
// straight into the vector, so adding, removing or reordering presets invalidates it.
const Preset* find_preset(const std::vector<Preset>& library, std::string_view name) {
    const auto it = std::find_if(library.begin(), library.end(),
                                 [&](const Preset& p) { return p.name == name; });
    return it == library.end() ? nullptr : &*it;
}

// A row without a reference value counts as not differing; summarize counts it as missing instead.
// Callers also rely on this: a true result means the reference pointer is not null.
bool row_differs(const PresetRow& row, const protocol::Parameter* reference) {
    if (reference == nullptr) return false;
    // A masked row is compared on its owned bits only. With row bits 0b011, reference bits 0b101
    // and mask 0b001, the XOR is 0b110 and the masked result 0, so the row matches although two
    // other bits disagree.
    if (row.mask) return ((value_to_bits(reference->value) ^ row_bits(row)) & *row.mask) != 0;
    return !params::same_value(reference->value, row.value);
}

// A row adds to missing or to differing, not to both, and the calibration count is taken
// separately from either. With an empty reference all rows end up missing and differing stays 0.
Summary summarize(const Preset& preset, const protocol::ParamTable& reference) {
    Summary s;
    s.rows = preset.rows.size();
    for (const PresetRow& row : preset.rows) {
        const auto* param = find_param(reference, row.name);
        if (param == nullptr)
            ++s.missing;
        else if (row_differs(row, param))
            ++s.differing;
        if (parameters::is_vehicle_calibration(row.name)) ++s.calibration;
    }
    return s;
}

// Without a reference there is nothing to compare, so only the row count is shown. Missing rows
// keep a preset from reading "match" even when all the values that could be compared agree.
ToneText library_status(const Summary& summary, bool has_reference) {
    if (!has_reference) return {Tone::Weak, fmt::format("{} params", summary.rows)};
    if (summary.missing > 0 || summary.differing > 0)
        return {Tone::Amber, fmt::format("{} differ", summary.differing)};
    return {Tone::Green, "match"};
}

// Builds the pieces in display order, with the row count first, so the result is not empty. Five
// rows with two missing and one calibration row, online, give "5 params", "2 not on FC" and the
// calibration warning.
std::vector<ToneText> status_line(const Summary& summary, bool has_reference, bool offline) {
    std::vector<ToneText> out{{Tone::Default, fmt::format("{} params", summary.rows)}};
    // The explicit has_reference test matters for a preset without rows: its missing and differing
    // counts are both 0 even when nothing is loaded to match.
    if (has_reference && summary.missing == 0 && summary.differing == 0)
        out.push_back(
            {Tone::Green, offline ? "File matches this preset" : "FC matches this preset"});
    if (summary.missing > 0)
        out.push_back(
            {Tone::Grey, fmt::format("{} not {}", summary.missing, offline ? "in file" : "on FC")});
    if (summary.calibration > 0)
        out.push_back(
            {Tone::Amber, fmt::format("{} cal/trim param(s) — dangerous on another airframe",
                                      summary.calibration)});
    return out;
}

std::string_view select_prompt(bool offline) {
    return offline ? "Select a preset to see its diff against the file"
                   : "Select a preset to see its diff against the FC";
}

// An empty optional means the action is allowed; otherwise the text becomes the disabled button's
// reason. The name is expected to be sanitized already, as top_bar does, so that the emptiness
// test sees the name that would be saved.
std::optional<std::string> create_refusal(std::string_view name, bool exists) {
    if (name.empty()) return "Type a name for the new preset first";
    if (exists) return fmt::format("A preset named \"{}\" exists already", name);
    return std::nullopt;
}

// Unlike create_refusal, this has no test for an existing name, because a snapshot may overwrite a
// preset; top_bar marks that case in amber. The caller words the no-rows reason, since it depends
// on the source of the rows.
std::optional<std::string> snapshot_refusal(std::string_view name, std::size_t rows,
                                            std::string_view no_rows) {
    if (name.empty()) return "Type a name for the new preset first";
    if (rows == 0) return std::string(no_rows);
    return std::nullopt;
}

// The reference is tested first because without one differing is 0 too, and the second message
// would hide the real reason. Missing rows do not enable Apply: only values that are present and
// differ count.
std::optional<std::string> apply_refusal(const Summary& summary, bool has_reference, bool offline) {
    if (!has_reference) return "Connect to a vehicle (or open a parameter file) first";
    if (summary.differing == 0)
        return offline ? "No value of this preset differs from the file"
                       : "No value of this preset differs from the FC";
    return std::nullopt;
}

// A staged edit wins over the reference value, so the snapshot holds what the user sees as
// pending. A favourite found in neither place is left out, so the result can be shorter than the
// favourites list.
std::vector<PresetRow> favourites_snapshot(const ParametersUiState& params,
                                           const protocol::ParamTable& reference) {
    std::vector<PresetRow> rows;
    for (const std::string& name : params.favourites) {
        if (const auto staged = params.edits.find(name); staged != params.edits.end())
            rows.push_back(PresetRow{name, staged->second});
        else if (const auto* param = find_param(reference, name))
            rows.push_back(PresetRow{name, param->value});
    }
    return rows;
}

std::vector<PresetRow> changed_snapshot(const ParametersUiState& params) {
    std::vector<PresetRow> rows;
    rows.reserve(params.edits.size());
    for (const auto& [name, value] : params.edits)
        rows.push_back(PresetRow{name, value});
    // Sorting by name makes the order of the new preset independent of how the edits container
    // iterates.
    std::sort(rows.begin(), rows.end(),
              [](const PresetRow& a, const PresetRow& b) { return a.name < b.name; });
    return rows;
}

// Turns " rtl_alt " into "RTL_ALT". An empty result means the field holds no usable name; add_line
// disables its button on that, and add_row_choice returns an empty choice.
std::string add_row_name(std::string_view name_field) {
    std::string name = text::to_upper(text_parse::trim(name_field));
    // A name the preset file cannot hold would be lost on the next read.
    if (!param_file::is_writable_name(name)) return {};
    return name;
}

// Has three outcomes: nothing for an unusable name, a warning when no value can be found, or the
// row to set.
AddChoice add_row_choice(std::string_view preset, std::string_view name_field,
                         std::string_view value_field, const protocol::ParamTable& reference) {
    const std::string name = add_row_name(name_field);
    if (name.empty()) return {};
    const std::string_view value_text = text_parse::trim(value_field);
    std::optional<float> value;
    // The reference value is used only for a blank field. Text that does not parse leaves value
    // empty and leads to the warning, so a typing mistake does not quietly become the current
    // value.
    if (!value_text.empty()) {
        value = text_parse::f32(value_text);
    } else if (const auto* param = find_param(reference, name)) {
        value = param->value;
    }
    if (!value) return {std::nullopt, std::string(add_value_warning)};
    // The typed text goes along with the parsed float because the text can hold digits that the
    // float cannot: 16777217 parses to 16777216.
    return {Action::SetRow{std::string(preset), name, *value,
                           param_presets::bits_beyond_float(value_text, *value)},
            std::nullopt};
}

// The text is cleaned before the comparison, so an entry that sanitizes back to the old name is no
// rename. Both that case and an empty name return nothing, and header_line then just closes the
// field.
std::optional<Action::Rename> rename_choice(std::string_view old_name, std::string_view text) {
    std::string cleaned = param_presets::sanitize_preset_name(text);
    if (cleaned.empty() || cleaned == old_name) return std::nullopt;
    return Action::Rename{std::string(old_name), std::move(cleaned)};
}

// Sorts pointers, not rows, so the preset keeps its file order. The pointers are valid only while
// preset.rows is unchanged. In FileOrder neither sort runs; the stable sorts keep rows of equal
// name in file order in both directions.
std::vector<const PresetRow*> sorted_rows(const Preset& preset, SortMode sort) {
    std::vector<const PresetRow*> rows;
    rows.reserve(preset.rows.size());
    for (const PresetRow& row : preset.rows)
        rows.push_back(&row);
    if (sort == SortMode::NameAsc)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const PresetRow* a, const PresetRow* b) { return a->name < b->name; });
    else if (sort == SortMode::NameDesc)
        std::stable_sort(rows.begin(), rows.end(),
                         [](const PresetRow* a, const PresetRow* b) { return b->name < a->name; });
    return rows;
}

std::vector<std::uint8_t> listed_bits(const PresetRow& row, const protocol::Parameter* reference,
                                      const param_meta::ParamMeta* meta, bool all_bits) {
    // The mask is included so that a bit the row owns but holds clear still gets a line. Row bits
    // 0b100, mask 0b110 and reference bits 0b001 together list bits 0, 1 and 2.
    std::uint32_t q = row_bits(row) | row.mask.value_or(0);
    if (reference != nullptr) q |= value_to_bits(reference->value);
    // Documented bits are also added when nothing is set or owned anywhere; otherwise expanding a
    // row of value 0 would show no lines. Without metadata such a row still yields an empty list.
    if ((all_bits || q == 0) && meta != nullptr)
        for (const auto& entry : meta->bitmask)
            q |= bit_weight(entry.first);
    std::vector<std::uint8_t> bits;
    for (int b = 0; b < word_bits; ++b)
        if (q & bit_weight(static_cast<unsigned>(b))) bits.push_back(static_cast<std::uint8_t>(b));
    return bits;
}

// Flattens the preset into table lines: a line with no bit stands for the parameter itself,
// followed by its bit lines if it is expanded. The lines point into the preset, so build the list
// again after its rows change.
std::vector<DisplayRow> display_list(const Preset& preset, SortMode sort,
                                     const protocol::ParamTable& reference,
                                     const param_meta::ParamDefs& defs,
                                     const std::set<std::string>& expanded, bool all_bits) {
    std::vector<DisplayRow> lines;
    for (const PresetRow* row : sorted_rows(preset, sort)) {
        lines.push_back(DisplayRow{row, std::nullopt});
        // Expansion is looked up by parameter name, not by preset or row position, so sorting does
        // not change which rows are open.
        if (!expanded.contains(row->name)) continue;
        for (const std::uint8_t bit : listed_bits(*row, find_param(reference, row->name),
                                                  find_meta(defs, row->name), all_bits))
            lines.push_back(DisplayRow{row, bit});
    }
    return lines;
}

// A mask alone is enough, so a row with owned bits is treated as a bitmask even where the
// parameter has no documentation.
bool is_bitmask(const PresetRow& row, const param_meta::ParamMeta* meta) {
    return row.mask.has_value() || (meta != nullptr && !meta->bitmask.empty());
}

// The third member is the mode a click leads to, giving the cycle file order, A→Z, Z→A and back to
// file order. The tooltip texts name the same next step, so change both together.
SortHeader sort_header(SortMode sort) {
    switch (sort) {
    case SortMode::NameAsc:
        return {"NAME ▲", "A→Z — click for Z→A", SortMode::NameDesc};
    case SortMode::NameDesc:
        return {"NAME ▼", "Z→A — click for file order", SortMode::FileOrder};
    case SortMode::FileOrder:
        break;
    }
    return {"NAME", "File order — click for A→Z", SortMode::NameAsc};
}

// The two spaces after the number are the mark that short_label splits on; keep them in both
// formats. A parameter without any documented bits gets the plain "bit 5", and a gap in an
// existing list gets "(undocumented)".
std::string bit_label(std::uint8_t bit, const param_meta::ParamMeta* meta) {
    if (meta == nullptr || meta->bitmask.empty()) return fmt::format("bit {}", bit);
    for (const auto& [number, label] : meta->bitmask)
        if (number == bit) return fmt::format("bit {}  {}", bit, label);
    return fmt::format("bit {}  (undocumented)", bit);
}

std::optional<std::string> meaning_text(const PresetRow& row, const protocol::Parameter* reference,
                                        const param_meta::ParamMeta* meta) {
    const std::optional<std::string> preset_meaning =
        meta != nullptr ? param_meta::decoded_value(*meta, row.value) : std::nullopt;
    // Also the null check for the code below: row_differs is false for a null reference, so past
    // this line the reference may be dereferenced.
    if (!row_differs(row, reference)) return preset_meaning;
    if (is_bitmask(row, meta)) {
        const std::uint32_t bits = row_bits(row);
        // XOR leaves the bits that applying the row would change. Preset bits 0b110 against
        // reference bits 0b011 give 0b101, so bit 0 is listed with "−" and bit 2 with "+". A mask
        // of 0b100 would leave only bit 2.
        std::uint32_t changed = bits ^ value_to_bits(reference->value);
        if (row.mask) changed &= *row.mask;
        std::vector<std::string> entries;
        for (int b = 0; b < word_bits; ++b) {
            const auto bit = static_cast<std::uint8_t>(b);
            if ((changed & bit_weight(bit)) == 0) continue;
            // The temporary string from bit_label lives until the end of this statement, which is
            // long enough for the view short_label returns. Storing that view in a variable would
            // leave it dangling.
            entries.push_back(fmt::format("{}{}", (bits & bit_weight(bit)) ? "+" : "−",
                                          short_label(bit_label(bit, meta))));
        }
        return fmt::format("{} bit(s): {}", entries.size(), fmt::join(entries, ", "));
    }
    // A decoded meaning exists only when meta is not null, so passing this test also allows the
    // dereference of meta on the next line.
    if (!preset_meaning) return std::nullopt;
    const auto reference_meaning = param_meta::decoded_value(*meta, reference->value);
    // Two different values can decode to the same text; the preset's meaning then stands alone
    // rather than as an arrow between equal words.
    if (!reference_meaning || reference_meaning == preset_meaning) return preset_meaning;
    return fmt::format("{} → {}", *reference_meaning, *preset_meaning);
}

float apply_value(const PresetRow& row, const protocol::Parameter& reference) {
    return param_presets::applied_value(row, reference.value);
}

std::string apply_tooltip(const PresetRow& row, const protocol::Parameter& reference,
                          bool offline) {
    // Shows the result of apply_value rather than row.value, because the value to be written is
    // computed from both the row and the current reference.
    const std::string value = text::shortest_f32(apply_value(row, reference));
    return offline ? fmt::format("Stage {} = {} into the file edits", row.name, value)
                   : fmt::format("Write {} = {} to the FC now", row.name, value);
}

// Raises each column to its least width, then takes any excess from the columns in proportion to
// what they have above it. With leasts of 50, widths 100, 150, 50, 50 and room 275, the excess is
// 75, the slack 150 and the share 0.5, which gives 75, 100, 50, 50.
std::array<float, 4> fit_resizable_widths(std::array<float, 4> widths, float room) {
    float total = 0;
    float slack = 0;
    for (std::size_t i = 0; i < widths.size(); ++i) {
        widths[i] = std::max(widths[i], resizable_least_widths[i]);
        total += widths[i];
        slack += widths[i] - resizable_least_widths[i];
    }
    const float excess = total - room;
    // The slack test also prevents a division by zero when all columns are already at their least
    // width.
    if (excess <= 0 || slack <= 0) return widths;
    // The cap at 1 stops columns from going below their least width. In a very narrow room the
    // result therefore stays wider than the room.
    const float share = std::min(1.0f, excess / slack);
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] -= (widths[i] - resizable_least_widths[i]) * share;
    return widths;
}

std::optional<float> value_edit_number(std::string_view text) {
    return text_parse::f32(text_parse::trim(text));
}

// Unlike add_row_choice, there is no fallback to the reference: text that does not parse gives no
// action. An unchanged number still gives one, as the old value is not compared.
std::optional<Action::SetRow> value_edit_choice(std::string_view preset, const PresetRow& row,
                                                std::string_view text) {
    const auto value = value_edit_number(text);
    if (!value) return std::nullopt;
    return Action::SetRow{std::string(preset), row.name, *value,
                          param_presets::bits_beyond_float(text_parse::trim(text), *value)};
}

std::string preset_value_text(const PresetRow& row) {
    // A masked row is a bit pattern, so it is printed as a whole number from row_bits rather than
    // as a float.
    if (row.mask) return fmt::format("{}", row_bits(row));
    return text::shortest_f32(row.value);
}

// Compares after trimming, so added outer spaces alone cause no action. Clearing the text of a
// commented row does give an action, with an empty comment.
std::optional<Action::SetComment> comment_choice(std::string_view preset, const PresetRow& row,
                                                 std::string_view text) {
    const std::string_view trimmed = text_parse::trim(text);
    if (trimmed == row.comment) return std::nullopt;
    return Action::SetComment{std::string(preset), row.name, std::string(trimmed)};
}

// A row without a mask owns all its bits, so DontCare needs a mask. With mask 0b110 and row bits
// 0b010, bit 0 is DontCare, bit 1 is Set and bit 2 is Clear.
BitState bit_state(const PresetRow& row, std::uint8_t bit) {
    const std::uint32_t b = bit_weight(bit);
    if (row.mask && (*row.mask & b) == 0) return BitState::DontCare;
    return (row_bits(row) & b) ? BitState::Set : BitState::Clear;
}

// The cycle is on, off, don't care, on. The texts in bit_state_tooltip announce these same steps
// and must change with it.
BitState next_bit_state(BitState state) {
    switch (state) {
    case BitState::Set:
        return BitState::Clear;
    case BitState::Clear:
        return BitState::DontCare;
    case BitState::DontCare:
        break;
    }
    return BitState::Set;
}

// An empty result means there is no reference value, which bit_differs must be able to tell from a
// bit that is clear.
std::optional<bool> reference_bit(const protocol::Parameter* reference, std::uint8_t bit) {
    if (reference == nullptr) return std::nullopt;
    return (value_to_bits(reference->value) & bit_weight(bit)) != 0;
}

// The per-bit counterpart of row_differs: an unowned bit or an absent reference is no difference.
// Set against a clear reference bit, or Clear against a set one, is.
bool bit_differs(BitState state, std::optional<bool> reference_bit) {
    if (state == BitState::DontCare || !reference_bit) return false;
    return (state == BitState::Set) != *reference_bit;
}

std::string_view bit_state_tooltip(BitState state) {
    switch (state) {
    case BitState::Set:
        return "Preset: on — click for off";
    case BitState::Clear:
        return "Preset: off — click for don't care";
    case BitState::DontCare:
        break;
    }
    return "Preset: don't care — click for on";
}

bool is_high_bit(std::uint8_t bit) {
    // The number is reduced to its place within a 32-bit word first, so bit 56 counts as 24 and is
    // high, while bit 33 counts as 1 and is not.
    return bit % word_bits >= first_high_bit;
}

std::string bit_label_tooltip(std::uint8_t bit, const param_meta::ParamMeta* meta) {
    std::string label = bit_label(bit, meta);
    if (!is_high_bit(bit)) return label;
    return fmt::format("{} — bit 24+ may not survive the float param transport", label);
}

std::string bit_apply_tooltip(std::uint8_t bit, bool offline) {
    return offline ? fmt::format("Stage only bit {} into the file edits", bit)
                   : fmt::format("Write only bit {} to the FC now", bit);
}

// Collects the bits that are set in the row, set in the reference or documented. Row bits 0b0001,
// reference bits 0b0100 and documented bits 0 and 1 give 0b0111. Unlike listed_bits, it ignores an
// existing row.mask and adds the documented bits without a condition.
std::uint32_t base_mask(const PresetRow& row, const protocol::Parameter* reference,
                        const param_meta::ParamMeta* meta) {
    std::uint32_t mask = row_bits(row);
    if (reference != nullptr) mask |= value_to_bits(reference->value);
    if (meta != nullptr)
        for (const auto& entry : meta->bitmask)
            mask |= bit_weight(entry.first);
    return mask;
}

} // namespace views::presets
