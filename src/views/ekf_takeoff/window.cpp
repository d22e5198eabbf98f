#include "views/ekf_takeoff/window.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/ekf_takeoff/draw_parts.hpp"
#include "views/toolkit.hpp"

#include <chrono>
#include <fmt/format.h>
#include <imgui.h>

namespace views::ekf_takeoff {
namespace {

namespace tk = views::toolkit;
constexpr auto flash_period = std::chrono::milliseconds(167);
constexpr auto live_period = std::chrono::milliseconds(200);

struct MarkLook {
    std::string_view mark;
    std::optional<theme::Rgba> colour; // none: weak text
};
MarkLook mark_of(StepState s) {
    switch (s) {
    case StepState::Pending:
        return {"○", std::nullopt};
    case StepState::Working:
        return {"●", tk::amber};
    case StepState::Done:
        return {"✔", tk::green};
    case StepState::DoneWarn:
        return {"✔", tk::amber};
    case StepState::Problem:
        break;
    }
    return {"✖", tk::red};
}

// One step row: a full-width selectable frame with the mark, "n name" and the status text.
bool step_row(std::size_t i, const Step& step, bool shown) {
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float h = ImGui::GetFrameHeight();
    const bool clicked =
        ImGui::Selectable("##step", shown, ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, h));
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 after = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(start.x + 4, start.y + (h - ImGui::GetTextLineHeight()) / 2));
    const MarkLook look = mark_of(step.state);
    const bool pending = step.state == StepState::Pending;
    if (look.colour)
        tk::coloured_text(look.mark, look.colour);
    else
        tk::weak_text(look.mark);
    ImGui::SameLine();
    const std::string title = fmt::format("{} {}", i + 1, step_names[i]);
    if (pending)
        tk::weak_text(title);
    else
        tk::strong_text(title);
    ImGui::SameLine(0, 12);
    if (pending)
        tk::weak_text(step.text);
    else if (step.state == StepState::Working)
        parts::spinner_text(step.text, tk::amber);
    else
        tk::coloured_text(step.text, look.colour);
    ImGui::SetCursorScreenPos(after);
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopID();
    return clicked;
}

} // namespace

void flash_label(std::string_view text, Outcomes& out) {
    const auto ms = static_cast<long long>(ImGui::GetTime() * 1000);
    const bool phase0 = (ms / flash_period.count()) % 2 == 0;
    const ImVec2 pad(4, 1);
    const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size.x + 2 * pad.x, size.y + 2 * pad.y));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(at.x + size.x + 2 * pad.x, at.y + size.y + 2 * pad.y);
    if (phase0) draw->AddRectFilled(at, end, ImGui::GetColorU32(theme::to_vec4(tk::red)));
    const ImU32 text_colour =
        phase0 ? IM_COL32(0, 0, 0, 255) : ImGui::GetColorU32(theme::to_vec4(tk::red));
    draw->AddText(ImVec2(at.x + pad.x, at.y + pad.y), text_colour, text.data(),
                  text.data() + text.size());
    out.push_back(RedrawAfter{flash_period});
}

Outcomes draw(bool& open, EkfTakeoffState& st, const protocol::FcState& fc, const EvalInputs& in) {
    Outcomes out;
    if (!open) return out;
    const LaunchEval e = evaluate(st, fc, in, out);
    out.push_back(RedrawAfter{live_period}); // live read-outs, spinners and timed texts

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(window_width, 0), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(window_width, 0), ImVec2(FLT_MAX, FLT_MAX));
    bool close = false;
    if (ImGui::Begin("EKF Takeoff", nullptr,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::Dummy(ImVec2(content_min_width, 0));
        for (std::size_t i = 0; i < step_count; ++i) {
            const bool shown = e.shown_step == i;
            if (step_row(i, e.steps[i], shown)) st.selected_step = shown ? no_step : i;
            if (shown) {
                ImGui::Indent(18);
                ImGui::PushID(static_cast<int>(100 + i));
                ImGui::PushTextWrapPos(ImGui::GetWindowContentRegionMin().x + content_min_width);
                parts::panel(i, st, {fc, e, in}, out);
                ImGui::PopTextWrapPos();
                ImGui::PopID();
                ImGui::Unindent(18);
                tk::space(4);
            }
        }
        tk::space(6);
        tk::coloured_text(e.banner.text, e.banner.ready ? tk::green : tk::amber);
        tk::space(4);
        const bool feeding = st.feed_state == FeedState::Feeding;
        close = widgets::ActionButton{.label = feeding ? "STOP FEED & CLOSE" : "Close",
                                      .kind = feeding ? widgets::ButtonKind::Amber
                                                      : widgets::ButtonKind::Plain}
                    .show()
                    .clicked;
    }
    ImGui::End();
    if (close) {
        open = false;
        st.origin_query_at.reset();
    }
    return out;
}

} // namespace views::ekf_takeoff
