// The status bar (status message or link activity, console reopen button) and the console panel.
#include "app/chrome/status_console.hpp"

#include "app/chrome/chrome.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/rich_text.hpp"
#include "ui/widgets/spinner.hpp"
#include "util/utf8.hpp"
#include "views/toolkit.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <vector>

namespace app {
namespace status_console {

namespace {
using views::toolkit::amber;
using views::toolkit::green;
using views::toolkit::red;
// Out of 255, so a tint covers about a tenth and colours the bar without hiding what lies beneath.
constexpr std::uint8_t tint_alpha = 25;

constexpr theme::Rgba tint(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {r, g, b, tint_alpha};
}
} // namespace

// Info leaves the switch and shares the final return, so a value outside the enumerators still
// gets a valid style. With no default label, compilers can warn when a new level is left
// unhandled.
LevelStyle level_style(LogLevel level) {
    switch (level) {
    case LogLevel::Warn:
        return {"[WARN]", amber};
    case LogLevel::Error:
        return {"[ERR]", red};
    case LogLevel::Info:
        break;
    }
    return {"[INFO]", views::toolkit::grey};
}

// Pairs a text colour with a faint fill of similar hue for the bar behind it. Ok takes the
// fall-through return, which also serves values outside the enumerators.
FeedbackStyle feedback_style(protocol::FeedbackLevel level) {
    switch (level) {
    case protocol::FeedbackLevel::Warn:
        return {amber, tint(0xdc, 0xb4, 0x28)};
    case protocol::FeedbackLevel::Error:
        return {red, tint(0xdc, 0x32, 0x32)};
    case protocol::FeedbackLevel::Ok:
        break;
    }
    return {green, tint(0x28, 0xb4, 0x28)};
}

// A visible message wins over link activity; activity shows only once the message is gone, and an
// empty activity leaves the bar blank.
StatusContent status_content(bool status_visible, std::string_view activity) {
    if (status_visible) return StatusContent::Message;
    return activity.empty() ? StatusContent::Nothing : StatusContent::Activity;
}

std::string console_header(std::size_t lines) {
    return fmt::format("Console ({} lines)", lines);
}

// Returns the text unchanged when it fits, otherwise its longest fitting start plus an ellipsis.
// The caller supplies the measuring, so the rule works without a window. The search expects a
// longer start never to measure narrower.
std::string fitted_status(std::string_view text, float width,
                          const std::function<float(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    constexpr std::string_view ellipsis = "…";
    // Character boundaries, so that a cut never splits one.
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < text.size();) {
        // At least one byte per step, so the loop ends even if the reported length is 0; the clamp
        // below keeps a sequence cut off at the end of the text inside it.
        const std::size_t n = std::max<std::size_t>(1, utf8::sequence_length(text, i));
        i = std::min(text.size(), i + n);
        ends.push_back(i);
    }
    // The longest start that fits, by halving.
    std::size_t lo = 0;
    std::size_t hi = ends.size();
    while (lo < hi) {
        // Rounding up matters: with lo 3 and hi 4, rounding down would retry 3 forever. Example:
        // "abcdef" at 10 per character, width 45. Three characters plus the ellipsis take 40 and
        // fit, five take 60 and four take 50, so lo ends at 3 and the result is "abc…".
        const std::size_t mid = (lo + hi + 1) / 2;
        std::string candidate(text.substr(0, ends[mid - 1]));
        candidate += ellipsis;
        if (measure(candidate) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    // lo counts characters, and ends[lo - 1] is the byte just past the last one kept. At 0 only
    // the ellipsis remains, returned even where it is wider than the limit.
    std::string out(text.substr(0, lo == 0 ? 0 : ends[lo - 1]));
    // No blank before the ellipsis.
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out + std::string(ellipsis);
}

} // namespace status_console

namespace {

namespace sc = status_console;

constexpr const char* console_button = "Console ^";

// SmallButton drops the vertical frame padding but keeps the horizontal, hence the padding on both
// sides.
float small_button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
}

} // namespace

void draw_status_bar(ConsoleArea& console, std::string_view activity, bool status_visible,
                     Frame& frame) {
    // Taken before anything is drawn, because items move the cursor; the content and the reopen
    // button are both centred from this same top.
    const float row_top = ImGui::GetCursorPosY();
    auto centre_row = [&](float item_height) {
        ImGui::SetCursorPosY(row_top + std::max(0.0f, (sc::status_bar_height - item_height) / 2));
    };

    switch (sc::status_content(status_visible, activity)) {
    case sc::StatusContent::Message: {
        const sc::FeedbackStyle style = sc::feedback_style(console.status.level);
        // The bar's own height: the window may be taller (ImGui's minimum window size).
        const ImVec2 min = ImGui::GetWindowPos();
        // Filled before the text is submitted, so the text lands on top. Draw lists use screen
        // coordinates, which is why it starts from the window position and not the cursor.
        ImGui::GetWindowDrawList()->AddRectFilled(
            min, ImVec2(min.x + ImGui::GetWindowWidth(), min.y + sc::status_bar_height),
            theme::to_u32(style.tint));
        theme::ScopedFont font(theme::Family::Proportional, sc::status_text_size);
        centre_row(ImGui::GetTextLineHeight());
        // A long message stops short of the console button; the whole text shows on hover.
        float right = ImGui::GetWindowContentRegionMax().x;
        if (!console.open)
            right -= small_button_width(console_button) + ImGui::GetStyle().ItemSpacing.x;
        const std::string shown =
            sc::fitted_status(console.status.text, std::max(0.0f, right - ImGui::GetCursorPosX()),
                              [](std::string_view t) {
                                  // Both ends are passed because a string_view need not be
                                  // null-terminated. The measurement uses the current font, so the
                                  // status font has to be in place by now.
                                  return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x;
                              });
        views::toolkit::coloured_text(shown, theme::readable_over(style.text, style.tint));
        // A difference means the text was shortened. The hover test refers to the last item
        // submitted, so nothing may be drawn between the text and this line.
        if (shown != console.status.text && ImGui::IsItemHovered())
            hint::show_tooltip(console.status.text);
        break;
    }
    case sc::StatusContent::Activity: {
        theme::ScopedFont font(theme::Family::Proportional, sc::status_text_size);
        const float line = ImGui::GetTextLineHeight();
        centre_row(line);
        widgets::spinner(line);
        ImGui::SameLine();
        widgets::label({.text = std::string(activity), .weak = true});
        // The spinner only turns while frames are drawn.
        frame.request_repaint_after(repaint_with_link);
        break;
    }
    case sc::StatusContent::Nothing:
        break;
    }

    if (!console.open) {
        constexpr const char* label = console_button;
        const float x = ImGui::GetWindowContentRegionMax().x - small_button_width(label);
        // In a very narrow window the button stops at the left padding instead of sliding out of
        // view.
        ImGui::SetCursorPosX(std::max(ImGui::GetStyle().WindowPadding.x, x));
        centre_row(ImGui::GetTextLineHeight());
        if (ImGui::SmallButton(label)) console.open = true;
    }
}

void draw_console(ConsoleArea& console) {
    widgets::label({.text = sc::console_header(console.lines.size()),
                    .size = sc::console_header_size,
                    .weak = true});
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float buttons = small_button_width("Clear") + spacing + small_button_width("Console v");
    ImGui::SameLine(
        std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - buttons));
    // Runs before the list below reads the size, so the lines vanish in this frame, while the
    // header already drawn keeps the old count until the next.
    if (ImGui::SmallButton("Clear")) console.lines.clear();
    ImGui::SameLine();
    if (ImGui::SmallButton("Console v")) console.open = false;
    ImGui::Separator();

    // The child scrolls on its own, keeping the header and buttons in place. EndChild must follow
    // whatever BeginChild returns.
    ImGui::BeginChild("##console_lines");
    {
        theme::ScopedFont mono(theme::Family::Monospace, sc::console_line_size);
        // Only the rows in view are submitted, so a long log stays cheap to draw; this relies on
        // all rows having the same height.
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(console.lines.size()));
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const protocol::ConsoleLine& line = console.lines[static_cast<std::size_t>(i)];
                const sc::LevelStyle style = sc::level_style(line.level);
                views::toolkit::coloured_text(style.tag, style.colour);
                ImGui::SameLine();
                // Drawn without format parsing, so a percent sign in a line appears as it is.
                ImGui::TextUnformatted(line.text.data(), line.text.data() + line.text.size());
            }
        }
        // Follow new lines only while the newest is in view, so reading older lines is not
        // interrupted.
        if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1) ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();
}

} // namespace app
