// The local web server under load, on loopback.
//
// BM_WsViewers: 100 WebSocket viewers receive the state of a connected vehicle (1,000 parameters)
// for 10 s while the frame loop hands in a new state 60 times a second. Reported: the fewest fast,
// full and all messages per second any viewer received (a full message takes the place of a fast
// one in its 100 ms slot, so 9 fast and 1 full a second is the full rate), the viewers dropped,
// and what the frame loop pays per frame for sharing (the `update_state` call: mean, 99th
// percentile and worst).
// BM_WsViewersFromEngine: the same viewers, fed as the station feeds them: a link worker's thread
// publishes 200 snapshots a second of the same state through its snapshot queue, whose taps hold
// the server's state sink. Reported: the same viewer counters, and what the link worker pays per
// snapshot for its viewers (the taps' `offer`: one copy of the state and a pointer swap; mean,
// 99th percentile and worst).
// BM_OverlayRoundTrips: a layer PUT followed by its GET over one keep-alive HTTP connection.
// BM_PingUnderSlowPeers: 300 connections that hold the HTTP server (150 idle, 150 sending one
// header byte a second and never finishing), from 20 loopback addresses (15 each, under the
// per-address cap); meanwhile the API ping is asked every 50 ms for 5 s, each time on a new
// connection. Reported: the ping's answer time (median, 99th percentile, worst; goal: under a
// second), pings unanswered, and how many slow connections were still open when the last ping
// was answered (all: none was dropped to make room).
// BM_OperatorUnderCrawlingBodies: 16 other loopback addresses (127.0.0.2–.17) × 32 connections,
// each sending a head with "Content-Length: 1000000" and then one body byte every 3 s (and
// connecting again, head and all, whenever the server closes it), plus 32 idle keep-alive
// connections from 127.0.0.1 (each answered once, then silent); meanwhile the operator's ping
// from 127.0.0.1 every 100 ms for 20 s, each on a new connection. Reported: the pings answered
// 200 and their answer time (median, 99th percentile, worst; goal: within a second), how often
// the crawlers had to connect again (closed by the pace rule or to make room), the idle
// connections closed, and the process's resident memory before, at its peak and at the end.
// BM_UnreadViewerFiles: 512 connections (the same 16 addresses × 32) each asking for the largest
// compiled-in viewer file and never reading it (a 4 KiB receive buffer); meanwhile the ping as
// above for 15 s. Reported: the pings and the resident memory, as above.
// BM_SlowReaderOfTheModule/RATE/BUFFER: one peer asking for the largest compiled-in viewer file
// (the WebAssembly module) and reading it at RATE bytes a second, with a receive buffer of BUFFER
// bytes (0: the system's, as a browser's; a small one makes the bytes arrive as over a slow link,
// where the link and not the reader holds them back), the server's limits as shipped. Reported:
// whether the whole file came (complete: 1 or 0), the bytes of it that came, the seconds until
// the last of them, and the rate they were read at.
#include "engine/publish.hpp"
#include "loopback_socket.hpp"
#include "overlay/overlay_api.hpp"
#include "util/open_files.hpp"
#include "web/http_server.hpp"
#include "web/ws_server.hpp"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <fmt/format.h>
#include <fstream>
#include <httplib.h>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

protocol::FcState vehicle_state(int param_count) {
    protocol::FcState s;
    s.connected = true;
    s.protocol = "MAVLink (TCP)";
    s.flight_mode = "LOITER";
    s.gps_lat = 50.4501;
    s.gps_lon = 30.5234;
    s.servo_raw.fill(1500);
    s.rc_raw.fill(1500);
    protocol::ParamTable params;
    for (int i = 0; i < param_count; ++i)
        params.emplace(fmt::format("PARAM_{:04}", i),
                       protocol::Parameter{.value = float(i) * 0.5f,
                                           .param_type = 9,
                                           .index = static_cast<std::uint16_t>(i)});
    s.params = std::move(params);
    s.param_count = static_cast<std::uint16_t>(param_count);
    return s;
}

// One viewer: reads every message and counts the two kinds.
struct Viewer : std::enable_shared_from_this<Viewer> {
    explicit Viewer(asio::io_context& ioc) : ws(ioc) {}
    websocket::stream<tcp::socket> ws;
    beast::flat_buffer buffer;
    std::atomic<int> fast{0};
    std::atomic<int> full{0};
    std::atomic<bool> ended{false};
    std::atomic<bool> counting{false};

    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) {
                self->ended = true;
                return;
            }
            const std::string_view text(static_cast<const char*>(self->buffer.data().data()),
                                        std::min<std::size_t>(self->buffer.size(), 10));
            if (self->counting) {
                if (text.starts_with(R"({"t":"f")")) ++self->fast;
                if (text.starts_with(R"({"t":"s")")) ++self->full;
            }
            self->buffer.consume(self->buffer.size());
            self->read();
        });
    }
};

// `count` viewers of the server on `port`, read on two threads, counted once every one of them is
// past its first full message.
struct ViewerRig {
    asio::io_context ioc;
    std::vector<std::shared_ptr<Viewer>> viewers;
    std::vector<std::thread> readers;

    ViewerRig(std::uint16_t port, int count) {
        for (int i = 0; i < count; ++i) {
            auto v = std::make_shared<Viewer>(ioc);
            v->ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
            v->ws.handshake("127.0.0.1", "/");
            v->read();
            viewers.push_back(std::move(v));
        }
        for (int i = 0; i < 2; ++i)
            readers.emplace_back([this] { ioc.run(); });
        std::this_thread::sleep_for(1500ms);
        for (auto& v : viewers)
            v->counting = true;
    }

    // Stops the count, the server and the readers; the least any viewer got per second over
    // `seconds`, and how many ended early, as the benchmark's counters.
    void finish(benchmark::State& bench, std::unique_ptr<web::WsServer>& server, double seconds) {
        for (auto& v : viewers)
            v->counting = false;
        int min_fast = 1 << 30;
        int min_full = 1 << 30;
        int min_all = 1 << 30;
        int dropped = 0;
        for (const auto& v : viewers) {
            min_fast = std::min(min_fast, v->fast.load());
            min_full = std::min(min_full, v->full.load());
            min_all = std::min(min_all, v->fast.load() + v->full.load());
            dropped += v->ended.load();
        }
        const std::size_t connected = server->clients();
        server.reset();
        for (auto& v : viewers) {
            beast::error_code ignored;
            v->ws.next_layer().close(ignored);
        }
        ioc.stop();
        for (auto& t : readers)
            t.join();
        bench.counters["viewers"] = static_cast<double>(connected);
        bench.counters["dropped"] = dropped;
        bench.counters["min_fast_per_s"] = min_fast / seconds;
        bench.counters["min_full_per_s"] = min_full / seconds;
        bench.counters["min_messages_per_s"] = min_all / seconds;
    }
};

// The mean, 99th percentile and largest of `costs_us` as `<name>_mean_us`, `_p99_us`, `_max_us`.
void cost_counters(benchmark::State& bench, std::vector<double> costs_us, std::string_view name) {
    std::sort(costs_us.begin(), costs_us.end());
    double sum = 0;
    for (double c : costs_us)
        sum += c;
    bench.counters[fmt::format("{}_mean_us", name)] = sum / static_cast<double>(costs_us.size());
    bench.counters[fmt::format("{}_p99_us", name)] = costs_us[costs_us.size() * 99 / 100];
    bench.counters[fmt::format("{}_max_us", name)] = costs_us.back();
}

void BM_WsViewers(benchmark::State& bench) {
    constexpr int viewer_count = 100;
    constexpr auto window = 10s;
    for (auto _ : bench) {
        auto server = web::WsServer::start("127.0.0.1", 0);
        if (!server) {
            bench.SkipWithError(server.error().c_str());
            return;
        }
        protocol::FcState state = vehicle_state(1000);
        (*server)->update_state(state);
        ViewerRig rig((*server)->port(), viewer_count);

        // The frame loop: a new state every 1/60 s, timing what sharing costs it.
        std::vector<double> costs_us;
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < window) {
            state.roll += 0.01f;
            const auto t0 = Clock::now();
            (*server)->update_state(state);
            costs_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
        rig.finish(bench, *server, std::chrono::duration<double>(Clock::now() - start).count());
        cost_counters(bench, std::move(costs_us), "frame_cost");
    }
}
BENCHMARK(BM_WsViewers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_WsViewersFromEngine(benchmark::State& bench) {
    constexpr int viewer_count = 100;
    constexpr auto window = 10s;
    constexpr auto snapshot_every = 5ms;
    for (auto _ : bench) {
        auto server = web::WsServer::start("127.0.0.1", 0);
        if (!server) {
            bench.SkipWithError(server.error().c_str());
            return;
        }
        engine::SnapshotQueue snapshots;
        (void)snapshots.taps().add((*server)->state_sink());
        protocol::FcState state = vehicle_state(1000);
        engine::publish(state, snapshots);
        (void)snapshots.drain();
        ViewerRig rig((*server)->port(), viewer_count);

        // The link worker: a snapshot every 5 ms, timing what its viewers cost it (the queue's
        // push is the user interface's, paid with or without viewers).
        std::vector<double> costs_us;
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < window) {
            state.roll += 0.01f;
            (void)snapshots.push(state);
            const auto t0 = Clock::now();
            snapshots.taps().offer(state);
            costs_us.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            (void)snapshots.drain(); // the user interface keeps up
            next += snapshot_every;
            std::this_thread::sleep_until(next);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rig.finish(bench, *server, seconds);
        bench.counters["snapshots_per_s"] = static_cast<double>(costs_us.size()) / seconds;
        cost_counters(bench, std::move(costs_us), "offer");
    }
}
BENCHMARK(BM_WsViewersFromEngine)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_OverlayRoundTrips(benchmark::State& bench) {
    const overlay_api::OverlayStore store;
    web::ApiServerOptions options;
    options.bind = "127.0.0.1:0";
    options.token = "bench-token";
    options.handlers.push_back(
        [store](const ApiRequest& r) { return overlay_api::handle(store, {}, r); });
    auto server = web::ApiServer::start(std::move(options));
    if (!server) {
        bench.SkipWithError(server.error().c_str());
        return;
    }
    httplib::Client client("127.0.0.1", (*server)->port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    const httplib::Headers headers = {{"X-Overlay-Token", "bench-token"}};
    const std::string body =
        R"({"name":"Bench","items":[{"kind":"circle","id":"c","lat":50,"lon":30,)"
        R"("radius_m":100,"color":"#ff0000"}]})";
    std::int64_t failures = 0;
    for (auto _ : bench) {
        const auto put = client.Put("/api/v1/layers/bench", headers, body, "application/json");
        const auto get = client.Get("/api/v1/layers/bench", headers);
        failures += !put || put->status != 200 || !get || get->status != 200;
    }
    bench.counters["round_trips_per_s"] =
        benchmark::Counter(static_cast<double>(bench.iterations()), benchmark::Counter::kIsRate);
    bench.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_OverlayRoundTrips)->MinTime(2.0)->UseRealTime();

void BM_PingUnderSlowPeers(benchmark::State& bench) {
    constexpr int slow_count = 300;
    constexpr int addresses = 20;
    constexpr auto window = 5s;
    constexpr auto ping_every = 50ms;
    for (auto _ : bench) {
        web::ApiServerOptions options;
        options.bind = "127.0.0.1:0";
        auto server = web::ApiServer::start(std::move(options));
        if (!server) {
            bench.SkipWithError(server.error().c_str());
            return;
        }
        const std::uint16_t port = (*server)->port();
        std::vector<std::string> from;
        for (int i = 0; i < addresses; ++i)
            from.push_back(fmt::format("127.0.1.{}", i + 1));
        std::vector<std::unique_ptr<test_support::LoopbackSocket>> slow;
        for (int i = 0; i < slow_count; ++i)
            slow.push_back(std::make_unique<test_support::LoopbackSocket>(
                port, from[static_cast<std::size_t>(i % addresses)].c_str()));
        // Half of them trickle: one more header byte a second, never the end of the headers.
        std::mutex mutex;
        std::condition_variable woken;
        bool stopped = false;
        std::thread trickle([&] {
            const std::string header = "GET /api/v1/ping HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaa";
            std::size_t at = 0;
            std::unique_lock lock(mutex);
            while (!stopped && at < header.size()) {
                for (std::size_t i = 0; i < slow.size(); i += 2)
                    (void)slow[i]->send(header.substr(at, 1));
                ++at;
                woken.wait_for(lock, 1s);
            }
        });

        std::vector<double> answers_ms;
        int unanswered = 0;
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < window) {
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(30, 0);
            client.set_read_timeout(30, 0);
            const auto t0 = Clock::now();
            const auto res = client.Get("/api/v1/ping");
            const auto t1 = Clock::now();
            if (!res || res->status != 200)
                ++unanswered;
            else
                answers_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            next += ping_every;
            std::this_thread::sleep_until(next);
        }
        int still_open = 0;
        for (auto& s : slow)
            still_open += s->open_now();
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        woken.notify_all();
        trickle.join();
        server->reset();

        std::sort(answers_ms.begin(), answers_ms.end());
        const auto at = [&](double q) {
            return answers_ms.empty()
                       ? 0.0
                       : answers_ms[std::min(answers_ms.size() - 1,
                                             static_cast<std::size_t>(q * answers_ms.size()))];
        };
        bench.counters["pings"] = static_cast<double>(answers_ms.size());
        bench.counters["unanswered"] = unanswered;
        bench.counters["ping_p50_ms"] = at(0.5);
        bench.counters["ping_p99_ms"] = at(0.99);
        bench.counters["ping_max_ms"] = answers_ms.empty() ? 0.0 : answers_ms.back();
        bench.counters["slow_open"] = still_open;
    }
}
BENCHMARK(BM_PingUnderSlowPeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The resident memory of this process in MiB (the servers and the benchmark's own clients).
double resident_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

std::vector<std::string> other_addresses() {
    std::vector<std::string> out;
    for (int i = 2; i <= 17; ++i)
        out.push_back(fmt::format("127.0.0.{}", i));
    return out;
}

// The operator: a ping every 100 ms on a new connection from 127.0.0.1, for `window`; the
// answer times of the 200s, the other outcomes counted, and the peak resident memory.
struct Pings {
    std::vector<double> answers_ms;
    int failed = 0;
    double peak_mib = 0;

    void run(std::uint16_t port, std::chrono::seconds window) {
        const auto start = Clock::now();
        auto next = start;
        while (Clock::now() - start < window) {
            httplib::Client client("127.0.0.1", port);
            client.set_connection_timeout(30, 0);
            client.set_read_timeout(30, 0);
            const auto t0 = Clock::now();
            const auto res = client.Get("/api/v1/ping");
            const auto t1 = Clock::now();
            if (!res || res->status != 200)
                ++failed;
            else
                answers_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            peak_mib = std::max(peak_mib, resident_mib());
            next += 100ms;
            std::this_thread::sleep_until(next);
        }
    }
    void report(benchmark::State& bench) {
        std::sort(answers_ms.begin(), answers_ms.end());
        const auto at = [&](double q) {
            return answers_ms.empty()
                       ? 0.0
                       : answers_ms[std::min(answers_ms.size() - 1,
                                             static_cast<std::size_t>(q * answers_ms.size()))];
        };
        bench.counters["pings_200"] = static_cast<double>(answers_ms.size());
        bench.counters["pings_failed"] = failed;
        bench.counters["ping_p50_ms"] = at(0.5);
        bench.counters["ping_p99_ms"] = at(0.99);
        bench.counters["ping_max_ms"] = answers_ms.empty() ? 0.0 : answers_ms.back();
        bench.counters["rss_peak_mib"] = peak_mib;
    }
};

void BM_OperatorUnderCrawlingBodies(benchmark::State& bench) {
    constexpr int per_address = 32;
    constexpr auto crawl_every = 3s;
    (void)files::raise_open_file_limit();
    for (auto _ : bench) {
        const double rss_before = resident_mib();
        web::ApiServerOptions options;
        options.bind = "127.0.0.1:0";
        auto server = web::ApiServer::start(std::move(options));
        if (!server) {
            bench.SkipWithError(server.error().c_str());
            return;
        }
        const std::uint16_t port = (*server)->port();
        using test_support::LoopbackSocket;

        // The operator's browser: 32 keep-alive connections, answered once, then idle.
        std::vector<std::unique_ptr<LoopbackSocket>> idle;
        for (int i = 0; i < 32; ++i) {
            idle.push_back(std::make_unique<LoopbackSocket>(port));
            (void)idle.back()->send("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            (void)idle.back()->read_until("}");
        }
        // The crawlers, each connecting again whenever it is closed.
        const std::string head = "POST /api/v1/layers/x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Length: 1000000\r\n\r\n";
        const auto addresses = other_addresses();
        std::vector<std::unique_ptr<LoopbackSocket>> crawlers;
        std::vector<const char*> owner;
        const auto connect = [&](const char* from) {
            auto s = std::make_unique<LoopbackSocket>(port, from);
            (void)s->send(head);
            return s;
        };
        for (int round = 0; round < per_address; ++round)
            for (const std::string& from : addresses) {
                crawlers.push_back(connect(from.c_str()));
                owner.push_back(from.c_str());
            }
        std::mutex mutex;
        std::condition_variable woken;
        bool stopped = false;
        std::atomic<int> reconnects{0};
        std::thread crawl([&] {
            std::unique_lock lock(mutex);
            while (!woken.wait_for(lock, crawl_every, [&] { return stopped; }))
                for (std::size_t i = 0; i < crawlers.size(); ++i) {
                    if (crawlers[i]->open_now() && crawlers[i]->send("b")) continue;
                    crawlers[i] = connect(owner[i]);
                    ++reconnects;
                }
        });
        std::this_thread::sleep_for(1s);

        Pings pings;
        pings.run(port, 20s);
        int idle_closed = 0;
        for (auto& s : idle)
            idle_closed += !s->open_now();
        {
            const std::lock_guard lock(mutex);
            stopped = true;
        }
        woken.notify_all();
        crawl.join();
        server->reset();
        pings.report(bench);
        bench.counters["crawler_reconnects"] = reconnects.load();
        bench.counters["idle_closed"] = idle_closed;
        bench.counters["rss_before_mib"] = rss_before;
        bench.counters["rss_end_mib"] = resident_mib();
    }
}
BENCHMARK(BM_OperatorUnderCrawlingBodies)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The largest of the compiled-in viewer files (the WebAssembly module); none, and the benchmark
// skipped, without them.
const web::WebmapAsset* largest_asset(benchmark::State& bench) {
    const auto assets = web::webmap_assets();
    const auto largest = std::max_element(assets.begin(), assets.end(),
                                          [](const web::WebmapAsset& a, const web::WebmapAsset& b) {
                                              return a.bytes.size() < b.bytes.size();
                                          });
    if (largest != assets.end()) return &*largest;
    bench.SkipWithError("no viewer files compiled in");
    return nullptr;
}

void BM_UnreadViewerFiles(benchmark::State& bench) {
    constexpr int per_address = 32;
    (void)files::raise_open_file_limit();
    const web::WebmapAsset* largest = largest_asset(bench);
    if (largest == nullptr) return;
    for (auto _ : bench) {
        const double rss_before = resident_mib();
        web::ApiServerOptions options;
        options.bind = "127.0.0.1:0";
        options.viewer = web::viewer_config(web::webmap_assets(), std::nullopt, 8581);
        auto server = web::ApiServer::start(std::move(options));
        if (!server) {
            bench.SkipWithError(server.error().c_str());
            return;
        }
        const std::uint16_t port = (*server)->port();
        const std::string request =
            fmt::format("GET /{} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", largest->name);
        std::vector<std::unique_ptr<test_support::LoopbackSocket>> takers;
        for (int round = 0; round < per_address; ++round)
            for (const std::string& from : other_addresses()) {
                takers.push_back(
                    std::make_unique<test_support::LoopbackSocket>(port, from.c_str(), 4096));
                (void)takers.back()->send(request);
            }
        Pings pings;
        pings.run(port, 15s);
        server->reset();
        pings.report(bench);
        bench.counters["file_mib"] = static_cast<double>(largest->bytes.size()) / (1 << 20);
        bench.counters["rss_before_mib"] = rss_before;
        bench.counters["rss_end_mib"] = resident_mib();
    }
}
BENCHMARK(BM_UnreadViewerFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_SlowReaderOfTheModule(benchmark::State& bench) {
    const double rate = static_cast<double>(bench.range(0));
    const int receive_buffer = static_cast<int>(bench.range(1));
    const web::WebmapAsset* largest = largest_asset(bench);
    if (largest == nullptr) return;
    for (auto _ : bench) {
        web::ApiServerOptions options;
        options.bind = "127.0.0.1:0";
        options.viewer = web::viewer_config(web::webmap_assets(), std::nullopt, 8581);
        auto server = web::ApiServer::start(std::move(options));
        if (!server) {
            bench.SkipWithError(server.error().c_str());
            return;
        }
        test_support::LoopbackSocket reader((*server)->port(), "127.0.0.2", receive_buffer);
        (void)reader.send(fmt::format(
            "GET /{} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", largest->name));
        const auto start = Clock::now();
        // Time enough for the file at the rate, with a margin.
        const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(
                               1000.0 * static_cast<double>(largest->bytes.size()) / rate)) +
                           60s;
        const std::string got = reader.read_at_rate(rate, limit);
        const std::chrono::duration<double> took = Clock::now() - start;
        server->reset();
        const std::size_t head = got.find("\r\n\r\n");
        const std::size_t body = head == std::string::npos ? 0 : got.size() - head - 4;
        bench.counters["complete"] = body == largest->bytes.size() ? 1 : 0;
        bench.counters["file_bytes"] = static_cast<double>(largest->bytes.size());
        bench.counters["body_bytes"] = static_cast<double>(body);
        bench.counters["seconds"] = took.count();
        bench.counters["read_bytes_per_s"] = static_cast<double>(got.size()) / took.count();
    }
}
BENCHMARK(BM_SlowReaderOfTheModule)
    ->Args({20'000, 0})
    ->Args({8'000, 4096})
    ->Args({8'000, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
