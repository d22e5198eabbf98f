// The P2P share row forwarding the vehicle stream over the in-process WebRTC stack of the tests:
// two connections whose data channels are linked, the row's worker on one, a reader of MAVLink
// frames on the other. Frames are queued for the row at `rate` a second for two seconds, as the
// router would (goal at 2,000 a second: none lost).
//
// Counters:
//   lost      frames queued for the row that never came out at the far side
//   refused   of those, frames the row's queue dropped (the worker fell behind its bounds)
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "p2p_test_support.hpp"
#include "proxy/rows/p2p_share.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

proxy::FrameBytes frame_bytes(std::uint8_t seq) {
    mavlink::msg::Attitude attitude;
    attitude.roll = 0.1f * seq;
    return std::make_shared<const std::vector<std::uint8_t>>(*mavlink::encode_v2_payload(
        1, 1, seq, mavlink::msg::Attitude::msg_id, mavlink::payload_v2(attitude)));
}

void BM_P2pShareForward(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    double lost = 0;
    double refused = 0;
    for (auto _ : state) {
        p2p_test::ConnRig field;
        p2p_test::ConnRig remote;
        field.channel->link(remote.channel);
        remote.channel->link(field.channel);
        field.open();
        remote.open();
        auto conn = std::make_shared<std::optional<p2p::P2pConn>>(
            p2p::P2pConn{std::move(field.guard), p2p::P2pReceiver(field.inbound, field.flags),
                         p2p::P2pSender(field.outbound, field.flags)});

        proxy::WorkerContext context;
        context.row.kind = proxy::ProxyKind::P2pRemote;
        context.state = std::make_shared<proxy::RowState>();
        context.frames = std::make_shared<proxy::FrameQueue>();
        context.env = proxy::system_worker_env();
        proxy::P2pShareOptions options;
        options.connect = [conn](const p2p::P2pConfig&, const p2p::Progress&,
                                 const p2p::Cancel&) -> Result<p2p::P2pConn> {
            if (!*conn) return fail_text("used");
            auto out = std::move(**conn);
            conn->reset();
            return out;
        };
        std::thread worker([&] { proxy::p2p_share_worker(context, options); });
        while (!context.state->connected.load())
            std::this_thread::sleep_for(1ms);

        std::atomic<std::uint64_t> received{0};
        std::atomic<bool> done{false};
        std::thread reader([&] {
            mavlink::Parser parser;
            while (!done.load()) {
                auto chunk = remote.inbound->pop_for(20ms);
                if (!chunk) continue;
                parser.feed(*chunk, [&](const mavlink::Frame&) { ++received; });
            }
        });

        const int total = rate * 2;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1'000'000LL * i / rate));
            const auto pushed = context.frames->push(frame_bytes(static_cast<std::uint8_t>(i)),
                                                     std::chrono::steady_clock::now());
            refused += pushed.queued ? static_cast<double>(pushed.dropped) : 1;
        }
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (received.load() < static_cast<std::uint64_t>(total) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        lost += total - static_cast<double>(received.load());
        done = true;
        reader.join();
        context.state->stop = true;
        context.frames->close();
        worker.join();
    }
    state.counters["lost"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
    state.counters["refused"] = benchmark::Counter(refused, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_P2pShareForward)->Arg(2000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
