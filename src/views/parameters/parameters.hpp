#pragma once
// The Parameters tab: the vehicle's (or an opened file's) parameter list with search, group chips,
// favourites, staged edits, per-row writes and the three value editors; the toolbar, banners,
// confirmation windows and the confirm-write dialog.
//
// `draw` is the tab for one frame; it returns the outcomes the application applies after drawing
// (app/tabs/parameters.hpp), file choosers included, whose answers come back in `TabInputs`.
// Everything that decides something is a pure function below, tested without a window; the drawing
// files (parameters_*.cpp) stay thin. Drawing is split by area:
//   parameters.cpp          the frame, its three views, the no-link view
//   toolbar.cpp  the toolbar row
//   groups.cpp   group chips and the list bar
//   banners.cpp  file header, reboot and migration banners, Confirm Load, Close file
//   table.cpp    the table
//   editors.cpp  enumeration, bitmask and number editors
//   confirm.cpp  the Confirm Write dialog
//   model.cpp    the pure rules of the tab
#include "model/protocol.hpp"
#include "params/param_bits.hpp"
#include "params/param_meta.hpp"
#include "ui/widgets/file_dialog.hpp"
#include "views/param_kit/tone.hpp"
#include "views/parameters/session.hpp"
#include "views/parameters/state.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace views::parameters {

// ---- Frame ------------------------------------------------------------------------------------

// What the application hands the tab each frame.
struct TabInputs {
    const protocol::FcState& fc;               // newest vehicle state
    const FileSession* file_session = nullptr; // present in file mode
    const param_meta::ParamDefs& definitions;
    bool has_backend = false;         // a connection exists or is being opened
    bool definitions_loading = false; // a definitions job is running
    std::uint8_t adopted_sysid = 0;   // the application's target vehicle, 0 while none
    // Answers of the tab's file choosers (opened for its `ChooseFile` outcomes) since the last
    // frame the tab was drawn, oldest first.
    std::span<const file_dialog::Answer> file_answers{};
};

// Draws the tab into the current window and returns its outcomes in drawing order.
Outcomes draw(ParametersUiState& state, const TabInputs& in);

// The Confirm Write dialog, shown by the application every frame while `confirm_write_open` is
// set, whatever tab is active. Returns the writes of a "Write" press.
Outcomes confirm_write_dialog(ParametersUiState& state, const protocol::ParamTable& vehicle_params,
                              const param_meta::ParamDefs& definitions);

// Which view the tab shows: decided again every frame.
enum class View : std::uint8_t { NoLink, Vehicle, File };
View choose_view(bool has_backend, bool has_file_session);

// Text of the empty list: none while a vehicle download runs (a spinner shows instead).
std::optional<std::string_view> empty_list_text(View view, bool params_loading);

inline constexpr std::string_view no_params_in_file = "This file has no parameters";
inline constexpr std::string_view click_fetch =
    "Click \"Fetch\" to download parameters from the FC";

// ---- Groups, chips, rows (model.cpp) -----------------------------------------------

// Pseudo-group keys of `selected_groups`.
inline constexpr std::string_view chip_changed = "_CHANGED";
inline constexpr std::string_view chip_nondefault = "_NONDEFAULT";
inline constexpr std::string_view chip_favourites = "_FAV";

// The text before the first '_' (or the whole name) with trailing digits removed; a text of
// digits only stays. SERVO10_FUNCTION -> SERVO, FLTMODE1 -> FLTMODE, "_X" -> "".
std::string_view group_key(std::string_view name);

// (group, parameter count) per group key, sorted by group name in byte order.
std::vector<std::pair<std::string, std::size_t>> build_groups(const protocol::ParamTable& source);

// Rebuilds `groups` when the source count changed and no download is adding parameters.
void refresh_groups(ParametersUiState& ui, const protocol::ParamTable& source, bool downloading);

// Chip clicks. A pseudo-group is always selected alone; groups combine (the union is shown).
void click_all_chip(std::set<std::string>& selected);
void click_pseudo_chip(std::set<std::string>& selected, std::string_view key);
void click_group_chip(std::set<std::string>& selected, const std::string& group);

// Everything the chip row shows besides the group list.
struct ChipCounts {
    std::size_t all = 0;
    std::size_t starred = 0;
    std::size_t changed = 0; // staged + failed
    std::size_t non_default = 0;
    bool has_defaults = false;          // the non-default chip is shown
    std::set<std::string> dirty_groups; // groups holding a staged or failed name
};
ChipCounts chip_counts(const ParametersUiState& ui, const protocol::ParamTable& source);

// One table row.
struct ParamRow {
    std::string name;
    float value = 0;                             // the source's value; staged value when missing
    std::uint8_t param_type = param_type_real32; // the source's type; 9 when missing
    bool missing = false;                        // staged, but not in the source
    bool operator==(const ParamRow&) const = default;
};

// Upper-cases a search text (full Unicode upper-casing).
std::string search_key(std::string_view search);
// Whether `name` upper-cased contains the upper-cased search key.
bool name_matches(std::string_view name, std::string_view upper_key);

// The rows for the search text and chip selection, sorted by name; staged names missing from the
// source are listed only while something is selected.
std::vector<ParamRow> build_rows(const ParametersUiState& ui, const protocol::ParamTable& source);

// Whether a name, while staged or waiting for its echo, is a row of the view the search text and
// the chips choose.
bool staged_name_in_view(const ParametersUiState& ui, std::string_view name);

// In place of an empty table, why it is empty: the last write emptied the view being looked at (a
// name it confirmed was a row of this view, whatever the search and the chips: "{n} change(s)
// written and confirmed — nothing left to review"), or, with only the Changed view selected and
// no search, nothing is staged. The tab offers `show_all_label` beside it, the way back to every
// parameter (`show_all`).
std::optional<std::string> changed_view_notice(const ParametersUiState& ui, std::size_t rows);
inline constexpr std::string_view show_all_label = "Show all parameters";
// Every parameter: the search text emptied and no chip selected.
void show_all(ParametersUiState& ui);

// One clipboard line "{},{:.6}" (no line feed) of the staged value, else `row_value`; nothing for
// a name that the parameter files cannot hold (`param_file::is_writable_name`).
std::optional<std::string> format_param_line(std::string_view name, float row_value,
                                             const ValueMap& edits);

// "NAME,VALUE" lines (staged values win) joined by line feeds, no final line feed.
std::string copy_text(const std::vector<ParamRow>& rows, const ValueMap& edits);

// Stages the NAME,VALUE lines of a clipboard text and says what happened on the status line.
Outcomes paste_text(ParametersUiState& ui, const protocol::ParamTable& source,
                    const param_meta::ParamDefs& definitions, std::optional<std::string_view> text,
                    bool file_mode);

// ---- Confirm Write (confirm.cpp) ---------------------------------------------------

struct ConfirmRow {
    std::string name;
    float current = 0; // the vehicle's value
    float staged = 0;
    bool reboot = false;
    bool ticked = true;
};

struct ConfirmModel {
    std::vector<ConfirmRow> rows; // writable staged names the vehicle holds, by name
    std::size_t ticked = 0;
    std::size_t not_on_vehicle = 0; // staged names the vehicle lacks (read-only ones included)
    std::size_t reboot = 0;         // ticked rows that need a reboot
};
ConfirmModel confirm_model(const ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
                           const param_meta::ParamDefs& definitions);

std::string confirm_title_text(const ConfirmModel& model);
std::optional<std::string> confirm_skipped_text(const ConfirmModel& model);
std::optional<std::string> confirm_reboot_text(const ConfirmModel& model);

// "Write": one SetParam per ticked row with the vehicle's type; records the pending writes and
// closes the dialog.
Outcomes confirm_write(ParametersUiState& ui, const protocol::ParamTable& vehicle_params,
                       const param_meta::ParamDefs& definitions);
// "Cancel": closes the dialog; the ticks are forgotten.
void cancel_confirm(ParametersUiState& ui);
void uncheck_all(ParametersUiState& ui, const ConfirmModel& model);
void uncheck_calibration(ParametersUiState& ui, const ConfirmModel& model);

// ---- Toolbar (toolbar.cpp) ---------------------------------------------------------

// Purposes of the tab's file dialogs.
inline constexpr std::string_view dialog_open_session = "parameters.open_session";
inline constexpr std::string_view dialog_save = "parameters.save";
inline constexpr std::string_view dialog_load = "parameters.load";

file_dialog::Request open_dialog_request(std::string_view purpose);
file_dialog::Request save_dialog_request(const FileSession* session);

// The application's adopted vehicle becomes the target while none was chosen in the tab.
void default_target(ParametersUiState& ui, std::uint8_t adopted_sysid);
// Choosing a target discards every staged and pending write and addresses the vehicle.
Outcomes select_target(ParametersUiState& ui, std::uint8_t sysid, std::uint8_t compid);
// The target selector's face: the entry's label, else "{sysid}:{compid}".
std::string target_face(const protocol::BusMap& bus, std::uint8_t sysid, std::uint8_t compid);

// A dialog's answer arriving; `file_mode` is the tab's mode at that moment.
Outcomes on_dialog_answer(ParametersUiState& ui, const file_dialog::Answer& answer, bool file_mode);

// "Write (n)" opens the confirmation with every row ticked.
void open_confirm(ParametersUiState& ui);
// "Discard": staged values and failures go; values already sent stay pending.
void discard_edits(ParametersUiState& ui);
// After the search field was drawn: a search that just started searches all groups.
void after_search_edit(ParametersUiState& ui, bool was_empty);

// The "{held}/{announced}" counter colour.
param_kit::Tone counter_tone(std::size_t source_count, std::uint16_t param_count, bool loading);

// ---- Banners and windows (banners.cpp) ---------------------------------------------

Outcomes reboot_fc(ParametersUiState& ui);
// "Review migration…": opens a fresh review of the pending migration unless one is open.
void open_review(ParametersUiState& ui, const protocol::ParamTable& vehicle_params);
void dismiss_migration(ParametersUiState& ui);
std::string migration_banner_text(const MigrationPending& migration);

// "Load & Discard" of the Confirm Load window.
Outcomes load_and_discard(ParametersUiState& ui, bool file_mode);
// "Close file": closes at once without edits, else asks first.
Outcomes close_file(ParametersUiState& ui);
// "Save & Close": the save comes before the close.
Outcomes save_and_close(ParametersUiState& ui, const FileSession* session);
Outcomes discard_and_close(ParametersUiState& ui);
// A definitions entry "{vehicle} {version}" split at its first space.
std::optional<SetSessionDefinitions> session_definitions_choice(std::string_view entry);

// ---- Table (table.cpp) -------------------------------------------------------------

bool same_bits(float a, float b);

// A row's edit after its cells were drawn: a revert drops the staged value and its failure; a new
// value equal (bit for bit) to the source's drops the staged value, else stages it.
void apply_row_edit(ParametersUiState& ui, const std::string& name, float row_value,
                    std::optional<float> new_value, bool revert);

// Set / Retry: sends one value now and records it as pending.
void request_write(ParametersUiState& ui, Outcomes& out, const std::string& name, float value,
                   std::uint8_t param_type, const param_meta::ParamDefs& definitions);

enum class SetCell : std::uint8_t { Empty, Waiting, Set, Retry };
SetCell set_cell(bool file_mode, bool missing, bool read_only, bool pending, bool staged,
                 bool failed);

param_kit::Tone name_tone(bool read_only, bool missing, bool failed, bool pending, bool staged);
std::string missing_name_text(std::string_view name, bool file_mode);

// The RAW cell's note: "def: {}" (source differs from its default) or "was: {}" (staged).
std::optional<std::string> raw_note(float shown, float row_value,
                                    const protocol::Parameter* source_param);
// "{human_name} [{units}]", the name alone, or nothing.
std::string description_text(const param_meta::ParamMeta& meta);

// The documentation address of a parameter: the site of the session's vehicle in file mode, else
// of the vehicle type's family (param_meta::vehicle_families); none for a family without a site
// (a submarine) or a type of no family.
std::optional<std::string> docs_url(const FileSession* session, std::uint8_t vehicle_type,
                                    std::string_view name);

// ---- Number fields (editors.cpp; the editor of named values and bits is the kit's) ------

// Number field settings.
struct NumberField {
    float step = 0.01f;
    int max_decimals = 6;
};
// Integer-typed parameters show and drag whole numbers in every field; what is typed is rounded
// by `param_value_for_type` before it is staged.
NumberField ranged_field(const param_meta::ParamMeta& meta,
                         std::uint8_t param_type = param_type_real32);
NumberField plain_field(std::uint8_t param_type);
// The RAW column's field.
NumberField raw_number_field(std::uint8_t param_type);
// "[{min}-{max}]" when the value lies outside the range; nothing for NaN.
std::optional<std::string> range_hint(std::pair<float, float> range, float value);
// printf format of a number field: the value's own decimals up to the maximum while idle, the
// maximum while the operator edits it.
std::string number_format(float value, int max_decimals, bool editing);

// The bits of a value and back (params/param_bits.hpp).
using param_bits::apply_mask;
using param_bits::bits_to_value;
using param_bits::value_to_bits;

} // namespace views::parameters
