#pragma once
// A line plot drawn with ImGui's painter: named coloured lines over a shared x axis, a legend in
// the top right corner, a y-axis label, grid lines with tick labels, and a view the operator pans
// by dragging and zooms with the wheel.
//
// Bounds. A plot's default bounds fit its lines, widened to a fixed y range when it has one; while
// the plot follows the newest samples ("live") they also span the time window that ends at the
// newest sample. While live the plot shows its default bounds in every frame; once the operator
// drags or scrolls it, the caller stops following and the plot keeps the view it was moved to
// (one remembered view per plot id, in a `ViewStore` the caller owns) until live again.
//
// Cost. Lines are cut to the shown x range and decimated to the plot's pixel width (the lowest and
// highest value of each pixel column, in the order they came), so a plot draws at most a few
// points per pixel column however long its lines are. Non-finite values break a line.
//
// The pure parts (bounds, view store, decimation, ticks, pan and zoom) are separate from the
// drawing and need no ImGui context.
#include "ui/theme.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace views::plot {

// A closed interval; `min` > `max` never happens in what these functions return.
struct Range {
    double min = 0;
    double max = 0;
    double span() const { return max - min; }
    bool operator==(const Range&) const = default;
};

// The smallest range holding both.
Range hull(Range a, Range b);

struct Bounds {
    Range x{};
    Range y{};
    bool operator==(const Bounds&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
};

// One line: its legend name, colour and points in ascending x.
struct Line {
    std::string name;
    theme::Rgba colour{};
    std::vector<Point> points;
};

// --- Bounds -------------------------------------------------------------------------------------

// The follow window of a live plot: the `window` seconds that end at `t_last` (the newest sample's
// x, 0 without samples), clipped at 0.
Range follow_window(double t_last, double window);

// The default bounds: the fit of every finite point, widened to `fixed_y` and, while `live`, to
// the follow window. Without any point the fit is 0 … 0 on both axes.
Bounds compute_bounds(std::span<const Line> lines, std::optional<Range> fixed_y, double t_last,
                      double window, bool live);

// A range with room to draw: an empty or near-empty range grows to ±0.5 around its centre (or
// ±1 % of a large value), non-finite ends become 0 … 1.
Range drawable(Range r);

// --- Remembered views ---------------------------------------------------------------------------

// The view each plot id shows while not live.
struct ViewStore {
    std::unordered_map<std::string, Bounds> views;
};

// The bounds a plot shows in this frame: while live the defaults (which replace whatever was
// remembered); while not live the remembered view, or the defaults when the plot has none yet
// (then remembered from now on).
Bounds shown_bounds(ViewStore& store, const std::string& id, const Bounds& defaults, bool live);

// Whether an operator's gesture on a plot in this frame stops following: a drag, or a non-zero
// wheel movement while the plot is hovered.
bool stops_following(bool dragged, bool hovered, float wheel_x, float wheel_y);

// The view moved by a pointer movement of (`dx`, `dy`) pixels over a plot area `width` × `height`
// pixels (screen y grows downwards: dragging down shows higher values).
Bounds pan(const Bounds& view, float dx, float dy, float width, float height);

// The view zoomed about the data point `at` by `factor` (< 1 zooms in).
Bounds zoom(const Bounds& view, Point at, double factor);

// The wheel's zoom factor for `wheel` notches (positive = in).
double wheel_factor(float wheel);

// --- Decimation ---------------------------------------------------------------------------------

// The points of `points` (ascending x) worth drawing over `x` on `pixels` columns: the points in
// the range plus one on each side (so the line reaches the edges), reduced to the first lowest and
// highest value of each pixel column, in their original order. A non-finite y is kept as one
// break point (NaN y) between the runs it separates. Appends to `out`.
void decimate(std::span<const Point> points, Range x, int pixels, std::vector<Point>& out);

// --- Ticks --------------------------------------------------------------------------------------

// Tick positions at 1, 2 or 5 × 10^k inside `r`: about `max_ticks` of them (at most one more),
// and a finer step where the first choice leaves fewer than three.
std::vector<double> ticks(Range r, int max_ticks);
// A tick label: the shortest text of the tick value rounded to the tick step.
std::string tick_label(double value, double step);

// --- Drawing ------------------------------------------------------------------------------------

struct Spec {
    std::string id;               // persistent id: the remembered view's key and the ImGui id
    float width = 0;              // the whole widget, labels included (points)
    float height = 0;             // fixed height (points)
    std::string_view y_label;     // the y-axis label
    std::optional<Range> fixed_y; // always inside the default bounds
    double window = 0;            // follow window (s)
    double t_last = 0;            // x of the newest sample, 0 without samples
};

struct Result {
    bool stop_following = false; // dragged, or scrolled while hovered, in this frame
};

// Draws one plot at the cursor (an item of `spec.width` × `spec.height`).
Result draw(const Spec& spec, std::span<const Line> lines, bool live, ViewStore& store);

} // namespace views::plot
