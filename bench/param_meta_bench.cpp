// Parameter definitions and migration: decompressing and reading a built-in apm.pdef.xml (the work
// of a definition job), and guessing the release of and planning a large parameter file.
#include "params/param_meta.hpp"
#include "params/param_migrate.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

// Gives a pointer to the first built-in row, or null when the list is empty, so callers have to
// test it before reading `gzip`.
const param_meta::BakedRow* first_row() {
    const auto rows = param_meta::builtin_rows();
    return rows.empty() ? nullptr : &rows.front();
}

void BM_BakedDecompress(benchmark::State& state) {
    const auto* row = first_row();
    if (row == nullptr) {
        state.SkipWithError("no built-in definitions in this build");
        return;
    }
    // Overwritten on every pass rather than summed: the input never changes, so the last size
    // times the iteration count gives the total. A failed decompression leaves 0 here and shows up
    // as zero throughput, not as an error.
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto xml = param_meta::gunzip(row->gzip);
        bytes = xml ? xml->size() : 0;
        benchmark::DoNotOptimize(xml);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BakedDecompress)->Unit(benchmark::kMillisecond);

void BM_ParseXml(benchmark::State& state) {
    const auto* row = first_row();
    if (row == nullptr) {
        state.SkipWithError("no built-in definitions in this build");
        return;
    }
    // Decompressed once, ahead of the loop, so that the timing covers the parsing alone.
    const auto xml = param_meta::gunzip(row->gzip).value_or("");
    std::size_t params = 0;
    for (auto _ : state) {
        auto defs = param_meta::parse_xml(xml);
        params = defs ? defs->size() : 0;
        benchmark::DoNotOptimize(defs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * params));
}
BENCHMARK(BM_ParseXml)->Unit(benchmark::kMillisecond);

// A 1,200-parameter Copter file of release 4.4 (stream rates, position controller, fillers).
param_migrate::FileParams big_file() {
    param_migrate::FileParams params;
    for (int n = 0; n <= 6; ++n)
        for (const char* s : {"ADSB", "EXTRA1", "EXTRA2", "EXTRA3", "POSITION"})
            params[fmt::format("SR{}_{}", n, s)] = 4;
    for (const char* p : {"PSC_ACCZ_P", "PSC_ACCZ_I", "PSC_VELXY_P", "RTL_ALT", "WPNAV_SPEED",
                          "RELAY_PIN", "RELAY_PIN2", "RELAY_PIN3", "COMPASS_TYPEMASK"})
        params[p] = 1;
    // Bounded by the map's size, not by `i`: 7 * 5 stream rates and 9 named parameters make 44
    // entries, so FILL_0 to FILL_1155 bring it to exactly 1,200. Changing the lists above shifts
    // the number of fillers, not the total.
    for (int i = 0; params.size() < 1200; ++i)
        params[fmt::format("FILL_{}", i)] = 0;
    return params;
}

void BM_DetectVersion(benchmark::State& state) {
    const auto params = big_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(param_migrate::detect_version_for_vehicle(params, "Copter"));
    // Counts the parameters of the input, 1,200 per pass, so the rate reads as parameters scanned
    // per second.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * params.size()));
}
BENCHMARK(BM_DetectVersion);

// The file is built once outside the loop and reused, so each pass plans the same migration from
// the same input.
void BM_PlanMigration(benchmark::State& state) {
    const auto params = big_file();
    for (auto _ : state)
        benchmark::DoNotOptimize(param_migrate::plan_migration(params, "Copter", "4.2", "4.7"));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * params.size()));
}
BENCHMARK(BM_PlanMigration);

} // namespace

BENCHMARK_MAIN();
