// MAVLink FTP engines against the simulated autopilot FTP server.
//
// Counters:
//   bytes_per_rt  file bytes per request sent (one request is one round trip; a burst answers one
//                 request with many packets, so this is far above the 239 bytes of a plain read)
//   link_fill     file bytes over the data capacity of the reply packets the vehicle sent
//                 (1.0: every packet carried 239 new bytes)
//   timeouts      5 s time-outs per download (FTP browser)
//   stalled       share of downloads that stopped waiting for a lost packet (packed-parameter
//                 download: it has no retry timer, the session loop falls back after 8 s)
#include "ftp_sim_server.hpp"
#include "mavlink_ftp.hpp"
#include "mavlink_ftp_browser.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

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

// Packed-parameter download: args (reply loss in percent, packets per burst, 0 = whole file).
void BM_PackedParamDownload(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    FtpSimServer::Options options;
    options.burst_packets = static_cast<std::uint32_t>(state.range(1));
    FtpSimServer server(options);
    const Bytes file = realistic_param_pck(1200);
    server.add_file(std::string(param_pck_path), file);
    const Instant now{};
    std::uint32_t seed = 1;
    double requests = 0, replies = 0, done_bytes = 0, stalled = 0, runs = 0;
    for (auto _ : state) {
        FtpSimLink link(server, loss, loss, seed++);
        FtpDownload dl(std::string(param_pck_path), 1, now);
        link.send(dl.first_request());
        link.pump([&](const Message& m, Peer from) { return dl.handle_ftp_reply(m, from, now); });
        runs += 1;
        if (dl.done()) {
            done_bytes += static_cast<double>(dl.data().size());
            requests += static_cast<double>(link.sent.size());
            replies += static_cast<double>(link.replies);
        } else {
            stalled += 1;
        }
        benchmark::DoNotOptimize(dl.data().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(done_bytes));
    state.counters["file_bytes"] = static_cast<double>(file.size());
    state.counters["bytes_per_rt"] = requests > 0 ? done_bytes / requests : 0;
    state.counters["link_fill"] = replies > 0 ? done_bytes / (replies * max_data) : 0;
    state.counters["stalled"] = stalled / runs;
}
BENCHMARK(BM_PackedParamDownload)
    ->ArgNames({"loss_pct", "burst"})
    ->Args({0, 0})
    ->Args({0, 32})
    ->Args({5, 0})
    ->Args({5, 32});

// FTP browser download of a 256 KiB log with its 5 s time-outs: args (loss in percent on both
// directions, packets per burst).
void BM_BrowserDownload(benchmark::State& state) {
    const double loss = static_cast<double>(state.range(0)) / 100.0;
    FtpSimServer::Options options;
    options.burst_packets = static_cast<std::uint32_t>(state.range(1));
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
