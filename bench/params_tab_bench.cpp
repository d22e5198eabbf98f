// One frame of the Parameters tab (headless ImGui, the program's fonts) over a large vehicle: the
// row list, chips and table are rebuilt every frame, so the cost must stay well inside a frame.
#include "headless_gui.hpp"
#include "model/protocol.hpp"
#include "ui/theme.hpp"
#include "views/parameters/parameters.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <fmt/format.h>
#include <imgui.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int parameter_count = 5000;

// ArduPilot-like names: about 200 groups (a real vehicle has as many), numbered instances
// (SERVO1_ ... SERVO16_ share the group SERVO), shared suffixes, a few RLL gains.
protocol::ParamTable vehicle_params(int count) {
    static constexpr const char* base[] = {"ATC_RAT", "BATT", "SERVO",  "RC",  "INS", "COMPASS",
                                           "EK3",     "GPS",  "SERIAL", "OSD", "Q_A", "PSC",
                                           "WPNAV",   "RTL",  "FS",     "MOT", "LOG", "SCR"};
    static constexpr const char* fields[] = {
        "RLL_P", "PIT_P", "YAW_P", "MIN",   "MAX", "TRIM",  "FUNCTION", "ENABLE",
        "TYPE",  "OFS_X", "OFS_Y", "SPEED", "ALT", "RLL_I", "RATE",     "OPTIONS"};
    std::vector<std::string> groups(std::begin(base), std::end(base));
    for (char a = 'A'; a <= 'Z' && groups.size() < 200; ++a)
        for (char b = 'A'; b <= 'G' && groups.size() < 200; ++b)
            groups.push_back(fmt::format("X{}{}", a, b));
    protocol::ParamTable params;
    int n = 0;
    for (int instance = 1; n < count; ++instance) {
        for (const auto& g : groups) {
            for (int f = 0; f < 2 && n < count; ++f) {
                const char* field = fields[(n / 7 + f) % std::size(fields)];
                params[fmt::format("{}{}_{}", g, instance, field)] =
                    protocol::Parameter{.value = static_cast<float>(n % 97) * 0.5f,
                                        .param_type = static_cast<std::uint8_t>(n % 3 ? 9 : 4),
                                        .index = static_cast<std::uint16_t>(n),
                                        .default_ = std::nullopt};
                ++n;
            }
        }
    }
    return params;
}

// Definitions for every parameter, as a real vehicle's would be: names, units, ranges, enums.
param_meta::ParamDefs definitions(const protocol::ParamTable& params) {
    param_meta::ParamDefs defs;
    int n = 0;
    for (const auto& [name, p] : params) {
        param_meta::ParamMeta& m = defs[name];
        m.human_name = "Some parameter " + name;
        m.units = "m/s";
        m.documentation = "What this parameter does, in a sentence or two.";
        switch (n++ % 4) {
        case 0:
            m.range = std::pair(0.0f, 100.0f);
            break;
        case 1:
            m.values = {{0, "Disabled"}, {1, "Enabled"}, {2, "Auto"}};
            break;
        case 2:
            m.bitmask = {{0, "First"}, {1, "Second"}, {4, "Fifth"}};
            break;
        default:
            break;
        }
    }
    return defs;
}

using bench_support::HeadlessGui;

void run_tab(benchmark::State& state, std::string search, bool with_definitions) {
    HeadlessGui gui;
    protocol::FcState fc;
    fc.params = vehicle_params(parameter_count);
    fc.param_count = static_cast<std::uint16_t>(fc.params.size());
    fc.vehicle_type = 2;
    const param_meta::ParamDefs defs =
        with_definitions ? definitions(fc.params) : param_meta::ParamDefs{};
    views::parameters::ParametersUiState ui;
    ui.search = std::move(search);
    ui.edits = {{"BATT1_MIN", 11.5f}, {"SERVO3_TRIM", 1510}};
    views::parameters::TabInputs in{.fc = fc,
                                    .file_session = nullptr,
                                    .definitions = defs,
                                    .has_backend = true,
                                    .definitions_loading = false,
                                    .adopted_sysid = 1};
    std::size_t outcomes = 0;
    for (auto _ : state) {
        gui.frame([&] { outcomes += views::parameters::draw(ui, in).size(); });
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    benchmark::DoNotOptimize(outcomes);
    state.counters["groups"] = static_cast<double>(ui.groups.size());
}

// The goal: under 2 ms of CPU per frame with a filter typed.
void BM_TabFrameFilterTyped(benchmark::State& state) {
    run_tab(state, "rll", true);
}
BENCHMARK(BM_TabFrameFilterTyped)->Unit(benchmark::kMicrosecond);

void BM_TabFrameAllRows(benchmark::State& state) {
    run_tab(state, "", true);
}
BENCHMARK(BM_TabFrameAllRows)->Unit(benchmark::kMicrosecond);

void BM_TabFrameNoDefinitions(benchmark::State& state) {
    run_tab(state, "", false);
}
BENCHMARK(BM_TabFrameNoDefinitions)->Unit(benchmark::kMicrosecond);

// The row list alone, the part that walks every parameter.
void BM_BuildRowsFilterTyped(benchmark::State& state) {
    const protocol::ParamTable params = vehicle_params(parameter_count);
    views::parameters::ParametersUiState ui;
    ui.search = "rll";
    for (auto _ : state)
        benchmark::DoNotOptimize(views::parameters::build_rows(ui, params));
}
BENCHMARK(BM_BuildRowsFilterTyped)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
