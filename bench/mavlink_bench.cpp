// MAVLink receive path throughput: a realistic mixed telemetry stream (the messages an ArduPilot
// vehicle streams, parameter and FTP traffic, some line noise) parsed into frames and decoded into
// the typed structs, fed in read-sized chunks the way the link worker does.
#include "bench_stream.hpp"
#include "mavlink/parser.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

using mavlink::Bytes;

constexpr std::size_t stream_frames = 100000;
constexpr std::size_t read_chunk = 4096; // bytes per transport read

Bytes make_stream() {
    Bytes out;
    bench_stream::telemetry_stream(stream_frames, [&](const Bytes& bytes, bool) {
        out.insert(out.end(), bytes.begin(), bytes.end());
    });
    return out;
}

const Bytes& stream() {
    static const Bytes bytes = make_stream();
    return bytes;
}

template <bool Decode>
void run(benchmark::State& state) {
    const Bytes& bytes = stream();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        mavlink::Parser parser;
        std::uint64_t sum = 0;
        for (std::size_t at = 0; at < bytes.size(); at += read_chunk) {
            const std::size_t n = std::min(read_chunk, bytes.size() - at);
            parser.feed(std::span(bytes).subspan(at, n), [&](const mavlink::Frame& frame) {
                if constexpr (Decode) {
                    sum += bench_stream::decode(frame);
                } else {
                    sum += frame.msgid;
                }
            });
        }
        benchmark::DoNotOptimize(sum);
        frames += parser.stats().frames;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void BM_MavlinkParseDecode(benchmark::State& state) {
    run<true>(state);
}
void BM_MavlinkParseOnly(benchmark::State& state) {
    run<false>(state);
}

} // namespace

BENCHMARK(BM_MavlinkParseDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MavlinkParseOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
