#pragma once
// The Presets tab: the preset library on the left, the selected preset on the right as a table set
// against the reference parameters (the vehicle's, or the open parameter file's when one is open:
// "offline"), with its bitmask rows unfolded bit by bit.
//
// `draw` is the tab for one frame. Its widgets choose at most one `Action` (state.hpp); what
// reaches the vehicle, the console or the status line, and the import file chooser, leave as
// outcomes of the common kinds (views/outcome.hpp); the chooser's answer comes back in `TabInputs`.
// Everything that decides something is a pure function below, tested without a window. Files:
//   presets.cpp          the frame: top bar, library panel, preset header, status and add lines
//   table.cpp    the table and its bit lines
//   model.cpp    the pure rules of the tab and the table
//   actions.cpp  actions: planning, file jobs, applying their results
#include "model/protocol.hpp"
#include "params/param_meta.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "views/outcome.hpp"
#include "views/param_kit/tone.hpp"
#include "views/parameters/parameters.hpp"
#include "views/parameters/state.hpp"
#include "views/presets/state.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace views::presets {

using parameters::ParametersUiState;

// The tab has no outcome kinds of its own.
using Outcome = views::Outcome<>;
using Outcomes = views::Outcomes<>;

// ---- Frame ------------------------------------------------------------------------------------

struct TabInputs {
    const protocol::ParamTable& reference; // the file session's parameters offline, else the FC's
    const param_meta::ParamDefs& definitions;
    std::optional<std::string> definitions_key{}; // the definitions in use, shown in the table
    bool offline = false;                         // a parameter file session is open
    // Answers of the tab's file chooser (opened for its `ChooseFile` outcome) since the last
    // frame the tab was drawn, oldest first.
    std::span<const file_dialog::Answer> file_answers{};
};

// Draws the tab into the current window and returns its outcomes in the order produced. The
// chooser's answers are taken first. Stage and ApplyRow act at once; file actions are queued in
// `state.queued` for the application's file jobs.
Outcomes draw(PresetsUiState& state, ParametersUiState& params, const TabInputs& in);

// Purpose and request data of the import picker.
inline constexpr std::string_view import_dialog_purpose = "presets.import";
inline constexpr std::string_view import_dialog_title = "Import parameter file as preset";
inline constexpr std::string_view import_filter_name = "Parameter files";
inline const std::vector<std::string> import_extensions = {"param", "parm", "txt"};

// "Import .param": the chooser of a parameter file to copy into the library.
file_dialog::Request import_request();
// An answer of a chooser: a picked import file is queued as an Import, a failed chooser says so on
// the status line; a cancel, or the answer of another purpose, changes nothing.
void on_dialog_answer(PresetsUiState& state, const file_dialog::Answer& answer, Outcomes& out);

// ---- Actions (actions.cpp) ------------------------------------------------------------

// Stage and ApplyRow need no file: they act in the frame that chose them.
bool acts_at_once(const Action& action);

// Applies Stage or ApplyRow (any other action is ignored here).
void act_at_once(const Action& action, PresetsUiState& state, ParametersUiState& params,
                 const protocol::ParamTable& reference, const param_meta::ParamDefs& defs,
                 bool offline, Outcomes& out);

// Plans a file action against the library as last read: the job to run, or nothing when the
// action ends here (a preset that is gone, an unusable import name, an empty clipboard; any
// message is in `out`).
std::optional<FileJob> plan(const Action& action, const PresetsUiState& state,
                            const protocol::ParamTable& reference,
                            const param_meta::ParamDefs& defs, Outcomes& out);

// While no job is out: takes queued actions in order, planning each, until one needs a job; that
// job is returned and `job_running` set. Nothing while a job is out or the queue is empty.
std::optional<FileJob> next_job(PresetsUiState& state, const protocol::ParamTable& reference,
                                const param_meta::ParamDefs& defs, Outcomes& out);

// The file work of a job in the presets folder `dir` (blocking; any thread).
JobResult run_job(const std::filesystem::path& dir, FileJob job);

// A finished job on the UI thread: the library, the selection, the cleared fields, the messages.
// Clears `job_running`.
void apply_job_result(PresetsUiState& state, JobResult result, Outcomes& out);

// One action from start to end, blocking, in the presets folder (`param_presets::presets_dir`).
void execute(const Action& action, PresetsUiState& state, ParametersUiState& params,
             const protocol::ParamTable& reference, const param_meta::ParamDefs& defs, bool offline,
             Outcomes& out);

// Runs every queued action's job in place, in order (tests and tools without a worker).
void run_queued_blocking(PresetsUiState& state, const std::filesystem::path& dir,
                         const protocol::ParamTable& reference, const param_meta::ParamDefs& defs,
                         Outcomes& out);

// ---- Library and preset status (model.cpp) --------------------------------------------

const param_meta::ParamMeta* find_meta(const param_meta::ParamDefs& defs, const std::string& name);
const protocol::Parameter* find_param(const protocol::ParamTable& reference,
                                      const std::string& name);
const Preset* find_preset(const std::vector<Preset>& library, std::string_view name);

// A row against its reference parameter: with a mask, whether an owned bit differs; without,
// whether the values are further apart than the epsilon. False without a reference.
bool row_differs(const PresetRow& row, const protocol::Parameter* reference);

struct Summary {
    std::size_t rows = 0;
    std::size_t differing = 0;
    std::size_t missing = 0;     // rows the reference lacks
    std::size_t calibration = 0; // rows naming a calibration or trim value
};
Summary summarize(const Preset& preset, const protocol::ParamTable& reference);

// The state beside a preset in the library: "{} params", "{} differ" or "match".
param_kit::ToneText library_status(const Summary& summary, bool has_reference);
// The pieces of the preset's status line, left to right.
std::vector<param_kit::ToneText> status_line(const Summary& summary, bool has_reference,
                                             bool offline);

// "Select a preset to see its diff against the FC" (or "...the file").
std::string_view select_prompt(bool offline);

// Why a button cannot act now (its hover text while disabled); nothing when it can. `name` is the
// sanitized new-preset name.
std::optional<std::string> create_refusal(std::string_view name, bool exists);
std::optional<std::string> snapshot_refusal(std::string_view name, std::size_t rows,
                                            std::string_view no_rows);
std::optional<std::string> apply_refusal(const Summary& summary, bool has_reference, bool offline);

// ---- Top bar ------------------------------------------------------------------------------------

// The starred parameters with a value (staged, else the reference's), by name, no mask or comment.
std::vector<PresetRow> favourites_snapshot(const ParametersUiState& params,
                                           const protocol::ParamTable& reference);
// The staged edits, by name.
std::vector<PresetRow> changed_snapshot(const ParametersUiState& params);

// The Add line: the name upper-cased and trimmed; an empty value takes the reference's. Returns
// the action, or the warning text when there is no number to add.
struct AddChoice {
    std::optional<Action::SetRow> row;
    std::optional<std::string> warning;
};
AddChoice add_row_choice(std::string_view preset, std::string_view name_field,
                         std::string_view value_field, const protocol::ParamTable& reference);
// The name the Add line would add ("" when the button is disabled).
std::string add_row_name(std::string_view name_field);
inline constexpr std::string_view add_value_warning =
    "Enter a numeric value (or leave empty to use the FC value)";

// "OK" of the rename field: the action, or nothing (the rename just ends).
std::optional<Action::Rename> rename_choice(std::string_view old_name, std::string_view text);

// ---- Table (model.cpp)
// --------------------------------------------------------------------

// One line of the table: a parameter row, or one bit of it.
struct DisplayRow {
    const PresetRow* row = nullptr;
    std::optional<std::uint8_t> bit{};
    bool operator==(const DisplayRow&) const = default;
};

// The preset's rows in the order of `sort` (stable; byte order of the names).
std::vector<const PresetRow*> sorted_rows(const Preset& preset, SortMode sort);
// The rows in order, each followed by its bit lines when it is unfolded.
std::vector<DisplayRow> display_list(const Preset& preset, SortMode sort,
                                     const protocol::ParamTable& reference,
                                     const param_meta::ParamDefs& defs,
                                     const std::set<std::string>& expanded, bool all_bits);
// The bits listed under an unfolded row, ascending.
std::vector<std::uint8_t> listed_bits(const PresetRow& row, const protocol::Parameter* reference,
                                      const param_meta::ParamMeta* meta, bool all_bits);

// A row with a mask, or a parameter whose definition lists bits.
bool is_bitmask(const PresetRow& row, const param_meta::ParamMeta* meta);

// The resizable columns of the table (PRESET, FC, MEANING, STATUS): their initial and least
// widths, and their widths shrunk to fit `room` (the width they may share while NAME, the remove
// column and at least the least COMMENT width are kept): each column gives up width in proportion
// to what it has above its least width, never going below it; columns are never widened.
inline constexpr std::array<float, 4> resizable_initial_widths = {140, 110, 160, 90};
inline constexpr std::array<float, 4> resizable_least_widths = {70, 70, 90, 60};
std::array<float, 4> fit_resizable_widths(std::array<float, 4> widths, float room);

// The NAME header: label, tooltip and the next mode of a click.
struct SortHeader {
    std::string_view label;
    std::string_view tooltip;
    SortMode next;
};
SortHeader sort_header(SortMode sort);

// The MEANING cell's text, if any.
std::optional<std::string> meaning_text(const PresetRow& row, const protocol::Parameter* reference,
                                        const param_meta::ParamMeta* meta);

// "bit {}  {label}" / "bit {}  (undocumented)" with a definition that lists bits, else "bit {}".
std::string bit_label(std::uint8_t bit, const param_meta::ParamMeta* meta);

// The value the row's Set/Stage button applies, and its tooltip.
float apply_value(const PresetRow& row, const protocol::Parameter& reference);
std::string apply_tooltip(const PresetRow& row, const protocol::Parameter& reference, bool offline);

// The PRESET cell's editor committed with Enter: the value, or the warning "Enter a numeric
// value".
inline constexpr std::string_view numeric_warning = "Enter a numeric value";
std::optional<float> value_edit_number(std::string_view text);
// The same as the row's new value: `Action::SetRow` with the number and, when its float does not
// hold the typed word, that word (a masked row keeps it exactly); nothing when it is no number.
std::optional<Action::SetRow> value_edit_choice(std::string_view preset, const PresetRow& row,
                                                std::string_view text);
// The PRESET cell's text of a row and its editor's first text: a masked row's word in full, else
// the shortest text of its float.
std::string preset_value_text(const PresetRow& row);

// The COMMENT editor closing: the action when the trimmed text differs from the row's comment.
std::optional<Action::SetComment> comment_choice(std::string_view preset, const PresetRow& row,
                                                 std::string_view text);

// ---- Bit lines (model.cpp, drawn in table.cpp) ---------------------------------

BitState bit_state(const PresetRow& row, std::uint8_t bit);
BitState next_bit_state(BitState state);
// The reference's bit, none without a reference.
std::optional<bool> reference_bit(const protocol::Parameter* reference, std::uint8_t bit);
bool bit_differs(BitState state, std::optional<bool> reference_bit);
std::string_view bit_state_tooltip(BitState state);
// The bit label's hover text (bits 24 and up warn about the float transport).
std::string bit_label_tooltip(std::uint8_t bit, const param_meta::ParamMeta* meta);
bool is_high_bit(std::uint8_t bit);
std::string bit_apply_tooltip(std::uint8_t bit, bool offline);

// The bits a mask-free row is taken to own: the documented bits, the reference's set bits and
// the row's set bits.
std::uint32_t base_mask(const PresetRow& row, const protocol::Parameter* reference,
                        const param_meta::ParamMeta* meta);

} // namespace views::presets
