// The header's right side (GUI zoom, theme switch, update indicator), the tab strip with its four
// groups, and the banner of a telemetry-only link.
#include "app/chrome/header.hpp"

#include "app/chrome/chrome.hpp"
#include "app/services/version.hpp"
#include "ui/widgets/hint.hpp"
#include "ui/widgets/rich_text.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace app {
namespace header {

// At the upper limit the result is `zoom_max` itself, so a click there leaves the value equal to
// the old one and `draw_header_right` reports no change of look.
float zoom_in(float zoom) {
    return std::min(zoom + zoom_step, zoom_max);
}

float zoom_out(float zoom) {
    return std::max(zoom - zoom_step, zoom_min);
}

std::string zoom_label(float zoom) {
    // std::lround rounds halves away from zero; the product is exact in double for every step.
    return fmt::format("{}%", std::lround(static_cast<double>(zoom) * 100.0));
}

// Red leaves the switch by `break`, so Light is also the answer for a value outside the enum. With
// no `default` label, a compiler can warn when a new theme lacks a case.
theme::Theme next_theme(theme::Theme theme) {
    switch (theme) {
    case theme::Theme::Light:
        return theme::Theme::Dark;
    case theme::Theme::Dark:
        return theme::Theme::Red;
    case theme::Theme::Red:
        break;
    }
    return theme::Theme::Light;
}

// An installed update is tested first and wins without a look at `offer`. An available one gives a
// button only when the offer names a version, and a status that is neither of the two ends as the
// plain version label. With program version 1.2.0 and offer 1.3.0 the button reads "v1.2.0 ->
// 1.3.0": only the running version gets the "v".
UpdateIndicator update_indicator(const update::UpdateStatus& status,
                                 const std::optional<update::UpdateManifest>& offer,
                                 std::string_view program_version) {
    if (status.is<update::UpdateStatus::Installed>())
        return {IndicatorKind::RestartButton, "Restart to update",
                "Update installed — restart to apply"};
    if (status.is<update::UpdateStatus::Available>()) {
        // The empty check has to come first, because `offer->version` may not be read on an empty
        // optional. The default indicator has kind None, so the header draws nothing for it.
        if (!offer || offer->version.empty()) return {};
        return {IndicatorKind::OfferButton,
                fmt::format("v{} -> {}", program_version, offer->version),
                "Update available — click to view"};
    }
    return {IndicatorKind::VersionLabel, fmt::format("v{}", program_version), {}};
}

std::span<const Tab> group_tabs(TabGroup group) {
    switch (group) {
    case TabGroup::Fly:
        return group_strip<TabGroup::Fly>;
    case TabGroup::Setup:
        return group_strip<TabGroup::Setup>;
    case TabGroup::Config:
        return group_strip<TabGroup::Config>;
    case TabGroup::Comms:
        break;
    }
    return group_strip<TabGroup::Comms>;
}

// `draw_tab_strip` calls this every frame, mostly with no new pick. The first test then keeps the
// active tab; without it the stored tab of the group would replace the active one each frame. The
// enumerator's value is the array index, so the groups must count up from 0 in the order of the
// array.
Tab pick_group(TabGroup picked, Tab active, const std::array<Tab, tab_group_count>& last_of_group) {
    if (picked == group_of(active)) return active;
    return last_of_group[static_cast<std::size_t>(picked)];
}

const theme::Palette& strip_palette(theme::Theme theme) {
    // The strip's colours are the theme's own seven, entry by entry.
    return theme::palette(theme);
}

// Sending is tested first, so a gamepad that is both connected and sending shows green.
std::optional<theme::Rgba> joystick_dot(bool sending, bool connected) {
    if (sending) return green;
    if (connected) return amber;
    return std::nullopt;
}

} // namespace header

namespace {

constexpr float header_item_gap = 2;
constexpr float header_group_gap = 8;
constexpr float strip_separator_spacing = 6;
constexpr float group_frame_rounding = 4;
const ImVec2 group_frame_margin_min{2, 1}; // left, top
const ImVec2 group_frame_margin_max{2, 1}; // right, bottom
constexpr float group_pick_gap = 2;
constexpr float strip_bar_gap = 4;
const ImVec2 strip_bar_size{3, 16};
constexpr float banner_text_size = 12;

// Lays out items from a right edge towards the left on one row of the current window.
class RightToLeft {
public:
    // Positions are window-local, as `SetCursorPos` expects. `x_` holds the left edge of the item
    // placed last, or the right limit of the row before the first one.
    RightToLeft(float right_x, float row_y, float row_height)
        : x_(right_x), row_y_(row_y), row_h_(row_height) {}

    // Places the cursor for an item `size` wide and high, `gap` points left of the previous one.
    void place(ImVec2 size, float gap) {
        // The first item sits flush against the right edge, and the gap counts from the second on.
        // With a right edge of 400, items 20 and 30 wide and a gap of 2, the cursor goes to 380
        // and then to 348.
        if (placed_) x_ -= gap;
        placed_ = true;
        x_ -= size.x;
        // An item lower than the row is centred: 16 points in a row of 24 start 4 points down. The
        // `max` keeps a taller item from starting above the row.
        ImGui::SetCursorPos(ImVec2(x_, row_y_ + std::max(0.0f, (row_h_ - size.y) * 0.5f)));
    }
    // The distance adds to the gap of the next `place`, so a skip of 8 before a gap of 2 leaves 10
    // points between two groups.
    void skip(float points) { x_ -= points; }
    float x() const { return x_; }

private:
    float x_;
    float row_y_;
    float row_h_;
    bool placed_ = false;
};

// A small button's frame keeps 1 point above and below the text, so descenders stay visible
// (ImGui's own small button clips them).
constexpr float small_button_padding_y = 1;

bool small_button(const char* text) {
    // `small_button_size` must use the same padding; otherwise the width reserved by `place` and
    // the width drawn differ, and neighbours overlap or drift apart.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(ImGui::GetStyle().FramePadding.x, small_button_padding_y));
    const bool clicked = ImGui::Button(text);
    ImGui::PopStyleVar();
    return clicked;
}

ImVec2 small_button_size(std::string_view text) {
    // The last argument leaves out text after "##", which ImGui buttons do not draw either, so the
    // measure matches the visible label.
    const ImVec2 t = ImGui::CalcTextSize(text.data(), text.data() + text.size(), true);
    return ImVec2(t.x + ImGui::GetStyle().FramePadding.x * 2, t.y + small_button_padding_y * 2);
}

bool small_button(RightToLeft& row, float gap, const std::string& text, std::string_view hover,
                  std::optional<theme::Rgba> colour = std::nullopt) {
    row.place(small_button_size(text), gap);
    // The push and the later pop hang on the same condition, which keeps ImGui's colour stack
    // balanced. The pop comes before the tooltip, so the tooltip's text is not tinted.
    if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::text_vec4(*colour));
    const bool clicked = small_button(text.c_str());
    if (colour) ImGui::PopStyleColor();
    if (!hover.empty() && ImGui::IsItemHovered()) hint::show_tooltip(hover);
    return clicked;
}

void weak_small_label(RightToLeft& row, float gap, const std::string& text) {
    // The small font has to be active before the text is measured, or the label would be placed by
    // the width of another font.
    const theme::ScopedFont font(theme::Family::Proportional, theme::small_size);
    row.place(ImGui::CalcTextSize(text.c_str()), gap);
    widgets::label({.text = text, .weak = true});
}

// Runs `body` inside a frame filled and bordered in the strip's colours.
template <class Body>
void framed(const theme::Palette& pal, Body&& body) {
    // The frame's size is known only once the body is laid out, yet its fill must lie behind the
    // body. The body is therefore drawn into channel 1 and the frame into channel 0, which the
    // merge puts first. The body must not split the same draw list, as ImGui does not nest splits.
    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.ChannelsSplit(2);
    dl.ChannelsSetCurrent(1);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(
        ImVec2(origin.x + group_frame_margin_min.x, origin.y + group_frame_margin_min.y));
    ImGui::BeginGroup();
    body();
    ImGui::EndGroup();
    const ImVec2 inner_max = ImGui::GetItemRectMax();
    const ImRect frame(origin, ImVec2(inner_max.x + group_frame_margin_max.x,
                                      inner_max.y + group_frame_margin_max.y));
    dl.ChannelsSetCurrent(0);
    dl.AddRectFilled(frame.Min, frame.Max, theme::to_u32(pal.bg_panel), group_frame_rounding);
    dl.AddRect(frame.Min, frame.Max, theme::to_u32(pal.border), group_frame_rounding, 0,
               theme::stroke_width);
    dl.ChannelsMerge();
    // The frame as one item, so the next item on the row follows its right edge.
    ImGui::SetCursorScreenPos(origin);
    // This advances the layout by the whole frame, and `ItemAdd` makes the frame the last item.
    // `draw_tab_strip` relies on that when it reads the item's height for its vertical bar.
    ImGui::ItemSize(frame.GetSize());
    ImGui::ItemAdd(frame, 0);
}

} // namespace

// Items are drawn from the right, so on screen the row reads indicator, theme, zoom label, "-",
// "+". Clicks go into local copies, and `shell` is written only at the end; the labels of this
// frame thus still show the old zoom and theme. The returned x is where the row ends on its left
// side.
HeaderRight draw_header_right(ShellArea& shell, UpdateArea& update) {
    const ImVec2 start = ImGui::GetCursorPos();
    RightToLeft row(ImGui::GetWindowContentRegionMax().x, start.y, ImGui::GetFrameHeight());
    float zoom = shell.zoom;
    theme::Theme theme = shell.theme;

    if (small_button(row, header_item_gap, "+", header::zoom_in_hover))
        zoom = header::zoom_in(shell.zoom);
    if (small_button(row, header_item_gap, "-", header::zoom_out_hover))
        zoom = header::zoom_out(shell.zoom);
    weak_small_label(row, header_item_gap, header::zoom_label(shell.zoom));
    row.skip(header_group_gap);
    if (small_button(row, header_item_gap, std::string(theme::name(shell.theme)),
                     header::theme_hover))
        theme = header::next_theme(shell.theme);
    row.skip(header_group_gap);

    const header::UpdateIndicator indicator =
        header::update_indicator(update.status, update.offer, version::number);
    switch (indicator.kind) {
    case header::IndicatorKind::RestartButton:
    case header::IndicatorKind::OfferButton: {
        const theme::Rgba colour =
            indicator.kind == header::IndicatorKind::RestartButton ? header::amber : header::green;
        // Both kinds of button only open the update window; they differ in text, hover and colour.
        if (small_button(row, header_item_gap, indicator.text, indicator.hover, colour))
            update.window_open = true;
        break;
    }
    case header::IndicatorKind::VersionLabel:
        weak_small_label(row, header_item_gap, indicator.text);
        break;
    case header::IndicatorKind::None:
        break;
    }

    // The cursor returns to where the caller left it, so the left part of the same row can be
    // drawn afterwards.
    ImGui::SetCursorPos(start);
    // The comparison must precede the two assignments, or it would find no difference.
    const bool look_changed = zoom != shell.zoom || theme != shell.theme;
    shell.zoom = zoom;
    shell.theme = theme;
    return {.x = row.x(), .look_changed = look_changed};
}

void draw_tab_strip(ShellArea& shell, bool telemetry_only, const JoystickService* joystick) {
    const theme::Palette& pal = header::strip_palette(shell.theme);

    if (!shell.left_panel_open) {
        if (small_button(">> HUD")) shell.left_panel_open = true;
        if (ImGui::IsItemHovered()) hint::show_tooltip("Show HUD panel");
        ImGui::SameLine(0, strip_separator_spacing / 2);
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
        ImGui::SameLine(0, strip_separator_spacing / 2);
    }

    // The group is not stored anywhere: it is derived from the active tab, offered to each pick,
    // and turned back into a tab by `pick_group`.
    TabGroup group = group_of(shell.active_tab);
    framed(pal, [&] {
        for (std::size_t g = 0; g < tab_group_count; ++g) {
            if (g > 0) ImGui::SameLine(0, group_pick_gap);
            theme::tab_group_pick(pal, group, static_cast<TabGroup>(g), header::group_labels[g]);
        }
    });
    // This has to run before the tab loop, so that a newly picked group shows its own tabs in the
    // same frame.
    shell.active_tab = header::pick_group(group, shell.active_tab, shell.last_tab_of_group);

    ImGui::SameLine(0, strip_bar_gap);
    {
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // The last item is still the group frame, so the bar is centred on its height. For a frame
        // 22 points high, the 16-point bar starts 3 points down.
        const float height = std::max(strip_bar_size.y, ImGui::GetItemRectSize().y);
        const float top = at.y + (height - strip_bar_size.y) * 0.5f;
        ImGui::GetWindowDrawList()->AddRectFilled(
            ImVec2(at.x, top), ImVec2(at.x + strip_bar_size.x, top + strip_bar_size.y),
            theme::to_u32(pal.border));
        // The bar is painted straight onto the draw list and takes no room in the layout; the
        // dummy reserves its place.
        ImGui::Dummy(ImVec2(strip_bar_size.x, height));
    }
    ImGui::SameLine(0, strip_bar_gap);

    bool first = true;
    // The list of tabs is fixed when the loop starts, so a change of the active tab inside it does
    // not swap the tabs being drawn.
    for (const Tab tab : header::group_tabs(group_of(shell.active_tab))) {
        if (!first) ImGui::SameLine();
        first = false;
        std::optional<theme::Rgba> dot;
        if (tab == Tab::Joystick && joystick)
            dot = header::joystick_dot(joystick->sending(), joystick->connected());
        // An unusable tab stays visible but cannot be clicked.
        ImGui::BeginDisabled(!tab_usable(tab, telemetry_only));
        theme::tab_underline_dot(pal, shell.active_tab, tab, tab_label(tab), dot);
        ImGui::EndDisabled();
    }
}

void draw_telemetry_banner() {
    widgets::label({.text = std::string(header::banner_title),
                    .colour = header::amber,
                    .size = banner_text_size});
    ImGui::SameLine();
    widgets::label(
        {.text = std::string(header::banner_text), .size = banner_text_size, .weak = true});
}

} // namespace app
