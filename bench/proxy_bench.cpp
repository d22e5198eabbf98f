// Forwarding through the MAVLink proxy on loopback: a vehicle's frames arrive on a UDP socket, a
// link thread parses them and offers each to the router (as the session loop does), and four UDP
// Client rows send them to four ground-station sockets. The same frames also go through a plain
// byte forwarder (one thread: receive a datagram, send it to four sockets) in the same run, on the
// same machine, as the yardstick.
//
// Frames are ATTITUDE messages numbered in `time_boot_ms`, sent at the rate given (first
// argument, frames per second) for 2 s (the third argument when given), in bursts as a link that
// stalls and then catches up delivers them: 50 to 1,600 frames back to back (drawn at random, the
// seed reported), each burst when the rate says its first frame is due. Each receiver notes when
// every numbered frame arrives. With the second argument 1 the proxy has a fifth row, a TCP Client
// whose server accepts and never reads: the four others must not notice. With 2 the fifth row is a
// TCP Server with two clients, one that stops reading (a small receive buffer, never read after its
// first frame) and one that reads every frame: the reading one must not notice either. That case
// runs 20 s: the system holds some 4 MB for a client that does not read (its send buffer grows to
// its limit), ≈10 s of these frames at 10,000 a second, before a write to it blocks.
//
// Counters:
//   lost          frames that never reached an output (over all four outputs)
//   queue_drops   of those, the ones a row queue dropped (a row too far behind)
//   p50_us/p99_us latency of the proxy (frame sent to the link socket → received at an output)
//   base_p50_us/base_p99_us   the same through the plain forwarder
//   p99_ratio     p99_us / base_p99_us (goal ≤ 2)
//   tcp_lost      (with 2) frames the reading client of the TCP Server row never got
//   stalled_cut   (with 2) 1 when the row reset the client that stopped reading
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"
#include "proxy/rows/inbound.hpp"
#include "proxy/start.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int outputs = 4;
constexpr auto run_time = 2s;
constexpr std::size_t min_burst = 50;
constexpr std::size_t max_burst = 1600;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

struct UdpSocket {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    UdpSocket() {
        // Room for the longest burst on every socket (beyond the system's cap where allowed):
        // what is measured is the forwarding, not the kernel's buffers.
        const int big = 16 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in a = loopback(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~UdpSocket() { ::close(fd); }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    void connect_to(std::uint16_t to) {
        sockaddr_in a = loopback(to);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // One datagram within 50 ms, or 0 bytes.
    std::size_t receive(std::vector<std::uint8_t>& buffer) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) return 0;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
};

// Arrival times of every numbered frame at one output.
struct Receiver {
    UdpSocket socket;
    std::vector<Clock::time_point> arrived;
    std::atomic<bool> done{false};
    std::thread thread;

    explicit Receiver(std::size_t frames) : arrived(frames) {
        thread = std::thread([this] {
            std::vector<std::uint8_t> buffer(65536);
            while (!done) {
                const std::size_t n = socket.receive(buffer);
                if (n == 0) continue;
                const auto now = Clock::now();
                const auto frame = mavlink::parse_frame(std::span(buffer.data(), n));
                if (!frame) continue;
                const auto att = mavlink::decode_as<mavlink::msg::Attitude>(*frame);
                if (att && att->time_boot_ms < arrived.size()) arrived[att->time_boot_ms] = now;
            }
        });
    }
    void stop() {
        done = true;
        thread.join();
    }
};

struct Outcome {
    std::size_t lost = 0;
    std::uint64_t queue_drops = 0; // of those, lost in a full row queue
    double p50_us = 0;
    double p99_us = 0;
};

// Sends the numbered frames to `link_port` at `rate` in bursts, then collects what the receivers
// saw.
Outcome drive(std::uint16_t link_port, std::vector<std::unique_ptr<Receiver>>& receivers,
              std::size_t frames, double rate, std::uint32_t seed) {
    UdpSocket vehicle;
    vehicle.connect_to(link_port);
    std::vector<std::vector<std::uint8_t>> wire(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        mavlink::msg::Attitude att;
        att.time_boot_ms = static_cast<std::uint32_t>(i);
        att.roll = 0.25f;
        wire[i] = mavlink::encode_v2(1, 1, static_cast<std::uint8_t>(i), att);
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> burst_size(min_burst, max_burst);
    std::vector<Clock::time_point> sent(frames);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    const auto start = Clock::now();
    for (std::size_t i = 0; i < frames;) {
        const std::size_t burst = std::min(burst_size(random), frames - i);
        std::this_thread::sleep_until(start + period * static_cast<long>(i));
        for (std::size_t k = 0; k < burst; ++k, ++i) {
            sent[i] = Clock::now();
            ::send(vehicle.fd, wire[i].data(), wire[i].size(), 0);
        }
    }
    std::this_thread::sleep_for(500ms); // stragglers
    Outcome out;
    std::vector<double> latencies;
    latencies.reserve(frames * receivers.size());
    for (auto& receiver : receivers) {
        receiver->stop();
        for (std::size_t i = 0; i < frames; ++i) {
            if (receiver->arrived[i] == Clock::time_point{}) {
                ++out.lost;
                continue;
            }
            latencies.push_back(
                std::chrono::duration<double, std::micro>(receiver->arrived[i] - sent[i]).count());
        }
    }
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        out.p50_us = latencies[latencies.size() / 2];
        out.p99_us = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }
    return out;
}

std::vector<std::unique_ptr<Receiver>> receivers_for(std::size_t frames) {
    std::vector<std::unique_ptr<Receiver>> out;
    for (int i = 0; i < outputs; ++i)
        out.push_back(std::make_unique<Receiver>(frames));
    return out;
}

// The yardstick: one thread receiving datagrams and sending each to the four outputs.
Outcome plain_forwarder(std::size_t frames, double rate, std::uint32_t seed) {
    auto receivers = receivers_for(frames);
    UdpSocket link;
    std::vector<std::unique_ptr<UdpSocket>> outs;
    for (auto& r : receivers) {
        outs.push_back(std::make_unique<UdpSocket>());
        outs.back()->connect_to(r->socket.port);
    }
    std::atomic<bool> done{false};
    std::thread forwarder([&] {
        std::vector<std::uint8_t> buffer(65536);
        while (!done) {
            const std::size_t n = link.receive(buffer);
            for (std::size_t i = 0; n > 0 && i < outs.size(); ++i)
                ::send(outs[i]->fd, buffer.data(), n, 0);
        }
    });
    const Outcome out = drive(link.port, receivers, frames, rate, seed);
    done = true;
    forwarder.join();
    return out;
}

// A TCP server that accepts one client and never reads from it.
struct StalledServer {
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int client = -1;
    std::uint16_t port = 0;
    std::thread acceptor;
    StalledServer() {
        sockaddr_in a = loopback(0);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t n = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        acceptor = std::thread([this] { client = ::accept(listener, nullptr, nullptr); });
    }
    ~StalledServer() {
        ::shutdown(listener, SHUT_RDWR);
        acceptor.join();
        if (client >= 0) ::close(client);
        ::close(listener);
    }
};

// A ground station on a TCP Server row that reads every frame and notes when each numbered one
// arrived.
struct TcpReader {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<Clock::time_point> arrived;
    std::atomic<std::size_t> heard{0}; // frames of any kind
    std::atomic<bool> done{false};
    std::thread thread;

    TcpReader(std::uint16_t port, std::size_t frames) : arrived(frames) {
        sockaddr_in a = loopback(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        thread = std::thread([this] {
            std::vector<std::uint8_t> buffer(65536);
            mavlink::Parser parser;
            while (!done) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                const auto now = Clock::now();
                parser.feed(std::span(buffer.data(), static_cast<std::size_t>(n)),
                            [&](const mavlink::Frame& frame) {
                                ++heard;
                                const auto att = mavlink::decode_as<mavlink::msg::Attitude>(frame);
                                if (att && att->time_boot_ms < arrived.size())
                                    arrived[att->time_boot_ms] = now;
                            });
            }
        });
    }
    ~TcpReader() {
        stop();
        ::close(fd);
    }
    TcpReader(const TcpReader&) = delete;
    TcpReader& operator=(const TcpReader&) = delete;
    void stop() {
        done = true;
        if (thread.joinable()) thread.join();
    }
    std::size_t lost() const {
        return static_cast<std::size_t>(
            std::count(arrived.begin(), arrived.end(), Clock::time_point{}));
    }
};

// A client of a TCP Server row that reads its first bytes and then never again, with a receive
// buffer as small as the system allows.
struct TcpStaller {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit TcpStaller(std::uint16_t port) {
        const int small = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a = loopback(port);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~TcpStaller() { ::close(fd); }
    TcpStaller(const TcpStaller&) = delete;
    TcpStaller& operator=(const TcpStaller&) = delete;
    bool read_some() const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return false;
        std::uint8_t byte = 0;
        return ::recv(fd, &byte, 1, 0) == 1;
    }
    // The row reset the connection.
    bool cut() const {
        pollfd p{fd, 0, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
    }
};

std::uint16_t free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

enum class Fifth { None = 0, StalledRow = 1, StalledClient = 2 };

struct ProxyOutcome {
    Outcome outcome;
    std::size_t tcp_lost = 0;
    bool stalled_cut = false;
};

// The proxy: a link thread parsing and offering frames, the router, four UDP Client rows (and
// the fifth row when asked).
ProxyOutcome through_proxy(std::size_t frames, double rate, std::uint32_t seed, Fifth fifth) {
    auto receivers = receivers_for(frames);
    const auto handle = proxy::start_proxy();
    std::vector<proxy::ProxyOutputConfig> rows;
    for (auto& r : receivers) {
        proxy::ProxyOutputConfig row;
        row.kind = proxy::ProxyKind::UdpClient;
        row.host = "127.0.0.1";
        row.port = r->socket.port;
        row.enabled = true;
        rows.push_back(row);
    }
    std::unique_ptr<StalledServer> stalled;
    if (fifth == Fifth::StalledRow) {
        stalled = std::make_unique<StalledServer>();
        proxy::ProxyOutputConfig row;
        row.kind = proxy::ProxyKind::TcpClient;
        row.host = "127.0.0.1";
        row.port = stalled->port;
        row.enabled = true;
        rows.push_back(row);
    }
    const std::uint16_t server_port = fifth == Fifth::StalledClient ? free_tcp_port() : 0;
    if (fifth == Fifth::StalledClient) {
        proxy::ProxyOutputConfig row;
        row.kind = proxy::ProxyKind::TcpServer;
        row.host = "127.0.0.1";
        row.port = server_port;
        row.enabled = true;
        rows.push_back(row);
    }
    handle->set_outputs(rows);
    handle->set_running(true);
    while (true) { // every row's socket up
        const auto status = handle->status();
        if (status.outputs.size() == rows.size() &&
            std::all_of(status.outputs.begin(), status.outputs.end(),
                        [](const auto& o) { return o.connected; }))
            break;
        std::this_thread::sleep_for(10ms);
    }

    // Both clients of the TCP Server row served before the run: heartbeats (each its own, or the
    // router would take them for duplicates) until each has had one.
    std::unique_ptr<TcpStaller> staller;
    std::unique_ptr<TcpReader> reader;
    if (fifth == Fifth::StalledClient) {
        staller = std::make_unique<TcpStaller>(server_port);
        reader = std::make_unique<TcpReader>(server_port, frames);
        bool stalled_served = false;
        for (std::uint32_t n = 0; !stalled_served || reader->heard == 0; ++n) {
            mavlink::msg::Heartbeat hb;
            hb.custom_mode = n;
            const auto bytes = mavlink::encode_v2(1, 1, static_cast<std::uint8_t>(n), hb);
            handle->broadcast_from_fc(mavlink::receive_shared(*mavlink::parse_frame(bytes)));
            std::this_thread::sleep_for(10ms);
            stalled_served = stalled_served || staller->read_some();
        }
    }

    UdpSocket link;
    std::atomic<bool> done{false};
    std::thread link_thread([&] {
        std::vector<std::uint8_t> buffer(65536);
        mavlink::Parser parser;
        while (!done) {
            const std::size_t n = link.receive(buffer);
            if (n == 0) continue;
            parser.feed(std::span(buffer.data(), n), [&](const mavlink::Frame& frame) {
                handle->broadcast_from_fc(mavlink::receive_shared(frame));
            });
        }
    });
    ProxyOutcome out;
    out.outcome = drive(link.port, receivers, frames, rate, seed);
    done = true;
    link_thread.join();
    for (const auto& row : handle->status().outputs)
        if (row.kind == proxy::ProxyKind::UdpClient) out.outcome.queue_drops += row.dropped;
    if (reader) {
        reader->stop();
        out.tcp_lost = reader->lost();
        out.stalled_cut = staller->cut();
    }
    return out;
}

void BM_ProxyForwarding(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const double seconds = state.range(2) > 0 ? static_cast<double>(state.range(2))
                                              : std::chrono::duration<double>(run_time).count();
    const auto frames = static_cast<std::size_t>(rate * seconds);
    const auto fifth = static_cast<Fifth>(state.range(1));
    Outcome base;
    ProxyOutcome run;
    const std::uint32_t seed = std::random_device{}() % 100000; // short enough to print whole
    for (auto _ : state) {
        base = plain_forwarder(frames, rate, seed);
        run = through_proxy(frames, rate, seed, fifth);
    }
    const Outcome& proxied = run.outcome;
    state.counters["seed"] = static_cast<double>(seed);
    state.counters["lost"] = static_cast<double>(proxied.lost);
    state.counters["queue_drops"] = static_cast<double>(proxied.queue_drops);
    state.counters["base_lost"] = static_cast<double>(base.lost);
    state.counters["p50_us"] = proxied.p50_us;
    state.counters["p99_us"] = proxied.p99_us;
    state.counters["base_p50_us"] = base.p50_us;
    state.counters["base_p99_us"] = base.p99_us;
    state.counters["p99_ratio"] = base.p99_us > 0 ? proxied.p99_us / base.p99_us : 0;
    if (fifth == Fifth::StalledClient) {
        state.counters["tcp_lost"] = static_cast<double>(run.tcp_lost);
        state.counters["stalled_cut"] = run.stalled_cut ? 1 : 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames * outputs));
}
BENCHMARK(BM_ProxyForwarding)
    ->Args({2000, 0, 0})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 2, 20})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
