// The Presets tab's frame: the top bar, the library panel, and the selected preset's header,
// status line and Add line above its table.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/hint.hpp"
#include "views/presets/draw.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::presets {
namespace {

using param_kit::centre_in_row;
using param_kit::ScopedTone;
using param_kit::small_button_height;
using param_kit::text_height;
using param_kit::Tone;
using param_kit::tone_text;
using param_kit::ToneText;
using toolkit::small_button;

// Fixed widths of the text fields, in ImGui units; they do not follow the font size.
constexpr float name_field_width = 160;
constexpr float rename_field_width = 180;
constexpr float add_name_width = 150;
constexpr float add_value_width = 70;
// The two minimum widths bound the splitter. When the tab is too narrow for both, the library
// keeps its minimum and the central panel gets what is left.
constexpr float library_min_width = 96;
constexpr float central_min_width = 240;
constexpr float splitter_width = 6;
constexpr float empty_library_skip = 20;
constexpr float line_skip = 4;
constexpr float heading_size = 18;

// Items of one horizontal line, each centred on the line's action-button height.
class Line {
public:
    // Records the cursor height at construction, so create a Line right where the row begins and
    // before its first item is drawn.
    Line() : top_(ImGui::GetCursorPosY()) {}
    // Places the next item (SameLine after the first), centred for its height when given.
    void next(std::optional<float> height = std::nullopt) {
        // ImGui places each new item on a new line unless SameLine comes first. Calling it before
        // the first item would join this row to whatever was drawn above.
        if (!first_) ImGui::SameLine();
        first_ = false;
        // Without a height the item starts at the top of the row, which suits the action buttons
        // because the others are centred on their height.
        if (height)
            centre_in_row(top_, *height);
        else
            ImGui::SetCursorPosY(top_);
    }
    void separator() {
        // The separator counts as an item: it is told whether it comes first, and the next item
        // then continues on the same line.
        param_kit::row_separator(first_, top_);
        first_ = false;
    }
    float top() const { return top_; }

private:
    float top_;
    bool first_ = true;
};

float frame_height() {
    return ImGui::GetFrameHeight();
}

// Measures in the font of the action buttons, not the current one; otherwise right-aligned buttons
// would be misplaced. The scoped font ends on return, and the last CalcTextSize argument leaves
// out the ID part after "##".
float action_button_width(std::string_view label) {
    theme::ScopedFont font(theme::Family::Proportional, widgets::action_text_size);
    return ImGui::CalcTextSize(label.data(), label.data() + label.size(), true).x +
           ImGui::GetStyle().FramePadding.x * 2;
}

// Uses the font that is current at the call, so call it outside any scoped heading font.
float small_button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

using hint::tooltip_on_hover;

void top_bar(Frame& f) {
    PresetsUiState& s = f.state;
    Line line;
    line.next(text_height());
    ImGui::TextUnformatted("New preset:");
    line.next(frame_height());
    ImGui::SetNextItemWidth(name_field_width);
    ImGui::InputTextWithHint("##new_preset", "name...", &s.new_preset_name);
    // The field keeps the raw text, while the checks and the save actions below use the cleaned
    // name. What is tested for existence is therefore what would be saved.
    const std::string name = param_presets::sanitize_preset_name(s.new_preset_name);
    const bool exists = !name.empty() && find_preset(s.presets, name) != nullptr;

    line.next();
    // Create refuses an existing name, so it cannot replace a filled preset with an empty one. The
    // snapshot buttons below allow that and turn amber instead.
    const std::optional<std::string> create_refused = create_refusal(name, exists);
    if (widgets::ActionButton{.label = "Create",
                              .tooltip = "Create an empty preset, then add params with the Add "
                                         "row or paste",
                              .enabled = !create_refused,
                              .disabled_reason = create_refused,
                              .kind = widgets::ButtonKind::Green}
            .show()
            .clicked)
        f.choose(Action::Save{name, {}});

    const widgets::ButtonKind snapshot_kind =
        exists ? widgets::ButtonKind::Amber : widgets::ButtonKind::Plain;
    // Built on each frame, not only on a click, because the button shows the number of rows and is
    // disabled at 0. Favourites without a value are not in that number.
    auto starred = favourites_snapshot(f.params, f.in.reference);
    line.next();
    const std::optional<std::string> star_refused = snapshot_refusal(
        name, starred.size(), "No starred parameter has a value: star some on the Parameters tab");
    // ImGui builds the ID only from the part from "###" on. The button therefore stays the same
    // item when the number in its label changes, even between press and release.
    if (widgets::ActionButton{.label = fmt::format("From ★ ({})###from_star", starred.size()),
                              .tooltip = "Snapshot the starred params with their current values",
                              .enabled = !star_refused,
                              .disabled_reason = star_refused,
                              .kind = snapshot_kind}
            .show()
            .clicked)
        f.choose(Action::Save{name, std::move(starred)});
    line.next();
    const std::optional<std::string> changed_refused =
        snapshot_refusal(name, f.params.edits.size(), "No pending edits on the Parameters tab");
    // The number of edits is enough for the label and the check, so the sorted snapshot is built
    // only once the button is clicked.
    if (widgets::ActionButton{
            .label = fmt::format("From changed ({})###from_changed", f.params.edits.size()),
            .tooltip = "Snapshot the pending (unwritten) edits from the Parameters tab",
            .enabled = !changed_refused,
            .disabled_reason = changed_refused,
            .kind = snapshot_kind}
            .show()
            .clicked)
        f.choose(Action::Save{name, changed_snapshot(f.params)});
    if (exists) {
        line.next(text_height());
        tone_text(Tone::Amber, "overwrites existing");
    }
    line.separator();
    if (widgets::ActionButton{.label = "Import .param",
                              .tooltip = "Copy an existing parameter file into the presets library"}
            .show()
            .clicked)
        f.out.push_back(views::ChooseFile{import_request()});
    line.next(small_button_height());
    // Goes straight into the queue rather than through choose, so it neither replaces nor is
    // replaced by another choice of this frame.
    if (small_button("Refresh")) s.queued.push_back(Action::Reload{});
    if (ImGui::IsItemHovered())
        hint::show_tooltip(fmt::format("Re-read {}", param_presets::presets_dir().string()));
}

void library_panel(Frame& f, bool has_reference) {
    PresetsUiState& s = f.state;
    const float right = ImGui::GetWindowContentRegionMax().x; // window coordinates
    const float line_height = ImGui::GetTextLineHeight();
    for (const Preset& preset : s.presets) {
        // All rows use the same "##preset" label, so the preset name must be pushed to give each
        // row its own ID.
        ImGui::PushID(preset.name.c_str());
        const ToneText status = library_status(summarize(preset, f.in.reference), has_reference);
        const float status_width = ImGui::CalcTextSize(status.text.c_str()).x;
        // Taken before the Selectable moves the cursor; SameLine(left) then returns here, so that
        // the name is drawn on top of the full-width row.
        const float left = ImGui::GetCursorPosX();
        // Selecting a preset also drops a pending delete confirmation and an open rename, which
        // would otherwise carry over from the preset shown before.
        if (ImGui::Selectable("##preset", s.selected == preset.name, 0, ImVec2(0, line_height))) {
            s.selected = preset.name;
            s.confirm_delete = false;
            s.renaming.reset();
        }
        // The name, cut where the state begins.
        ImGui::SameLine(left);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // right is relative to the window, but clip rectangles use screen coordinates, hence the
        // window position. With the window at 300, right 150, status width 40 and spacing 8, the
        // name is cut at 402.
        const float name_right =
            ImGui::GetWindowPos().x + right - status_width - ImGui::GetStyle().ItemSpacing.x;
        // The max keeps the rectangle from turning inside out when the panel is narrower than the
        // status text. The final true intersects it with the panel's own clipping.
        ImGui::PushClipRect(at, ImVec2(std::max(at.x, name_right), at.y + line_height), true);
        ImGui::TextUnformatted(preset.name.c_str());
        ImGui::PopClipRect();
        // Right-aligns the status, but not further left than the start of the row.
        ImGui::SameLine(std::max(left, right - status_width));
        tone_text(status.tone, status.text);
        ImGui::PopID();
    }
}

// The library panel's right edge, dragged to resize it.
void splitter(PresetsUiState& s, float height, float available) {
    ImGui::InvisibleButton("##library_splitter", ImVec2(splitter_width, height));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive())
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // An item stays active while the mouse button is held, so the drag goes on even when the
    // pointer leaves the narrow strip. The library panel has been drawn by now, so the new width
    // shows on the next frame.
    if (ImGui::IsItemActive()) s.library_width += ImGui::GetIO().MouseDelta.x;
    // std::clamp needs an upper bound that is not below the lower one, which the inner max
    // provides. With 500 available the range is 96 to 260; with 300 the bound would be 60, so it
    // becomes 96 and the width is fixed there.
    s.library_width = std::clamp(s.library_width, library_min_width,
                                 std::max(library_min_width, available - central_min_width));
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const float x = (min.x + max.x) * 0.5f;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, min.y), ImVec2(x, max.y),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
}

void header_line(Frame& f, const Preset& preset, const Summary& summary, bool has_reference) {
    PresetsUiState& s = f.state;
    Line line;
    // The rename state carries the name it was opened for, so the text field shows up only on that
    // preset.
    const bool renaming = s.renaming && s.renaming->first == preset.name;
    if (renaming) {
        line.next(frame_height());
        ImGui::SetNextItemWidth(rename_field_width);
        ImGui::InputText("##rename", &s.renaming->second);
        line.next(small_button_height());
        const bool ok = small_button("OK");
        line.next(small_button_height());
        const bool cancel = small_button("x##rename_cancel");
        // Both buttons are drawn before either is acted on, because reset() destroys the text that
        // the input field edits. OK closes the field even when rename_choice finds nothing to
        // rename.
        if (ok) {
            if (auto rename = rename_choice(s.renaming->first, s.renaming->second))
                f.choose(std::move(*rename));
            s.renaming.reset();
        } else if (cancel) {
            s.renaming.reset();
        }
    } else {
        {
            // The inner block ends the heading font before the Rename button is drawn. The line
            // height must be read inside it, as it depends on the font.
            theme::ScopedFont heading(theme::Family::Proportional, heading_size);
            line.next(ImGui::GetTextLineHeight());
            ImGui::TextUnformatted(preset.name.c_str());
        }
        line.next(small_button_height());
        // The first copy records which preset is being renamed; the second is the text to edit,
        // starting from the current name.
        if (small_button("Rename")) s.renaming = std::pair{preset.name, preset.name};
    }

    // Right-aligned, the rightmost first.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Deleting takes two clicks: Delete sets the flag, and the next frame shows Cancel and Sure?
    // in place of Apply and Delete.
    if (!s.confirm_delete) {
        const std::string apply = fmt::format("Apply ({})###apply", summary.differing);
        // The position must be known before the buttons are drawn, so their widths are measured
        // ahead. If a button is added or a label changes here, change this sum too.
        const float width = action_button_width(fmt::format("Apply ({})", summary.differing)) +
                            spacing + small_button_width("Delete");
        ImGui::SameLine(
            std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
        // SameLine keeps the height of the previous item, which was centred and may sit lower;
        // this goes back to the top of the row.
        ImGui::SetCursorPosY(line.top());
        const std::optional<std::string> apply_refused =
            apply_refusal(summary, has_reference, f.in.offline);
        if (widgets::ActionButton{.label = apply,
                                  .tooltip = "Stage differing values as pending edits — nothing "
                                             "is written until you confirm with Write on the "
                                             "Parameters tab",
                                  .enabled = !apply_refused,
                                  .disabled_reason = apply_refused,
                                  .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked)
            f.choose(Action::Stage{preset.name});
        ImGui::SameLine();
        centre_in_row(line.top(), small_button_height());
        if (small_button("Delete")) s.confirm_delete = true;
        tooltip_on_hover(fmt::format("Delete \"{}.param\"", preset.name));
    } else {
        const float width = small_button_width("Cancel") + spacing + small_button_width("Sure?");
        ImGui::SameLine(
            std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
        centre_in_row(line.top(), small_button_height());
        if (small_button("Cancel")) s.confirm_delete = false;
        ImGui::SameLine();
        centre_in_row(line.top(), small_button_height());
        bool sure = false;
        {
            // The inner block limits the red tone to this one button.
            const ScopedTone red(Tone::Red);
            sure = small_button("Sure?");
        }
        // The flag is cleared along with the choice, so the confirmation does not stay armed for
        // the preset that is shown next.
        if (sure) {
            f.choose(Action::Delete{preset.name});
            s.confirm_delete = false;
        }
    }
}

void status_line_row(Frame& f, const Summary& summary, bool has_reference) {
    bool first = true;
    for (const ToneText& piece : status_line(summary, has_reference, f.in.offline)) {
        // The first piece must begin its own line; joining it would attach the status to the
        // header above.
        if (!first) ImGui::SameLine(0, 12);
        first = false;
        tone_text(piece.tone, piece.text);
    }
}

void add_line(Frame& f, const Preset& preset) {
    PresetsUiState& s = f.state;
    Line line;
    line.next(text_height());
    ImGui::TextUnformatted("Add:");
    line.next(frame_height());
    ImGui::SetNextItemWidth(add_name_width);
    ImGui::InputTextWithHint("##add_name", "PARAM_NAME", &s.add_name);
    line.next(frame_height());
    ImGui::SetNextItemWidth(add_value_width);
    ImGui::InputTextWithHint("##add_value", "value", &s.add_value);
    line.next();
    // Only the name decides whether the button is enabled. A missing or unreadable value is found
    // on the click, and the user then gets the warning as a status message.
    if (widgets::ActionButton{.label = "Add",
                              .icon = "+",
                              .tooltip = "Add to preset (empty value = current FC value)",
                              .enabled = !add_row_name(s.add_name).empty()}
            .show()
            .clicked) {
        // A choice holds a row, a warning or neither. The row becomes this frame's action, while
        // the warning goes out directly and changes nothing in the preset.
        auto choice = add_row_choice(preset.name, s.add_name, s.add_value, f.in.reference);
        if (choice.row)
            f.choose(std::move(*choice.row));
        else if (choice.warning)
            f.out.push_back(views::Status{protocol::FeedbackLevel::Warn, *choice.warning});
    }
    line.separator();
    if (!preset.rows.empty()) {
        line.next(small_button_height());
        if (small_button("Copy to clipboard")) {
            std::string text;
            // Lines are copied in file order, whatever the table's sorting. The break goes in
            // front of each further line, so the text does not end with an empty one.
            for (const PresetRow& row : preset.rows) {
                if (!text.empty()) text += '\n';
                text += param_presets::preset_line(row);
            }
            ImGui::SetClipboardText(text.c_str());
            f.out.push_back(views::Status{protocol::FeedbackLevel::Ok,
                                          fmt::format("{} params copied", preset.rows.size())});
        }
        tooltip_on_hover("Copy this preset's params as NAME,VALUE  # comment text");
    }
    line.next(small_button_height());
    if (small_button("Paste from clipboard")) {
        const char* clipboard = ImGui::GetClipboardText();
        // GetClipboardText may return null, for instance when the clipboard holds no text; an
        // empty string takes its place.
        f.choose(Action::Paste{preset.name, clipboard != nullptr ? clipboard : ""});
    }
    tooltip_on_hover("Merge NAME,VALUE, NAME = VALUE, or MAVProxy 'param set' lines from the "
                     "clipboard into this preset; a trailing # comment becomes the row's comment");
    // The option affects only the bit lines, so it is shown only while at least one parameter is
    // expanded.
    if (!s.expanded.empty()) {
        line.separator();
        line.next(frame_height());
        ImGui::Checkbox("All bits", &s.all_bits);
        tooltip_on_hover("Expanded rows list every documented bit, not only the bits set or owned");
    }
}

void central_panel(Frame& f, bool has_reference) {
    PresetsUiState& s = f.state;
    // The selection is stored as a name, not a pointer, so it survives a reload of the library. If
    // no preset has that name any more, the prompt below is shown instead.
    const Preset* preset = s.selected ? find_preset(s.presets, *s.selected) : nullptr;
    if (preset == nullptr) {
        const std::string_view prompt = select_prompt(f.in.offline);
        const ImVec2 size = ImGui::CalcTextSize(prompt.data(), prompt.data() + prompt.size());
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // Centres the prompt in the free space; the max keeps it at the cursor when the panel is
        // smaller than the text.
        ImGui::SetCursorPos(
            ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (avail.x - size.x) / 2),
                   ImGui::GetCursorPosY() + std::max(0.0f, (avail.y - size.y) / 2)));
        ImGui::TextUnformatted(prompt.data(), prompt.data() + prompt.size());
        return;
    }
    // Computed once per frame and passed on, so the Apply count and the status line agree.
    const Summary summary = summarize(*preset, f.in.reference);
    header_line(f, *preset, summary, has_reference);
    status_line_row(f, summary, has_reference);
    ImGui::Dummy(ImVec2(0, line_skip));
    add_line(f, *preset);
    ImGui::Dummy(ImVec2(0, line_skip));
    draw_table(f, *preset);
}

} // namespace

// The purpose is the key that links the answer to this request: on_dialog_answer accepts only
// answers that carry the same one.
file_dialog::Request import_request() {
    return {.kind = file_dialog::Kind::Open,
            .purpose = std::string(import_dialog_purpose),
            .title = std::string(import_dialog_title),
            .suggested_name = {},
            .filter_name = std::string(import_filter_name),
            .extensions = import_extensions,
            .all_files_filter = false};
}

void on_dialog_answer(PresetsUiState& state, const file_dialog::Answer& answer, Outcomes& out) {
    // The list can hold answers to other requests, which are left alone here.
    if (answer.purpose != import_dialog_purpose) return;
    // An error takes precedence over a path. An answer with neither adds no message and no action.
    if (answer.error)
        out.push_back(views::Status{protocol::FeedbackLevel::Warn,
                                    fmt::format("File dialog failed: {}", *answer.error)});
    else if (answer.path)
        state.queued.push_back(Action::Import{*answer.path});
}

Outcomes draw(PresetsUiState& state, ParametersUiState& params, const TabInputs& in) {
    Outcomes out;
    // Answers are handled before anything is drawn, so an import is queued in the frame in which
    // its answer arrives.
    for (const file_dialog::Answer& answer : in.file_answers)
        on_dialog_answer(state, answer, out);
    std::optional<Action> action;
    // The frame holds references to the local action and out, so it must not be kept beyond this
    // call. The drawing functions only record a choice in it, which is carried out at the end.
    Frame f{state, params, in, action, out};

    // The flag is set as the reload is queued, not when it finishes, so later frames do not queue
    // it again while it is still pending.
    if (!state.loaded) {
        state.loaded = true;
        state.queued.push_back(Action::Reload{});
    }
    // Applies only when nothing is selected; a name that is no longer in the library is kept and
    // not replaced by the first preset.
    if (!state.selected && !state.presets.empty()) state.selected = state.presets.front().name;
    const bool has_reference = !in.reference.empty();

    ImGui::PushID("presets");
    top_bar(f);
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 2));

    if (state.presets.empty()) {
        // An empty list may just mean that the library has not been read yet, so the hint waits
        // until listed is set.
        if (state.listed) {
            ImGui::Dummy(ImVec2(0, empty_library_skip));
            ImGui::TextUnformatted("No presets yet — star params on the Parameters tab and save "
                                   "them here, or import a .param file");
        }
    } else {
        const ImVec2 avail = ImGui::GetContentRegionAvail();
        // InvisibleButton in the splitter does not accept a size of zero, and BeginChild reads a
        // zero height as "use the rest", so at least 1 is passed.
        const float height = std::max(avail.y, 1.0f);
        // Clamped here as well as in the splitter, because the window may have shrunk since the
        // last frame and the panel is drawn before the splitter runs.
        state.library_width = std::clamp(state.library_width, library_min_width,
                                         std::max(library_min_width, avail.x - central_min_width));
        if (ImGui::BeginChild("##library_panel", ImVec2(state.library_width, height)))
            library_panel(f, has_reference);
        // EndChild is needed after each BeginChild, even when that returned false because the
        // panel is not visible; hence it stands outside the if.
        ImGui::EndChild();
        ImGui::SameLine(0, 0);
        splitter(state, height, avail.x);
        ImGui::SameLine(0, 0);
        if (ImGui::BeginChild("##preset_panel", ImVec2(0, height))) central_panel(f, has_reference);
        ImGui::EndChild();
    }
    ImGui::PopID();

    // Runs after all drawing, since the panels hold references to presets and rows that an action
    // could invalidate. At most one chosen action is left, the last one, and it is either carried
    // out now or moved to the queue.
    if (action) {
        if (acts_at_once(*action))
            act_at_once(*action, state, params, in.reference, in.definitions, in.offline, out);
        else
            state.queued.push_back(std::move(*action));
    }
    return out;
}

} // namespace views::presets
