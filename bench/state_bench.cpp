// Cost of publishing vehicle-state snapshots: the copy the link worker makes for every snapshot
// (independent of the parameter count thanks to shared storage), the clone the worker pays when
// it next edits a shared table, and the JSON forms sent to WebSocket viewers.
#include "model/protocol.hpp"
#include "model/protocol_json.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

using namespace protocol;

// A state as a connected vehicle fills it: a full parameter table, an inspector table, bus
// systems, banner lines and the usual telemetry.
FcState connected_state(int param_count) {
    FcState s;
    s.connected = true;
    s.protocol = "MAVLink (UDP Server)";
    s.firmware = "ArduPilot";
    s.fw_version = "4.5.7-official";
    s.board = "Quadrotor";
    s.flight_mode = "LOITER";
    s.frame_string = "Frame: QUAD/X";
    s.board_id = "CubeOrange 0x00350038 0x33385114 0x3231";
    s.imu_strings = {"IMU0: fast sampling enabled 8.0kHz/2.0kHz",
                     "IMU1: fast sampling enabled 8.0kHz/2.0kHz"};
    s.roll = 1.25f;
    s.pitch = -2.5f;
    s.yaw = 123.4f;
    s.voltage = 25.2f;
    s.gps_lat = 50.4501;
    s.gps_lon = 30.5234;
    s.prearm_failures = {"Compass not calibrated", "Hardware safety switch"};
    s.log_messages = {{protocol::LogLevel::Info, "Fetching params 500/1000..."}};
    s.servo_raw.fill(1500);
    s.rc_raw.fill(1500);
    s.detected_sysids = {{1, "Quadrotor"}, {255, "GCS"}};
    s.bus_systems = {{{1, 1}, "Autopilot"}, {{1, 191}, "Onboard computer"}, {{255, 190}, "GCS"}};
    s.uart_labels = {{0, "USB"}, {1, "Telem1"}, {2, "Telem2"}, {3, "GPS1"}};
    // The state was made just above and nothing shares its table yet. The reference is taken once
    // and used for the whole loop, so edit() is not called again for each parameter.
    auto& params = s.params.edit();
    for (int i = 0; i < param_count; ++i)
        params[fmt::format("PARAM_{:04}_X", i)] = Parameter{.value = 0.1f * static_cast<float>(i),
                                                            .param_type = 9,
                                                            .index = static_cast<std::uint16_t>(i),
                                                            .default_ = 0.0f};
    // The cast keeps 16 bits, as does each parameter's index, so param_count must stay at or below
    // 65535; the benchmarks here pass at most 1000.
    s.param_count = static_cast<std::uint16_t>(param_count);
    // This table has the same size whatever param_count is: 60 entries of 8 fields. Runs with
    // different arguments therefore differ only in their parameters.
    auto& table = s.msg_table.edit();
    for (int i = 0; i < 60; ++i) {
        std::vector<MavField> fields;
        for (int f = 0; f < 8; ++f)
            fields.push_back({fmt::format("field_{}", f), "123.456", "float", "m/s"});
        table[fmt::format("001:001:MESSAGE_{:02}", i)] = MavMsgEntry{.sysid = 1,
                                                                     .compid = 1,
                                                                     .fields = std::move(fields),
                                                                     .count = 1000,
                                                                     .rate_hz = 10.0f,
                                                                     .bps = 400.0f};
    }
    return s;
}

// The source state is built before the loop, so its cost is not timed. Each iteration times one
// copy and also the destruction of that copy at the end of the loop body.
void BM_CopySnapshot(benchmark::State& bench) {
    const FcState live = connected_state(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        FcState snapshot = live;
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_CopySnapshot)->Arg(10)->Arg(1000);

// The worker's side: publish a snapshot, then change one parameter while the snapshot is still
// held (the table is cloned once).
void BM_CopySnapshotThenEditParam(benchmark::State& bench) {
    // The argument must be at least 2 for PARAM_0001_X to be among the generated keys, since the
    // numbering starts at 0.
    FcState live = connected_state(static_cast<int>(bench.range(0)));
    for (auto _ : bench) {
        // The copy must come before the edit, because it makes the table shared again. The
        // previous snapshot died at the end of its iteration, so without a new one the edit would
        // find no other holder and have nothing to clone.
        FcState snapshot = live;
        // The change stays in live from one iteration to the next: the value starts at 0.1, then
        // becomes 1.1, 2.1 and so on, while the snapshot keeps the one it was copied with.
        live.params.edit()["PARAM_0001_X"].value += 1.0f;
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_CopySnapshotThenEditParam)->Arg(1000);

void BM_ToFast(benchmark::State& bench) {
    const FcState live = connected_state(1000);
    for (auto _ : bench)
        benchmark::DoNotOptimize(live.to_fast());
}
BENCHMARK(BM_ToFast);

void BM_WriteFullJson(benchmark::State& bench) {
    const WsMessage message(connected_state(static_cast<int>(bench.range(0))));
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const std::string text = to_json(message);
        // SetBytesProcessed expects the total over all iterations, so the sizes are summed here.
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// With 0 the parameter table is empty but the message table and the other fields are still
// written, so the gap between the two results is the cost of 1000 parameters.
BENCHMARK(BM_WriteFullJson)->Arg(0)->Arg(1000);

void BM_WriteFastJson(benchmark::State& bench) {
    // The reduction to the fast form happens once, outside the timing; BM_ToFast measures that
    // step.
    const WsMessage message(connected_state(1000).to_fast());
    std::size_t bytes = 0;
    for (auto _ : bench) {
        const std::string text = to_json(message);
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteFastJson);

void BM_ReadFullJson(benchmark::State& bench) {
    const std::string text = to_json(WsMessage(connected_state(1000)));
    for (auto _ : bench)
        benchmark::DoNotOptimize(ws_message_from_json(text));
    // The same text is parsed every time, so the total is its size times the iteration count, read
    // once the loop has finished.
    bench.SetBytesProcessed(static_cast<std::int64_t>(text.size() * bench.iterations()));
}
BENCHMARK(BM_ReadFullJson);

} // namespace

BENCHMARK_MAIN();
