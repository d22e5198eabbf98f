// Drawing the plot widget: one invisible button holds the area and the pointer, the painter draws
// the frame, grid, tick labels, lines and legend.
#include "views/pid/plot.hpp"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>

namespace views::plot {
namespace {

constexpr float line_width = 1.5f;
constexpr float pad = 4;             // inside the widget, around the plot area
constexpr float min_x_tick_gap = 80; // pixels between x tick labels, at least
constexpr float min_y_tick_gap = 36; // ... and between y tick labels
constexpr float legend_swatch = 14;  // width of a legend entry's line sample
constexpr float legend_margin = 6;   // from the plot area's corner
constexpr float grid_alpha = 0.35f;
constexpr float legend_bg_alpha = 0.85f;
constexpr float screen_limit = 1e6f; // farther points are clamped before drawing

ImU32 style_colour(ImGuiCol col, float alpha = 1) {
    ImVec4 c = ImGui::GetStyleColorVec4(col);
    c.w *= alpha;
    return ImGui::GetColorU32(c);
}

// Maps data to screen points over the plot area.
struct Mapping {
    ImVec2 min;
    ImVec2 max;
    Range x;
    Range y;

    float sx(double v) const {
        const double s = min.x + (v - x.min) / x.span() * (max.x - min.x);
        return static_cast<float>(
            std::clamp(s, double(min.x - screen_limit), double(max.x + screen_limit)));
    }
    float sy(double v) const {
        const double s = max.y - (v - y.min) / y.span() * (max.y - min.y);
        return static_cast<float>(
            std::clamp(s, double(min.y - screen_limit), double(max.y + screen_limit)));
    }
    Point data(ImVec2 screen) const {
        return {x.min + (screen.x - min.x) / (max.x - min.x) * x.span(),
                y.min + (max.y - screen.y) / (max.y - min.y) * y.span()};
    }
};

// The widest y tick label (to size the left gutter).
float widest(const std::vector<double>& values, double step) {
    float w = 0;
    for (double v : values)
        w = std::max(w, ImGui::CalcTextSize(tick_label(v, step).c_str()).x);
    return w;
}

double step_of(const std::vector<double>& t) {
    return t.size() >= 2 ? t[1] - t[0] : 1;
}

void draw_line(ImDrawList& dl, const Mapping& m, const Line& line, int pixels,
               std::vector<Point>& kept, std::vector<ImVec2>& run) {
    kept.clear();
    decimate(line.points, m.x, pixels, kept);
    const ImU32 colour = theme::to_u32(line.colour);
    const auto flush = [&] {
        if (run.size() == 1) dl.AddCircleFilled(run[0], line_width, colour);
        if (run.size() >= 2) dl.AddPolyline(run.data(), int(run.size()), colour, 0, line_width);
        run.clear();
    };
    run.clear();
    for (const Point& p : kept) {
        if (std::isnan(p.y)) {
            flush();
            continue;
        }
        run.push_back({m.sx(p.x), m.sy(p.y)});
    }
    flush();
}

void draw_legend(ImDrawList& dl, const Mapping& m, std::span<const Line> lines) {
    if (lines.empty()) return;
    const float line_h = ImGui::GetTextLineHeight();
    float name_w = 0;
    for (const Line& l : lines)
        name_w = std::max(name_w, ImGui::CalcTextSize(l.name.c_str()).x);
    const ImVec2 size{pad * 3 + legend_swatch + name_w, pad * 2 + line_h * float(lines.size())};
    const ImVec2 max{m.max.x - legend_margin, m.min.y + legend_margin + size.y};
    const ImVec2 min{max.x - size.x, m.min.y + legend_margin};
    dl.AddRectFilled(min, max, style_colour(ImGuiCol_WindowBg, legend_bg_alpha));
    dl.AddRect(min, max, style_colour(ImGuiCol_Border));
    float y = min.y + pad;
    for (const Line& l : lines) {
        const float mid = y + line_h / 2;
        dl.AddLine({min.x + pad, mid}, {min.x + pad + legend_swatch, mid}, theme::to_u32(l.colour),
                   2 * line_width);
        dl.AddText({min.x + pad * 2 + legend_swatch, y}, style_colour(ImGuiCol_Text),
                   l.name.c_str());
        y += line_h;
    }
}

} // namespace

Result draw(const Spec& spec, std::span<const Line> lines, bool live, ViewStore& store) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 size{std::max(spec.width, 1.0f), std::max(spec.height, 1.0f)};
    ImGui::InvisibleButton(spec.id.c_str(), size);
    ImGui::SetItemUsingMouseWheel();
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const ImGuiIO& io = ImGui::GetIO();

    const float line_h = ImGui::GetTextLineHeight();
    const float area_top = origin.y + pad;
    const float area_bottom = origin.y + size.y - pad - line_h;
    const float area_h = std::max(area_bottom - area_top, 1.0f);

    // The view of this frame, moved by the operator's gesture.
    const Bounds defaults = compute_bounds(lines, spec.fixed_y, spec.t_last, spec.window, live);
    Bounds view = shown_bounds(store, spec.id, defaults, live);
    view = {drawable(view.x), drawable(view.y)};
    // The press itself moves nothing (the pointer may have jumped there in the same frame).
    const bool dragged =
        active && !ImGui::IsItemActivated() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0);
    const float wheel_x = hovered ? io.MouseWheelH : 0;
    const float wheel_y = hovered ? io.MouseWheel : 0;

    // The y ticks decide the left gutter, which decides the plot area's width.
    const int y_tick_count = std::max(2, static_cast<int>(area_h / min_y_tick_gap));
    const std::vector<double> y_ticks = ticks(view.y, y_tick_count);
    const double y_step = step_of(y_ticks);
    // At least room for "-000", so that plots stacked in a column line up.
    const std::string_view y_label = spec.y_label;
    const float gutter =
        std::max({widest(y_ticks, y_step), ImGui::CalcTextSize("-000").x,
                  ImGui::CalcTextSize(y_label.data(), y_label.data() + y_label.size()).x}) +
        pad * 2;
    Mapping m{
        {origin.x + gutter, area_top}, {origin.x + size.x - pad, area_bottom}, view.x, view.y};
    if (m.max.x <= m.min.x) m.max.x = m.min.x + 1;
    const float area_w = m.max.x - m.min.x;

    if (dragged) view = pan(view, io.MouseDelta.x, io.MouseDelta.y, area_w, area_h);
    if (wheel_y != 0) view = zoom(view, m.data(io.MousePos), wheel_factor(wheel_y));
    if (dragged || wheel_y != 0) {
        store.views[spec.id] = view;
        m.x = drawable(view.x);
        m.y = drawable(view.y);
    }

    ImDrawList& dl = *ImGui::GetWindowDrawList();
    dl.AddRectFilled(m.min, m.max, style_colour(ImGuiCol_FrameBg));
    const ImU32 grid = style_colour(ImGuiCol_Border, grid_alpha);
    const ImU32 weak = style_colour(ImGuiCol_TextDisabled);
    const ImU32 text = style_colour(ImGuiCol_Text);

    // Grid and tick labels (the ticks of the view actually drawn).
    const std::vector<double> xs =
        ticks(m.x, std::max(2, static_cast<int>(area_w / min_x_tick_gap)));
    const double x_step = step_of(xs);
    for (double v : xs) {
        const float x = m.sx(v);
        dl.AddLine({x, m.min.y}, {x, m.max.y}, grid);
        const std::string label = tick_label(v, x_step);
        const float w = ImGui::CalcTextSize(label.c_str()).x;
        const float lx = std::max(std::min(x - w / 2, m.max.x - w), m.min.x);
        dl.AddText({lx, m.max.y + 1}, weak, label.c_str());
    }
    const std::vector<double> ys = m.y == view.y ? y_ticks : ticks(m.y, y_tick_count);
    const double ys_step = step_of(ys);
    for (double v : ys) {
        const float y = m.sy(v);
        dl.AddLine({m.min.x, y}, {m.max.x, y}, grid);
        const std::string label = tick_label(v, ys_step);
        const float w = ImGui::CalcTextSize(label.c_str()).x;
        // Labels that would run into the axis label are left out.
        const float ly = std::min(y - line_h / 2, m.max.y - line_h / 2);
        if (ly < origin.y + line_h) continue;
        dl.AddText({m.min.x - pad - w, ly}, weak, label.c_str());
    }
    dl.AddText({origin.x + pad, origin.y}, text, spec.y_label.data(),
               spec.y_label.data() + spec.y_label.size());

    // Lines, clipped to the plot area.
    dl.PushClipRect(m.min, m.max, true);
    thread_local std::vector<Point> kept;
    thread_local std::vector<ImVec2> run;
    const int pixels = std::max(1, static_cast<int>(area_w));
    for (const Line& line : lines)
        draw_line(dl, m, line, pixels, kept, run);
    draw_legend(dl, m, lines);
    dl.PopClipRect();
    dl.AddRect(m.min, m.max, style_colour(ImGuiCol_Border));

    return {stops_following(dragged, hovered, wheel_x, wheel_y)};
}

} // namespace views::plot
