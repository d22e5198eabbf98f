// The parameter download of the session loop against a simulated vehicle on a paced link.
//
// The whole loop runs on a simulated clock against the simulated vehicle of the tests
// (tests/support/param_sim_vehicle.hpp): the link carries one frame at a time in each direction
// at the configured bandwidth, the vehicle answers as soon as a request has arrived (PARAM_VALUE
// no faster than its own pacing), and a read with nothing due advances the clock to the next
// arrival (at most the 100 ms read time-out of a socket). Frames can be lost, duplicated or
// corrupted at random in both directions; the station's transmit queue has its real capacity.
//
// Counters (simulated time):
//   secs       from the vehicle's first heartbeat until the full list is in the state
//   ideal      packed file: the time the link needs for the file's data frames alone;
//              PARAM_VALUE: the vehicle's pacing times the number of parameters
//   ratio      secs / ideal (goals: packed file 1.15, PARAM_VALUE 1.3, both without loss)
//   complete   1 when the download ended with every parameter at its exact value
//   missing    parameters absent or wrong at the end (goal: 0 in every mode, also at 10 % loss)
// The poor-radio case runs 200 seeds per mode and reports their median, 95th percentile and
// worst time, and the runs that did not finish, ended inexact or fell back (goals: none of those;
// packed file 95th percentile 4 s and worst 6 s, list median 20 s, by index median 10 s).
#include "param_sim_vehicle.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <string>
#include <vector>

namespace {

using test_support::ParamSimScenario;

constexpr std::uint16_t param_total = 1000;

struct Outcome {
    double secs = 0;
    double ideal = 0;
    std::size_t missing = 0;
    bool complete = false;
};

Outcome run(const ParamSimScenario& sc) {
    test_support::ParamSimLink link(sc);
    const test_support::ParamSimResult r = link.run();
    Outcome out;
    out.secs = r.secs;
    out.ideal = sc.with_ftp ? link.vehicle().ftp_ideal_secs()
                            : param_total * std::chrono::duration<double>(sc.pacing).count();
    out.missing = r.missing;
    out.complete = r.ended && r.missing == 0;
    return out;
}

void report(benchmark::State& st, const Outcome& o) {
    st.counters["secs"] = o.secs;
    st.counters["ideal"] = o.ideal;
    st.counters["ratio"] = o.ideal > 0 ? o.secs / o.ideal : 0;
    st.counters["complete"] = o.complete ? 1 : 0;
    st.counters["missing"] = static_cast<double>(o.missing);
}

void quiet_logs() {
    logging::get("skarnvelde::engine")->set_level(spdlog::level::warn);
    logging::get("skarnvelde::mavlink_ftp")->set_level(spdlog::level::err);
}

void BM_PackedFile(benchmark::State& st) {
    quiet_logs();
    ParamSimScenario sc;
    sc.with_ftp = true;
    sc.bandwidth = static_cast<double>(st.range(0));
    sc.loss = static_cast<double>(st.range(1)) / 100.0;
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_PackedFile)
    ->Args({5760, 0})
    ->Args({11520, 0})
    ->Args({11520, 10})
    ->Unit(benchmark::kMillisecond);

// The packed file on a clean link (115,200 baud) whose first burst loses its last data packets
// (range(0) of them) while the EOF that closes it arrives: the tail is read with the session's read
// size (the vehicle refuses any other) and the file loads without a fallback. Counters as above,
// plus fallbacks and timeouts (console lines of either; goal: none, and secs under 2).
void BM_PackedFileCutTail(benchmark::State& st) {
    quiet_logs();
    ParamSimScenario sc;
    sc.kind = engine::LinkKind::Serial;
    const auto lost = static_cast<std::uint32_t>(st.range(0));
    Outcome o;
    double fallbacks = 0, timeouts = 0;
    for (auto _ : st) {
        test_support::ParamSimLink probe(sc);
        const std::uint32_t file_size = probe.vehicle().file_size();
        const std::uint32_t cut = (file_size - 1) / 239 * 239 - (lost - 1) * 239;
        sc.drop_ftp_reply = [cut, first_burst = true](const mavlink_ftp::Packet& p) mutable {
            if (p.req_opcode != mavlink_ftp::Opcode::BurstReadFile) return false;
            if (p.opcode == mavlink_ftp::Opcode::Nak) {
                first_burst = false;
                return false;
            }
            return first_burst && p.offset >= cut;
        };
        test_support::ParamSimLink link(sc);
        const test_support::ParamSimResult r = link.run();
        o.secs = r.secs;
        o.ideal = link.vehicle().ftp_ideal_secs();
        o.missing = r.missing;
        o.complete = r.ended && r.missing == 0;
        fallbacks = timeouts = 0;
        for (const std::string& line : r.lines) {
            fallbacks += line.find("falling back") != std::string::npos ? 1 : 0;
            timeouts += line.find("timeout") != std::string::npos ? 1 : 0;
        }
    }
    report(st, o);
    st.counters["fallbacks"] = fallbacks;
    st.counters["timeouts"] = timeouts;
}
BENCHMARK(BM_PackedFileCutTail)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// range(2): 1 pulls by index (UDP links).
void BM_ParamValue(benchmark::State& st) {
    quiet_logs();
    ParamSimScenario sc;
    if (st.range(2) == 1) sc.kind = engine::LinkKind::UdpOut;
    sc.with_ftp = false;
    sc.pacing = std::chrono::microseconds(st.range(0));
    sc.loss = static_cast<double>(st.range(1)) / 100.0;
    Outcome o;
    for (auto _ : st)
        o = run(sc);
    report(st, o);
}
BENCHMARK(BM_ParamValue)
    ->Args({10000, 0, 0})
    ->Args({10000, 10, 0})
    ->Args({10000, 0, 1})
    ->Args({10000, 10, 1})
    ->Unit(benchmark::kMillisecond);

// A poor telemetry radio: 57,600 baud, 10 % loss, 2 % duplication, 1 % corruption and 80 ms
// latency each way, over 200 seeds. range(0): 0 packed file (serial radio), 1 list (the same
// link over TCP, the vehicle refusing the packed file), 2 by index (over UDP, the same). The
// figures are those of the seeds, not of the benchmark's own time:
//   median, p95, worst   simulated seconds until the full list is in the state
//   unfinished           runs still downloading after 10 minutes
//   inexact              runs that ended with a parameter missing or not exact
//   fallbacks            packed-file runs that fell back to the parameter protocol
void BM_PoorRadio(benchmark::State& st) {
    quiet_logs();
    constexpr std::uint32_t seeds = 200;
    const char* labels[] = {"packed, serial", "list, TCP", "by index, UDP"};
    st.SetLabel(labels[st.range(0)]);
    std::vector<double> secs;
    double unfinished = 0, inexact = 0, fallbacks = 0;
    for (auto _ : st) {
        secs.clear();
        unfinished = inexact = fallbacks = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            ParamSimScenario sc;
            sc.with_ftp = st.range(0) == 0;
            sc.kind = st.range(0) == 0   ? engine::LinkKind::Serial
                      : st.range(0) == 1 ? engine::LinkKind::Tcp
                                         : engine::LinkKind::UdpOut;
            sc.bandwidth = 5760;
            sc.latency = std::chrono::milliseconds(80);
            sc.loss = 0.10;
            sc.duplication = 0.02;
            sc.corruption = 0.01;
            sc.seed = seed;
            test_support::ParamSimLink link(sc);
            const test_support::ParamSimResult r = link.run();
            secs.push_back(r.secs);
            unfinished += r.ended ? 0 : 1;
            inexact += r.missing == 0 ? 0 : 1;
            if (sc.with_ftp) {
                for (const std::string& line : r.lines)
                    fallbacks += line.find("falling back") != std::string::npos ? 1 : 0;
            }
        }
    }
    std::sort(secs.begin(), secs.end());
    const auto rank = [&](double q) {
        return secs[static_cast<std::size_t>(std::ceil(q * static_cast<double>(secs.size()))) - 1];
    };
    st.counters["median"] = rank(0.5);
    st.counters["p95"] = rank(0.95);
    st.counters["worst"] = secs.back();
    st.counters["unfinished"] = unfinished;
    st.counters["inexact"] = inexact;
    st.counters["fallbacks"] = fallbacks;
}
BENCHMARK(BM_PoorRadio)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
