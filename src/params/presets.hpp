#pragma once
// The preset library: named sets of parameter values kept as one "{name}.param" file each in the
// presets folder ("skarnvelde/presets" under the user data folder).
//
// A preset file is a parameter file whose lines may carry a comment; a comment that starts with
// the tag "@mask=" followed by a hexadecimal mask makes the row own only those bits of its
// parameter (the other bits are "don't care"):
//
//     LOG_BITMASK,6.000000            # @mask=0x6 fast logs
//     ATC_RAT_RLL_P,0.135000          # tuned 2024-05
//
// Lines are read by the one parameter line reader (params/param_file.hpp). Files are replaced
// atomically, so a failed save leaves the earlier file whole. Preset names are file stems: every
// name that reaches the folder is checked to stay inside it. Nothing here keeps state; the file
// functions block and run on a worker thread in the program.
#include "util/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace param_presets {

inline constexpr std::string_view folder_name = "presets";
inline constexpr std::string_view file_extension = "param"; // without the dot
inline constexpr std::string_view mask_tag = "@mask=";
// The "{name},{value}" part of a line is padded to this width before its comment.
inline constexpr std::size_t line_head_width = 30;

// One row: a parameter, its value and, with a mask, the only bits of the value the row owns.
// With a mask the value is a 32-bit word whose set bits all lie inside the mask, kept exactly:
// `value` is its float (param_bits::bits_to_value_truncated: what a float parameter can carry of
// it, never a bit outside it) and, when that float does not hold the word (bits from 2^24 up),
// `exact_bits` holds it. A row without mask is
// its float `value` alone. `row_bits` reads the word; `set_row_bits` and `merge_rows` keep the two
// fields in step, so equal rows compare equal.
//
// A row about to be merged (read from text, typed) may carry `exact_bits` without a mask: the word
// its text wrote, for a mask it meets in the merge.
struct PresetRow {
    std::string name;
    float value = 0;
    std::optional<std::uint32_t> mask{};
    std::string comment{};
    std::optional<std::uint32_t> exact_bits{};
    bool operator==(const PresetRow&) const = default;
};

struct Preset {
    std::string name;            // the file name without ".param"
    std::vector<PresetRow> rows; // file order, each name once
    bool operator==(const Preset&) const = default;
};

// What a row says about one bit.
enum class BitState : std::uint8_t { Set = 0, Clear = 1, DontCare = 2 };

// ---- Rows -------------------------------------------------------------------------------------

// The row's value as a 32-bit word: `exact_bits` when the row carries it, else the bits of
// `value` (param_bits::value_to_bits).
std::uint32_t row_bits(const PresetRow& row);
// A masked row's value set to `bits` cut to its mask, exactly; a row without mask takes the
// word's float.
void set_row_bits(PresetRow& row, std::uint32_t bits);

// The word a number's text writes (param_bits::text_to_bits) when its float `value` does not hold
// it, as `exact_bits` of a row about to be merged; nothing when the float holds it.
std::optional<std::uint32_t> bits_beyond_float(std::string_view text, float value);

// One line of a preset file, without line end: "{name},{value:.6}" (a masked row's word written
// whole, "{bits}.000000", so it reads back exactly), then, when there is a comment or a mask, the
// head padded to 30 columns, "  # " and the tag ("@mask=0x{MASK} {comment}" or the comment; line
// breaks in the comment become spaces, bytes that are not UTF-8 U+FFFD).
std::string preset_line(const PresetRow& row);

// The whole file text: one line per row, each ended by a line feed. Rows whose name no parameter
// file can hold (`param_file::is_writable_name`) are left out.
std::string preset_text(const std::vector<PresetRow>& rows);

struct MaskTag {
    std::optional<std::uint32_t> mask;
    std::string_view rest; // the comment after the tag, trimmed; the whole comment without a tag
};
// Takes a leading "@mask=HEX" off a comment. "0x"/"0X" prefixes are skipped, an optional '+' is
// allowed, anything else (an empty or signed token, other characters, more than 32 bits) leaves the
// comment whole and gives no mask.
MaskTag split_mask_tag(std::string_view comment);

// Folds incoming rows into `rows`: a name already present keeps its place and takes the incoming
// value, the incoming comment unless it is empty, and the incoming mask when there is one (the
// value is cut to the row's mask, from the incoming word `row_bits`); a new name is appended.
void merge_rows(std::vector<PresetRow>& rows, std::vector<PresetRow> incoming);

// Every parameter line of a preset or parameter text as a row about to be merged, in text order
// (a name as often as its lines): its comment's mask tag taken off, and beside its float the word
// its digits write where the float loses it (`bits_beyond_float`), for a mask it has or meets.
std::vector<PresetRow> lines_from_text(std::string_view text);

// The rows of a preset or parameter text: `lines_from_text` folded with `merge_rows` (the last
// value of a name wins), so a masked row's word comes from the value's digits, not its float.
std::vector<PresetRow> rows_from_text(std::string_view text);

// Sets, clears or stops owning one bit. A masked row adds a set or cleared bit to its mask; a
// row without mask stays without one. "Don't care" takes the bit out of the row's mask, or out of
// `base_mask` (the bits a mask-free row is taken to own) when it has none.
void set_bit_state(PresetRow& row, std::uint8_t bit, BitState state, std::uint32_t base_mask);

// The row's value applied to a reference value: (reference without the row's mask bits) | (row
// bits inside the mask) for a masked row, composed as words and made a float once, at the end
// (param_bits::bits_to_value_truncated: the bits a float parameter can carry, none the word
// lacks); else the row's value.
float applied_value(const PresetRow& row, float reference);

// ---- Names ------------------------------------------------------------------------------------

// Keeps letters and digits (Unicode) and " ()-._", then trims white space. Empty: unusable.
std::string sanitize_preset_name(std::string_view text);

// The file "{name}.param" of a preset in `dir`; refused for a name that is empty or holds a path
// separator or a NUL, so no name reaches outside the folder.
Result<std::filesystem::path> preset_path(const std::filesystem::path& dir, std::string_view name);

// ---- Files (blocking) -------------------------------------------------------------------------

// The presets folder: "skarnvelde/presets" under the user data folder ("." when there is none).
std::filesystem::path presets_dir();

// Every "*.param" file of the folder as a preset, sorted by name (byte order). An unreadable
// folder lists as empty; an unreadable file is skipped with a log warning.
std::vector<Preset> list_presets(const std::filesystem::path& dir);

// Creates the folder when needed and replaces the preset's file with the rows, atomically.
Result<void> save_preset(const std::filesystem::path& dir, std::string_view name,
                         const std::vector<PresetRow>& rows);

// Removes the preset's file; a missing file is an error.
Result<void> delete_preset(const std::filesystem::path& dir, std::string_view name);

// Renames a preset's file; fails with "preset \"{new}\" already exists" when the new file exists.
Result<void> rename_preset(const std::filesystem::path& dir, std::string_view old_name,
                           std::string_view new_name);

// A whole file as UTF-8 text (the error is the operating system's, or the UTF-8 reader's).
Result<std::string> read_text_file(const std::filesystem::path& path);

} // namespace param_presets
