// Reading the cloud service's answers: the flight list of 1, 4 and 16 MiB and one object of as
// many distinct keys, both with the check for repeated keys. Both must take time in proportion to
// their size (the reported complexity is O(N); a 16 MiB list once took 37.6 s).
#include "cloud/flights.hpp"
#include "cloud/json_read.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <fmt/format.h>
#include <string>

namespace {

// A flight list answer of at least `bytes` bytes.
std::string flight_list(std::size_t bytes) {
    std::string out = "[";
    for (int k = 0; out.size() < bytes; ++k) {
        if (k > 0) out += ',';
        out += fmt::format(
            R"({{"id":"f{0}","uploaded_at":"2024-05-01T10:00:00Z","uploaded_by":"op@example.com",)"
            R"("protocol":"mavlink","vehicle_type":"copter","firmware_version":"4.5.1",)"
            R"("session_start":"2024-05-01T09:00:00Z","session_end":null,)"
            R"("duration_seconds":{0},"size_bytes":{1}}})",
            k, 1000 + k);
    }
    return out + "]";
}

// One object of distinct keys, at least `bytes` bytes.
std::string wide_object(std::size_t bytes) {
    std::string out = "{";
    for (int k = 0; out.size() < bytes; ++k)
        out += fmt::format(R"({}"key{}":{})", k > 0 ? "," : "", k, k);
    return out + "}";
}

void BM_FlightList(benchmark::State& state) {
    const std::string body = flight_list(static_cast<std::size_t>(state.range(0)));
    std::size_t flights = 0;
    for (auto _ : state) {
        const auto list = cloud::flights::parse_flights(body);
        if (!list) state.SkipWithError(list.error().c_str());
        flights = list ? list->size() : 0;
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetComplexityN(static_cast<std::int64_t>(body.size()));
    state.counters["flights"] = static_cast<double>(flights);
}

void BM_WideObject(benchmark::State& state) {
    const std::string body = wide_object(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        const auto parsed = cloud::json_read::parse_unique(body);
        if (!parsed) state.SkipWithError(parsed.error().c_str());
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.SetComplexityN(static_cast<std::int64_t>(body.size()));
}

constexpr std::int64_t mib = 1 << 20;

BENCHMARK(BM_FlightList)
    ->RangeMultiplier(4)
    ->Range(mib, 16 * mib)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_WideObject)
    ->RangeMultiplier(4)
    ->Range(mib, 16 * mib)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
