/*
 * Draws one frame of the calibration tab and turns its clicks into commands for the vehicle.
 * draw() first takes in what the vehicle reported, then draws the chosen section, whose widgets
 * append to a shared list of actions instead of acting at once. After drawing, each action goes
 * through step(), which yields the commands and perhaps a console line. Progress and choices live
 * in the caller's CalibrationUi, so nothing is kept here between frames. Whether an action is
 * allowed, and what the tiles and texts say, is asked of model functions; the code here lays out
 * the answers.
 */
#include "views/calibration/calibration.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/calibration/compass.hpp"
#include "views/calibration/draw.hpp"
#include "views/calibration/radio.hpp"
#include "views/toolkit.hpp"

#include <fmt/format.h>
#include <imgui.h>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace views::calibration {

namespace draw_detail {

// Asks refusal() about the very action the click would queue, so the enabled state and the action
// cannot drift apart. A refusal greys the button out and its text becomes the reason shown; no
// refusal enables it. A click only appends a copy of the action, which draw() carries out after
// the section is drawn.
widgets::Response button(const CalibrationUi& cal, const protocol::FcState& fc,
                         timebase::SteadyTime now, std::vector<Action>& actions,
                         const Action& action, std::string_view label, widgets::ButtonKind kind,
                         std::optional<std::string_view> tooltip) {
    const std::optional<std::string_view> refused = refusal(cal, fc, action, now);
    const widgets::Response r = widgets::ActionButton{.label = label,
                                                      .tooltip = tooltip,
                                                      .enabled = !refused,
                                                      .disabled_reason = refused,
                                                      .kind = kind}
                                    .show();
    if (r.clicked) actions.push_back(action);
    return r;
}

} // namespace draw_detail

namespace {

using draw_detail::button;
using widgets::ButtonKind;

constexpr float banner_height = 36;
constexpr float banner_text_size = 15;
constexpr float tile_width = 96;
constexpr float tile_height = 56;
constexpr float tile_rounding = 4;
constexpr float tile_text_size = 12;
constexpr float orientation_combo_width = 240;
constexpr float spinner_size = 16;

// Ties a section's value to its caption in the strip; the captions are string literals, so the
// views stay valid.
struct Section {
    CalSection value;
    std::string_view label;
};
// The strip shows the sections in this order. A new section needs an entry here and a case in the
// switch in draw().
constexpr Section sections[] = {{CalSection::Accelerometer, "ACCELEROMETER"},
                                {CalSection::Compass, "COMPASS"},
                                {CalSection::Gyro, "GYRO"},
                                {CalSection::Baro, "BARO"},
                                {CalSection::Radio, "RADIO"}};

// Reserves the banner's area with a dummy item, then paints over it through the draw list, which
// does not move the layout cursor. Without the dummy the next widgets would land on top of the
// banner.
void armed_banner() {
    const ImVec2 min = ImGui::GetCursorScreenPos();
    // At least one pixel wide, because the remaining width can reach zero or less in a very narrow
    // window.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const ImVec2 max(min.x + width, min.y + banner_height);
    ImGui::Dummy(ImVec2(width, banner_height));
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(min, max, theme::to_u32(toolkit::red));
    theme::paint_text(dl, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), theme::center,
                      armed_banner_text, theme::Family::Proportional, banner_text_size,
                      theme::rgb(255, 255, 255));
    toolkit::space(4);
}

// Shows a collapsible list of the failures, or just the spacing below when there are none.
void prearm_section(const protocol::FcState& fc) {
    const std::vector<std::string> issues = prearm_issues(fc.prearm_failures);
    if (!issues.empty()) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(toolkit::amber));
        // ImGui derives the header's identity from the part after ###, so the list stays open when
        // the title changes from "Pre-arm issues (3)" to "Pre-arm issues (2)".
        const std::string title = fmt::format("Pre-arm issues ({})###cal_prearm", issues.size());
        const bool open = ImGui::CollapsingHeader(title.c_str());
        // Popped before the list is drawn so that only the header is amber, and popped whether or
        // not it is open, since ImGui needs each push matched.
        ImGui::PopStyleColor();
        if (open)
            for (const std::string& text : issues)
                toolkit::weak_text(fmt::format("• {}", text));
    }
    toolkit::space(8);
}

// Puts the section tabs on one line: SameLine comes before each tab but the first, which starts
// the row. draw() calls this before it switches on cal.section.
void section_strip(const theme::Palette& palette, CalibrationUi& cal) {
    bool first = true;
    for (const Section& s : sections) {
        if (!first) ImGui::SameLine();
        first = false;
        theme::tab_underline_dot(palette, cal.section, s.value, s.label);
    }
    toolkit::space(6);
    ImGui::Separator();
    toolkit::space(6);
}

// The board orientation rows: choosing, applying and rebooting are separate steps. The dropdown
// only records a choice in the state; nothing goes to the vehicle until Apply is clicked, and
// Apply carries no value of its own.
void orientation_rows(const theme::Palette& palette, CalibrationUi& cal,
                      const protocol::FcState& fc, timebase::SteadyTime now,
                      std::vector<Action>& actions) {
    theme::panel_header(palette, "Board orientation");
    toolkit::space(6);
    // Runs before the dropdown is built because it supplies the orientation to show as selected.
    const OrientationRow row = follow_orientation(cal, fc);

    ImGui::AlignTextToFramePadding();
    toolkit::text("AHRS_ORIENTATION:");
    ImGui::SameLine();
    widgets::Dropdown<std::uint8_t> combo("ahrs_orient", row.shown);
    for (const OrientationName& o : orientation_names)
        combo.item(static_cast<std::uint8_t>(o.code), orientation_item(o.code));
    const auto picked =
        combo.selected_text(orientation_item(row.shown)).width(orientation_combo_width).show();
    // Empty unless an entry was picked in this frame, so an earlier choice is not overwritten. The
    // Apply button below is drawn after this and is judged with the new choice.
    if (picked.picked) cal.orientation_choice = *picked.picked;
    ImGui::SameLine();
    button(cal, fc, now, actions, act::ApplyOrientation{}, "Apply", ButtonKind::Green,
           "Write AHRS_ORIENTATION. Takes effect after reboot.");
    ImGui::SameLine();
    button(cal, fc, now, actions, act::RebootFc{}, "Reboot FC", ButtonKind::Amber,
           "Reboot the flight controller so orientation change takes effect.");

    toolkit::weak_text("Trim:");
    ImGui::SameLine();
    // No text is available until the trim can be read from the parameters, so a placeholder takes
    // its place.
    if (const auto trim = trim_text(fc.params))
        toolkit::text(*trim);
    else
        toolkit::weak_text("(params loading…)");
    toolkit::space(4);
    toolkit::weak_text("Note: AHRS_ORIENTATION takes effect after reboot.");
    toolkit::space(10);
}

// One position of the 6-point calibration. An invisible button supplies the area and the click,
// and the visible tile is painted over the same rectangle afterwards. tile_of() decides the look,
// the text and whether a click counts.
void position_tile(const theme::Palette& palette, const CalibrationUi& cal, std::uint8_t index,
                   float pulse_now, std::vector<Action>& actions) {
    const Tile tile = tile_of(cal, index);
    // Each tile uses the label "##tile", so the index is pushed to keep their ImGui identities
    // apart; without it they would collide.
    ImGui::PushID(index);
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + tile_width, min.y + tile_height);
    ImGui::BeginDisabled(!tile.clickable);
    const bool clicked = ImGui::InvisibleButton("##tile", ImVec2(tile_width, tile_height));
    ImGui::EndDisabled();
    if (tile.clickable && ImGui::IsItemHovered())
        hint::show_tooltip("Click when vehicle is in this position");
    ImGui::PopID();
    // Goes straight into the list rather than through button(), so `clickable` is what gates it
    // here: a disabled item reports no click.
    if (clicked) actions.push_back(act::AckPosition{index});

    theme::Rgba fill = palette.bg_widget;
    theme::Rgba outline = palette.border;
    theme::Rgba text = palette.text_dim;
    float outline_width = 1;
    // The colours set above are those of a plain tile; the other looks replace them. A highlighted
    // tile takes its fill from the pulse and gets black text and a thicker outline.
    switch (tile.look) {
    case TileLook::Done:
        fill = outline = toolkit::green;
        text = theme::rgb(255, 255, 255);
        break;
    case TileLook::Highlighted:
        fill = highlight_fill(pulse_now);
        outline = light_amber;
        text = theme::rgb(0, 0, 0);
        outline_width = 2;
        break;
    case TileLook::Plain:
        break;
    }
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    // Draw-list order is paint order: fill first, then the outline, then the text on top.
    dl.AddRectFilled(min, max, theme::to_u32(fill), tile_rounding);
    dl.AddRect(min, max, theme::to_u32(outline), tile_rounding, 0, outline_width);
    theme::paint_text(dl, ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f), theme::center,
                      tile.text, theme::Family::Proportional, tile_text_size, text);
}

// Orientation rows, the position tiles, one line of guidance and the buttons. Whether a
// calibration runs decides the buttons: restart and cancel while it does, otherwise the three ways
// to start one.
void accelerometer_section(const theme::Palette& palette, CalibrationUi& cal,
                           const protocol::FcState& fc, timebase::SteadyTime now,
                           std::vector<Action>& actions) {
    orientation_rows(palette, cal, fc, now, actions);

    theme::panel_header(palette, "Accelerometer calibration");
    toolkit::space(6);
    const bool running = accel_running(cal);
    // Taken once for the whole row, so every tile painted in this frame uses the same phase.
    const float pulse_now = pulse(ImGui::GetTime());
    for (std::uint8_t i = 0; i < accel_positions; ++i) {
        if (i != 0) ImGui::SameLine();
        position_tile(palette, cal, i, pulse_now, actions);
    }

    toolkit::space(10);
    // At most one line appears. Waiting for the result comes first, so an instruction is not shown
    // once the positions are done; the idle text appears only when nothing runs and there is no
    // instruction.
    if (accel_awaiting_result(cal))
        toolkit::coloured_text(awaiting_result_text, toolkit::amber);
    else if (const auto instruction = instruction_text(cal))
        toolkit::coloured_text(*instruction, toolkit::amber);
    else if (!running)
        toolkit::weak_text(idle_instruction_text);

    toolkit::space(10);
    if (running) {
        // The next-step text shares a row with the buttons: SameLine is called only when it was
        // drawn, otherwise Restart starts the row. It is left out while the result is awaited.
        if (const auto next = next_text(cal); next && !accel_awaiting_result(cal)) {
            ImGui::AlignTextToFramePadding();
            toolkit::coloured_text(*next, toolkit::amber);
            ImGui::SameLine();
        }
        button(cal, fc, now, actions, act::RestartAccel{}, "Restart", ButtonKind::Amber,
               "Cancel and start a fresh 6-point calibration");
        ImGui::SameLine();
        button(cal, fc, now, actions, act::CancelAccel{}, "Cancel", ButtonKind::Red,
               "Abort 6-point calibration");
    } else {
        button(cal, fc, now, actions, act::Start6Point{}, "Start 6-point", ButtonKind::Green,
               "Full 6-position accelerometer calibration");
        ImGui::SameLine();
        button(cal, fc, now, actions, act::LevelHorizon{}, "Level horizon", ButtonKind::Green,
               "Sets AHRS_TRIM_X/Y from current attitude");
        ImGui::SameLine();
        button(cal, fc, now, actions, act::SimpleAccel{}, "Simple accel cal", ButtonKind::Green,
               "Quick accelerometer calibration — keep vehicle level and still");
    }
}

// Shows either the start button or a spinner, depending on gyro_started. draw() calls
// follow_gyro() before this, so the flag has already been through this frame's check of the
// vehicle and the clock.
void gyro_section(const theme::Palette& palette, const CalibrationUi& cal,
                  const protocol::FcState& fc, timebase::SteadyTime now,
                  std::vector<Action>& actions) {
    theme::panel_header(palette, "Gyroscope");
    toolkit::space(6);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(palette.text_dim));
    // Passed through "%s" so that the text is never read as a format string.
    ImGui::TextWrapped("%s", "Re-zeroes gyro bias. Keep the vehicle completely still — the FC "
                             "averages samples until they converge (typically ~1 s, retries up "
                             "to 30 s).");
    ImGui::PopStyleColor();
    toolkit::space(10);
    if (cal.gyro_started) {
        widgets::spinner(spinner_size);
        ImGui::SameLine();
        toolkit::coloured_text("Calibrating gyro — keep vehicle still...", toolkit::amber);
        // Returning here leaves the button out, so a second calibration cannot be requested from
        // this section while one is under way.
        return;
    }
    button(cal, fc, now, actions, act::CalibrateGyro{}, "Calibrate gyro", ButtonKind::Green,
           "Recalibrate gyro bias (vehicle must be still and disarmed)");
}

// Unlike the gyro section this has no waiting state: the button is drawn in each frame, and only
// refusal() can disable it.
void baro_section(const theme::Palette& palette, const CalibrationUi& cal,
                  const protocol::FcState& fc, timebase::SteadyTime now,
                  std::vector<Action>& actions) {
    theme::panel_header(palette, "Barometer");
    toolkit::space(6);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(palette.text_dim));
    ImGui::TextWrapped("%s", "Re-reads ground pressure so relative altitude reads zero at the "
                             "current position. Near-instant; with an airspeed sensor fitted it "
                             "also starts an airspeed calibration (result arrives a moment "
                             "later).");
    ImGui::PopStyleColor();
    toolkit::space(10);
    button(cal, fc, now, actions, act::CalibrateBaro{}, "Calibrate baro", ButtonKind::Green,
           "Reset ground pressure — relative altitude re-zeroes here");
}

// Used for the two screens that replace the whole tab when there is no suitable vehicle.
void centred_muted(const theme::Palette& palette, std::string_view text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(palette.text_dim));
    toolkit::centred_label(text);
    ImGui::PopStyleColor();
}

} // namespace

// Runs in a fixed order: take in the vehicle's reports, draw, apply the clicks, echo feedback,
// then collect the output. The two message screens return earlier with no output, so none of the
// calibration state advances while they are shown.
Outcomes draw(CalibrationUi& cal, const protocol::FcState& fc, theme::Theme theme,
              timebase::SteadyTime now) {
    const theme::Palette& palette = theme::palette(theme);
    Outcomes out;
    switch (screen_of(fc)) {
    case Screen::NotConnected:
        centred_muted(palette, not_connected_text);
        return out;
    case Screen::NotMavlink:
        centred_muted(palette, not_mavlink_text);
        return out;
    case Screen::Body:
        break;
    }

    // Zero sizes make the child fill the remaining area. Its result is ignored because ImGui
    // requires EndChild in either case.
    ImGui::BeginChild("calibration_scroll", ImVec2(0, 0), false);
    if (fc.armed) armed_banner();
    prearm_section(fc);
    section_strip(palette, cal);

    // The vehicle's side of the running calibrations is followed whichever section is shown,
    // and before the echo below, so "new feedback" means new since the previous frame. The
    // frame's console lines follow its commands.
    std::vector<std::string> lines;
    // Collects the optional lines; an empty one leaves no trace. They go into their own list
    // because `out` must receive the commands first.
    const auto keep = [&lines](std::optional<std::string> line) {
        if (line) lines.push_back(std::move(*line));
    };
    keep(follow_accel(cal, fc));
    keep(follow_gyro(cal, fc, now));

    std::vector<Action> actions;
    switch (cal.section) {
    case CalSection::Accelerometer:
        accelerometer_section(palette, cal, fc, now, actions);
        break;
    case CalSection::Compass:
        draw_compass(cal, fc, now, palette, actions);
        break;
    case CalSection::Gyro:
        gyro_section(palette, cal, fc, now, actions);
        break;
    case CalSection::Baro:
        baro_section(palette, cal, fc, now, actions);
        break;
    case CalSection::Radio:
        draw_radio(cal, fc, now, palette, actions);
        break;
    }
    ImGui::EndChild();

    // Applied only after the whole section is drawn, so a click does not change the state halfway
    // through its widgets. With no click the loop does nothing; several actions are applied in
    // order, each seeing the state the previous one left.
    for (const Action& action : actions) {
        ActionResult result = step(cal, fc, action, now);
        for (protocol::Command& c : result.commands)
            out.push_back(Send{std::move(c)});
        keep(std::move(result.line));
    }
    // Comes after the steps, so its line follows theirs. If one click yields two commands and a
    // line, and the echo yields another, `out` holds the two commands, the click's line and then
    // the echo's.
    keep(echo_feedback(cal, fc));
    for (std::string& line : lines)
        out.push_back(protocol::ConsoleLine{protocol::LogLevel::Info, std::move(line)});
    // Asked last, so a calibration started or cancelled by this frame's click already counts.
    // ImGui draws only when a frame is run, so an animation would stand still without a requested
    // redraw.
    if (wants_redraw(cal)) out.emplace_back(RedrawAfter{pulse_redraw_every});
    return out;
}

} // namespace views::calibration
