// The toolbar row of the Parameters tab: download, target, write, discard, counters, files, search.
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "util/text_parse.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/parameters.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::parameters {
namespace {

using param_kit::centre_in_row;
using param_kit::row_separator;
using param_kit::small_button_height;
using param_kit::text_height;
using param_kit::Tone;
using param_kit::tone_text;
using toolkit::small_button;

constexpr float search_width = 150;
constexpr float target_width = 220;
constexpr std::string_view default_file_name = "params.param";
constexpr std::string_view filter_name = "Parameter files";

// The purpose travels with the request and is what on_dialog_answer later branches on. The
// suggested name stays empty here; only the save request fills it in.
file_dialog::Request file_request(file_dialog::Kind kind, std::string_view purpose,
                                  std::string title) {
    return {.kind = kind,
            .purpose = std::string(purpose),
            .title = std::move(title),
            .suggested_name = {},
            .filter_name = std::string(filter_name),
            .extensions = {"param", "parm", "txt"},
            .all_files_filter = false};
}

} // namespace

file_dialog::Request open_dialog_request(std::string_view purpose) {
    return file_request(file_dialog::Kind::Open, purpose, "Open parameter file");
}

// Suggests the open file's own name without its directory, and falls back to the default name when
// there is no session or the name is empty.
file_dialog::Request save_dialog_request(const FileSession* session) {
    auto request = file_request(file_dialog::Kind::Save, dialog_save, "Save parameter file");
    std::string name;
    if (session) name = text_parse::lossy_utf8(session->path.filename().string());
    request.suggested_name = name.empty() ? std::string(default_file_name) : name;
    return request;
}

// Zero stands for no target chosen yet, so a target already picked is never overwritten. If the
// adopted id is itself 0, the next frame tries again. No command is sent, unlike in select_target.
void default_target(ParametersUiState& ui, std::uint8_t adopted_sysid) {
    if (ui.param_target_sysid != 0) return;
    ui.param_target_sysid = adopted_sysid;
    ui.param_target_compid = 1;
}

// Staged edits, pending writes and failures belong to the previous target and are dropped, so that
// none of them can be applied to the new one. The caller must append the returned command to its
// outcomes.
Outcomes select_target(ParametersUiState& ui, std::uint8_t sysid, std::uint8_t compid) {
    ui.param_target_sysid = sysid;
    ui.param_target_compid = compid;
    ui.edits.clear();
    ui.pending_writes.clear();
    forget_write_failures(ui);
    return {views::Send{protocol::Command::SelectParamTarget{sysid, compid}}};
}

// A target absent from the bus map still gets a readable label: system 1 with component 2 becomes
// "1:2".
std::string target_face(const protocol::BusMap& bus, std::uint8_t sysid, std::uint8_t compid) {
    if (const auto it = bus.find({sysid, compid}); it != bus.end()) return it->second;
    return fmt::format("{}:{}", sysid, compid);
}

// An error is reported before the path is looked at, since a missing path on its own means the
// user cancelled. After that the purpose selects the outcome, and an unknown purpose yields none.
Outcomes on_dialog_answer(ParametersUiState& ui, const file_dialog::Answer& answer,
                          bool file_mode) {
    if (answer.error)
        return {views::Status{protocol::FeedbackLevel::Warn,
                              fmt::format("File dialog failed: {}", *answer.error)}};
    if (!answer.path) return {}; // cancelled
    const auto& path = *answer.path;
    if (answer.purpose == dialog_open_session) return {OpenSession{path}};
    if (answer.purpose == dialog_save) {
        if (file_mode) return {SaveSession{path}};
        return {SaveFile{path}};
    }
    if (answer.purpose == dialog_load) {
        // Loading over staged edits or recorded failures is held back: the path is parked in
        // pending_load and no outcome is returned. Opening a session through dialog_open_session
        // does not pass this check.
        if (!ui.edits.empty() || !ui.write_errors.empty()) {
            ui.pending_load = path;
            return {};
        }
        if (file_mode) return {OpenSession{path}};
        return {LoadFile{path}};
    }
    return {};
}

// Empties write_unchecked so that choices from an earlier opening do not carry over.
void open_confirm(ParametersUiState& ui) {
    ui.confirm_write_open = true;
    ui.write_unchecked.clear();
}

// Leaves pending_writes alone, because those values have already been sent.
void discard_edits(ParametersUiState& ui) {
    ui.edits.clear();
    forget_write_failures(ui);
}

// Acts only when the search goes from empty to non-empty: typing "B" clears the selected groups,
// extending it to "BA" does not. Groups picked during a search therefore survive further typing.
void after_search_edit(ParametersUiState& ui, bool was_empty) {
    if (was_empty && !ui.search.empty()) ui.selected_groups.clear();
}

// Completeness is tested before loading: 900 of 900 is green even during a download, while 450 of
// 900 is amber when loading and default otherwise.
Tone counter_tone(std::size_t source_count, std::uint16_t param_count, bool loading) {
    if (static_cast<std::uint16_t>(source_count) >= param_count) return Tone::Green;
    return loading ? Tone::Amber : Tone::Default;
}

void choose_file(Frame& f, file_dialog::Request request) {
    f.out.push_back(views::ChooseFile{std::move(request)});
}

// Draws the row from left to right and queues commands and file requests in f.out. The download
// and target controls are left out in file mode.
void draw_toolbar(Frame& f) {
    ParametersUiState& ui = f.ui;
    const bool file_mode = f.file_mode();
    const std::size_t source_count = f.source.size();
    // Recorded before any item is placed, because centring is measured from the top of the row.
    const float row_top = ImGui::GetCursorPosY();
    bool first = true;
    // The next item on the row; items lower than an action button are centred on it.
    auto next = [&first, row_top](std::optional<float> height = std::nullopt) {
        // The first item skips SameLine, which would otherwise attach it to whatever was drawn
        // before the toolbar. Centring has to come afterwards, since SameLine resets the vertical
        // position.
        if (!first) ImGui::SameLine();
        first = false;
        if (height) centre_in_row(row_top, *height);
    };

    if (!file_mode) {
        next();
        // Cancel and Fetch share one slot, so a second download cannot be started from here while
        // one is running.
        if (f.params_loading) {
            if (widgets::ActionButton{.label = "Cancel", .kind = widgets::ButtonKind::Red}
                    .show()
                    .clicked) {
                f.out.push_back(views::Send{protocol::Command::CancelFetchParams{}});
                f.out.push_back(views::Status{protocol::FeedbackLevel::Warn,
                                              "Buffered params may still appear"});
            }
        } else if (widgets::ActionButton{.label = "Fetch Params",
                                         .enabled = f.in.has_backend,
                                         .kind = widgets::ButtonKind::Green}
                       .show()
                       .clicked) {
            f.out.push_back(views::Send{protocol::Command::FetchParams{}});
        }

        // Must run before the current key is built below, so the dropdown already shows the
        // adopted target on the first frame.
        default_target(ui, f.in.adopted_sysid);
        const protocol::BusMap& bus = f.in.fc.bus_systems;
        // With a single system there is nothing to choose between, so the dropdown is hidden.
        if (bus.size() > 1) {
            next(ImGui::GetFrameHeight());
            const protocol::BusKey current{ui.param_target_sysid, ui.param_target_compid};
            widgets::Dropdown<protocol::BusKey> dropdown("param_target_sel", current);
            for (const auto& [key, label] : bus)
                dropdown.item(key, label);
            // The face text is passed separately because the current target may not be among the
            // listed items.
            const auto picked =
                dropdown.selected_text(target_face(bus, current.first, current.second))
                    .width(target_width)
                    .show()
                    .picked;
            if (picked) append(f.out, select_target(ui, picked->first, picked->second));
        }
    }

    if (!ui.edits.empty()) {
        next();
        // In ImGui labels only the part from "###" on forms the id, so the button remains the same
        // widget when the count goes from 3 to 4.
        const std::string label =
            file_mode ? fmt::format("Save to file ({})###save_edits", ui.edits.size())
                      : fmt::format("Write ({})###write_edits", ui.edits.size());
        if (file_mode) {
            // show() stands first in the condition so that the button is drawn even without a
            // session; the pointer test then guards the dereference.
            if (widgets::ActionButton{.label = label,
                                      .tooltip = "Write the edits back into this .param file",
                                      .kind = widgets::ButtonKind::Green}
                    .show()
                    .clicked &&
                f.in.file_session) {
                f.out.push_back(SaveSession{f.in.file_session->path});
            }
        } else if (widgets::ActionButton{.label = label, .kind = widgets::ButtonKind::Amber}
                       .show()
                       .clicked) {
            // Nothing is written at this point; the click only opens the confirmation.
            open_confirm(ui);
        }
        next(small_button_height());
        if (small_button("Discard")) discard_edits(ui);
    }
    if (!ui.pending_writes.empty()) {
        next(text_height());
        tone_text(Tone::Amber, fmt::format("writing {}...", ui.pending_writes.size()));
    }
    if (!ui.write_errors.empty()) {
        next(text_height());
        tone_text(Tone::Red, fmt::format("{} failed", ui.write_errors.size()));
    }
    // A count of zero hides the counter, which counter_tone would otherwise colour green.
    if (f.param_count != 0) {
        next(text_height());
        tone_text(counter_tone(source_count, f.param_count, f.params_loading),
                  fmt::format("{}/{}", source_count, f.param_count));
    }
    if (f.in.definitions_loading) {
        next(text_height());
        tone_text(Tone::Weak, "(loading descriptions...)");
    }
    // first is still true if nothing was drawn to the left, for instance in file mode without
    // edits, pending writes or other status text.
    row_separator(first, row_top);
    if (widgets::ActionButton{.label = file_mode ? "Save As" : "Save",
                              .tooltip = "Save parameters to .param file",
                              .enabled = source_count != 0}
            .show()
            .clicked) {
        choose_file(f, save_dialog_request(f.in.file_session));
    }
    ImGui::SameLine();
    // In file mode Load works even with no parameters present, since it opens another file instead
    // of comparing against fetched values.
    if (widgets::ActionButton{.label = "Load",
                              .tooltip = file_mode ? "Open another .param file for editing"
                                                   : "Load .param file and mark differences",
                              .enabled = source_count != 0 || file_mode}
            .show()
            .clicked) {
        choose_file(f, open_dialog_request(dialog_load));
    }
    row_separator(false, row_top);

    // Has to be read before the input box, which changes the search text in place.
    const bool was_empty = ui.search.empty();
    centre_in_row(row_top, ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(search_width);
    ImGui::InputTextWithHint("##param_search", "search...", &ui.search);
    after_search_edit(ui, was_empty);
    if (!ui.search.empty()) {
        ImGui::SameLine();
        centre_in_row(row_top, small_button_height());
        // Clearing the text does not bring back groups that were deselected when the search began.
        if (small_button("x##clear_search")) ui.search.clear();
    }
}

} // namespace views::parameters
