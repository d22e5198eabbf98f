// The pure parts of the plot widget: bounds, remembered views, pan and zoom, decimation, ticks.
#include "views/pid/plot.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace views::plot {
namespace {

// Turns line data and pointer gestures into what the painter shows: axis ranges, the points left
// after decimation, and tick positions with their labels. In a frame the painter feeds
// compute_bounds into shown_bounds, passes both axes through drawable so that later divisions by
// the span have a positive divisor, and applies pan or zoom to the result. Ticks and decimation
// then work from the final ranges. The only state that outlives a call is the ViewStore the caller
// passes in.
constexpr double wheel_step = 0.9;          // zoom factor per wheel notch
constexpr double large_value_margin = 0.01; // a flat range grows by this share of its value
constexpr double flat_margin = 0.5;         // ... or at least by this much each side

bool finite(const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}

} // namespace

Range hull(Range a, Range b) {
    return {std::min(a.min, b.min), std::max(a.max, b.max)};
}

Range follow_window(double t_last, double window) {
    return {std::max(t_last - window, 0.0), t_last};
}

Bounds compute_bounds(std::span<const Line> lines, std::optional<Range> fixed_y, double t_last,
                      double window, bool live) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Starts inverted, so the first finite point replaces both ends; if there is none, min stays
    // above max, which the check after the loop detects.
    Bounds fit{{inf, -inf}, {inf, -inf}};
    for (const Line& line : lines) {
        for (const Point& p : line.points) {
            if (!finite(p)) continue;
            fit.x = {std::min(fit.x.min, p.x), std::max(fit.x.max, p.x)};
            fit.y = {std::min(fit.y.min, p.y), std::max(fit.y.max, p.y)};
        }
    }
    // Without points the fit is 0 … 0 and still takes part in the hull: a fixed range of 10 … 20
    // then gives 0 … 20.
    Bounds b = fit.x.min <= fit.x.max ? fit : Bounds{};
    if (fixed_y) b.y = hull(b.y, *fixed_y);
    if (live) b.x = hull(b.x, follow_window(t_last, window));
    return b;
}

Range drawable(Range r) {
    if (!std::isfinite(r.min) || !std::isfinite(r.max)) return {0, 1};
    const double centre = (r.min + r.max) / 2;
    const double magnitude = std::max(1.0, std::fabs(centre));
    // The threshold grows with the value, as doubles get coarser. A flat range at 20 becomes 19.5
    // … 20.5, one at 10000 becomes 9900 … 10100; the share of the value takes over above 50.
    if (r.span() > magnitude * 1e-9) return r;
    const double half = std::max(flat_margin, std::fabs(centre) * large_value_margin);
    return {centre - half, centre + half};
}

Bounds shown_bounds(ViewStore& store, const std::string& id, const Bounds& defaults, bool live) {
    if (!live) {
        if (const auto it = store.views.find(id); it != store.views.end()) return it->second;
    }
    // Also runs in every live frame, so when following stops the plot starts from the last bounds
    // it showed and does not jump.
    store.views[id] = defaults;
    return defaults;
}

bool stops_following(bool dragged, bool hovered, float wheel_x, float wheel_y) {
    return dragged || (hovered && (wheel_x != 0 || wheel_y != 0));
}

Bounds pan(const Bounds& view, float dx, float dy, float width, float height) {
    Bounds out = view;
    if (width > 0) {
        // Dragging right shows earlier x: 50 of 500 pixels over a span of 10 shifts the range by
        // -1.
        const double shift = -static_cast<double>(dx) * view.x.span() / width;
        out.x = {view.x.min + shift, view.x.max + shift};
    }
    if (height > 0) {
        const double shift = static_cast<double>(dy) * view.y.span() / height;
        out.y = {view.y.min + shift, view.y.max + shift};
    }
    return out;
}

Bounds zoom(const Bounds& view, Point at, double factor) {
    // Written as a negation so that NaN is refused too.
    if (!(factor > 0) || !std::isfinite(factor)) return view;
    const auto scale = [&](Range r, double c) {
        // Distances to c are scaled, so c keeps its place on screen: 0 … 10 about 4 by 0.5 becomes
        // 2 … 7.
        return Range{c + (r.min - c) * factor, c + (r.max - c) * factor};
    };
    return {scale(view.x, at.x), scale(view.y, at.y)};
}

double wheel_factor(float wheel) {
    // A power makes notches multiply: two give 0.81, and one back undoes one forward.
    return std::pow(wheel_step, static_cast<double>(wheel));
}

void decimate(std::span<const Point> points, Range x, int pixels, std::vector<Point>& out) {
    if (points.empty() || pixels <= 0) return;
    const auto before = [](const Point& p, double v) { return p.x < v; };
    const auto after = [](double v, const Point& p) { return v < p.x; };
    auto first = std::lower_bound(points.begin(), points.end(), x.min, before);
    auto last = std::upper_bound(points.begin(), points.end(), x.max, after);
    if (first != points.begin()) --first;
    if (last != points.end()) ++last;
    const std::span<const Point> shown(first, last);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The break borrows the last kept x; a leading break or a second one in a row is dropped.
    const auto add_break = [&] {
        if (!out.empty() && !std::isnan(out.back().y)) out.push_back({out.back().x, nan});
    };

    const double width = x.span();
    // With two points or fewer per column there is nothing to reduce, and an empty range must not
    // reach the division below.
    const bool every_point = shown.size() <= 2 * static_cast<std::size_t>(pixels) || !(width > 0);
    const double scale = every_point ? 0 : pixels / width;
    // The column being collected: the first lowest and first highest point, by position.
    long column = std::numeric_limits<long>::min();
    std::size_t low = 0;
    std::size_t high = 0;
    bool open = false;
    const auto flush = [&] {
        if (!open) return;
        // Position order keeps x ascending; a column whose lowest and highest point coincide
        // yields one point.
        out.push_back(shown[std::min(low, high)]);
        if (low != high) out.push_back(shown[std::max(low, high)]);
        open = false;
    };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const Point& p = shown[i];
        if (!finite(p)) {
            flush();
            add_break();
            continue;
        }
        if (every_point) {
            out.push_back(p);
            continue;
        }
        const double at = (p.x - x.min) * scale;
        // Over 0 … 10 on 100 pixels, x = 3.27 falls in column 32. Neighbours outside the range get
        // columns of their own, so they cannot displace a visible extreme.
        const long c = at < 0 ? -1 : at >= pixels ? pixels : static_cast<long>(at);
        if (!open || c != column) {
            flush();
            column = c;
            low = high = i;
            open = true;
            continue;
        }
        if (p.y < shown[low].y) low = i;
        if (p.y > shown[high].y) high = i;
    }
    flush();
}

std::vector<double> ticks(Range r, int max_ticks) {
    std::vector<double> out;
    const double span = r.span();
    if (max_ticks < 2 || !(span > 0) || !std::isfinite(span)) return out;
    // N ticks enclose N - 1 steps: 0 … 10 with 6 ticks gives a step of 2.
    const double raw = span / (max_ticks - 1);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    const double norm = raw / magnitude * (1 - 1e-9); // 0.2 / 0.1 is a hair above 2
    // The step as a nice mantissa (1, 2, 5) times a power of ten.
    int mantissa = norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10;
    double scale = magnitude;
    const auto fill = [&] {
        out.clear();
        const double step = mantissa * scale;
        const double start = std::ceil(r.min / step - 1e-9);
        for (int i = 0; i <= max_ticks; ++i) {
            // Multiplied from the index, not summed up, so rounding errors do not accumulate.
            const double v = (start + i) * step;
            if (v > r.max + step * 1e-9) break;
            out.push_back(v);
        }
    };
    fill();
    // A range just short of two steps (-45 … 45 at steps of 50) gets the next finer step.
    for (int finer = 0; finer < 2 && out.size() < 3; ++finer) {
        if (mantissa == 1) {
            mantissa = 5;
            scale /= 10;
        } else {
            mantissa = mantissa == 10 ? 5 : mantissa == 5 ? 2 : 1;
        }
        fill();
    }
    return out;
}

std::string tick_label(double value, double step) {
    // A step of 0.05 has the exponent -2 and gets two decimals; steps of 1 and more get none.
    const int decimals = step > 0 && std::isfinite(step)
                             ? std::max(0, -static_cast<int>(std::floor(std::log10(step))))
                             : 0;
    std::string s = fmt::format("{:.{}f}", value, decimals);
    // "-0" and "-0.00" read as zero.
    if (s.starts_with('-') && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
}

} // namespace views::plot
