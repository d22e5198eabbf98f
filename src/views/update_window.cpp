/*
 * Draws the self-update window for one frame from a status and an optional offer, and hands the
 * operator's clicks back as outcomes instead of acting on them. The status picks one body: offer,
 * progress bar, install prompt, spinner, result or error. Nothing is remembered here between
 * frames, so the window stays up for as long as the caller goes on drawing it.
 */
#include "views/update_window.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <fmt/format.h>
#include <imgui.h>

namespace views::update_window {
namespace {

using namespace std::chrono_literals;
// The delay to the next frame asked for while something moves without input. The request is
// repeated in each busy frame, which keeps the progress bar and the spinner going.
constexpr auto busy_redraw = 100ms;

bool button(std::string_view label, widgets::ButtonKind kind) {
    return widgets::ActionButton{.label = label, .kind = kind}.show().clicked;
}

} // namespace

// The default float format writes the shortest digits that read back as the same value, with no
// fixed number of decimals: 0.125 gives "12.5%".
std::string percent_text(float fraction) {
    return fmt::format("{}%", fraction * 100.0f);
}

Outcomes draw(const update::UpdateStatus& status,
              const std::optional<update::UpdateManifest>& offer) {
    using S = update::UpdateStatus;
    using widgets::ButtonKind;
    Outcomes out;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot of one half puts the window's middle, not its corner, on the display's middle:
    // 1280×720 gives (640, 360). It applies when the window appears, so a window dragged elsewhere
    // stays there.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool keep_open = true;
    // While a download or an installation runs, the window has no way to close.
    const bool busy = status.is<S::Downloading>() || status.is<S::Installing>();
    // A null pointer leaves out the close button, so `keep_open` stays true while busy. ImGui
    // takes the window's identity from the part after "###", not from the title before it.
    const bool shown = ImGui::Begin("Software Update###update_window", busy ? nullptr : &keep_open,
                                    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_AlwaysAutoResize);
    if (shown) {
        // An empty item that keeps the auto-resized window at least `width` wide inside, so short
        // texts do not shrink it.
        ImGui::Dummy(ImVec2(width, 0));
        toolkit::strong_text("Software Update");
        toolkit::space(6);
        // The branch is chosen by type at compile time. A status without a branch still compiles
        // and shows the heading alone.
        std::visit(
            [&]<class T>(const T& s) {
                if constexpr (std::is_same_v<T, S::Available>) {
                    // Without an offer the version reads "?" and the notes are left out; the three
                    // buttons are drawn all the same.
                    toolkit::text(
                        fmt::format("Version {} available", offer ? offer->version : "?"));
                    toolkit::space(4);
                    if (offer && offer->release_notes) {
                        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
                        toolkit::text(*offer->release_notes);
                        ImGui::PopTextWrapPos();
                        toolkit::space(8);
                    }
                    if (button("Download", ButtonKind::Green)) out.emplace_back(Download{});
                    ImGui::SameLine();
                    if (button("Later", ButtonKind::Plain)) out.emplace_back(Hide{});
                    ImGui::SameLine();
                    if (button("Skip this version", ButtonKind::Plain)) out.emplace_back(Skip{});
                } else if constexpr (std::is_same_v<T, S::Downloading>) {
                    toolkit::text("Downloading update...");
                    toolkit::space(4);
                    const std::string label = percent_text(s.fraction);
                    // The overlay is plain text, not a printf format, so the bare "%" in the label
                    // needs no doubling.
                    ImGui::ProgressBar(s.fraction, ImVec2(-1, 0), label.c_str());
                    out.emplace_back(RedrawAfter{busy_redraw});
                } else if constexpr (std::is_same_v<T, S::Downloaded>) {
                    toolkit::text("Download complete");
                    toolkit::space(4);
                    if (button("Install & Restart", ButtonKind::Green)) out.emplace_back(Install{});
                    ImGui::SameLine();
                    if (button("Later", ButtonKind::Plain)) out.emplace_back(Hide{});
                } else if constexpr (std::is_same_v<T, S::Installing>) {
                    toolkit::text("Installing update...");
                    ImGui::SameLine();
                    widgets::spinner(ImGui::GetTextLineHeight());
                    out.emplace_back(RedrawAfter{busy_redraw});
                } else if constexpr (std::is_same_v<T, S::Installed>) {
                    toolkit::coloured_text("Update installed!", toolkit::green);
                    toolkit::text("Restart the application to use the new version.");
                    toolkit::space(4);
                    if (button("OK", ButtonKind::Green)) out.emplace_back(Hide{});
                } else if constexpr (std::is_same_v<T, S::Failed>) {
                    toolkit::coloured_text("Update failed", toolkit::red);
                    // Without a wrap position a long error would widen the auto-resized window
                    // instead of breaking into lines.
                    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
                    toolkit::text(s.error);
                    ImGui::PopTextWrapPos();
                    toolkit::space(4);
                    if (button("Close", ButtonKind::Plain)) out.emplace_back(Hide{});
                }
                // Checking and idle: nothing more.
            },
            status.value);
    }
    // ImGui wants End after each Begin, even one that returned false, so this stays outside the
    // `if`.
    ImGui::End();
    if (!keep_open) out.emplace_back(Hide{});
    return out;
}

} // namespace views::update_window
