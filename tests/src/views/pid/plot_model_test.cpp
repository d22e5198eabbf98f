// The plot widget's pure parts: default bounds, remembered views, the gestures that stop
// following, pan and zoom, decimation to the pixel width, and ticks.
#include "views/pid/plot.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace views_pid_plot_model_test {

namespace {

using views::plot::Bounds;
using views::plot::Line;
using views::plot::Point;
using views::plot::Range;

// NaN compares unequal to itself, so an expected value cannot contain it. The tests either check
// that it was filtered out or ask std::isnan.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Takes the points by value and moves them into the line, so a braced list can be passed directly.
// The name and the value-initialised second member are fixed, because the bounds tests vary
// nothing but points.
Line line_of(std::vector<Point> points) {
    return Line{"l", {}, std::move(points)};
}

TEST(PlotBounds, FitFixedRangeAndFollowWindow) {
    struct Case {
        const char* name;
        std::vector<Point> points;
        std::optional<Range> fixed_y;
        double t_last;
        double window;
        bool live;
        Bounds want;
    };
    // A fixed y range is a minimum, not a clip: Range{0, 100} with data from 20 to 150 gives 0 to
    // 150. Range{0, 0} uses the same rule to pull zero in, so data from 3 to 5 gives 0 to 5.
    // Following changes the x axis alone: with t_last 30 and a window of 10, x becomes 20 to 30
    // although the samples start at 25, while y still fits the samples at 1 to 2.
    const Case cases[] = {
        {"no samples: 0 … 0", {}, std::nullopt, 0, 10, true, {{0, 0}, {0, 0}}},
        {"no samples, fixed range", {}, Range{-400, 400}, 0, 10, true, {{0, 0}, {-400, 400}}},
        {"data inside the fixed range",
         {{0, 1}, {5, -2}},
         Range{-45, 45},
         5,
         10,
         true,
         {{0, 5}, {-45, 45}}},
        {"data beyond the fixed range",
         {{0, 150}, {1, 20}},
         Range{0, 100},
         1,
         30,
         true,
         {{0, 1}, {0, 150}}},
        {"y = 0 included", {{20, 3}, {30, 5}}, Range{0, 0}, 30, 60, false, {{20, 30}, {0, 5}}},
        {"live: the window before the newest sample",
         {{25, 1}, {30, 2}},
         std::nullopt,
         30,
         10,
         true,
         {{20, 30}, {1, 2}}},
        {"not live: the data alone",
         {{25, 1}, {30, 2}},
         std::nullopt,
         30,
         10,
         false,
         {{25, 30}, {1, 2}}},
        {"non-finite values are not fitted",
         {{0, 1}, {1, nan}, {2, 3}},
         std::nullopt,
         2,
         10,
         false,
         {{0, 2}, {1, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases without samples still pass one line, with an empty point list, rather than an
        // empty list of lines.
        const std::vector<Line> lines = {line_of(c.points)};
        EXPECT_EQ(views::plot::compute_bounds(lines, c.fixed_y, c.t_last, c.window, c.live),
                  c.want);
    }
}

TEST(PlotBounds, FitSpansEveryLine) {
    // Each line supplies one end of both axes: x 0 and y 2 come from the first, x 3 and y -5 from
    // the second. A fit that looked at a single line would fail.
    const std::vector<Line> lines = {line_of({{0, 1}, {1, 2}}), line_of({{2, -5}, {3, 0}})};
    EXPECT_EQ(views::plot::compute_bounds(lines, std::nullopt, 3, 10, false),
              (Bounds{{0, 3}, {-5, 2}}));
}

TEST(PlotBounds, FollowWindowStartsAtZero) {
    EXPECT_EQ(views::plot::follow_window(0, 10), (Range{0, 0}));
    // 4 - 10 would start the window at -6, so the start is held at 0 and the window is shorter
    // until 10 has been reached.
    EXPECT_EQ(views::plot::follow_window(4, 10), (Range{0, 4}));
    EXPECT_EQ(views::plot::follow_window(42, 10), (Range{32, 42}));
}

TEST(PlotBounds, DrawableRanges) {
    // A range of zero width has no scale, so it is widened around its value before drawing: 0
    // becomes plus or minus 0.5, while 1000 gets 10 on each side, which is 1% of it.
    EXPECT_EQ(views::plot::drawable({0, 0}), (Range{-0.5, 0.5}));
    EXPECT_EQ(views::plot::drawable({1000, 1000}), (Range{990, 1010}));
    EXPECT_EQ(views::plot::drawable({1, 2}), (Range{1, 2}));
    // One NaN end discards the whole range, including the finite 2, in favour of 0 to 1.
    EXPECT_EQ(views::plot::drawable({nan, 2}), (Range{0, 1}));
}

TEST(PlotViews, LiveReplacesTheViewNotLiveKeepsIt) {
    // shown_bounds both reads and writes this store, so the order of the calls below matters: each
    // result depends on what the earlier calls left under the same id.
    views::plot::ViewStore store;
    const Bounds first{{0, 10}, {-1, 1}};
    const Bounds later{{5, 15}, {-2, 2}};
    const Bounds moved{{3, 4}, {0, 1}};
    // Not live without a remembered view: the defaults, remembered from now on.
    EXPECT_EQ(views::plot::shown_bounds(store, "p", first, false), first);
    // Stands in for a pan or zoom, which changes the remembered view between two frames.
    store.views["p"] = moved;
    // While not live the moved view survives frames whatever the defaults do.
    EXPECT_EQ(views::plot::shown_bounds(store, "p", later, false), moved);
    EXPECT_EQ(views::plot::shown_bounds(store, "p", first, false), moved);
    // Live: the defaults in every frame, and the old view is gone once live ends again.
    EXPECT_EQ(views::plot::shown_bounds(store, "p", later, true), later);
    // The defaults passed here are first, yet later comes back, because the live call before it
    // overwrote moved with the bounds it showed.
    EXPECT_EQ(views::plot::shown_bounds(store, "p", first, false), later);
    // Each id has its own view.
    EXPECT_EQ(views::plot::shown_bounds(store, "q", first, false), first);
    EXPECT_EQ(store.views.at("p"), later);
}

TEST(PlotViews, GesturesThatStopFollowing) {
    struct Case {
        const char* name;
        bool dragged;
        bool hovered;
        float wheel_x;
        float wheel_y;
        bool want;
    };
    // The wheel counts only while the plot is hovered, and then on either axis: a sideways 0.5
    // over the plot stops following, a full step elsewhere does not.
    const Case cases[] = {
        {"nothing", false, true, 0, 0, false},
        {"drag", true, true, 0, 0, true},
        {"wheel over the plot", false, true, 0, -1, true},
        {"sideways wheel over the plot", false, true, 0.5f, 0, true},
        {"wheel elsewhere", false, false, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(views::plot::stops_following(c.dragged, c.hovered, c.wheel_x, c.wheel_y), c.want);
    }
}

TEST(PlotViews, PanAndZoom) {
    // The two spans, 10 in x and 8 in y, differ so that a mixed-up axis shows in the results.
    const Bounds view{{0, 10}, {-4, 4}};
    // Dragging right by the whole width shows the span before; dragging down shows higher values.
    EXPECT_EQ(views::plot::pan(view, 200, 0, 200, 100), (Bounds{{-10, 0}, {-4, 4}}));
    // 50 of 100 pixels is half the height, so the view moves by half of its span of 8: -4 to 4
    // becomes 0 to 8. Screen y grows downwards, which is why a downward drag raises the values.
    EXPECT_EQ(views::plot::pan(view, 0, 50, 200, 100), (Bounds{{0, 10}, {0, 8}}));
    // Zooming in keeps the point under the pointer in place.
    EXPECT_EQ(views::plot::zoom(view, {2, 0}, 0.5), (Bounds{{1, 6}, {-2, 2}}));
    // A NaN factor leaves the view as it was; multiplied in, it would turn all four bounds into
    // NaN.
    EXPECT_EQ(views::plot::zoom(view, {2, 0}, nan), view);
    // The factor scales the span, so a positive wheel step zooms in with a value below 1 and a
    // negative one zooms out.
    EXPECT_LT(views::plot::wheel_factor(1), 1.0);
    EXPECT_GT(views::plot::wheel_factor(-1), 1.0);
}

// Makes n points 0.01 apart in x, with y computed from the index. f is a plain function pointer,
// so the lambdas passed to it cannot capture anything.
std::vector<Point> ramp(int n, double (*f)(int)) {
    std::vector<Point> points;
    for (int i = 0; i < n; ++i)
        points.push_back({i * 0.01, f(i)});
    return points;
}

TEST(PlotDecimate, FewPointsAreKeptAndCutToTheRange) {
    // y equals the index, so the checks below can tell from y which samples survived.
    const auto points = ramp(100, [](int i) { return double(i); }); // x 0 … 0.99
    std::vector<Point> out;
    views::plot::decimate(points, {0.4, 0.6}, 500, out);
    // The points inside plus one neighbour each side, so the line reaches both edges.
    ASSERT_EQ(out.size(), 23u);
    EXPECT_DOUBLE_EQ(out.front().y, 39);
    EXPECT_DOUBLE_EQ(out.back().y, 61);
}

TEST(PlotDecimate, ManyPointsKeepEveryColumnsExtremes) {
    // About 33 samples fall on each of the 300 columns, and the sine stays within 1, so the two
    // spikes are the sole extremes of the output.
    auto points = ramp(10'000, [](int i) { return std::sin(i * 0.05); });
    points[4321].y = 1000; // a spike a plain thinning would lose
    points[7000].y = -1000;
    const Range x{0, 99.99};
    std::vector<Point> out;
    views::plot::decimate(points, x, 300, out);
    // Two points per column, the lowest and the highest, with room for two columns beyond the 300.
    EXPECT_LE(out.size(), 2u * 302);
    const auto [lo, hi] =
        std::minmax_element(out.begin(), out.end(), [](auto& a, auto& b) { return a.y < b.y; });
    // Exact equality holds because decimation keeps original samples; averaging a column would
    // flatten the spike.
    EXPECT_EQ(hi->y, 1000);
    EXPECT_EQ(lo->y, -1000);
    // A column's two extremes have to come out in x order, not lowest first, or the line would run
    // backwards inside the column.
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                               [](const Point& a, const Point& b) { return a.x < b.x; }));
}

TEST(PlotDecimate, NonFiniteValuesBreakTheLine) {
    const std::vector<Point> points = {{0, nan}, {1, 1}, {2, 2}, {3, nan}, {4, nan}, {5, 5}};
    std::vector<Point> out;
    views::plot::decimate(points, {0, 5}, 100, out);
    // Six points become four: the leading NaN separates nothing and is dropped, and the two in a
    // row collapse into a single break between 2 and 5.
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].y, 1);
    EXPECT_EQ(out[1].y, 2);
    EXPECT_TRUE(std::isnan(out[2].y));
    EXPECT_EQ(out[3].y, 5);
}

TEST(PlotTicks, NiceStepsAndLabels) {
    EXPECT_EQ(views::plot::ticks({0, 10}, 6), (std::vector<double>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(views::plot::ticks({-400, 400}, 5), (std::vector<double>{-400, -200, 0, 200, 400}));
    // Neither end is a multiple of the step 0.2, so the ticks start at the first multiple inside,
    // 0.4, followed by 0.6 and 0.8.
    const auto fine = views::plot::ticks({0.3, 0.9}, 4);
    ASSERT_EQ(fine.size(), 3u);
    for (std::size_t i = 0; i < fine.size(); ++i)
        EXPECT_NEAR(fine[i], 0.4 + 0.2 * double(i), 1e-12);
    // Never a lone tick where a finer step gives several.
    EXPECT_EQ(views::plot::ticks({-45, 45}, 5), (std::vector<double>{-40, -20, 0, 20, 40}));
    // The requested count is a target, not a limit: three are asked for and the step 0.5 gives
    // four, where a step of 1 would leave just 0 and 1.
    EXPECT_EQ(views::plot::ticks({0, 1.5}, 3), (std::vector<double>{0, 0.5, 1, 1.5}));
    // Without a finite span above zero no step can be derived, so the result is empty.
    EXPECT_TRUE(views::plot::ticks({0, 0}, 5).empty());
    EXPECT_TRUE(views::plot::ticks({0, nan}, 5).empty());
    // The step decides the decimals: 0.5 and 0.2 need one, 200 needs none.
    EXPECT_EQ(views::plot::tick_label(2.5, 0.5), "2.5");
    EXPECT_EQ(views::plot::tick_label(-1e-12, 0.2), "0.0"); // never "-0.0"
    EXPECT_EQ(views::plot::tick_label(1000, 200), "1000");
}

} // namespace

} // namespace views_pid_plot_model_test
