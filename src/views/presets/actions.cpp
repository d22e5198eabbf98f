// Preset actions: Stage and ApplyRow in the frame; every other action planned into a file job,
// run off the UI thread, and its result applied on the UI thread.
#include "params/param_bits.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "views/parameters/session.hpp"
#include "views/presets/presets.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <type_traits>

namespace views::presets {
namespace {

using protocol::FeedbackLevel;

// Carries out preset actions in two ways. Staging and applying a row act at once on the parameter
// edits or emit a command; the other actions go through plan, which turns them into a
// self-contained FileJob or refuses them, then run_job, which works from a directory and the job
// without any UI state, and apply_job_result, which brings the outcome back into the UI state.
// next_job sets job_running and hands out nothing more until apply_job_result clears it, so a
// queued action is planned against the presets the previous result left. Messages and commands are
// appended to the caller's Outcomes.
FileJob save_job(const Preset& preset, std::vector<PresetRow> rows, SaveKind kind,
                 std::size_t pasted = 0) {
    return FileJob{FileJob::Save{preset.name, std::move(rows), kind, pasted}};
}

// Returns the first row of that name, or null. The pointer leads into the vector, so it must not
// be kept across anything that adds or removes rows.
PresetRow* find_row(std::vector<PresetRow>& rows, std::string_view name) {
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const PresetRow& r) { return r.name == name; });
    return it == rows.end() ? nullptr : &*it;
}

// Collects the whole preset into one value map and has apply_loaded_params compare it with the
// reference and stage it. Nothing is sent from here: the operator still has to write the edits on
// the Parameters tab.
void stage(const Action::Stage& a, const PresetsUiState& state, ParametersUiState& params,
           const protocol::ParamTable& reference, const param_meta::ParamDefs& defs,
           Outcomes& out) {
    const Preset* preset = find_preset(state.presets, a.preset);
    if (preset == nullptr) return;
    parameters::ValueMap values;
    for (const PresetRow& row : preset->rows) {
        const auto* param = find_param(reference, row.name);
        // A masked row is resolved against the parameter's current value; a row without mask, or
        // one whose parameter the reference lacks, goes in as stored. If a name occurs twice, the
        // later row wins.
        values.insert_or_assign(row.name, row.mask && param != nullptr
                                              ? param_presets::applied_value(row, param->value)
                                              : row.value);
    }
    const auto count = parameters::apply_loaded_params(params, reference, defs, values);
    // Returns before the group selection is touched, so a preset without changes leaves the
    // operator's filter as it was.
    if (count.changed == 0) {
        out.push_back(views::Status{
            FeedbackLevel::Ok, fmt::format("Preset \"{}\": FC already matches", preset->name)});
        return;
    }
    // The selection is replaced, not extended: afterwards chip_changed is the only group in it.
    params.selected_groups.clear();
    params.selected_groups.insert(std::string(parameters::chip_changed));
    out.push_back(
        views::Status{FeedbackLevel::Ok,
                      fmt::format("Preset \"{}\": {} change(s) staged ({} not on FC) — review and "
                                  "Write on the Parameters tab",
                                  preset->name, count.changed, count.missing)});
}

// Applies one row, or a single bit of it, as a staged edit when offline and as a SetParam command
// otherwise. The parameter must be in the reference, because its current value supplies the bits
// the row leaves alone and its type goes into the command. A preset, row or parameter that cannot
// be found ends the call without a message.
void apply_row(const Action::ApplyRow& a, const PresetsUiState& state, ParametersUiState& params,
               const protocol::ParamTable& reference, bool offline, Outcomes& out) {
    const Preset* preset = find_preset(state.presets, a.preset);
    if (preset == nullptr) return;
    const auto row = std::find_if(preset->rows.begin(), preset->rows.end(),
                                  [&](const PresetRow& r) { return r.name == a.name; });
    const auto* param = find_param(reference, a.name);
    if (row == preset->rows.end() || param == nullptr) return;
    float value = 0;
    if (a.single_bit) {
        // The weight of the chosen bit serves as the mask, so that bit comes from the row and the
        // others from the parameter's current value.
        const std::uint32_t b = param_bits::bit_weight(a.bit);
        value = param_bits::bits_to_value_truncated(param_bits::apply_mask(
            param_bits::value_to_bits(param->value), param_presets::row_bits(*row), b));
    } else {
        value = param_presets::applied_value(*row, param->value);
    }
    // The edit is keyed by name, so applying the row again replaces the earlier edit. The value is
    // staged before the conversion to the parameter's type, which belongs to the sending path
    // below.
    if (offline) {
        params.edits.insert_or_assign(a.name, value);
        out.push_back(protocol::ConsoleLine{
            protocol::LogLevel::Info, fmt::format("Preset \"{}\": staged {} = {}", preset->name,
                                                  a.name, text::shortest_f32(value))});
        return;
    }
    // An integer parameter is sent the whole number it will hold, as every write is.
    value = parameters::param_value_for_type(value, param->param_type);
    // The command and the console line share the converted value, so the log shows the number that
    // was sent.
    out.push_back(views::Send{protocol::Command::SetParam{a.name, value, param->param_type}});
    out.push_back(protocol::ConsoleLine{protocol::LogLevel::Info,
                                        fmt::format("Preset \"{}\": set {} = {}", preset->name,
                                                    a.name, text::shortest_f32(value))});
}

} // namespace

// Decides the path an action takes in execute. The two types named here must match those handled
// in act_at_once and those for which plan returns nothing; a type added in one place only would be
// dropped or planned as a row edit.
bool acts_at_once(const Action& action) {
    return action.get_if<Action::Stage>() != nullptr ||
           action.get_if<Action::ApplyRow>() != nullptr;
}

// Does nothing for an action of another type, so callers ask acts_at_once first.
void act_at_once(const Action& action, PresetsUiState& state, ParametersUiState& params,
                 const protocol::ParamTable& reference, const param_meta::ParamDefs& defs,
                 bool offline, Outcomes& out) {
    if (const auto* a = action.get_if<Action::Stage>())
        stage(*a, state, params, reference, defs, out);
    else if (const auto* b = action.get_if<Action::ApplyRow>())
        apply_row(*b, state, params, reference, offline, out);
}

// Builds the job from copies of names and rows, so the job stays valid while the UI thread goes on
// changing the state. The state itself is const here and changes only when the result is applied.
// An empty return means there is no work: a refused import or paste leaves a message in `out`,
// while a preset that is no longer in the list is passed over silently.
std::optional<FileJob> plan(const Action& action, const PresetsUiState& state,
                            const protocol::ParamTable& reference,
                            const param_meta::ParamDefs& defs, Outcomes& out) {
    return std::visit(
        [&](const auto& a) -> std::optional<FileJob> {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, Action::Reload>) {
                return FileJob{FileJob::Reload{}};
            } else if constexpr (std::is_same_v<T, Action::Delete>) {
                return FileJob{FileJob::Delete{a.preset}};
            } else if constexpr (std::is_same_v<T, Action::Save>) {
                return FileJob{FileJob::Save{a.name, a.rows, SaveKind::Created, 0}};
            } else if constexpr (std::is_same_v<T, Action::Rename>) {
                return FileJob{FileJob::Rename{a.old_name, a.new_name}};
            } else if constexpr (std::is_same_v<T, Action::Import>) {
                // Only the last extension is cut: "quad.v2.param" has the stem "quad.v2". A stem
                // that is not valid UTF-8 becomes an empty name and so meets the same refusal as
                // one that sanitizing leaves empty.
                const std::string stem = a.path.stem().string();
                const std::string name =
                    text_parse::check_utf8(stem) ? param_presets::sanitize_preset_name(stem) : "";
                if (name.empty()) {
                    out.push_back(
                        views::Status{FeedbackLevel::Error, "Import failed: unusable file name"});
                    return std::nullopt;
                }
                // Compares the sanitized name, since that is the one the preset will be saved
                // under.
                if (find_preset(state.presets, name) != nullptr) {
                    out.push_back(views::Status{
                        FeedbackLevel::Warn,
                        fmt::format("Preset \"{}\" already exists — delete it first", name)});
                    return std::nullopt;
                }
                return FileJob{FileJob::Import{a.path, name}};
            } else if constexpr (std::is_same_v<T, Action::Paste>) {
                // Checked as an imported file is.
                if (auto valid = text_parse::check_utf8(a.clipboard); !valid) {
                    out.push_back(views::Status{FeedbackLevel::Warn,
                                                fmt::format("Paste refused: {}", valid.error())});
                    return std::nullopt;
                }
                // This parse decides whether there is anything to paste and supplies the count for
                // the later message. The merge below reads the clipboard again, as single lines.
                const std::vector<PresetRow> pasted = param_presets::rows_from_text(a.clipboard);
                if (pasted.empty()) {
                    out.push_back(
                        views::Status{FeedbackLevel::Warn, "No NAME,VALUE lines in clipboard"});
                    return std::nullopt;
                }
                const Preset* preset = find_preset(state.presets, a.preset);
                if (preset == nullptr) return std::nullopt;
                auto rows = preset->rows;
                // Line by line, so a line's digits meet a masked row of the preset.
                param_presets::merge_rows(rows, param_presets::lines_from_text(a.clipboard));
                const std::size_t count = pasted.size();
                return save_job(*preset, std::move(rows), SaveKind::Pasted, count);
            } else if constexpr (std::is_same_v<T, Action::Stage> ||
                                 std::is_same_v<T, Action::ApplyRow>) {
                // These act within the frame. Should one end up in the queue, next_job drops it
                // here and moves on to the next action.
                return std::nullopt;
            } else {
                // The row edits: a copy of the preset's rows, changed, saved.
                const Preset* preset = find_preset(state.presets, a.preset);
                if (preset == nullptr) return std::nullopt;
                // The edit is made on a copy. The list in memory changes only when the job's
                // result brings a new listing, so a failed save does not leave an unsaved edit on
                // show.
                auto rows = preset->rows;
                // The kind travels with the job and selects the follow-up in apply_job_result:
                // RowSet clears the input fields for a new row, Edited does nothing further.
                SaveKind kind = SaveKind::Edited;
                if constexpr (std::is_same_v<T, Action::SetRow>) {
                    param_presets::merge_rows(
                        rows, {PresetRow{a.name, a.value, std::nullopt, "", a.exact_bits}});
                    kind = SaveKind::RowSet;
                } else if constexpr (std::is_same_v<T, Action::SetComment>) {
                    // If the row is gone by the time the action is planned, the copy stays as it
                    // is and is still saved.
                    if (PresetRow* row = find_row(rows, a.name)) row->comment = a.comment;
                } else if constexpr (std::is_same_v<T, Action::RemoveRow>) {
                    // Removes every row of that name, whereas the edits that use find_row change
                    // the first one.
                    std::erase_if(rows, [&](const PresetRow& r) { return r.name == a.name; });
                } else if constexpr (std::is_same_v<T, Action::SetBit>) {
                    if (PresetRow* row = find_row(rows, a.name))
                        param_presets::set_bit_state(*row, a.bit, a.state,
                                                     base_mask(*row, find_param(reference, a.name),
                                                               find_meta(defs, a.name)));
                } else if constexpr (std::is_same_v<T, Action::OwnAll>) {
                    // Turns a masked row into one that holds a whole value. The order matters:
                    // applied_value has to see the row while it still has its mask, so the value
                    // is resolved first and the mask dropped after. If the reference lacks the
                    // parameter, the stored value stays and only the mask and exact bits go.
                    if (PresetRow* row = find_row(rows, a.name)) {
                        if (const auto* param = find_param(reference, a.name); row->mask && param)
                            row->value = param_presets::applied_value(*row, param->value);
                        row->mask.reset();
                        row->exact_bits.reset(); // a row without mask is its float
                    }
                }
                return save_job(*preset, std::move(rows), kind);
            }
        },
        action.value);
}

// Takes actions from the front of the queue until one yields a job. The caller must run that job
// and pass its result to apply_job_result, even if the job failed; otherwise job_running stays set
// and the queue stands still.
std::optional<FileJob> next_job(PresetsUiState& state, const protocol::ParamTable& reference,
                                const param_meta::ParamDefs& defs, Outcomes& out) {
    while (!state.job_running && !state.queued.empty()) {
        const Action action = std::move(state.queued.front());
        state.queued.pop_front();
        // An action without a job sets no flag, so the loop goes on at once: with a refused paste
        // ahead of a delete, the same call returns the delete job.
        if (auto job = plan(action, state, reference, defs, out)) {
            state.job_running = true;
            return job;
        }
    }
    return std::nullopt;
}

// Does the disk work for one job and reports through the result alone, which lets it run off the
// UI thread. The visitor returns whether the directory should be listed again afterwards.
JobResult run_job(const std::filesystem::path& dir, FileJob job) {
    // The job moves into the result first and is visited there, because apply_job_result needs its
    // names, kind and rows later.
    JobResult result{std::move(job), std::nullopt, 0, false, std::nullopt};
    const bool reload = std::visit(
        [&](const auto& work) {
            using T = std::decay_t<decltype(work)>;
            Result<void> done;
            if constexpr (std::is_same_v<T, FileJob::Reload>) {
                return true;
            } else if constexpr (std::is_same_v<T, FileJob::Save>) {
                done = param_presets::save_preset(dir, work.name, work.rows);
            } else if constexpr (std::is_same_v<T, FileJob::Delete>) {
                done = param_presets::delete_preset(dir, work.name);
            } else if constexpr (std::is_same_v<T, FileJob::Rename>) {
                done = param_presets::rename_preset(dir, work.old_name, work.new_name);
            } else if constexpr (std::is_same_v<T, FileJob::Import>) {
                const auto text = param_presets::read_text_file(work.path);
                // An unreadable file, or one without usable rows, ends the import before anything
                // is written. Returning false then skips the listing, and the list in memory
                // stays.
                if (!text) {
                    result.error = text.error();
                    return false;
                }
                const auto rows = param_presets::rows_from_text(*text);
                if (rows.empty()) {
                    result.nothing_to_import = true;
                    return false;
                }
                result.imported = rows.size();
                done = param_presets::save_preset(dir, work.name, rows);
            }
            // A failed write still asks for a new listing, so the list in memory follows what is
            // on disk whatever the attempt left there.
            if (!done) result.error = done.error();
            return true;
        },
        result.job.work);
    if (reload) result.library = param_presets::list_presets(dir);
    return result;
}

// Applies a finished job on the UI thread: first the messages, selection and input fields for its
// type, then the new list. It must be called once for each job that next_job hands out.
void apply_job_result(PresetsUiState& state, JobResult result, Outcomes& out) {
    // Cleared for failed jobs as well, so that an error does not hold up the queue.
    state.job_running = false;
    const auto& error = result.error;
    std::visit(
        [&](const auto& work) {
            using T = std::decay_t<decltype(work)>;
            if constexpr (std::is_same_v<T, FileJob::Reload>) {
                // Set only by a Reload job; the other jobs can bring a listing too but leave this
                // flag alone.
                state.listed = true;
            } else if constexpr (std::is_same_v<T, FileJob::Save>) {
                if (error) {
                    out.push_back(views::Status{FeedbackLevel::Error,
                                                fmt::format("Preset save failed: {}", *error)});
                    // Leaves the visitor, not the function, so the new listing below is still
                    // taken over. The input fields keep what the operator typed for another try.
                    return;
                }
                switch (work.kind) {
                case SaveKind::Created:
                    state.new_preset_name.clear();
                    state.selected = work.name;
                    out.push_back(views::Status{FeedbackLevel::Ok,
                                                fmt::format("Preset \"{}\" saved ({} params)",
                                                            work.name, work.rows.size())});
                    break;
                case SaveKind::RowSet:
                    state.add_name.clear();
                    state.add_value.clear();
                    break;
                case SaveKind::Pasted:
                    out.push_back(views::Status{
                        FeedbackLevel::Ok,
                        fmt::format("{} param(s) merged into \"{}\"", work.pasted, work.name)});
                    break;
                case SaveKind::Edited:
                    break;
                }
            } else if constexpr (std::is_same_v<T, FileJob::Delete>) {
                if (error)
                    out.push_back(views::Status{FeedbackLevel::Error,
                                                fmt::format("Delete failed: {}", *error)});
                else
                    out.push_back(protocol::ConsoleLine{
                        protocol::LogLevel::Info, fmt::format("Preset \"{}\" deleted", work.name)});
                if (state.selected == work.name) state.selected.reset();
            } else if constexpr (std::is_same_v<T, FileJob::Rename>) {
                // The selection is held by name, so it has to follow a rename, but only if the
                // renamed preset was the selected one. Success gives no message.
                if (error)
                    out.push_back(views::Status{FeedbackLevel::Error,
                                                fmt::format("Rename failed: {}", *error)});
                else if (state.selected == work.old_name)
                    state.selected = work.new_name;
            } else if constexpr (std::is_same_v<T, FileJob::Import>) {
                // Tested before the error, because a file without rows sets no error and would
                // otherwise be reported as imported with 0 params.
                if (result.nothing_to_import) {
                    out.push_back(views::Status{FeedbackLevel::Warn,
                                                "Import failed: no NAME,VALUE lines in file"});
                } else if (error) {
                    out.push_back(views::Status{FeedbackLevel::Error,
                                                fmt::format("Import failed: {}", *error)});
                } else {
                    state.selected = work.name;
                    out.push_back(views::Status{FeedbackLevel::Ok,
                                                fmt::format("Preset \"{}\" imported ({} params)",
                                                            work.name, result.imported)});
                }
            }
        },
        result.job.work);
    // Without a listing the old presets stay. The selection set above and the list that contains
    // it change in the same call, so the UI does not see one without the other.
    if (result.library) state.presets = std::move(*result.library);
}

// Runs an action from start to end on the calling thread, disk work included, with the standard
// presets directory. It bypasses the queue and ends a file job by clearing job_running, so it
// belongs where no background job is under way.
void execute(const Action& action, PresetsUiState& state, ParametersUiState& params,
             const protocol::ParamTable& reference, const param_meta::ParamDefs& defs, bool offline,
             Outcomes& out) {
    if (acts_at_once(action)) {
        act_at_once(action, state, params, reference, defs, offline, out);
        return;
    }
    if (auto job = plan(action, state, reference, defs, out))
        apply_job_result(state, run_job(param_presets::presets_dir(), std::move(*job)), out);
}

// Empties the queue on the calling thread, in the given directory. Each result is applied before
// the next action is planned, so a paste queued behind the save that creates its preset finds that
// preset. If a background job is still marked as running, next_job returns nothing and the queue
// stays untouched.
void run_queued_blocking(PresetsUiState& state, const std::filesystem::path& dir,
                         const protocol::ParamTable& reference, const param_meta::ParamDefs& defs,
                         Outcomes& out) {
    while (auto job = next_job(state, reference, defs, out))
        apply_job_result(state, run_job(dir, std::move(*job)), out);
}

} // namespace views::presets
