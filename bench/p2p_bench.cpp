// Closing a peer-to-peer connection: how long `P2pGuard::close` takes for a connection whose data
// channel confirms the close, and for one whose channel never does (the guard gives up after its
// close time-out, the argument in milliseconds, and shuts the runtime down). Over the in-process
// WebRTC stack of the tests; the rig is set up outside the timing.
//
// Counters:
//   overshoot_ms  (hanging channel) the time past the close time-out, i.e. what shutting the
//                 runtime down adds
#include "p2p_test_support.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// One open connection; `hang` keeps its channel from ever confirming a close.
std::unique_ptr<p2p_test::ConnRig> open_rig(std::chrono::milliseconds close_timeout, bool hang) {
    auto rig =
        std::make_unique<p2p_test::ConnRig>(true, p2p::channel_announce_timeout, close_timeout);
    rig->open();
    while (!rig->flags->open.load()) // the task has taken the channel in
        std::this_thread::yield();
    if (hang) rig->channel->report_close(false);
    return rig;
}

void BM_GuardCloseHealthy(benchmark::State& state) {
    for (auto _ : state) {
        auto rig = open_rig(p2p::guard_close_timeout, false);
        const auto start = Clock::now();
        rig->guard.close();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
}
BENCHMARK(BM_GuardCloseHealthy)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GuardCloseHangingChannel(benchmark::State& state) {
    const std::chrono::milliseconds timeout(state.range(0));
    double overshoot = 0;
    for (auto _ : state) {
        auto rig = open_rig(timeout, true);
        const auto start = Clock::now();
        rig->guard.close();
        const std::chrono::duration<double> took = Clock::now() - start;
        state.SetIterationTime(took.count());
        overshoot += std::chrono::duration<double, std::milli>(took - timeout).count();
    }
    state.counters["overshoot_ms"] =
        benchmark::Counter(overshoot, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GuardCloseHangingChannel)
    ->Arg(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace

BENCHMARK_MAIN();
