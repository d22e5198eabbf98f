// MAVLink FTP transfers against the simulated vehicle of the tests (tests/support/ftp_sim_*.hpp),
// on the link's request ledger as the session loop wires them.
//
// Counters:
//   bytes_per_rt  file bytes per request sent (one request is one round trip; a burst answers one
//                 request with many packets, so this is far above the 239 bytes of a plain read)
//   link_fill     file bytes over the data capacity of the reply packets the vehicle sent
//                 (1.0: every packet carried 239 new bytes)
//   repeats       requests sent again per download: the same opcode, session and offset as one
//                 before (a lost request or answer asked again)
//   timeouts      time-outs per download of the FTP tab (no new byte for 5 s)
//   sim_secs      simulated time a download of the FTP tab took on the synchronous link (time moves
//                 only while the link is quiet)
//   failed        share of the downloads that did not end with the file exact (the packed file:
//                 the session loop then falls back to the parameter protocol)
//   secs, secs_p95, secs_max
//                 the packed parameter file on a radio: simulated time from the first request to
//                 the complete file (mean, 95th percentile and worst of the seeded runs)
//   bursts, dropped
//                 burst reads the vehicle streamed per run, and requests it dropped on its full
//                 queue (per run)
//   MB_per_s      a flight log over loopback TCP (real time, 10^6 bytes a second): through the
//                 program's link worker from the FTP tab's command to its result; or the simulated
//                 vehicle streaming the same file to a plain reader that only frames what it gets
//                 and asks for the next burst when one ends
//   load1         the machine's one-minute load average as the benchmark started
//   secs_min, secs_mean, secs_max, ideal_secs, ratio, kB_per_s, ideal_kB_per_s
//                 a flight log over the poor radio in simulated time through the whole session
//                 loop, of the runs whose file arrived exact: the FTP tab's command to its result
//                 (least, mean and worst); the least time the radio needs for the file's packets at
//                 ArduPilot's pace (one every 3 packet times) and the mean over it; file bytes a
//                 second (10^3), and the same at that pace
//   exact, streamed, copies, dropped, overfilled
//                 of the same seeds: the share whose file arrived exact; the bytes the vehicle's
//                 bursts streamed over the file's size; bursts streamed again for the radio's copy
//                 of a burst read; requests dropped on the vehicle's full queue, and of those the
//                 ones the station's own requests overfilled it with (more different requests
//                 waiting than it holds) (per run)
#include "engine/backend_native.hpp"
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp/mavlink_ftp_download.hpp"
#include "ftp/mavlink_ftp_ledger.hpp"
#include "ftp/mavlink_ftp_param_pck.hpp"
#include "ftp_sim_link.hpp"
#include "ftp_sim_server.hpp"
#include "ftp_sim_worker.hpp"
#include "mavlink/encode.hpp"
#include "param_sim_vehicle.hpp"
#include "sim_vehicle_server.hpp"
#include "util/log.hpp"
#include "wake_signal.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using namespace mavlink_ftp;
using namespace std::chrono_literals;
using test_support::FtpSimLink;
using test_support::FtpSimServer;
using test_support::FtpSimWorker;

constexpr Peer vehicle{1, 1};
const std::string log_path = "/APM/LOGS/00000042.BIN";

Bytes realistic_param_pck(int count) {
    std::vector<test_support::PckEntry> entries;
    const char* groups[] = {"ATC_RAT_PIT_", "ATC_RAT_RLL_", "INS_ACC", "SERVO", "BATT_", "EK3_"};
    for (int i = 0; i < count; ++i) {
        entries.push_back({fmt::format("{}{}", groups[i % 6], i),
                           static_cast<std::uint8_t>(1 + i % 4), static_cast<double>(i % 100),
                           i % 3 == 0 ? std::optional(0.0) : std::nullopt});
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return test_support::build_param_pck(entries, true);
}

Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + salt);
    return b;
}

// Requests sent again: the same opcode, session and offset as a request before them.
std::size_t repeated_requests(const std::vector<Packet>& sent) {
    std::set<std::tuple<Opcode, std::uint8_t, std::uint32_t>> seen;
    std::size_t again = 0;
    for (const Packet& p : sent)
        again += seen.emplace(p.opcode, p.session, p.offset).second ? 0 : 1;
    return again;
}

double one_minute_load() {
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    return load;
}

// ---------------------------------------------------------------------------------------------
// On the synchronous link (no time on the wire)

// The packed parameter file: args (loss in percent on both directions, packets per burst, 0 =
// whole file). The link has no timing: answers come at once, and whenever it goes quiet 50 ms pass
// and the download's time step runs; the download given up on its time-out counts as failed.
void BM_PackedParamDownload(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    const Bytes file = realistic_param_pck(1200);
    std::uint32_t seed = 1;
    double requests = 0, replies = 0, done_bytes = 0, failed = 0, repeats = 0, runs = 0;
    for (auto _ : state) {
        FtpSimServer::Options options;
        options.burst_cap = static_cast<std::uint32_t>(state.range(1));
        FtpSimServer server(options);
        server.add_file(std::string(param_pck_path), file);
        FtpSimLink link(server, loss, loss, seed++);
        RequestLedger ledger;
        Instant now = test_support::ftp_sim_epoch;
        FtpDownload dl(std::string(param_pck_path), 1, ledger, now);
        const auto send_all = [&] {
            while (auto req = dl.next_request(now)) {
                link.now = now;
                link.send(*req);
            }
        };
        const auto pump = [&] {
            send_all();
            while (auto msg = link.next()) {
                if (const auto answer = ledger.match(*msg, link.server_peer(), now);
                    answer && dl.handles(*answer))
                    dl.handle_answer(*answer, now);
                send_all();
            }
        };
        pump();
        while (dl.busy() && !dl.timed_out(now)) {
            now += 50ms;
            dl.on_timer(now);
            pump();
        }
        runs += 1;
        repeats += static_cast<double>(repeated_requests(link.sent));
        if (dl.done() && dl.data() == file) {
            done_bytes += static_cast<double>(dl.data().size());
            requests += static_cast<double>(link.sent.size());
            replies += static_cast<double>(link.replies);
        } else {
            failed += 1;
        }
        benchmark::DoNotOptimize(dl.data().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(done_bytes));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["bytes_per_rt"] = requests > 0 ? done_bytes / requests : 0;
    state.counters["link_fill"] =
        replies > 0 ? done_bytes / (replies * static_cast<double>(max_data)) : 0;
    state.counters["repeats"] = repeats / runs;
    state.counters["failed"] = failed / runs;
}
BENCHMARK(BM_PackedParamDownload)
    ->ArgNames({"loss_pct", "burst"})
    ->Args({0, 0})
    ->Args({0, 32})
    ->Args({5, 0})
    ->Args({5, 32})
    ->Args({10, 0});

// The FTP tab on the synchronous link: `run` sends the request that starts an operation and runs
// the operation to its end: the link's answers, then 100 ms whenever the link is quiet, with the
// tab's time step and time-outs.
struct BrowserRig {
    BrowserRig(FtpSimServer& server, double loss, std::uint32_t seed)
        : link(server, loss, loss, seed) {
        browser.set_target(vehicle);
    }

    void run(const std::optional<Message>& first) {
        send_all(first);
        for (int i = 0; i < 100000 && browser.busy(); ++i) {
            while (auto msg = link.next())
                send_all(browser.handle_reply(*msg, link.server_peer(), now));
            if (!browser.busy()) break;
            now += 100ms;
            browser.on_timer(now);
            if (browser.timed_out(now)) {
                timeouts += 1;
                browser.handle_timeout(now);
            }
            send_all(std::nullopt);
        }
    }
    void send_all(const std::optional<Message>& first) {
        link.now = now;
        link.send(first);
        while (auto more = browser.next_request(now))
            link.send(*more);
    }
    double secs() const {
        return std::chrono::duration<double>(now - test_support::ftp_sim_epoch).count();
    }

    FtpSimLink link;
    RequestLedger ledger;
    FtpBrowser browser{ledger};
    Instant now = test_support::ftp_sim_epoch;
    int timeouts = 0;
};

// The FTP tab's download of a 256 KiB log, with its time-outs: args (loss in percent on both
// directions, packets per burst, 0 = whole file). Time moves in steps of 100 ms whenever the
// synchronous link is quiet.
void BM_BrowserDownload(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    const Bytes file = pattern(256 * 1024);
    std::uint32_t seed = 1;
    double requests = 0, replies = 0, bytes = 0, timeouts = 0, runs = 0, failed = 0, repeats = 0;
    double sim_secs = 0;
    for (auto _ : state) {
        FtpSimServer::Options options;
        options.burst_cap = static_cast<std::uint32_t>(state.range(1));
        FtpSimServer server(options);
        server.add_file(log_path, file);
        BrowserRig rig(server, loss, seed++);
        rig.run(rig.browser.download_file(log_path, rig.now));
        runs += 1;
        timeouts += rig.timeouts;
        sim_secs += rig.secs();
        repeats += static_cast<double>(repeated_requests(rig.link.sent));
        auto results = rig.browser.take_results();
        const auto* dl =
            results.empty() ? nullptr : results[0].get_if<protocol::FtpResultMsg::Downloaded>();
        if (dl && dl->data == file) {
            bytes += static_cast<double>(dl->data.size());
        } else {
            failed += 1;
        }
        requests += static_cast<double>(rig.link.sent.size());
        replies += static_cast<double>(rig.link.replies);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_rt"] = requests > 0 ? bytes / requests : 0;
    state.counters["link_fill"] =
        replies > 0 ? bytes / (replies * static_cast<double>(max_data)) : 0;
    state.counters["repeats"] = repeats / runs;
    state.counters["timeouts"] = timeouts / runs;
    state.counters["sim_secs"] = sim_secs / runs;
    state.counters["failed"] = failed / runs;
}
BENCHMARK(BM_BrowserDownload)
    ->ArgNames({"loss_pct", "burst"})
    ->Args({0, 0})
    ->Args({0, 32})
    ->Args({5, 0})
    ->Args({5, 32});

// Upload of 64 KiB: one 239-byte chunk per round trip by design.
void BM_BrowserUpload(benchmark::State& state) {
    const Bytes file = pattern(64 * 1024);
    double requests = 0, bytes = 0, failed = 0, runs = 0;
    for (auto _ : state) {
        FtpSimServer server;
        server.add_dir("/APM/scripts");
        BrowserRig rig(server, 0, 1);
        rig.run(rig.browser.upload_file("/APM/scripts/big.lua", file, rig.now));
        runs += 1;
        const auto results = rig.browser.take_results();
        const bool uploaded = results.size() == 1 &&
                              results[0].is<protocol::FtpResultMsg::Uploaded>() &&
                              server.files["/APM/scripts/big.lua"] == file;
        failed += uploaded ? 0 : 1;
        bytes += static_cast<double>(file.size());
        requests += static_cast<double>(rig.link.sent.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_rt"] = requests > 0 ? bytes / requests : 0;
    state.counters["failed"] = failed / runs;
}
BENCHMARK(BM_BrowserUpload);

void BM_ParamPckDecode(benchmark::State& state) {
    const Bytes file = realistic_param_pck(1200);
    for (auto _ : state) {
        auto params = parse_param_pck(file);
        benchmark::DoNotOptimize(params);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
    state.counters["params"] = 1200;
}
BENCHMARK(BM_ParamPckDecode);

// ---------------------------------------------------------------------------------------------
// The packed parameter file on a radio, in simulated time

// A telemetry radio in front of the vehicle's FTP worker, on a simulated clock: one frame at a
// time each way at the radio's byte rate, a fixed latency each way, and frames lost at random in
// both directions. The worker takes the requests as they arrive (one at a time, five waiting at
// most), its bursts' packets `pace` packet times apart; its banner takes its time on the radio
// too.
class RadioLink {
public:
    RadioLink(FtpSimServer& server, double bytes_per_sec, std::chrono::milliseconds latency,
              double loss, double pace, std::uint32_t seed)
        : worker_(server), bytes_per_sec_(bytes_per_sec), latency_(latency), loss_(loss),
          rng_(seed) {
        worker_.burst_interval = test_support::burst_interval(pace, bytes_per_sec);
    }

    void send(const Message& request, Instant now) {
        up_free_ = std::max(now, up_free_) +
                   airtime(mavlink::encode_v2(mavlink::station_system_id, 0, 0, request));
        const Instant arrived = up_free_ + latency_;
        if (lost()) return;
        for (const FtpSimWorker::Reply& reply : worker_.arrive(request, arrived)) {
            const Message* ftp = reply.ftp();
            const std::size_t bytes =
                ftp != nullptr
                    ? mavlink::encode_v2(1, 1, 0, *ftp).size()
                    : mavlink::encode_v2(1, 1, 0, std::get<mavlink::msg::Statustext>(reply.msg))
                          .size();
            down_free_ = std::max(reply.ready, down_free_) + airtime(bytes);
            if (lost() || ftp == nullptr) continue;
            inbox_.emplace(down_free_ + latency_, *ftp);
        }
    }
    std::optional<Instant> next_arrival() const {
        if (inbox_.empty()) return std::nullopt;
        return inbox_.begin()->first;
    }
    Message pop() {
        auto node = inbox_.extract(inbox_.begin());
        return node.mapped();
    }
    std::size_t dropped() const { return worker_.dropped; }

private:
    std::chrono::nanoseconds airtime(const Bytes& frame) const { return airtime(frame.size()); }
    std::chrono::nanoseconds airtime(std::size_t bytes) const {
        return std::chrono::nanoseconds(
            static_cast<std::int64_t>(static_cast<double>(bytes) / bytes_per_sec_ * 1e9));
    }
    bool lost() { return std::uniform_real_distribution<>(0, 1)(rng_) < loss_; }

    FtpSimWorker worker_;
    double bytes_per_sec_;
    std::chrono::milliseconds latency_;
    double loss_;
    std::mt19937 rng_;
    std::multimap<Instant, Message> inbox_;
    Instant up_free_{};
    Instant down_free_{};
};

// The packed parameter file of 1,000 parameters over a telemetry radio with 80 ms latency each
// way, run as the session loop runs it: frames are handled as they arrive (each answer matched in
// the ledger, the requests due sent behind it), a pass ends after ten frames or a 100 ms read
// without one, and every pass ends with the download's time step and its time-out check. Args
// (baud, loss in percent on both directions, burst pace: 1 the radio's, 3 ArduPilot's on a radio);
// 200 seeded runs per iteration.
void BM_PackedParamRadio(benchmark::State& state) {
    constexpr auto read_timeout = 100ms;
    constexpr int runs = 200;
    const double bytes_per_sec = static_cast<double>(state.range(0)) / 10.0;
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    const auto pace = static_cast<double>(state.range(2));
    const Bytes file = realistic_param_pck(1000);
    std::vector<double> secs;
    double failed = 0, repeats = 0, bursts = 0, dropped = 0;
    for (auto _ : state) {
        secs.clear();
        failed = repeats = bursts = dropped = 0;
        for (std::uint32_t seed = 1; seed <= runs; ++seed) {
            FtpSimServer server;
            server.add_file(std::string(param_pck_path), file);
            RadioLink radio(server, bytes_per_sec, 80ms, loss, pace, seed);
            RequestLedger ledger;
            const Instant start = test_support::ftp_sim_epoch;
            Instant now = start;
            FtpDownload dl(std::string(param_pck_path), 1, ledger, now);
            std::vector<Packet> sent;
            const auto send_all = [&] {
                while (auto req = dl.next_request(now)) {
                    sent.push_back(decode(req->payload));
                    radio.send(*req, now);
                }
            };
            send_all();
            bool gave_up = false;
            while (dl.busy() && now - start < 600s) {
                for (int frames = 0; frames < 10 && dl.busy(); ++frames) {
                    const auto next = radio.next_arrival();
                    if (!next || *next > now + read_timeout) {
                        now += read_timeout;
                        break;
                    }
                    now = std::max(now, *next);
                    if (const auto answer = ledger.match(radio.pop(), vehicle, now);
                        answer && dl.handles(*answer))
                        dl.handle_answer(*answer, now);
                    send_all();
                }
                if (!dl.busy()) break;
                dl.on_timer(now);
                if (dl.timed_out(now)) {
                    gave_up = true;
                    break;
                }
                send_all();
            }
            repeats += static_cast<double>(repeated_requests(sent));
            bursts += static_cast<double>(server.bursts);
            dropped += static_cast<double>(radio.dropped());
            if (!gave_up && dl.done() && dl.data() == file) {
                secs.push_back(std::chrono::duration<double>(now - start).count());
            } else {
                failed += 1;
            }
        }
    }
    std::sort(secs.begin(), secs.end());
    double sum = 0;
    for (double s : secs)
        sum += s;
    const auto n = static_cast<double>(secs.size());
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["secs"] = secs.empty() ? 0 : sum / n;
    state.counters["secs_p95"] = secs.empty() ? 0 : secs[static_cast<std::size_t>(0.95 * (n - 1))];
    state.counters["secs_max"] = secs.empty() ? 0 : secs.back();
    state.counters["repeats"] = repeats / runs;
    state.counters["bursts"] = bursts / runs;
    state.counters["dropped"] = dropped / runs;
    state.counters["failed"] = failed / runs;
}
BENCHMARK(BM_PackedParamRadio)
    ->ArgNames({"baud", "loss_pct", "pace"})
    ->Args({57600, 0, 1})
    ->Args({57600, 10, 1})
    ->Args({57600, 0, 3})
    ->Args({57600, 10, 3})
    ->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------------
// A flight log over loopback TCP, in real time

constexpr std::size_t tcp_log_size = std::size_t{64} << 20; // 64 MiB

const std::string& tcp_log() {
    static const std::string log = [] {
        std::string out(tcp_log_size, '\0');
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<char>((i * 13 + i / 4093) % 251);
        return out;
    }();
    return log;
}

test_support::SimVehicleOptions tcp_vehicle_options() {
    test_support::SimVehicleOptions options;
    options.ftp_files = {{log_path, tcp_log()}};
    return options;
}

// The program's link worker (the native backend, as the program runs it) connected over loopback
// TCP to the tests' simulated vehicle holding the log, its bursts unpaced (2,000 packets each).
// Once the parameters are in and the link is quiet, the FTP tab's download: the time from the
// command to the snapshot that carries its result, the file checked byte for byte.
void BM_LogOverTcp(benchmark::State& state) {
    const std::string& log = tcp_log();
    const double load = one_minute_load();
    double secs_sum = 0, exact = 0, runs = 0;
    for (auto _ : state) {
        auto started = test_support::SimVehicleServer::start(tcp_vehicle_options());
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        const auto vehicle_server = std::move(*started);
        char folder[] = "/tmp/sv-ftp-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            state.SkipWithError("no temporary folder");
            return;
        }
        test_support::WakeSignal woken;
        engine::WorkerOptions options;
        options.session_base_dir = [dir = std::filesystem::path(folder)] { return dir; };
        options.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
        options.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };
        auto backend = engine::NativeBackend::start(
            protocol::Command::Connect{fmt::format("tcp:127.0.0.1:{}", vehicle_server->port()), 0},
            std::move(options), engine::worker_shutdown_wait, woken.callback());

        std::vector<protocol::FtpResultMsg> results;
        bool params_in = false;
        const auto drain = [&] {
            for (protocol::FcState& s : backend->recv_states()) {
                for (const protocol::FtpResultMsg& r : s.ftp_results.get())
                    results.push_back(r);
                params_in |=
                    !s.params_loading && s.param_count > 0 && s.params.size() >= s.param_count;
            }
        };
        const auto until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            for (;;) {
                drain();
                if (done() || !woken.wait_until(deadline)) return done();
            }
        };
        if (!until([&] { return params_in; }, 60s)) {
            state.SkipWithError("the parameters did not load");
            return;
        }
        // The labels' attempt (the vehicle has none) and the parameter download's end settle.
        std::this_thread::sleep_for(1s);
        drain();
        results.clear();

        const auto t0 = std::chrono::steady_clock::now();
        backend->send_command(protocol::Command::FtpDownloadFile{log_path});
        const bool got = until([&] { return !results.empty(); }, 600s);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        const auto* file =
            got ? results.front().get_if<protocol::FtpResultMsg::Downloaded>() : nullptr;
        if (file == nullptr) {
            const auto* f =
                got ? results.front().get_if<protocol::FtpResultMsg::Failed>() : nullptr;
            fmt::print(stderr, "LogOverTcp: no file: {}\n", f ? f->message : "no result");
        }
        exact += file != nullptr && file->data.size() == log.size() &&
                         std::equal(file->data.begin(), file->data.end(),
                                    reinterpret_cast<const std::uint8_t*>(log.data()))
                     ? 1
                     : 0;
        secs_sum += secs;
        runs += 1;
        fmt::print(stderr, "LogOverTcp: {:.3f} s, {:.1f} MB/s\n", secs,
                   static_cast<double>(log.size()) / secs / 1e6);
        backend.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    state.counters["file_MB"] = static_cast<double>(log.size()) / 1e6;
    state.counters["secs"] = secs_sum / runs;
    state.counters["MB_per_s"] = static_cast<double>(log.size()) * runs / secs_sum / 1e6;
    state.counters["exact"] = exact / runs;
    state.counters["load1"] = load;
}
BENCHMARK(BM_LogOverTcp)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// A plain reader of the simulated vehicle's stream over a loopback TCP socket: it frames what
// arrives (MAVLink 2 headers only, no checksum) and, when a burst ends, asks for the next one.
class PlainReader {
public:
    explicit PlainReader(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        ok_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        const int on = 1;
        if (ok_) ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~PlainReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    PlainReader(const PlainReader&) = delete;
    PlainReader& operator=(const PlainReader&) = delete;
    bool ok() const { return ok_; }

    bool send(Opcode opcode, std::uint32_t offset, std::span<const std::uint8_t> data = {},
              std::uint8_t size = 0) {
        const Message msg = make_request(vehicle, {.seq = seq_,
                                                   .session = 0,
                                                   .opcode = opcode,
                                                   .offset = offset,
                                                   .data = data,
                                                   .size = size});
        seq_ = static_cast<std::uint16_t>(seq_ + 1);
        const Bytes frame = mavlink::encode_v2(mavlink::station_system_id,
                                               mavlink::station_component_id, frame_seq_++, msg);
        return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(frame.size());
    }

    // The next FTP answer whose header `want` accepts (its opcode, size, burst flag), decoded; the
    // others are framed and counted only. None when the link closed.
    template <class Want>
    std::optional<Packet> next(Want&& want) {
        for (;;) {
            while (at_ + 10 <= buf_.size()) {
                const std::uint8_t* f = buf_.data() + at_;
                if (f[0] != 0xFD) {
                    ++at_;
                    continue;
                }
                const std::size_t len = f[1];
                const std::size_t total = 10 + len + 2 + ((f[2] & 1) != 0 ? 13 : 0);
                if (at_ + total > buf_.size()) break;
                const std::uint32_t msgid =
                    std::uint32_t{f[7]} | (std::uint32_t{f[8]} << 8) | (std::uint32_t{f[9]} << 16);
                at_ += total;
                if (msgid != ftp_msgid || len < 3) continue;
                // The FTP payload after the three target bytes (trailing zeros cut by MAVLink 2).
                const std::uint8_t* p = f + 13;
                const std::size_t n = len - 3;
                const auto byte = [&](std::size_t i) { return i < n ? p[i] : std::uint8_t{0}; };
                const auto opcode = static_cast<Opcode>(byte(3));
                const std::uint8_t size = byte(4);
                if (opcode == Opcode::Ack &&
                    byte(5) == static_cast<std::uint8_t>(Opcode::BurstReadFile))
                    data_bytes += size;
                if (want(opcode, size, byte(6) != 0)) return decode({p, n});
            }
            buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at_));
            at_ = 0;
            const std::size_t have = buf_.size();
            buf_.resize(have + 256 * 1024);
            const auto got = ::recv(fd_, buf_.data() + have, 256 * 1024, 0);
            if (got <= 0) return std::nullopt;
            buf_.resize(have + static_cast<std::size_t>(got));
        }
    }

    std::size_t data_bytes = 0; // burst data received

private:
    static constexpr std::uint32_t ftp_msgid = 110;
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t seq_ = 0;
    std::uint8_t frame_seq_ = 0;
    Bytes buf_;
    std::size_t at_ = 0;
};

// What the simulated vehicle streams on its own: the same vehicle and log as BM_LogOverTcp, read
// by the plain reader above (a reset, the open, then a burst read at a time, the next sent when a
// burst's last packet arrives). The time from the first burst read to the file's last packet.
void BM_LogOverTcpVehicleAlone(benchmark::State& state) {
    const std::string& log = tcp_log();
    const double load = one_minute_load();
    double secs_sum = 0, whole = 0, runs = 0;
    for (auto _ : state) {
        auto started = test_support::SimVehicleServer::start(tcp_vehicle_options());
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        const auto vehicle_server = std::move(*started);
        PlainReader reader(vehicle_server->port());
        if (!reader.ok()) {
            state.SkipWithError("no connection");
            return;
        }
        const auto answer = [](Opcode op, std::uint8_t, bool) { return op != Opcode::None; };
        reader.send(Opcode::ResetSessions, 0);
        const auto reset = reader.next(answer);
        reader.send(Opcode::OpenFileRO, 0, path_bytes(log_path));
        const auto opened = reader.next(answer);
        if (!reset || !opened || opened->opcode != Opcode::Ack) {
            state.SkipWithError("the open failed");
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        std::uint32_t offset = 0;
        for (;;) {
            reader.send(Opcode::BurstReadFile, offset, {}, static_cast<std::uint8_t>(max_data));
            // The burst's last packet (flagged), or a NAK.
            const auto last = reader.next([](Opcode op, std::uint8_t, bool complete) {
                return op == Opcode::Nak || (op == Opcode::Ack && complete);
            });
            if (!last || last->opcode == Opcode::Nak) break;
            offset = last->offset + last->size;
            if (last->size < max_data) break;
        }
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(secs);
        whole += reader.data_bytes == log.size() ? 1 : 0;
        secs_sum += secs;
        runs += 1;
        fmt::print(stderr, "LogOverTcpVehicleAlone: {:.3f} s, {:.1f} MB/s\n", secs,
                   static_cast<double>(log.size()) / secs / 1e6);
    }
    state.counters["file_MB"] = static_cast<double>(log.size()) / 1e6;
    state.counters["secs"] = secs_sum / runs;
    state.counters["MB_per_s"] = static_cast<double>(log.size()) * runs / secs_sum / 1e6;
    state.counters["whole"] = whole / runs;
    state.counters["load1"] = load;
}
BENCHMARK(BM_LogOverTcpVehicleAlone)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

// ---------------------------------------------------------------------------------------------
// A flight log over the poor radio, in simulated time

// The FTP tab's download of a 5 MB log through the whole session loop on the tests' simulated
// radio (tests/support/param_sim_vehicle.hpp): 10 % loss, 2 % duplication, 1 % corruption, 80 ms
// each way, an ArduPilot pacing its 2,000-packet bursts at a third of the radio. The vehicle's 50
// parameters come first (its packed file), then the labels' attempt; then the command, and the
// simulated time until its result is in a snapshot (to the second). Arg: the radio's baud; seeds
// 1 to range(1).
void BM_LogOverRadio(benchmark::State& state) {
    constexpr std::size_t log_size = 5'000'000;
    const double bandwidth = static_cast<double>(state.range(0)) / 10.0;
    const auto seeds = static_cast<std::uint32_t>(state.range(1));
    const Bytes log = pattern(log_size, 7);
    const double packets = std::ceil(static_cast<double>(log_size) / static_cast<double>(max_data));
    const double ideal =
        packets * std::chrono::duration<double>(
                      test_support::burst_interval(test_support::ardupilot_radio_pace, bandwidth))
                      .count();
    std::vector<double> secs;
    double exact = 0, streamed = 0, copies = 0, dropped = 0, overfilled = 0;
    for (auto _ : state) {
        secs.clear();
        exact = streamed = copies = dropped = overfilled = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            test_support::ParamSimScenario sc;
            sc.kind = engine::LinkKind::Serial;
            sc.ftp_kind = test_support::FtpKind::ArduPilot;
            sc.burst_pace = test_support::ardupilot_radio_pace;
            sc.burst_cap = test_support::ardupilot_burst_cap;
            sc.bandwidth = bandwidth;
            sc.latency = 80ms;
            sc.loss = 0.10;
            sc.duplication = 0.02;
            sc.corruption = 0.01;
            sc.seed = seed;
            sc.param_count = 50;
            sc.ftp_files[log_path] = log;
            test_support::ParamSimLink link(sc);
            const test_support::ParamSimResult params = link.run(120s);
            link.run_for(5s); // the labels' attempt (the vehicle has none)
            const std::size_t streamed_before = link.vehicle().streamed_bytes();
            const std::size_t copies_before = link.vehicle().duplicated_bursts();
            const std::size_t dropped_before = link.vehicle().ftp_dropped();
            const std::size_t overfilled_before = link.vehicle().ftp_overfilled();
            link.commands().push(protocol::Command::FtpDownloadFile{log_path});
            const auto limit = std::chrono::duration<double>(4 * ideal + 600);
            double took = 0;
            std::vector<protocol::FtpResultMsg> results;
            while (results.empty() && took < limit.count()) {
                const test_support::ParamSimResult r = link.run_for(1s);
                took += r.secs;
                results = r.ftp_results;
            }
            const auto* file =
                results.empty() ? nullptr : results[0].get_if<protocol::FtpResultMsg::Downloaded>();
            const bool same =
                params.ended && params.missing == 0 && file != nullptr && file->data == log;
            exact += same ? 1 : 0;
            if (same) secs.push_back(took);
            streamed += static_cast<double>(link.vehicle().streamed_bytes() - streamed_before) /
                        static_cast<double>(log_size);
            copies += static_cast<double>(link.vehicle().duplicated_bursts() - copies_before);
            dropped += static_cast<double>(link.vehicle().ftp_dropped() - dropped_before);
            overfilled += static_cast<double>(link.vehicle().ftp_overfilled() - overfilled_before);
            const auto* refused =
                results.empty() ? nullptr : results[0].get_if<protocol::FtpResultMsg::Failed>();
            fmt::print(stderr,
                       "LogOverRadio {} baud, seed {}: {:.0f} s ({:.3f} of the paced radio), {}, "
                       "streamed {:.3f} of the file, {} bursts again for the radio's copy, {} "
                       "dropped ({} by the station's own requests)\n",
                       state.range(0), seed, took, took / ideal,
                       same      ? std::string("exact")
                       : refused ? fmt::format("failed: {}", refused->message)
                       : file    ? std::string("NOT EXACT")
                                 : std::string("no result"),
                       static_cast<double>(link.vehicle().streamed_bytes() - streamed_before) /
                           static_cast<double>(log_size),
                       link.vehicle().duplicated_bursts() - copies_before,
                       link.vehicle().ftp_dropped() - dropped_before,
                       link.vehicle().ftp_overfilled() - overfilled_before);
        }
    }
    const auto n = static_cast<double>(seeds);
    double sum = 0;
    for (const double s : secs)
        sum += s;
    const double mean = secs.empty() ? 0 : sum / static_cast<double>(secs.size());
    state.counters["file_bytes"] = static_cast<double>(log_size);
    state.counters["secs_min"] = secs.empty() ? 0 : *std::min_element(secs.begin(), secs.end());
    state.counters["secs_mean"] = mean;
    state.counters["secs_max"] = secs.empty() ? 0 : *std::max_element(secs.begin(), secs.end());
    state.counters["ideal_secs"] = ideal;
    state.counters["ratio"] = mean / ideal;
    state.counters["kB_per_s"] = mean > 0 ? static_cast<double>(log_size) / mean / 1e3 : 0;
    state.counters["ideal_kB_per_s"] = static_cast<double>(log_size) / ideal / 1e3;
    state.counters["exact"] = exact / n;
    state.counters["streamed"] = streamed / n;
    state.counters["copies"] = copies / n;
    state.counters["dropped"] = dropped / n;
    state.counters["overfilled"] = overfilled / n;
}
BENCHMARK(BM_LogOverRadio)
    ->ArgNames({"baud", "seeds"})
    ->Args({57600, 20})
    ->Args({19200, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    // The transfers log every open and completion, the link worker its connection; keep the
    // figures readable.
    logging::apply_filter("error");
    logging::get("skarnvelde::mavlink_ftp")->set_level(spdlog::level::off);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
