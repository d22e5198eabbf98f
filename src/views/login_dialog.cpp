/*
 * Draws the sign-in form with Dear ImGui for one frame and turns clicks into outcomes. Typed text
 * goes straight into the caller's form, while the busy flag and error are only read. A redraw
 * request is added first when busy; after the window has ended, at most one of Close and Submit
 * follows.
 */
#include "views/login_dialog.hpp"

#include "ui/theme.hpp"
#include "ui/widgets/buttons.hpp"
#include "views/toolkit.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

namespace views::login_dialog {
namespace {

constexpr float min_width = 360;
constexpr float field_width = 240;

// Must be called between BeginTable and EndTable of a two-column table. The id starts with ## so
// that ImGui draws no second label beside the field, and it has to differ between rows or the
// fields would share their state.
void row(const char* label, const char* id, std::string& value, const char* hint_text,
         ImGuiInputTextFlags flags = 0) {
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    // Lowers the label to the text line of the framed input field next to it.
    ImGui::AlignTextToFramePadding();
    toolkit::text(label);
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(field_width);
    ImGui::InputTextWithHint(id, hint_text, &value, flags);
}

} // namespace

Outcomes draw(cloud::LoginForm& form, const Inputs& in) {
    Outcomes out;
    if (in.busy) out.emplace_back(RedrawAfter{cloud::busy_redraw});
    bool submit = false;
    bool close = false;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The position is set every frame with a centre pivot, so the window stays centred when an
    // error line changes its height.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    // ImGui only ever clears this flag, when the title bar's close button is clicked, so it starts
    // true on each frame.
    bool keep_open = true;
    const bool shown = ImGui::Begin(
        "Sign in / Create account", &keep_open,
        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
            ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    if (shown) {
        // An item without height that gives the auto-sized window its minimum width.
        ImGui::Dummy(ImVec2(min_width, 0));
        ImGui::Dummy(ImVec2(0, 4));
        toolkit::text("First time using this email? An account will be created automatically.");
        ImGui::Dummy(ImVec2(0, 6));

        ImGui::BeginDisabled(in.busy);
        ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(4, 3));
        if (ImGui::BeginTable("login_grid", 2, ImGuiTableFlags_SizingFixedFit)) {
            row("API URL", "##api_url", form.api_url, "http://127.0.0.1:8080");
            row("Email", "##email", form.email, "pilot@example.com");
            row("Password", "##password", form.password, "", ImGuiInputTextFlags_Password);
            row("Confirm", "##confirm", form.confirm, "repeat password",
                ImGuiInputTextFlags_Password);
            // EndTable belongs inside the condition, whereas the style and disabled scopes around
            // it are closed whether or not the table was drawn.
            ImGui::EndTable();
        }
        ImGui::PopStyleVar();
        ImGui::EndDisabled();

        if (in.error) {
            ImGui::Dummy(ImVec2(0, 6));
            // The wrap position is an offset within the window. Without it a long error would stay
            // on one line and stretch the auto-sized window.
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + min_width);
            toolkit::coloured_text(*in.error, toolkit::error_red);
            ImGui::PopTextWrapPos();
        }
        ImGui::Dummy(ImVec2(0, 10));
        // The part after ### alone forms the button's identity, so it stays the same widget when
        // the label changes to "Working…".
        submit = widgets::ActionButton{.label = in.busy ? "Working…###login_continue"
                                                        : "Continue###login_continue",
                                       .enabled = !in.busy}
                     .show()
                     .clicked;
        ImGui::SameLine();
        close = widgets::ActionButton{.label = "Cancel", .enabled = !in.busy}.show().clicked;
    }
    // End is required even when Begin returned false, so it stays outside the condition.
    ImGui::End();
    if (close || !keep_open) {
        out.emplace_back(Close{});
    } else if (submit) {
        out.emplace_back(Submit{});
    }
    return out;
}

} // namespace views::login_dialog
