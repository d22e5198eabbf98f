/*
 * Draws the Video tab for one frame, from the Rec or Stop button down to the picture, and returns
 * what the operator asked for as requests to the video engine. Choices that concern the view
 * alone, such as the open settings and the picture size, are written straight into `VideoUi`. What
 * is allowed and what the status line says comes from the model's functions; the code here lays it
 * out. A corner drag spans several frames, with its progress kept in `VideoUi`.
 */
#include "views/video/video.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/dropdown.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/toolkit.hpp"
#include "views/video/model.hpp"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

namespace views::video {
namespace {

namespace rq = ::video::request;

constexpr float settings_button_height = 28;
// An x position counted from the window's left, not a gap after the label, so the controls of the
// settings rows line up in one column. A label wider than this would run under its control.
constexpr float label_width = 90;
constexpr float help_size = 16;

void row_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    toolkit::text(text);
    ImGui::SameLine(label_width);
}

void first_row(VideoUi& ui, const TabInputs& in, Outcomes& out) {
    if (ImGui::Button(ui.settings_open ? "▼ Settings" : "▶ Settings", {0, settings_button_height}))
        ui.settings_open = !ui.settings_open;
    toolkit::vertical_separator();
    // One place holds either Rec or Stop, by whether capture is active; `rec_button` is asked only
    // in the idle case.
    if (!in.status.active()) {
        const RecButton rec = rec_button(in.status);
        if (widgets::ActionButton{.label = "Rec",
                                  .icon = "⏺",
                                  .tooltip = rec.tooltip,
                                  .enabled = rec.enabled,
                                  .kind = widgets::ButtonKind::Red}
                .show()
                .clicked)
            out.push_back(::video::Request{rq::Record{}});
        // The reason shows on the disabled button too.
        if (!rec.enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            hint::show_tooltip(rec.tooltip);
    } else if (widgets::ActionButton{.label = "Stop",
                                     .icon = "⏹",
                                     .tooltip = "Stop recording",
                                     .kind = widgets::ButtonKind::Red}
                   .show()
                   .clicked) {
        out.push_back(::video::Request{rq::Stop{}});
    }
}

void device_row(const TabInputs& in, Outcomes& out) {
    const ::video::Status& s = in.status;
    row_label("Device:");
    if (s.devices.empty()) {
        toolkit::weak_text("No AV to USB device found");
    } else {
        // The dropdown's value is the device's index in the list, and that index is what the
        // request carries.
        const std::size_t current = s.selected_device;
        widgets::Dropdown<std::size_t> pick("video_device", current);
        for (std::size_t i = 0; i < s.devices.size(); ++i)
            pick.item(i, s.devices[i].name);
        // The selected index can lie past the end of the list, for example after a shorter scan
        // result; the field then shows an empty text.
        if (current >= s.devices.size()) pick.selected_text("");
        const auto shown = pick.width(240).show();
        // A pick made while capture is active is dropped, so the device is not switched under a
        // running stream.
        if (shown.picked && !s.active())
            out.push_back(::video::Request{rq::SelectDevice{*shown.picked}});
    }
    ImGui::SameLine();
    // During a scan a disabled button stands in for Refresh, so a second scan cannot be requested
    // from here.
    if (s.scanning) {
        ImGui::BeginDisabled();
        ImGui::Button("Scanning...");
        ImGui::EndDisabled();
        ImGui::SameLine();
        widgets::spinner(ImGui::GetFrameHeight() * 0.5f);
    } else if (widgets::ActionButton{.label = "Refresh",
                                     .tooltip = "Scan for USB video capture devices",
                                     .enabled = !s.active()}
                   .show()
                   .clicked) {
        out.push_back(::video::Request{rq::Scan{}});
    }
}

void size_row(VideoUi& ui) {
    row_label("Size:");
    const std::pair<float, float> current{ui.display_size.x, ui.display_size.y};
    widgets::Dropdown<std::pair<float, float>> pick("video_size", current);
    for (const auto& choice : size_choices)
        pick.item(choice, size_label({choice.first, choice.second}));
    // The text is set apart from the entries because a corner drag can leave a size that is not
    // among them, such as 500×375.
    pick.selected_text(size_label(ui.display_size));
    if (const auto shown = pick.width(110).show(); shown.picked)
        ui.display_size = {shown.picked->first, shown.picked->second};
}

// The reason a disabled control cannot act, on hover.
void why_on_hover(const Gate& gate) {
    // ImGui reports a disabled item as not hovered unless this flag is given. The test reads the
    // last item drawn, so the call has to come right after the control it explains.
    if (!gate.enabled && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        hint::show_tooltip(gate.why);
}

void picture_rows(VideoUi& ui, const TabInputs& in, Outcomes& out) {
    const Gate gate = picture_settings(in.status);
    struct Row {
        const char* label;
        const char* id;
        int* value;
    };
    const Row rows[] = {{"Brightness:", "##brightness", &ui.brightness},
                        {"Contrast:", "##contrast", &ui.contrast},
                        {"Saturation:", "##saturation", &ui.saturation}};
    bool changed = false;
    for (const Row& row : rows) {
        // The Reset buttons share one label, so each row needs its own id scope to keep them
        // apart.
        ImGui::PushID(row.id);
        row_label(row.label);
        ImGui::BeginDisabled(!gate.enabled);
        ImGui::SetNextItemWidth(260);
        // The `|=` evaluates the slider in each pass; a short-circuiting `||` would stop drawing
        // the sliders after the first one that changed.
        changed |= ImGui::SliderInt(row.id, row.value, -100, 100, "%d%%");
        // Asked before Reset is drawn, since Reset would otherwise be the item whose hover is
        // read.
        why_on_hover(gate);
        if (*row.value != 0) {
            ImGui::SameLine();
            if (ImGui::SmallButton("Reset")) {
                *row.value = 0;
                changed = true;
            }
        }
        ImGui::EndDisabled();
        ImGui::PopID();
    }
    // One request carries the three values together, however many of them changed in this frame.
    if (changed)
        out.push_back(::video::Request{rq::Adjust{{ui.brightness, ui.contrast, ui.saturation}}});
}

void ffmpeg_row(std::string& text, const TabInputs& in, Outcomes& out) {
    row_label("FFmpeg:");
    ImGui::SetNextItemWidth(260);
    // True in each frame that changes the text, so typing a path asks for a check at each edit.
    // Test sends the same text again without an edit, with its own reason.
    if (ImGui::InputTextWithHint("##ffmpeg", "path to ffmpeg binary", &text))
        out.push_back(::video::Request{rq::CheckFfmpeg{text, rq::CheckFfmpeg::Why::Edited}});
    ImGui::SameLine();
    if (ImGui::SmallButton("Test"))
        out.push_back(::video::Request{rq::CheckFfmpeg{text, rq::CheckFfmpeg::Why::Test}});
    ImGui::SameLine();
    // A running check comes before the earlier result here, while `rec_button` lets a resolved
    // ffmpeg win; Rec can thus be enabled while this row still shows the spinner.
    if (in.status.ffmpeg_checking) {
        // A slow answer (a busy machine) is no missing program: the check goes on.
        widgets::spinner(ImGui::GetFontSize() * 0.5f);
        ImGui::SameLine();
        toolkit::weak_text("Checking ffmpeg...");
    } else if (in.status.ffmpeg_resolved) {
        toolkit::coloured_text("✓", toolkit::green);
        if (ImGui::IsItemHovered()) hint::show_tooltip("ffmpeg found — recording enabled");
    } else {
        toolkit::coloured_text("✗", toolkit::red);
        if (ImGui::IsItemHovered()) hint::show_tooltip(ffmpeg_missing_text(in.status));
    }
}

void status_row(const VideoUi& ui, const TabInputs& in, Outcomes& out) {
    bool first = true;
    for (const StatusPiece& piece : status_line(in.status, ui.display_size, in.now)) {
        // SameLine goes before each piece except the first, so nothing after the row is pulled up
        // onto its line.
        if (!first) ImGui::SameLine();
        first = false;
        switch (piece.kind) {
        case StatusPiece::Kind::Spinner:
            widgets::spinner(ImGui::GetFontSize() * 0.5f);
            break;
        case StatusPiece::Kind::Text:
            ImGui::AlignTextToFramePadding();
            toolkit::coloured_text(piece.text, piece.colour);
            break;
        case StatusPiece::Kind::Mono:
            ImGui::AlignTextToFramePadding();
            toolkit::mono_text(piece.text);
            break;
        case StatusPiece::Kind::Separator:
            // ImGui's public Separator draws a horizontal line here; the vertical one comes from
            // the internal header.
            ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
            break;
        case StatusPiece::Kind::Screenshot: {
            // Gated here and not in `status_line`, because whether there is a picture is known
            // from the tab's texture, not from the engine's status.
            const Gate gate = screenshot_button(in.status, ui.frame_texture.has_value());
            ImGui::BeginDisabled(!gate.enabled);
            if (ImGui::SmallButton(piece.text.c_str()) && gate.enabled)
                out.push_back(::video::Request{rq::Screenshot{}});
            ImGui::EndDisabled();
            why_on_hover(gate);
            break;
        }
        }
    }
}

void centred_lines(std::initializer_list<std::string_view> lines,
                   std::optional<theme::Rgba> colour) {
    // Scales the window's font to `help_size` whatever the font's own size: a 20-point font gets
    // 0.8. It has to come before the measuring below, and the scale of 1 at the end gives later
    // items their normal size back.
    ImGui::SetWindowFontScale(help_size / ImGui::GetFont()->FontSize);
    for (std::string_view line : lines) {
        // The end pointer is passed because a string_view need not end in a null character.
        const float w = ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
        // Half of the space left over goes before the line: 500 available and 300 of text give
        // 100. A line wider than the area starts at the left edge.
        ImGui::SetCursorPosX(std::max((ImGui::GetContentRegionAvail().x - w) / 2, 0.0f) +
                             ImGui::GetCursorPosX());
        toolkit::coloured_text(line, colour);
    }
    ImGui::SetWindowFontScale(1.0f);
}

ImGuiMouseCursor corner_cursor(std::uint8_t corner) {
    // Corners 0 and 3 lie on the diagonal from top-left to bottom-right, 1 and 2 on the other.
    return corner == 0 || corner == 3 ? ImGuiMouseCursor_ResizeNWSE : ImGuiMouseCursor_ResizeNESW;
}

void picture(VideoUi& ui, const TabInputs& in) {
    // The help shows when there is neither a capture nor a frame. With a texture still held, the
    // picture is drawn even when capture is not active.
    if (!in.status.active() && !ui.frame_texture) {
        centred_lines({"To use Video:", "1. Plug in an AV to USB capture device",
                       "2. Click Rec to start preview and record to .mkv",
                       "(recording also needs ffmpeg — see Settings)"},
                      std::nullopt);
        return;
    }
    // Capture is active but no frame has come: the area stays blank unless a reconnect is pending.
    if (!ui.frame_texture) {
        if (in.status.retry_pending) centred_lines({"Reconnecting..."}, toolkit::amber);
        return;
    }
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const auto [min, max] = picture_rect(ui.display_size, origin, ImGui::GetContentRegionAvail());
    ImGui::SetCursorScreenPos(min);
    const ImVec2 size{max.x - min.x, max.y - min.y};
    // InvisibleButton asserts on a zero size, which a fill-mode picture can have when no room is
    // left.
    if (size.x <= 0 || size.y <= 0) return;
    // The image is only painted into the draw list. This button gives it an item to hover and
    // press, and takes the press so that a drag on the picture does not move the window.
    ImGui::InvisibleButton("##video_picture", size);
    ImGui::GetWindowDrawList()->AddImage(*ui.frame_texture, min, max);
    // In fill mode the size follows the area, so there are no corners to drag.
    if (ui.display_size.x <= 0 || ui.display_size.y <= 0) return;
    const ImGuiIO& io = ImGui::GetIO();
    if (!ui.resizing) {
        const auto corner = corner_at(min, max, io.MousePos);
        if (corner && ImGui::IsItemHovered()) {
            ImGui::SetMouseCursor(corner_cursor(*corner));
            // True only in the frame of the press, so sliding onto a corner with the button
            // already down starts nothing.
            if (ImGui::IsItemActivated()) {
                ui.resizing = true;
                ui.resize_corner = *corner;
            }
        }
    }
    // Once begun, the drag no longer depends on hover: it follows the pointer outside the picture
    // until the left button is up, and the last size stays.
    if (ui.resizing) {
        if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
            ui.resizing = false;
            return;
        }
        ImGui::SetMouseCursor(corner_cursor(ui.resize_corner));
        // An invalid pointer position is a huge negative number and would throw the width to one
        // of its limits. The picture is centred anew in each frame, so the corner closes in on the
        // pointer: 400 wide in an area of 1000 from x = 0, right corner pulled to 750, gives 450,
        // then 475, and nears 500.
        if (ImGui::IsMousePosValid())
            ui.display_size = resized(ui.resize_corner, min, max, io.MousePos.x);
    }
}

} // namespace

Outcomes draw(VideoUi& ui, std::string& ffmpeg_text, const TabInputs& in) {
    Outcomes out;
    // Runs before the test below, so a click on Settings shows or hides the rows in the same
    // frame.
    first_row(ui, in, out);
    if (ui.settings_open) {
        device_row(in, out);
        size_row(ui);
        picture_rows(ui, in, out);
        ffmpeg_row(ffmpeg_text, in, out);
    }
    status_row(ui, in, out);
    toolkit::space(8);
    ImGui::Separator();
    toolkit::space(4);
    // Comes last because in fill mode it takes the space that is left. A size dragged here reaches
    // the status line in the next frame.
    picture(ui, in);
    return out;
}

} // namespace views::video
