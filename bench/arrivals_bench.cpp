// The arrivals judge (mavlink::Arrivals::judge) frame by frame, on the two-links bench's traffic
// (tests/support/two_links_bench.hpp): each frame should cost about what any frame costs, however
// long the run and whatever a peer sends.
//   - BM_ArrivalsTwoPorts: normal telemetry from one vehicle over two ports (23 frames a second on
//     the first, half that on the second, 3 s behind it, 5 % loss on each), for 120 s;
//   - BM_ArrivalsOneTextRepeated/<s>: one text 5,000 times a second for <s> s of simulated time;
//   - BM_ArrivalsRandomSenders/<s>: 1,000 frames a second from random senders, most of them
//     parameter values of random names, for <s> s.
// Each reports frames a second and the time per frame ("per_frame"); the records are made before
// the timing starts, so only the judge is timed.
#include "two_links_bench.hpp"

#include <benchmark/benchmark.h>
#include <vector>

namespace {

using namespace two_links_bench;
using namespace std::chrono_literals;

struct Delivery {
    mavlink::Received record;
    Instant at;
};

Delivery delivery(const mavlink::Bytes& bytes, Instant at) {
    const auto frame = mavlink::parse_frame(bytes);
    return {mavlink::receive(*frame), at};
}

std::vector<Delivery> two_ports() {
    Plan p;
    p.shape = Shape::TwoPorts;
    p.span = 120s;
    p.ports[0].hz = {1, 2, 4, 10, 5, 1};
    p.ports[1].hz = {1, 1, 2, 5, 2.5, 0.5};
    p.ports[1].first_seq = 90;
    p.ports[1].phase = 40ms;
    p.paths[0].lag = 60ms;
    p.paths[1].lag = 3060ms;
    for (Path& path : p.paths)
        path.loss_percent = 5;
    for (int i = 0; i < 20; ++i)
        p.modes.push_back({Micros{6s} * (i + 1), {modes[i % modes.size()], i % 3 != 0}});
    for (int i = 0; i < 15; ++i)
        p.writes.push_back({Micros{7s} * (i + 1), 1, 100.0f * i});
    for (int i = 0; i < 20; ++i)
        p.texts.push_back(Micros{5s} * (i + 1) + 500ms);
    std::vector<Delivery> out;
    for (const Arrival& a : generate(p))
        out.push_back(delivery(a.bytes, a.at));
    return out;
}

template <class Send>
std::vector<Delivery> hostile(Send&& send) {
    std::vector<Delivery> out;
    send([&](const Hostile& h) { out.push_back(delivery(h.bytes, h.at)); });
    return out;
}

void judge_all(benchmark::State& state, const std::vector<Delivery>& deliveries) {
    for (auto _ : state) {
        mavlink::Arrivals arrivals;
        std::size_t news = 0;
        for (const Delivery& d : deliveries)
            news += arrivals.judge(d.record, *d.record.wire, d.at).verdict ==
                    mavlink::Arrivals::Verdict::News;
        benchmark::DoNotOptimize(news);
    }
    const auto frames = static_cast<double>(deliveries.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * deliveries.size()));
    state.counters["per_frame"] = benchmark::Counter(
        frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ArrivalsTwoPorts(benchmark::State& state) {
    static const std::vector<Delivery> deliveries = two_ports();
    judge_all(state, deliveries);
}

void BM_ArrivalsOneTextRepeated(benchmark::State& state) {
    const auto span = std::chrono::seconds{state.range(0)};
    judge_all(state, hostile([&](const auto& out) { repeated_text(5000, span, out); }));
}

void BM_ArrivalsRandomSenders(benchmark::State& state) {
    const auto span = std::chrono::seconds{state.range(0)};
    judge_all(state, hostile([&](const auto& out) { random_senders(7, 1000, span, out); }));
}

} // namespace

BENCHMARK(BM_ArrivalsTwoPorts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrivalsOneTextRepeated)->Arg(2)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArrivalsRandomSenders)->Arg(30)->Arg(120)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
