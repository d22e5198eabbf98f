#include "views/ekf_takeoff/window.hpp"

#include "ui/widgets/buttons.hpp"
#include "ui/widgets/spinner.hpp"
#include "views/ekf_takeoff/draw_parts.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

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

constexpr const char* window_title = "EKF Takeoff";
// Where the window keeps what its steps and its footer took in the last frame.
const ImGuiID body_w_key = ImHashStr("##body_w");
const ImGuiID body_h_key = ImHashStr("##body_h");
const ImGuiID footer_key = ImHashStr("##footer_h");

// `pos`, moved as little as needed for a window of `size` to lie on the display (its top left
// corner first when it is larger).
ImVec2 on_display(const ImGuiViewport& viewport, ImVec2 pos, ImVec2 size) {
    const ImVec2 lo = viewport.WorkPos;
    const ImVec2 hi(lo.x + viewport.WorkSize.x, lo.y + viewport.WorkSize.y);
    return ImVec2(std::clamp(pos.x, lo.x, std::max(lo.x, hi.x - size.x)),
                  std::clamp(pos.y, lo.y, std::max(lo.y, hi.y - size.y)));
}

// The extent of what the current (child) window holds, from its first item to its last.
ImVec2 content_used() {
    const ImGuiWindow* w = ImGui::GetCurrentWindowRead();
    return ImVec2(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x,
                  w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y);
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

    // The window never grows past the display: the steps scroll inside it instead, and the
    // banner and the close button stay in view under them. It is sized and kept on the display
    // from what its steps and footer took in the last frame, before it begins, so that what it
    // draws this frame is laid out and clipped where it is shown.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 room(std::max(1.0f, viewport->WorkSize.x), std::max(1.0f, viewport->WorkSize.y));
    const ImGuiWindow* last = ImGui::FindWindowByName(window_title);
    const auto measured = [&](ImGuiID key, float otherwise) {
        return last != nullptr ? last->StateStorage.GetFloat(key, otherwise) : otherwise;
    };
    const float footer_h =
        measured(footer_key, ImGui::GetTextLineHeightWithSpacing() +
                                 ImGui::GetFrameHeightWithSpacing() + 10 + 3 * style.ItemSpacing.y);
    // Above the steps the title bar and the padding, under them the spacing and the footer.
    const float chrome_h =
        ImGui::GetFrameHeight() + 2 * style.WindowPadding.y + style.ItemSpacing.y + footer_h;
    const ImVec2 body_before(measured(body_w_key, content_min_width), measured(body_h_key, 0));
    const Fit body =
        fit_body(body_before, {room.x - 2 * style.WindowPadding.x, room.y - chrome_h},
                 {content_min_width, ImGui::GetFrameHeightWithSpacing() * 3}, style.ScrollbarSize);
    // As wide as the steps or the banner under them, whichever is wider, within the display.
    const float banner_w = ImGui::CalcTextSize(e.banner.text.c_str()).x;
    const ImVec2 size(std::min(std::max(body.size.x, banner_w) + 2 * style.WindowPadding.x, room.x),
                      body.size.y + chrome_h);
    if (last == nullptr || !last->WasActive)
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    else
        ImGui::SetNextWindowPos(on_display(*viewport, last->Pos, size), ImGuiCond_Always);
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);
    bool close = false;
    if (ImGui::Begin(window_title, nullptr,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings)) {
        ImGuiStorage& memory = *ImGui::GetStateStorage();
        ImGui::BeginChild("##steps", body.size, false);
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
        const ImVec2 used = content_used();
        ImGui::EndChild();
        memory.SetFloat(body_w_key, used.x);
        memory.SetFloat(body_h_key, used.y);

        const float footer_top = ImGui::GetCursorPosY();
        tk::space(6);
        tk::coloured_text(e.banner.text, e.banner.ready ? tk::green : tk::amber);
        tk::space(4);
        const bool feeding = st.feed_state == FeedState::Feeding;
        close = widgets::ActionButton{.label = feeding ? "STOP FEED & CLOSE" : "Close",
                                      .kind = feeding ? widgets::ButtonKind::Amber
                                                      : widgets::ButtonKind::Plain}
                    .show()
                    .clicked;
        const float footer_now = ImGui::GetCursorPosY() - footer_top;
        memory.SetFloat(footer_key, footer_now);
        // What the steps or the footer hold changed size: the window takes it in the next frame.
        if (std::fabs(used.x - body_before.x) > 0.5f || std::fabs(used.y - body_before.y) > 0.5f ||
            std::fabs(footer_now - footer_h) > 0.5f)
            out.push_back(RedrawAfter{std::chrono::milliseconds(0)});
    }
    ImGui::End();
    if (close) {
        open = false;
        st.origin_query_at.reset();
    }
    return out;
}

Fit fit_body(ImVec2 content, ImVec2 room, ImVec2 least, float scrollbar) {
    Fit f;
    const float h_room = std::max(least.y, room.y);
    f.scrolls = content.y > h_room;
    f.size.y = std::max(1.0f, std::min(content.y, h_room));
    const float w = std::max(content.x, least.x) + (f.scrolls ? scrollbar : 0.0f);
    f.size.x = std::max(1.0f, std::min(w, std::max(room.x, 1.0f)));
    return f;
}

} // namespace views::ekf_takeoff
