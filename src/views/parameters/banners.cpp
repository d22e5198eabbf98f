// Around the toolbar and the table: the file header, the reboot and migration banners, and the
// "Confirm Load" and "Close file" windows.
#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "util/text_parse.hpp"
#include "views/parameters/draw.hpp"
#include "views/parameters/parameters.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>

namespace views::parameters {
namespace {

using param_kit::centre_in_row;
using param_kit::small_button_height;
using param_kit::text_height;
using param_kit::Tone;
using param_kit::tone_colour;
using param_kit::tone_line_colour;
using param_kit::tone_text;
using toolkit::small_button;

// Draws the file header, the two banners and the two confirmation windows, and turns their buttons
// into changes of ParametersUiState and outcomes. The functions that decide do not draw: they take
// the state, change it and return outcomes, and the draw functions append those to f.out for the
// application to apply in order. Questions to the operator live in the state between frames:
// pending_load holds the file waiting for an answer, and close_confirm_open marks a close that met
// unsaved edits. The migration banner follows ui.migration, from which open_review() fills
// ui.review.
constexpr float gap = 4;
constexpr float definitions_width = 180;
constexpr float banner_padding = 6;
constexpr std::string_view definitions_tooltip =
    "Firmware definitions used to decode this file: names, units, ranges, enum labels";
constexpr std::string_view dismiss_cal_tooltip =
    "Skip per-vehicle params from the file: accel/gyro/compass calibration, AHRS trim, baro "
    "ground pressure, RCn/SERVOn MIN/MAX/TRIM";

// Edits, queued writes and recorded failures go together, so no trace of the old values is left
// beside a newly loaded file.
void clear_writes(ParametersUiState& ui) {
    ui.edits.clear();
    ui.pending_writes.clear();
    forget_write_failures(ui);
}

// A small confirmation window centred on the screen, without a close button.
bool begin_centred(const char* title) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle, not its corner, on the screen's centre, and
    // setting it every frame keeps it there while the window resizes to its content.
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    return ImGui::Begin(title, nullptr,
                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
}

} // namespace

// The list is emptied as soon as the command is queued, without waiting for the vehicle to answer,
// so the names are gone even if the reboot does not happen.
Outcomes reboot_fc(ParametersUiState& ui) {
    ui.reboot_needed.clear();
    return {views::Send{protocol::Command::Reboot{}}};
}

void open_review(ParametersUiState& ui, const protocol::ParamTable& vehicle_params) {
    // A review already open is left alone, which keeps the operator's selection and filter.
    if (ui.review || !ui.migration) return;
    const MigrationPending& m = *ui.migration;
    migrate_review::MigrateReview review{.from_version = m.from_version,
                                         .detected_version = m.detected_version,
                                         .fc_version = m.fc_version,
                                         .vehicle = m.vehicle,
                                         .path = m.path,
                                         .params = m.params,
                                         .selected = {},
                                         .filter = {},
                                         .plan = std::nullopt};
    // The review is completed against the vehicle's parameters before it is stored, so the state
    // does not hold one without this step. The migration itself stays set and its banner remains.
    review.rebuild(vehicle_params);
    ui.review = std::move(review);
}

// The review was built from the migration, so both are dropped together.
void dismiss_migration(ParametersUiState& ui) {
    ui.migration.reset();
    ui.review.reset();
}

std::string migration_banner_text(const MigrationPending& migration) {
    return fmt::format("The loaded file looks like {} {}. The FC runs {}. Some params may have new "
                       "names or units.",
                       migration.vehicle, migration.detected_version, migration.fc_version);
}

Outcomes load_and_discard(ParametersUiState& ui, bool file_mode) {
    // The edits are dropped even when no load is pending; the path is checked afterwards.
    clear_writes(ui);
    // Takes the path and empties pending_load in one step, so the same load cannot be requested
    // twice.
    auto path = std::exchange(ui.pending_load, std::nullopt);
    if (!path) return {};
    if (file_mode) return {OpenSession{std::move(*path)}};
    return {LoadFile{std::move(*path)}};
}

// Without edits the session closes at once. Otherwise nothing is sent yet, and the raised flag
// leaves the decision to the buttons of draw_close_file().
Outcomes close_file(ParametersUiState& ui) {
    if (ui.edits.empty()) return {CloseSession{}};
    ui.close_confirm_open = true;
    return {};
}

Outcomes save_and_close(ParametersUiState& ui, const FileSession* session) {
    ui.close_confirm_open = false;
    if (!session) return {CloseSession{}};
    // The order matters: outcomes are applied in sequence, so the save is handled before the
    // close.
    return {SaveSession{session->path}, CloseSession{}};
}

// Requests the close without a save. The edits themselves are not cleared at this point.
Outcomes discard_and_close(ParametersUiState& ui) {
    ui.close_confirm_open = false;
    return {CloseSession{}};
}

std::optional<SetSessionDefinitions> session_definitions_choice(std::string_view entry) {
    // Splits at the first space, so a vehicle name must not contain one while a version may:
    // "Plane 4.5 beta" gives "Plane" and "4.5 beta". An entry without a space gives nothing.
    const auto space = entry.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    return SetSessionDefinitions{std::string(entry.substr(0, space)),
                                 std::string(entry.substr(space + 1))};
}

void draw_file_header(Frame& f) {
    const FileSession* session = f.in.file_session;
    if (!session) return;
    const float row_top = ImGui::GetCursorPosY();
    // Items after the first share its line; each is centred on the action button's height.
    auto next = [row_top](float height) {
        ImGui::SameLine();
        centre_in_row(row_top, height);
    };
    centre_in_row(row_top, text_height());
    tone_text(Tone::Grey, "FILE");
    next(text_height());
    {
        // The braces end the monospace font right after the name, so the rest of the row is back
        // in the normal font. The hover test below still refers to the name, the last item drawn.
        theme::ScopedFont mono(theme::Family::Monospace, ImGui::GetFontSize());
        ImGui::TextUnformatted(text_parse::lossy_utf8(session->path.filename().string()).c_str());
    }
    if (ImGui::IsItemHovered()) hint::show_tooltip(text_parse::lossy_utf8(session->path.string()));
    next(text_height());
    ImGui::TextDisabled("|");
    next(text_height());
    tone_text(Tone::Weak, "definitions");
    next(ImGui::GetFrameHeight());

    const std::string current = fmt::format("{} {}", session->vehicle, session->version);
    // The entry text is also the item's key, so current must be built with the same "{vehicle}
    // {version}" pattern as the list for the active entry to match.
    widgets::Dropdown<std::string> dropdown("file_param_defs", current);
    for (const auto& [vehicle, version] : param_meta::baked_defs(param_meta::builtin_rows())) {
        const std::string entry = fmt::format("{} {}", vehicle, version);
        dropdown.item(entry, entry);
    }
    // Setting the face explicitly shows the session's definitions even if the built-in list has no
    // such entry.
    const auto shown = dropdown.selected_text(current).width(definitions_width).show();
    if (shown.face.hovered) hint::show_tooltip(definitions_tooltip);
    if (shown.picked) {
        // The choice goes out as an outcome; the session is not changed here, so this frame goes
        // on with the old definitions.
        if (auto choice = session_definitions_choice(*shown.picked))
            f.out.push_back(std::move(*choice));
    }
    next(text_height());
    ImGui::TextDisabled("|");
    next(widgets::action_button_height);
    if (widgets::ActionButton{.label = "Close file"}.show().clicked)
        append(f.out, close_file(f.ui));
    if (!f.ui.edits.empty()) {
        next(text_height());
        tone_text(Tone::Amber, fmt::format("{} unsaved", f.ui.edits.size()));
    }
}

void draw_reboot_banner(Frame& f) {
    ParametersUiState& ui = f.ui;
    const float row_top = ImGui::GetCursorPosY();
    centre_in_row(row_top, text_height());
    tone_text(Tone::Amber,
              fmt::format("{} written param(s) take effect after reboot", ui.reboot_needed.size()));
    if (ImGui::IsItemHovered()) {
        std::string names;
        for (const auto& name : ui.reboot_needed) {
            if (!names.empty()) names += '\n';
            names += name;
        }
        hint::show_tooltip(names);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // Both clicks are only recorded while the row is drawn and acted on after it, since either one
    // empties the list that the text and tooltip are made from.
    bool reboot = widgets::ActionButton{.label = "Reboot FC",
                                        .tooltip = "Send MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN",
                                        .enabled = f.in.has_backend,
                                        .kind = widgets::ButtonKind::Amber}
                      .show()
                      .clicked;
    ImGui::SameLine();
    centre_in_row(row_top, small_button_height());
    // The part after "##" is not shown but goes into the ID, which sets this "x" apart from others
    // in the window.
    const bool dismiss = small_button("x##dismiss_reboot");
    if (ImGui::IsItemHovered()) hint::show_tooltip("Dismiss");
    if (reboot)
        append(f.out, reboot_fc(ui));
    else if (dismiss)
        ui.reboot_needed.clear();
}

void draw_migration_banner(Frame& f) {
    ParametersUiState& ui = f.ui;
    if (!ui.migration) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + banner_padding, start.y + banner_padding));
    // The group joins the text and buttons into one item, whose rectangle then gives the banner's
    // lower edge.
    ImGui::BeginGroup();
    // The wrap position is relative to the window, whereas the border drawn below needs screen
    // coordinates; that is why the window position is added there and not here.
    ImGui::PushTextWrapPos(ImGui::GetContentRegionMax().x - banner_padding);
    ImGui::PushStyleColor(ImGuiCol_Text, tone_colour(Tone::Amber));
    // The text goes in as an argument, so a percent sign in a vehicle name or version is not read
    // as a format.
    ImGui::TextWrapped("%s", migration_banner_text(*ui.migration).c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    const bool review = widgets::ActionButton{.label = "Review migration…"}.show().clicked;
    ImGui::SameLine();
    const bool dismiss = small_button("Dismiss##migration");
    ImGui::EndGroup();
    const ImVec2 end = ImGui::GetItemRectMax();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // Drawn last because the height is known only once the text has wrapped. With the start at y =
    // 100 the content begins at 106; if it ends at 160, the border runs from 100 to 166.
    draw->AddRect(start, ImVec2(right, end.y + banner_padding), tone_line_colour(Tone::Amber), 0, 0,
                  theme::stroke_width);
    // Moves past the border, back to the left edge. The Dummy that follows is a real item, so the
    // window's layout takes in the border's height and the gap.
    ImGui::SetCursorScreenPos(ImVec2(start.x, end.y + banner_padding));
    ImGui::Dummy(ImVec2(0, gap));

    // Handled after drawing, because dismissing destroys the migration whose text was just shown.
    if (review && !ui.review) open_review(ui, f.in.fc.params);
    if (dismiss) dismiss_migration(ui);
}

void draw_confirm_load(Frame& f) {
    ParametersUiState& ui = f.ui;
    Outcomes result;
    if (begin_centred("Confirm Load")) {
        // The count adds failed writes to the edits, as both are lost: 3 edits and 2 failures read
        // as 5 pending changes.
        ImGui::TextUnformatted(
            fmt::format("You have {} pending change(s). Loading a file will discard them all.",
                        ui.edits.size() + ui.write_errors.size())
                .c_str());
        // The choice is offered for loads towards a vehicle; in file mode the file is opened as a
        // session and the box is left out.
        if (!f.file_mode()) {
            ImGui::Checkbox("Dismiss trims & calibration offsets", &ui.dismiss_cal_trims);
            if (ImGui::IsItemHovered()) hint::show_tooltip(dismiss_cal_tooltip);
        }
        ImGui::Dummy(ImVec2(0, gap));
        if (widgets::ActionButton{.label = "Load & Discard", .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked)
            result = load_and_discard(ui, f.file_mode());
        ImGui::SameLine();
        // Cancelling forgets the file and keeps every edit.
        if (widgets::ActionButton{.label = "Cancel##load"}.show().clicked) ui.pending_load.reset();
    }
    // ImGui requires End() after each Begin(), even one that returned false, so it stands outside
    // the condition.
    ImGui::End();
    append(f.out, std::move(result));
}

void draw_close_file(Frame& f) {
    ParametersUiState& ui = f.ui;
    Outcomes result;
    if (begin_centred("Close file")) {
        ImGui::TextUnformatted(
            fmt::format("{} edit(s) have not been saved to the file.", ui.edits.size()).c_str());
        ImGui::Dummy(ImVec2(0, gap));
        // Without an open session there is no path to save to, so the window offers just
        // discarding and cancelling.
        if (f.in.file_session) {
            if (widgets::ActionButton{.label = "Save & Close", .kind = widgets::ButtonKind::Green}
                    .show()
                    .clicked)
                result = save_and_close(ui, f.in.file_session);
            ImGui::SameLine();
        }
        if (widgets::ActionButton{.label = "Discard & Close", .kind = widgets::ButtonKind::Amber}
                .show()
                .clicked)
            result = discard_and_close(ui);
        ImGui::SameLine();
        // Lowers the flag and nothing else: the session stays open and the edits are kept.
        if (widgets::ActionButton{.label = "Cancel##close"}.show().clicked)
            ui.close_confirm_open = false;
    }
    ImGui::End();
    append(f.out, std::move(result));
}

} // namespace views::parameters
