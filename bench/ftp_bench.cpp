// MAVLink FTP engines against the simulated autopilot FTP server.
//
// Counters:
//   bytes_per_rt  file bytes per request sent (one request is one round trip; a burst answers one
//                 request with many packets, so this is far above the 239 bytes of a plain read)
//   link_fill     file bytes over the data capacity of the reply packets the vehicle sent
//                 (1.0: every packet carried 239 new bytes)
//   timeouts      5 s time-outs per download (FTP browser)
//   repeats       requests the packed-parameter download sent again after its 1 s time-out
//   failed        share of downloads that spent their retries (the session loop then falls back
//                 to the parameter protocol)
//   secs, secs_p95, secs_max
//                 packed-parameter download on a paced radio link: simulated time from the first
//                 request to the complete file (mean, 95th percentile and worst of the runs)
#include "ftp/mavlink_ftp.hpp"
#include "ftp/mavlink_ftp_browser.hpp"
#include "ftp_sim_link.hpp"
#include "mavlink/encode.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <deque>
#include <fmt/format.h>
#include <random>

namespace {

using namespace mavlink_ftp;
using test_support::FtpSimLink;
using test_support::FtpSimServer;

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

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13);
    return b;
}

// Packed-parameter download: args (loss in percent on both directions, packets per burst, 0 =
// whole file). The link has no timing: whenever it goes quiet, the retry time passes and the
// download's time step runs.
void BM_PackedParamDownload(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    FtpSimServer::Options options;
    options.burst_cap = static_cast<std::uint32_t>(state.range(1));
    FtpSimServer server(options);
    const Bytes file = realistic_param_pck(1200);
    server.add_file(std::string(param_pck_path), file);
    std::uint32_t seed = 1;
    double requests = 0, replies = 0, done_bytes = 0, failed = 0, repeats = 0, runs = 0;
    for (auto _ : state) {
        FtpSimLink link(server, loss, loss, seed++);
        Instant now{};
        FtpDownload dl(std::string(param_pck_path), 1, now);
        link.send(dl.first_request());
        for (int i = 0; i < 1000; ++i) {
            link.pump(
                [&](const Message& m, Peer from) { return dl.handle_ftp_reply(m, from, now); });
            if (dl.done() || dl.failed()) break;
            now += download_retry_timeout;
            const auto again = dl.on_timer(now);
            repeats += again.has_value();
            link.send(again);
        }
        runs += 1;
        if (dl.done()) {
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
    state.counters["link_fill"] = replies > 0 ? done_bytes / (replies * max_data) : 0;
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

// A telemetry radio in front of the simulated FTP server, on a simulated clock: one frame at a
// time each way at the radio's byte rate, a fixed latency each way, and frames lost at random in
// both directions. The server answers a request when it arrives.
class RadioLink {
public:
    RadioLink(FtpSimServer& server, double bytes_per_sec, std::chrono::milliseconds latency,
              double loss, std::uint32_t seed)
        : server_(server), bytes_per_sec_(bytes_per_sec), latency_(latency), loss_(loss),
          rng_(seed) {}

    void send(const Message& request, Instant now) {
        up_free_ = std::max(now, up_free_) + airtime(mavlink::encode_v2(255, 0, 0, request));
        const Instant arrived = up_free_ + latency_;
        if (lost()) return;
        for (const Message& reply : server_.handle(request, arrived)) {
            down_free_ =
                std::max(arrived, down_free_) + airtime(mavlink::encode_v2(1, 1, 0, reply));
            if (lost()) continue;
            inbox_.emplace_back(down_free_ + latency_, reply);
        }
    }
    std::optional<Instant> next_arrival() const {
        if (inbox_.empty()) return std::nullopt;
        return inbox_.front().first;
    }
    Message pop() {
        Message m = inbox_.front().second;
        inbox_.pop_front();
        return m;
    }

private:
    std::chrono::nanoseconds airtime(const Bytes& frame) const {
        return std::chrono::nanoseconds(
            static_cast<std::int64_t>(static_cast<double>(frame.size()) / bytes_per_sec_ * 1e9));
    }
    bool lost() { return std::uniform_real_distribution<>(0, 1)(rng_) < loss_; }

    FtpSimServer& server_;
    double bytes_per_sec_;
    std::chrono::milliseconds latency_;
    double loss_;
    std::mt19937 rng_;
    std::deque<std::pair<Instant, Message>> inbox_;
    Instant up_free_{};
    Instant down_free_{};
};

// The packed parameter file of 1,000 parameters over a telemetry radio with 80 ms latency each
// way, run as the session loop runs it: frames are handled as they arrive, a pass ends after ten
// frames or a 100 ms read without one, and every pass ends with the download's time step and the
// loop's 8 s silence check. Args (baud, loss in percent on both directions); 200 seeded runs per
// iteration.
void BM_PackedParamRadio(benchmark::State& state) {
    using namespace std::chrono_literals;
    constexpr auto read_timeout = 100ms;
    constexpr int runs = 200;
    const double bytes_per_sec = static_cast<double>(state.range(0)) / 10.0;
    const double loss = static_cast<double>(state.range(1)) / 100.0;
    FtpSimServer server;
    const Bytes file = realistic_param_pck(1000);
    server.add_file(std::string(param_pck_path), file);
    std::vector<double> secs;
    double failed = 0, repeats = 0;
    for (auto _ : state) {
        secs.clear();
        failed = repeats = 0;
        for (std::uint32_t seed = 1; seed <= runs; ++seed) {
            RadioLink radio(server, bytes_per_sec, 80ms, loss, seed);
            const Instant start{};
            Instant now = start;
            FtpDownload dl(std::string(param_pck_path), 1, now);
            // A request, then the further ones the download sends at once, as the loop does.
            const auto send_all = [&](const Message& first) {
                radio.send(first, now);
                while (auto more = dl.next_request(now))
                    radio.send(*more, now);
            };
            send_all(dl.first_request());
            while (!dl.done() && !dl.failed() && now - start < 600s) {
                for (int frames = 0; frames < 10 && !dl.done() && !dl.failed(); ++frames) {
                    const auto next = radio.next_arrival();
                    if (!next || *next > now + read_timeout) {
                        now += read_timeout;
                        break;
                    }
                    now = std::max(now, *next);
                    if (auto req = dl.handle_ftp_reply(radio.pop(), {1, 1}, now)) send_all(*req);
                }
                if (dl.done() || dl.failed() || dl.timed_out(now)) break;
                if (auto req = dl.on_timer(now)) {
                    send_all(*req);
                    repeats += 1;
                }
            }
            if (dl.done() && dl.data() == file) {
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
    state.counters["failed"] = failed / runs;
}
BENCHMARK(BM_PackedParamRadio)
    ->ArgNames({"baud", "loss_pct"})
    ->Args({57600, 0})
    ->Args({57600, 10})
    ->Unit(benchmark::kMillisecond);

// FTP browser download of a 256 KiB log with its 5 s time-outs: args (loss in percent on both
// directions, packets per burst).
void BM_BrowserDownload(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    FtpSimServer::Options options;
    options.burst_cap = static_cast<std::uint32_t>(state.range(1));
    FtpSimServer server(options);
    const Bytes file = pattern(256 * 1024);
    server.add_file("/APM/LOGS/00000042.BIN", file);
    std::uint32_t seed = 1;
    double requests = 0, replies = 0, bytes = 0, timeouts = 0, runs = 0, failed = 0;
    for (auto _ : state) {
        FtpSimLink link(server, loss, loss, seed++);
        FtpBrowser browser;
        browser.set_target({1, 1});
        Instant now{};
        link.send(browser.download_file("/APM/LOGS/00000042.BIN", now));
        for (int i = 0; i < 10000; ++i) {
            link.pump(
                [&](const Message& m, Peer from) { return browser.handle_reply(m, from, now); });
            if (!browser.busy()) break;
            now += browser_timeout;
            timeouts += 1;
            link.send(browser.handle_timeout(now));
        }
        runs += 1;
        auto results = browser.take_results();
        const auto* dl =
            results.empty() ? nullptr : results[0].get_if<protocol::FtpResultMsg::Downloaded>();
        if (dl && dl->data == file) {
            bytes += static_cast<double>(dl->data.size());
        } else {
            failed += 1;
        }
        requests += static_cast<double>(link.sent.size());
        replies += static_cast<double>(link.replies);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_rt"] = requests > 0 ? bytes / requests : 0;
    state.counters["link_fill"] = replies > 0 ? bytes / (replies * max_data) : 0;
    state.counters["timeouts"] = timeouts / runs;
    state.counters["failed"] = failed / runs;
}
BENCHMARK(BM_BrowserDownload)
    ->ArgNames({"loss_pct", "burst"})
    ->Args({0, 0})
    ->Args({0, 32})
    ->Args({5, 0})
    ->Args({5, 32});

// Upload: one 239-byte chunk per round trip by design.
void BM_BrowserUpload(benchmark::State& state) {
    FtpSimServer server;
    const Bytes file = pattern(64 * 1024);
    double requests = 0, bytes = 0;
    for (auto _ : state) {
        FtpSimLink link(server);
        FtpBrowser browser;
        browser.set_target({1, 1});
        const Instant now{};
        link.send(browser.upload_file("/APM/scripts/big.lua", file, now));
        link.pump([&](const Message& m, Peer from) { return browser.handle_reply(m, from, now); });
        bytes += static_cast<double>(file.size());
        requests += static_cast<double>(link.sent.size());
        benchmark::DoNotOptimize(browser.take_results());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["bytes_per_rt"] = requests > 0 ? bytes / requests : 0;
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

} // namespace

int main(int argc, char** argv) {
    // The engines log every open and completion; keep the figures readable.
    logging::get("skarnvelde::mavlink_ftp")->set_level(spdlog::level::off);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
