// Drawing plots with the painter (headless ImGui, the program's fonts): three plots of 10,000
// samples each, two lines per plot, decimated to the plot's pixel width. The goal is well under a
// millisecond of CPU per frame.
#include "headless_gui.hpp"
#include "ui/theme.hpp"
#include "views/pid/model.hpp"
#include "views/pid/pid.hpp"
#include "views/pid/plot.hpp"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <imgui.h>
#include <vector>

namespace {

constexpr int samples = 10'000;
constexpr int plot_count = 3;

using bench_support::HeadlessGui;

// A noisy signal, as a rate controller's would look.
std::vector<views::plot::Line> lines_of_plot(int plot) {
    std::vector<views::plot::Line> lines;
    for (int l = 0; l < 2; ++l) {
        views::plot::Line line{fmt::format("line {}", l), theme::rgb(60, 160, 255), {}};
        line.points.reserve(samples);
        for (int i = 0; i < samples; ++i) {
            const double t = i * 0.02;
            line.points.push_back(
                {t, 100 * std::sin(t * (plot + 1) + l) + 20 * std::sin(i * 1.7 + plot)});
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// Three plots of 10,000 samples over the whole width, point lists already built.
void BM_ThreePlotsFrame(benchmark::State& state) {
    HeadlessGui gui(ImVec2(1400, 900));
    std::vector<std::vector<views::plot::Line>> plots;
    for (int p = 0; p < plot_count; ++p)
        plots.push_back(lines_of_plot(p));
    views::plot::ViewStore store;
    const double t_last = (samples - 1) * 0.02;
    int vertices = 0;
    for (auto _ : state) {
        gui.frame([&] {
            for (int p = 0; p < plot_count; ++p) {
                views::plot::Spec spec{.id = fmt::format("plot{}", p),
                                       .width = ImGui::GetContentRegionAvail().x,
                                       .height = 260,
                                       .y_label = "°/s",
                                       .fixed_y = views::plot::Range{-100, 100},
                                       .window = 200,
                                       .t_last = t_last};
                views::plot::draw(spec, plots[p], true, store);
            }
        });
        vertices = ImGui::GetDrawData()->TotalVtxCount;
        benchmark::DoNotOptimize(vertices);
    }
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_ThreePlotsFrame)->Unit(benchmark::kMicrosecond);

// The same with the point lists rebuilt from a sample history in every frame, as the tab does: four
// lines of 10,000 samples, two per plot.
void BM_ThreePlotsFromHistories(benchmark::State& state) {
    HeadlessGui gui(ImVec2(1400, 900));
    views::pid::History<views::pid::SpeedSample> history(samples);
    for (int i = 0; i < samples; ++i) {
        const float t = static_cast<float>(i) * 0.02f;
        history.push({.t = 0,
                      .airspeed = 20 + 3 * std::sin(t),
                      .groundspeed = 18 + 4 * std::sin(t * 0.3f),
                      .wind_speed = 5 + std::sin(static_cast<float>(i) * 1.3f),
                      .press_diff = 2.4f});
    }
    views::plot::ViewStore store;
    for (auto _ : state) {
        gui.frame([&] {
            const auto lines = views::pid::speed_lines(history);
            for (int p = 0; p < plot_count; ++p) {
                views::plot::Spec spec{.id = fmt::format("plot{}", p),
                                       .width = ImGui::GetContentRegionAvail().x,
                                       .height = 260,
                                       .y_label = "m/s",
                                       .fixed_y = views::plot::Range{0, 0},
                                       .window = 200,
                                       .t_last = history.t_last()};
                views::plot::draw(spec, std::span(lines).subspan(p, 2), true, store);
            }
        });
        benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
    }
}
BENCHMARK(BM_ThreePlotsFromHistories)->Unit(benchmark::kMicrosecond);

// One whole PID-tab frame in the Airspeed view with full histories (3,000 samples, four lines).
void BM_PidTabAirspeedFrame(benchmark::State& state) {
    HeadlessGui gui(ImVec2(1400, 900));
    views::pid::Histories histories;
    protocol::FcState fc;
    fc.connected = true;
    for (int i = 0; i < 4000; ++i) {
        fc.airspeed = 20 + 3 * std::sin(static_cast<float>(i) * 0.02f);
        fc.groundspeed = 18;
        fc.wind_speed = 5 + std::sin(static_cast<float>(i) * 1.3f);
        fc.press_diff_hpa = 2.4f;
        views::pid::push_samples(histories, fc);
    }
    views::pid::PidUiState ui{.view = views::pid::PidView::Airspeed};
    views::parameters::ParametersUiState parameters;
    for (auto _ : state) {
        gui.frame(
            [&] { benchmark::DoNotOptimize(views::pid::draw(ui, histories, fc, parameters)); });
    }
}
BENCHMARK(BM_PidTabAirspeedFrame)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
