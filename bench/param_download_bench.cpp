// The parameter download of the session loop against a simulated vehicle on a paced link.
//
// The whole loop runs on a simulated clock against the simulated vehicle of the tests
// (tests/support/param_sim_vehicle.hpp): the link carries one frame at a time in each direction
// at the configured bandwidth, the vehicle answers as soon as a request has arrived (PARAM_VALUE
// no faster than its own pacing), and a read with nothing due advances the clock to the next
// arrival (at most the 100 ms read time-out of a socket). Frames can be lost, duplicated or
// corrupted at random in both directions; the station's transmit queue has its real capacity.
//
// Counters (simulated time):
//   secs       from the vehicle's first heartbeat until the full list is in the state
//   ideal      packed file: the time the link needs for the file's data frames alone;
//              PARAM_VALUE: the vehicle's pacing times the number of parameters
//   ratio      secs / ideal (goals: packed file 1.15, PARAM_VALUE 1.3, both without loss)
//   complete   1 when the download ended with every parameter at its exact value
//   missing    parameters absent or wrong at the end (goal: 0 in every mode, also at 10 % loss)
#include "param_sim_vehicle.hpp"
#include "util/log.hpp"

#include <benchmark/benchmark.h>

namespace {

using test_support::ParamSimScenario;

constexpr std::uint16_t param_total = 1000;

struct Outcome {
    double secs = 0;
    double ideal = 0;
    std::size_t missing = 0;
    bool complete = false;
};

Outcome run(const ParamSimScenario& sc) {
    test_support::ParamSimLink link(sc);
    const test_support::ParamSimResult r = link.run();
    Outcome out;
    out.secs = r.secs;
    out.ideal = sc.with_ftp ? link.vehicle().ftp_ideal_secs()
                            : param_total * std::chrono::duration<double>(sc.pacing).count();
    out.missing = r.missing;
    out.complete = r.ended && r.missing == 0;
    return out;
}

void report(benchmark::State& st, const Outcome& o) {
    st.counters["secs"] = o.secs;
    st.counters["ideal"] = o.ideal;
    st.counters["ratio"] = o.ideal > 0 ? o.secs / o.ideal : 0;
    st.counters["complete"] = o.complete ? 1 : 0;
    st.counters["missing"] = static_cast<double>(o.missing);
}

void quiet_logs() {
    logging::get("skarnvelde::serial")->set_level(spdlog::level::warn);
    logging::get("skarnvelde::mavlink_ftp")->set_level(spdlog::level::err);
}

void BM_PackedFile(benchmark::State& st) {
    quiet_logs();
    ParamSimScenario sc;
    sc.with_ftp = true;
    sc.bandwidth = static_cast<double>(st.range(0));
    sc.loss = static_cast<double>(st.range(1)) / 100.0;
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_PackedFile)
    ->Args({5760, 0})
    ->Args({11520, 0})
    ->Args({11520, 10})
    ->Unit(benchmark::kMillisecond);

// range(2): 1 pulls by index (UDP links).
void BM_ParamValue(benchmark::State& st) {
    quiet_logs();
    ParamSimScenario sc;
    if (st.range(2) == 1) sc.kind = engine::LinkKind::UdpOut;
    sc.with_ftp = false;
    sc.pacing = std::chrono::microseconds(st.range(0));
    sc.loss = static_cast<double>(st.range(1)) / 100.0;
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_ParamValue)
    ->Args({10000, 0, 0})
    ->Args({10000, 10, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 10, 1})
    ->Unit(benchmark::kMillisecond);

// A poor telemetry radio: 57,600 baud, 10 % loss, 2 % duplication, 1 % corruption and 80 ms
// latency each way. range(0): 0 packed file, 1 list, 2 by index; range(1): seed.
void BM_PoorRadio(benchmark::State& st) {
    quiet_logs();
    ParamSimScenario sc;
    sc.with_ftp = st.range(0) == 0;
    if (st.range(0) == 2) sc.kind = engine::LinkKind::UdpOut;
    sc.bandwidth = 5760;
    sc.latency = std::chrono::milliseconds(80);
    sc.loss = 0.10;
    sc.duplication = 0.02;
    sc.corruption = 0.01;
    sc.seed = static_cast<std::uint32_t>(st.range(1));
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_PoorRadio)->ArgsProduct({{0, 1, 2}, {1, 2, 3}})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
