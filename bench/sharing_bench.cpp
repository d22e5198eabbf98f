// The proxy's sharing codecs and inputs: CAT-062 tracks encoded and decoded (goal: 100,000 a
// second each, the round trip exact), NMEA sentences parsed, a Home Position GPS row on a
// loopback port fed 1,000 sentences a second (goal: none lost), and a CAT-062 Server row on a
// loopback port flooded with blocks of 290 tracks, every track a key of its own, at the given
// number of datagrams a second for two seconds, as a hostile sender on the network could.
//
// Counters:
//   lost        (NMEA row) sentences sent to the row's port that its received counter never counted
//   taken       (CAT-062 row) share of the datagrams sent that the row took
//   row_cpu     (CAT-062 row) CPU of the row's thread, in cores
//   kept        (CAT-062 row) tracks in the map at the end (at most 512)
//   rss_mb      (CAT-062 row) growth of the process's resident memory over the run, MB
#include "proxy/formats/cat062.hpp"
#include "proxy/formats/nmea.hpp"
#include "proxy/rows/cat062_workers.hpp"
#include "proxy/rows/gps_input.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
const timebase::WallTime noon{std::chrono::seconds(1'700'000'000)};

proxy::TargetState target(int i) {
    return proxy::TargetState{48.0 + i * 1e-5, 11.0 + i * 2e-5, 500.0 + i % 100, 3.25, -1.5, 0.5};
}

void BM_Cat062Encode(benchmark::State& state) {
    proxy::Cat062Ids row;
    int i = 0;
    for (auto _ : state) {
        auto block = proxy::encode_state(target(i++ % 1000), row, noon);
        benchmark::DoNotOptimize(block);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Cat062Encode);

void BM_Cat062Decode(benchmark::State& state) {
    proxy::Cat062Ids row;
    row.track_id = 0x0102;
    const auto block = *proxy::encode_state(target(7), row, noon);
    // The round trip must be exact to the wire's resolution before anything is timed.
    const auto tracks = proxy::decode_tracks(block);
    const double half_step = 90.0 / 33554432.0;
    if (tracks.size() != 1 || tracks[0].track_number != 0x0102 ||
        std::abs(tracks[0].lat - target(7).lat) > half_step ||
        std::abs(tracks[0].lon - target(7).lon) > half_step) {
        std::fprintf(stderr, "CAT-062 round trip is not exact\n");
        std::abort();
    }
    for (auto _ : state) {
        auto out = proxy::decode_tracks(block);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Cat062Decode);

const std::string gga = "$GNGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*59\r\n";

void BM_NmeaParse(benchmark::State& state) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(gga.data()), gga.size());
    for (auto _ : state) {
        auto parsed = proxy::nmea::parse_datagram(bytes, std::nullopt);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NmeaParse);

// A Home Position GPS row on a loopback port, fed one sentence a datagram at `rate` a second for
// two seconds.
void BM_NmeaRow(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to); // a free port for the row
    socklen_t length = sizeof to;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&to), &length);
    ::close(fd);

    double lost = 0;
    for (auto _ : state) {
        proxy::WorkerContext context;
        context.row.kind = proxy::ProxyKind::HomeGps;
        context.row.host = "127.0.0.1";
        context.row.port = ntohs(to.sin_port);
        context.state = std::make_shared<proxy::RowState>();
        context.shared = std::make_shared<proxy::SharedSlots>();
        context.env = proxy::system_worker_env();
        std::thread worker([&] { proxy::home_gps_worker(context); });
        while (!context.state->connected.load())
            std::this_thread::sleep_for(1ms);

        const int phone = ::socket(AF_INET, SOCK_DGRAM, 0);
        const int total = rate * 2;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1'000'000LL * i / rate));
            ::sendto(phone, gga.data(), gga.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        const auto end = std::chrono::steady_clock::now() + 2s;
        while (context.state->received.load() < static_cast<std::uint64_t>(total) &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        lost += total - static_cast<double>(context.state->received.load());
        ::close(phone);
        context.state->stop = true;
        worker.join();
    }
    state.counters["lost"] = benchmark::Counter(lost, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NmeaRow)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

// Resident memory of the process, MB.
double resident_mb() {
    std::ifstream statm("/proc/self/statm");
    double pages = 0;
    double resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

double thread_cpu_s(std::thread& thread) {
    clockid_t id{};
    if (::pthread_getcpuclockid(thread.native_handle(), &id) != 0) return 0;
    timespec t{};
    ::clock_gettime(id, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A CAT-062 Server row fed `rate` datagrams a second for two seconds, each a block of 290 tracks
// none of which was sent before.
void BM_Cat062ServerFlood(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    constexpr int tracks_per_datagram = 290;
    const int total = rate * 2;
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (int d = 0; d < total; ++d) {
        std::vector<proxy::asterix::Record> records(tracks_per_datagram);
        for (int t = 0; t < tracks_per_datagram; ++t) {
            const int key = d * tracks_per_datagram + t;
            records[t].source = proxy::asterix::DataSource{static_cast<std::uint8_t>(key >> 24),
                                                           static_cast<std::uint8_t>(key >> 16)};
            records[t].track_number = static_cast<std::uint16_t>(key);
            records[t].position = proxy::asterix::Position{48.0 + t * 1e-3, 11.0 + d * 1e-4};
        }
        datagrams.push_back(*proxy::asterix::encode_block(records));
    }

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&to), sizeof to); // a free port for the row
    socklen_t length = sizeof to;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&to), &length);
    ::close(fd);

    double taken = 0;
    double row_cpu = 0;
    double kept = 0;
    double rss_mb = 0;
    for (auto _ : state) {
        proxy::WorkerContext context;
        context.row.kind = proxy::ProxyKind::Cat062Server;
        context.row.host = "127.0.0.1";
        context.row.port = ntohs(to.sin_port);
        context.state = std::make_shared<proxy::RowState>();
        context.shared = std::make_shared<proxy::SharedSlots>();
        context.env = proxy::system_worker_env();
        std::thread worker([&] { proxy::cat062_server_worker(context); });
        while (!context.state->connected.load())
            std::this_thread::sleep_for(1ms);

        const double rss_before = resident_mb();
        const double cpu_before = thread_cpu_s(worker);
        const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < total; ++i) {
            std::this_thread::sleep_until(start +
                                          std::chrono::microseconds(1'000'000LL * i / rate));
            const auto& datagram = datagrams[static_cast<std::size_t>(i)];
            ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
        const auto sent_for = std::chrono::steady_clock::now() - start;
        std::this_thread::sleep_for(200ms); // what is queued on the socket
        const double cpu = thread_cpu_s(worker) - cpu_before;
        taken = static_cast<double>(context.state->received.load()) /
                (static_cast<double>(total) * tracks_per_datagram);
        row_cpu = cpu / std::chrono::duration<double>(sent_for + 200ms).count();
        kept = static_cast<double>(context.state->count.load());
        rss_mb = resident_mb() - rss_before;
        ::close(sender);
        context.state->stop = true;
        worker.join();
    }
    state.counters["taken"] = taken;
    state.counters["row_cpu"] = row_cpu;
    state.counters["kept"] = kept;
    state.counters["rss_mb"] = rss_mb;
}
BENCHMARK(BM_Cat062ServerFlood)->Arg(1000)->Arg(4000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
