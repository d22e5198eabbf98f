// The parameter table: one line per row of the list, only the visible lines laid out and drawn.
#include "ui/widgets/hint.hpp"
#include "ui/widgets/opaque_layer.hpp"
#include "util/log.hpp"
#include "util/text_format.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/log.hpp"
#include "views/parameters/parameters.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <imgui.h>

namespace views::parameters {
namespace {

using param_kit::begin_line_table;
using param_kit::end_line_table;
using param_kit::small_action_button;
using param_kit::Tone;
using param_kit::tone_colour;
using param_kit::tone_text;
using toolkit::small_button;

// The table rows, the list clipper and the pointer test in draw_row share this height, so they
// agree on where each line starts. Content taller than this in a cell would push later rows away
// from the positions the clipper computes.
constexpr float row_height = 20;
constexpr float header_height = 20;
constexpr float bottom_reserve = 30;
constexpr float name_width = 180;
constexpr float value_width = 200;
constexpr float raw_width = 120;
constexpr float set_width = 58;
constexpr float star_size = 16;
constexpr float doc_tooltip_width = 400;
constexpr float doc_text_size = 15;

// The raw pattern behind same_bits and the hex values in the debug log; 1.0 gives 0x3F800000.
std::uint32_t bits(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// Returns null for a parameter without metadata, so callers have to test the result. The pointer
// refers into defs and must not outlive it.
const param_meta::ParamMeta* find_meta(const param_meta::ParamDefs& defs, const std::string& name) {
    const auto it = defs.find(name);
    return it == defs.end() ? nullptr : &it->second;
}

// Moves the cursor only when there is room to spare. In a narrow column the button stays right
// after the text instead of being pulled back over it.
void right_aligned_x(float button_width) {
    const float avail = ImGui::GetContentRegionAvail().x;
    if (avail > button_width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + avail - button_width);
}

// The last argument of CalcTextSize leaves out everything after "##", so an id suffix does not
// widen the result. Frame padding is counted once for each side.
float small_button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

// An unstarred row that is not hovered still gets a blank of the star's size, so names do not
// shift sideways when the pointer arrives. hovered_row is the value stored by the previous frame.
void star_cell(ParametersUiState& ui, const std::string& name, bool hovered_row) {
    const bool favourite = ui.favourites.contains(name);
    if (!favourite && !hovered_row) {
        ImGui::Dummy(ImVec2(star_size, star_size));
        return;
    }
    // All three button states are transparent so that only the glyph shows. The four colours and
    // one style variable pushed here must match the pops below, or the style leaks into the rest
    // of the row.
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(favourite ? Tone::Amber : Tone::Weak));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    const bool clicked =
        ImGui::Button(favourite ? "★##star" : "☆##star", ImVec2(star_size, star_size));
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(4);
    if (ImGui::IsItemHovered())
        hint::show_tooltip(favourite ? "Remove from favourites" : "Add to favourites");
    if (!clicked) return;
    if (favourite)
        ui.favourites.erase(name);
    else
        ui.favourites.insert(name);
}

// Has to be called while the name text is still the last item, because the hover test refers to
// that item. The popup id is fixed, and it is the row name pushed by draw_table that gives each
// row a menu of its own.
void name_context_menu(Frame& f, const std::string& name) {
    if (ImGui::IsItemHovered() && ImGui::IsMouseClicked(ImGuiMouseButton_Right))
        ImGui::OpenPopup("##name_menu");
    const widgets::OpaqueLayer opaque;
    if (!ImGui::BeginPopup("##name_menu")) return;
    // Without a documentation address the entry is left out and only "Copy name" remains.
    if (const auto url = docs_url(f.in.file_session, f.in.fc.vehicle_type, name)) {
        if (ImGui::MenuItem("Open ArduPilot docs")) {
            f.out.push_back(views::OpenUrl{*url});
            ImGui::CloseCurrentPopup();
        }
    }
    if (ImGui::MenuItem("Copy name")) {
        ImGui::SetClipboardText(name.c_str());
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// A parameter without metadata leaves the cell blank. The hover test applies to the text drawn
// just before it, so nothing may be drawn between the two.
void description_cell(const param_meta::ParamMeta* meta) {
    if (!meta) return;
    tone_text(Tone::Weak, description_text(*meta));
    if (meta->documentation.empty() || !ImGui::IsItemHovered()) return;
    const widgets::OpaqueLayer opaque;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(doc_tooltip_width);
    {
        theme::ScopedFont font(theme::Family::Proportional, doc_text_size);
        ImGui::TextUnformatted(meta->documentation.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// One line of the table. Returns whether the pointer is over it.
bool draw_row(Frame& f, const ParamRow& row, std::size_t index) {
    ParametersUiState& ui = f.ui;
    const bool file_mode = f.file_mode();
    const auto* meta = find_meta(f.in.definitions, row.name);
    // A missing row is never treated as read-only, so it always reaches the branch that lets the
    // user remove it.
    const bool read_only = !row.missing && is_param_readonly(row.name, f.in.definitions);
    const auto staged_it = ui.edits.find(row.name);
    // A staged edit takes precedence over the row's own value.
    const float shown = staged_it != ui.edits.end() ? staged_it->second : row.value;

    ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
    ImGui::TableSetColumnIndex(0);
    // The cursor sits inside the cell padding, so the padding is subtracted to get the outer edge
    // of the row.
    const float row_top = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().CellPadding.y;
    const float mouse_y = ImGui::GetIO().MousePos.y;
    // The upper bound is exclusive so that two neighbours never both match: with row_top at 100, a
    // pointer at 119 is in this row and one at 120 is in the next.
    const bool under_pointer = mouse_y >= row_top && mouse_y < row_top + row_height;

    // NAME
    star_cell(ui, row.name, ui.hovered_row == index);
    ImGui::SameLine(0, 2);
    {
        theme::ScopedFont mono(theme::Family::Monospace, ImGui::GetFontSize());
        if (row.missing) {
            tone_text(Tone::Grey, missing_name_text(row.name, file_mode));
        } else {
            const auto error = ui.write_errors.find(row.name);
            tone_text(name_tone(read_only, false, error != ui.write_errors.end(),
                                ui.pending_writes.contains(row.name), staged_it != ui.edits.end()),
                      row.name);
        }
    }
    if (row.missing) {
        if (ImGui::IsItemHovered())
            hint::show_tooltip(file_mode ? "Not in this file yet — saving adds it"
                                         : "This parameter does not exist on the connected flight "
                                           "controller");
    } else {
        if (ImGui::IsItemHovered()) {
            if (read_only) {
                hint::show_tooltip("read-only");
            } else if (const auto error = ui.write_errors.find(row.name);
                       error != ui.write_errors.end()) {
                hint::show_tooltip(error->second);
            }
        }
        // The name is still the last item here, which the menu's right-click test depends on.
        name_context_menu(f, row.name);
    }

    // A missing row shows the same value in both columns and offers only removal. The erase makes
    // staged_it stale, so the row returns without using it again; the text was copied beforehand.
    if (row.missing) {
        const std::string text = text::shortest_f32(shown);
        ImGui::TableSetColumnIndex(1);
        tone_text(Tone::Weak, text);
        ImGui::TableSetColumnIndex(2);
        tone_text(Tone::Weak, text);
        ImGui::SameLine();
        right_aligned_x(small_button_width("x"));
        if (small_button("x##remove")) ui.edits.erase(row.name);
        if (ImGui::IsItemHovered()) hint::show_tooltip("Remove from change list");
        return under_pointer;
    }
    // Read-only rows print the row's own value, not the staged one, and skip the SET column.
    if (read_only) {
        const std::string text = text::shortest_f32(row.value);
        ImGui::TableSetColumnIndex(1);
        tone_text(Tone::Weak, text);
        ImGui::TableSetColumnIndex(2);
        tone_text(Tone::Weak, text);
        ImGui::TableSetColumnIndex(4);
        description_cell(meta);
        return under_pointer;
    }

    // VALUE
    ImGui::TableSetColumnIndex(1);
    // The editor works on a copy, so the staged map stays untouched until apply_row_edit runs
    // below.
    float working = shown;
    bool changed = value_editor(row.name, meta, row.param_type, working);

    // RAW
    ImGui::TableSetColumnIndex(2);
    // Starts from working rather than shown, so an edit made in the VALUE cell this frame carries
    // through the RAW field and a single number is committed for both.
    float raw = working;
    std::optional<std::string> note;
    // The firmware default matters only while the shown value equals the row's value; otherwise
    // the note is the "was:" text and no lookup is needed.
    if (same_bits(shown, row.value)) {
        const auto source = f.source.find(row.name);
        note = raw_note(shown, row.value, source == f.source.end() ? nullptr : &source->second);
    } else {
        note = raw_note(shown, row.value, nullptr);
    }
    // Taken from the value at the start of the frame, so after a first edit the revert button
    // appears one frame later.
    const bool differs = !same_bits(shown, row.value);
    float reserved = 0;
    if (note) reserved += ImGui::CalcTextSize(note->c_str()).x + theme::item_spacing_x;
    if (differs) reserved += small_button_width("x") + theme::item_spacing_x;
    // The field gets what the note and revert button leave over, but at least 30: with 110
    // available and 90 reserved, the remaining 20 is raised to 30.
    const float field_width = std::max(ImGui::GetContentRegionAvail().x - reserved, 30.0f);
    if (raw_field(raw, field_width, row.param_type)) changed = true;
    if (note) {
        ImGui::SameLine();
        tone_text(Tone::Weak, *note);
        // Without a staged difference the note can only be the "def:" one, so this tooltip is
        // limited to that case.
        if (!differs && ImGui::IsItemHovered()) hint::show_tooltip("Differs from firmware default");
    }
    bool revert = false;
    if (differs) {
        ImGui::SameLine();
        right_aligned_x(small_button_width("x"));
        revert = small_button("x##revert");
        if (ImGui::IsItemHovered())
            hint::show_tooltip(file_mode ? "Revert to the value in the file"
                                         : "Revert to fetched value");
    }
    // Both cells and the revert button end in this one call, and revert wins if it coincides with
    // an edit. The number passes through param_value_for_type before it is staged.
    if (revert || changed)
        apply_row_edit(ui, row.name, row.value,
                       changed ? std::optional(param_value_for_type(raw, row.param_type))
                               : std::nullopt,
                       revert);

    // SET (after the edits of this frame)
    ImGui::TableSetColumnIndex(3);
    // Looked up again because apply_row_edit may have added or erased the entry, which leaves
    // staged_it out of date.
    const auto staged_now = ui.edits.find(row.name);
    const bool failed = ui.write_errors.contains(row.name);
    // Missing and read-only rows have already returned, hence the two false arguments.
    const SetCell cell = set_cell(file_mode, false, false, ui.pending_writes.contains(row.name),
                                  staged_now != ui.edits.end(), failed);
    std::optional<float> write_value;
    if (cell == SetCell::Waiting) {
        tone_text(Tone::Amber, "…");
        if (ImGui::IsItemHovered()) hint::show_tooltip("Waiting for the FC to echo the new value");
    } else if (cell == SetCell::Set || cell == SetCell::Retry) {
        // set_cell yields Set or Retry only for a staged row, so staged_now can be dereferenced
        // here and in the tooltip. The click is only remembered; the write follows once the row is
        // drawn.
        if (small_action_button(cell == SetCell::Retry ? "Retry" : "Set",
                                widgets::ButtonKind::Amber))
            write_value = staged_now->second;
        if (ImGui::IsItemHovered())
            hint::show_tooltip(fmt::format("Write {} = {} to the FC now", row.name,
                                           text::shortest_f32(staged_now->second)));
    }

    // DESCRIPTION
    ImGui::TableSetColumnIndex(4);
    description_cell(meta);

    if (write_value)
        request_write(ui, f.out, row.name, *write_value, row.param_type, f.in.definitions);

    return under_pointer;
}

} // namespace

// Compares patterns rather than numbers, so a NaN equals an identical NaN and does not look edited
// forever, while 0.0 and -0.0 count as different.
bool same_bits(float a, float b) {
    return bits(a) == bits(b);
}

// Revert is handled first and also drops the recorded write failure. An edit that returns to the
// original removes the entry instead of staging it: with a row value of 5, entering 7 stages 7,
// and entering 5 again leaves nothing staged.
void apply_row_edit(ParametersUiState& ui, const std::string& name, float row_value,
                    std::optional<float> new_value, bool revert) {
    if (revert) {
        ui.edits.erase(name);
        forget_write_failure(ui, name);
        return;
    }
    // No new value means no change; an existing staged edit stays.
    if (!new_value) return;
    if (same_bits(*new_value, row_value)) {
        ui.edits.erase(name);
        return;
    }
    if (log()->should_log(spdlog::level::debug))
        log()->debug("MODIFIED by UI: {} = {:.10f} (0x{:08X}), orig={:.10f} (0x{:08X})", name,
                     *new_value, bits(*new_value), row_value, bits(row_value));
    ui.edits[name] = *new_value;
}

// Value conversion comes first, so the staged edit, the command, the write record and the console
// line all carry the same number. The staged edit is updated, not erased, here.
void request_write(ParametersUiState& ui, Outcomes& out, const std::string& name, float value,
                   std::uint8_t param_type, const param_meta::ParamDefs& definitions) {
    // A staged value from a file or the clipboard can still hold a fraction: the row shows what
    // is sent.
    value = param_value_for_type(value, param_type);
    // Uses find rather than operator[] so that writing a name without a staged edit does not
    // create one.
    if (const auto staged = ui.edits.find(name); staged != ui.edits.end()) staged->second = value;
    out.push_back(views::Send{protocol::Command::SetParam{name, value, param_type}});
    record_write(ui, name, value);
    // The reboot mark is set when the write is requested, without waiting for an echo. Parameters
    // without metadata never get it.
    if (const auto* meta = find_meta(definitions, name); meta && meta->reboot_required)
        ui.reboot_needed.insert(name);
    out.push_back(protocol::ConsoleLine{
        protocol::LogLevel::Info, fmt::format("Set {} = {}", name, text::shortest_f32(value))});
}

// The order of the tests is the priority. A pending write hides the button even if the row is
// staged and failed, so it cannot be sent twice while waiting. A failure with nothing staged gives
// Empty, as there is no value to retry.
SetCell set_cell(bool file_mode, bool missing, bool read_only, bool pending, bool staged,
                 bool failed) {
    if (file_mode || missing || read_only) return SetCell::Empty;
    if (pending) return SetCell::Waiting;
    if (staged) return failed ? SetCell::Retry : SetCell::Set;
    return SetCell::Empty;
}

// Unlike set_cell, failure ranks above pending here: a row that is both has a red name while its
// SET cell shows waiting.
Tone name_tone(bool read_only, bool missing, bool failed, bool pending, bool staged) {
    if (read_only || missing) return Tone::Grey;
    if (failed) return Tone::Red;
    if (pending) return Tone::Amber;
    if (staged) return Tone::Green;
    return Tone::Default;
}

std::string missing_name_text(std::string_view name, bool file_mode) {
    return fmt::format("{} [{}]", name, file_mode ? "NOT IN FILE" : "NOT ON FC");
}

// A staged difference outranks the firmware default: shown 7 over a row value of 5 gives "was: 5"
// even if the default is 3. source_param may be null, which simply rules out the "def:" note.
std::optional<std::string> raw_note(float shown, float row_value,
                                    const protocol::Parameter* source_param) {
    if (!same_bits(shown, row_value)) return fmt::format("was: {}", text::shortest_f32(row_value));
    if (source_param && source_param->is_modified() && source_param->default_)
        return fmt::format("def: {}", text::shortest_f32(*source_param->default_));
    return std::nullopt;
}

// Units alone produce no text; they are added in brackets only after a human name, as in "Capacity
// [mAh]".
std::string description_text(const param_meta::ParamMeta& meta) {
    if (meta.human_name.empty()) return {};
    if (meta.units.empty()) return meta.human_name;
    return fmt::format("{} [{}]", meta.human_name, meta.units);
}

// An open file decides by its own vehicle, whatever is connected. Otherwise the connected type is
// used, and a type with no known family gives no address.
std::optional<std::string> docs_url(const FileSession* session, std::uint8_t vehicle_type,
                                    std::string_view name) {
    if (session) return param_meta::docs_url_for_vehicle(session->vehicle, name);
    const param_meta::VehicleFamily* family = param_meta::family_of_type(vehicle_type);
    if (!family) return std::nullopt;
    return param_meta::docs_url_for_vehicle(family->firmware, name);
}

// The hovered row is gathered in a local and stored after the last row, so every row of a frame
// sees the previous frame's value. It is reset to empty when the table is not open or no row is
// hit.
void draw_table(Frame& f, const std::vector<ParamRow>& rows) {
    std::optional<std::size_t> hovered;
    const bool open = begin_line_table("##param_table", 5, row_height, bottom_reserve);
    if (open) {
        ImGui::TableSetupColumn(
            "NAME", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, name_width);
        ImGui::TableSetupColumn("VALUE", ImGuiTableColumnFlags_WidthFixed, value_width);
        ImGui::TableSetupColumn("RAW", ImGuiTableColumnFlags_WidthFixed, raw_width);
        ImGui::TableSetupColumn(
            "SET", ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize, set_width);
        ImGui::TableSetupColumn("DESCRIPTION", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableNextRow(ImGuiTableRowFlags_Headers, header_height);
        for (int c = 0; c < 5; ++c) {
            ImGui::TableSetColumnIndex(c);
            ImGui::TableHeader(ImGui::TableGetColumnName(c));
        }

        // draw_row checks only the vertical position, so this condition rejects a pointer that is
        // beside the table or over another window.
        const bool window_hovered = ImGui::IsWindowHovered();
        ImGuiListClipper clipper;
        // Passing the height spares the clipper from measuring a first row and makes it rely on
        // all rows being equally tall.
        clipper.Begin(static_cast<int>(rows.size()), row_height);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const auto index = static_cast<std::size_t>(i);
                const ParamRow& row = rows[index];
                // Widgets in a row use fixed ids such as "x##revert", so the name keeps them
                // apart. Using the name instead of the index lets widget state follow a parameter
                // when filtering moves it.
                ImGui::PushID(row.name.c_str());
                if (draw_row(f, row, index) && window_hovered) hovered = index;
                ImGui::PopID();
            }
        }
    }
    end_line_table(open);
    f.ui.hovered_row = hovered;
}

} // namespace views::parameters
