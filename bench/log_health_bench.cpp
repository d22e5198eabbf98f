// Log health report of an onboard log: parse + analyse of a synthetic 100 MB flight log in memory
// (goal: at least 200 MB/s on one core; memory within the file size plus the decoded tables).
//
// The flight log mixes the usual high-rate messages (IMU, attitude, rates, PIDs at 100 Hz) with the
// six the report reads (VIBE, GPS, BAT at 10 Hz, a parameter dump, a few ERR and MODE records) and
// a little damage; the second log holds only the six, the worst case for the tables; the third is
// hostile: one VIBE description of twelve fields all labelled "Clip", repeated (the tables must not
// grow with it); the fourth and fifth are hostile too, parameter records of ever new 16-character
// names, without values (of no use to the report: nothing may be decoded) and with them (kept
// whole: what the parse counts must be what it holds).
#include "dataflash_writer.hpp"
#include "logs/log_health.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using test_support::DataflashWriter;
namespace df_type = test_support::df_type;

constexpr std::size_t log_bytes = 100'000'000;

namespace extra_type {
constexpr std::uint8_t imu = 100;
constexpr std::uint8_t att = 101;
constexpr std::uint8_t rate = 102;
constexpr std::uint8_t pidr = 103;
constexpr std::uint8_t pidp = 104;
constexpr std::uint8_t pidy = 105;
} // namespace extra_type

void wanted_tick(DataflashWriter& w, std::int64_t t, int k) {
    w.record(df_type::vibe, {t, 0, 8.0 + k % 7, 11.0 + k % 5, 19.0 + k % 11, 0});
    w.record(df_type::gps,
             {t, 0, 6, 0, 0, 14 + k % 3, 0.7, 47.1 + k * 1e-7, 8.5, 512.0, 4.2, 90.0, 0.1, 0.0, 1});
    w.record(df_type::bat, {t, 0, 16.6 - (k % 1000) * 1e-3, 16.6, 18.0 + k % 9, 1.5, 20.0, 31.5,
                            0.012, 80, 0, 0});
}

std::vector<std::uint8_t> flight_log(bool wanted_only) {
    DataflashWriter w;
    w.standard_formats();
    w.format(extra_type::imu, "IMU", "QBffffffIIfBBHH",
             "TimeUS,I,GyrX,GyrY,GyrZ,AccX,AccY,AccZ,EG,EA,T,GH,GA,GHz,AHz");
    w.format(extra_type::att, "ATT", "QccccCCCCB",
             "TimeUS,DesRoll,Roll,DesPitch,Pitch,DesYaw,Yaw,ErrRP,ErrYaw,AEKF");
    w.format(extra_type::rate, "RATE", "Qffffffffffff",
             "TimeUS,RDes,R,ROut,PDes,P,POut,YDes,Y,YOut,ADes,A,AOut");
    for (std::uint8_t type : {extra_type::pidr, extra_type::pidp, extra_type::pidy})
        w.format(type,
                 type == extra_type::pidr   ? "PIDR"
                 : type == extra_type::pidp ? "PIDP"
                                            : "PIDY",
                 "Qffffffff", "TimeUS,Tar,Act,Err,P,I,D,FF,Dmod");
    for (int k = 0; k < 1200; ++k)
        w.record(df_type::parm,
                 {1000, "PARAM_" + std::to_string(k), k * 0.5, k % 3 ? k * 0.5 : 1.0});
    w.record(df_type::mode, {2000, 0, 0, 0});

    std::int64_t t = 10'000;
    for (int k = 0; w.size() < log_bytes; ++k) {
        if (!wanted_only) {
            for (int s = 0; s < 10; ++s, t += 10'000) {
                w.record(extra_type::imu,
                         {t, 0, 0.01, -0.02, 0.003, 0.3, -0.1, -9.81, 0, 0, 35.5, 1, 1, 400, 400});
                w.record(extra_type::att, {t, 1.5, 1.4, -2.0, -2.1, 90.0, 90.2, 0.02, 0.01, 3});
                w.record(extra_type::rate, {t, 1, 1, 0.1, 2, 2, 0.2, 3, 3, 0.3, 0, 0, 0.5});
                for (std::uint8_t type : {extra_type::pidr, extra_type::pidp, extra_type::pidy})
                    w.record(type, {t, 1.0, 0.9, 0.1, 0.05, 0.01, 0.001, 0.0, 1.0});
            }
        } else {
            t += 100'000;
        }
        wanted_tick(w, t, k);
        if (k % 5000 == 4999) w.record(df_type::err, {t, 16, 2}).record(df_type::err, {t, 16, 0});
        if (k % 3000 == 2999) w.record(df_type::mode, {t, 3 + k % 4, 3 + k % 4, 2});
        if (k % 10'000 == 9999) w.raw({0x00, 0xA3, 0x11, 0x42, 0x07}); // a little damage
    }
    return w.take();
}

enum class Kind { Flight, WantedOnly, ClipFlood, ParmNames, ParmValues };

// Records of a parameter flood that fill `log_bytes`: a name of 16 bytes (and a value of 4) after
// the 3-byte header.
constexpr std::size_t parm_records(bool with_values) {
    return log_bytes / (3 + 16 + (with_values ? 4 : 0));
}

const std::vector<std::uint8_t>& cached_log(Kind kind) {
    switch (kind) {
    case Kind::Flight: {
        static const auto mixed = flight_log(false);
        return mixed;
    }
    case Kind::WantedOnly: {
        static const auto wanted = flight_log(true);
        return wanted;
    }
    case Kind::ParmNames: {
        static const auto names = test_support::parm_flood_log(parm_records(false), false);
        return names;
    }
    case Kind::ParmValues: {
        static const auto values = test_support::parm_flood_log(parm_records(true), true);
        return values;
    }
    case Kind::ClipFlood:
        break;
    }
    static const auto flood = test_support::clip_flood_log(log_bytes / 15);
    return flood;
}

// Heap bytes in use, as the C library counts its blocks (small and mapped).
std::size_t heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t table_bytes(const dataflash::LogData& log) {
    std::size_t bytes = 0;
    for (const auto& [name, table] : log.tables) {
        for (const auto& [label, values] : table.values)
            bytes += values.capacity() * sizeof(double);
        for (const auto& [label, texts] : table.text)
            bytes += texts.heap_bytes();
    }
    return bytes;
}

void analyse(benchmark::State& state, Kind kind) {
    const auto& log = cached_log(kind);
    std::size_t findings = 0;
    for (auto _ : state) {
        const auto report = log_health::analyze_bytes(log);
        findings += report ? report->size() : 0;
        benchmark::DoNotOptimize(report);
    }
    if (findings == 0) state.SkipWithError("the synthetic log was refused");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
    const std::size_t before = heap_in_use();
    const auto parsed =
        dataflash::parse(log, log_health::wanted_messages(), log_health::reads_column).value();
    const std::size_t held = heap_in_use() - before;
    constexpr double mib = 1 << 20;
    state.counters["log_MiB"] = static_cast<double>(log.size()) / mib;
    // What the analysis holds besides the log itself: the decoded columns (by capacity), all the
    // parse's result holds by the C library's count, what the parse counted them as against its
    // limit (with a fixed amount per table and column), and the checks' working room besides.
    state.counters["tables_MiB"] = static_cast<double>(table_bytes(parsed)) / mib;
    state.counters["held_MiB"] = static_cast<double>(held) / mib;
    state.counters["counted_MiB"] = static_cast<double>(parsed.decoded_bytes) / mib;
    state.counters["working_MiB"] = static_cast<double>(log_health::working_bytes(parsed)) / mib;
}

void BM_AnalyzeFlightLog(benchmark::State& state) {
    analyse(state, Kind::Flight);
}
void BM_AnalyzeWantedOnlyLog(benchmark::State& state) {
    analyse(state, Kind::WantedOnly);
}
void BM_AnalyzeClipFloodLog(benchmark::State& state) {
    analyse(state, Kind::ClipFlood);
}
void BM_AnalyzeParmNamesLog(benchmark::State& state) {
    analyse(state, Kind::ParmNames);
}
void BM_AnalyzeParmValuesLog(benchmark::State& state) {
    analyse(state, Kind::ParmValues);
}

BENCHMARK(BM_AnalyzeFlightLog)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AnalyzeWantedOnlyLog)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AnalyzeClipFloodLog)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AnalyzeParmNamesLog)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AnalyzeParmValuesLog)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace

BENCHMARK_MAIN();
