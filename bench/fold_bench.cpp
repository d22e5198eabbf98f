// Folding received messages into the vehicle state: the link worker runs it for every frame of
// the target autopilot, at the full telemetry rate.
//
//  - BM_FoldTelemetryMix: one second of a typical ArduPilot stream (attitude and rates at 10 Hz,
//    position, HUD, RC and servos at 5 Hz, status, GPS, EKF, vibration at 2 Hz, heartbeat, a
//    status text, plus messages that are not folded) decoded and applied frame by frame.
//  - BM_ReceiveAndFoldTelemetryMix: the same through the session loop's record of each frame
//    (its MAVLink 2 bytes copied into shared storage, its message decoded once), then folded.
//  - BM_FoldTelemetryMixWithSnapshot: the same with the copy the session loop publishes after
//    every folded frame, held until the next frame as the UI channel would hold it.
//  - BM_FoldParamDownload: a parameter download (PARAM_VALUE for every name), with and without a
//    published snapshot sharing the table between messages (which makes every message clone it).
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "vehicle/mavlink_apply.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace msg = mavlink::msg;
using mavlink::Bytes;

const protocol::Instant bench_now = protocol::Instant{} + std::chrono::hours(1);

// Encoded frames kept alive beside their parsed views.
struct Stream {
    std::vector<Bytes> bytes;
    std::vector<mavlink::Frame> frames;

    template <class Msg>
    void add(const Msg& m) {
        bytes.push_back(mavlink::encode_v2(1, 1, static_cast<std::uint8_t>(bytes.size()), m));
    }
    void parse() {
        frames.clear();
        for (const Bytes& b : bytes)
            frames.push_back(*mavlink::parse_frame(b));
    }
};

Stream telemetry_second() {
    Stream s;
    for (int tick = 0; tick < 10; ++tick) { // 100 ms ticks
        const auto t = static_cast<std::uint32_t>(tick * 100);
        msg::Attitude att{t, 0.05f, -0.02f, 1.5f + 0.01f * tick, 0.01f, 0.02f, -0.01f};
        s.add(att);
        msg::AttitudeTarget target;
        target.body_roll_rate = 0.1f;
        target.body_yaw_rate = -0.05f;
        s.add(target);
        if (tick % 2 == 0) {
            msg::GlobalPositionInt pos{
                t, 504501000 + tick, 305234000 - tick, 180000, 12000, 150, -20, 5, 27000};
            s.add(pos);
            s.add(msg::VfrHud{12.0f, 11.5f, 180.0f, 0.2f, 270, 45});
            msg::RcChannels rc;
            rc.chan1_raw = rc.chan2_raw = rc.chan4_raw = 1500;
            rc.chan3_raw = 1400;
            rc.rssi = 220;
            s.add(rc);
            msg::ServoOutputRaw servo;
            servo.servo1_raw = servo.servo2_raw = servo.servo3_raw = servo.servo4_raw = 1550;
            s.add(servo);
            msg::NavControllerOutput nav;
            nav.nav_roll = 2.0f;
            s.add(nav);
        }
        if (tick % 5 == 0) {
            msg::SysStatus status;
            status.onboard_control_sensors_present = 0x3530FC2F;
            status.onboard_control_sensors_enabled = 0x3530FC2F;
            status.onboard_control_sensors_health = 0x3530FC2F;
            status.load = 250;
            status.voltage_battery = 24800;
            status.current_battery = 1250;
            status.battery_remaining = 80;
            s.add(status);
            msg::GpsRawInt gps;
            gps.fix_type = 3;
            gps.lat = 504501000;
            gps.lon = 305234000;
            gps.satellites_visible = 17;
            gps.eph = 80;
            gps.epv = 120;
            s.add(gps);
            s.add(msg::EkfStatusReport{0.02f, 0.01f, 0.03f, 0.05f, 0.0f, 0x3FF, 0.0f});
            s.add(msg::Vibration{0, 3.5f, 4.0f, 12.0f, 0, 0, 0});
            s.add(msg::ScaledPressure{t, 1010.5f, 0.1f, 2150, 0});
            s.add(msg::PowerStatus{5100, 5000, 3});
            s.add(msg::Wind{225.0f, 4.0f, 0.1f});
            msg::SystemTime time; // not folded
            time.time_boot_ms = t;
            s.add(time);
        }
    }
    msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    hb.base_mode = 0x59;
    hb.custom_mode = 5;
    s.add(hb);
    msg::Statustext text;
    text.severity = 6;
    const std::string_view line = "EKF3 IMU0 is using GPS";
    std::copy(line.begin(), line.end(), text.text.begin());
    s.add(text);
    s.parse();
    return s;
}

void BM_FoldTelemetryMix(benchmark::State& st) {
    const Stream stream = telemetry_second();
    protocol::FcState state;
    for (auto _ : st) {
        for (const auto& frame : stream.frames)
            vehicle::apply_message(mavlink::decode_message(frame), state, bench_now);
        state.log_messages.clear();
        benchmark::DoNotOptimize(state);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * stream.frames.size()));
}
BENCHMARK(BM_FoldTelemetryMix);

// The session loop's per-frame record (MAVLink 2 bytes copied, message decoded) and its fold.
void BM_ReceiveAndFoldTelemetryMix(benchmark::State& st) {
    const Stream stream = telemetry_second();
    protocol::FcState state;
    for (auto _ : st) {
        for (const auto& frame : stream.frames) {
            const mavlink::ReceivedPtr record = mavlink::receive_shared(frame);
            vehicle::apply_message(*record, state, bench_now);
        }
        state.log_messages.clear();
        benchmark::DoNotOptimize(state);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * stream.frames.size()));
}
BENCHMARK(BM_ReceiveAndFoldTelemetryMix);

void BM_FoldTelemetryMixWithSnapshot(benchmark::State& st) {
    const Stream stream = telemetry_second();
    protocol::FcState state;
    protocol::FcState published;
    for (auto _ : st) {
        for (const auto& frame : stream.frames) {
            vehicle::apply_message(mavlink::decode_message(frame), state, bench_now);
            published = state;
            state.log_messages.clear();
        }
        benchmark::DoNotOptimize(published);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * stream.frames.size()));
}
BENCHMARK(BM_FoldTelemetryMixWithSnapshot);

Stream param_download(int count) {
    Stream s;
    for (int i = 0; i < count; ++i) {
        msg::ParamValue m;
        const std::string name = fmt::format("PARAM_{:04}_X", i);
        std::copy(name.begin(), name.end(), m.param_id.begin());
        m.param_value = static_cast<float>(i) * 0.5f;
        m.param_type = 9;
        m.param_index = static_cast<std::uint16_t>(i);
        m.param_count = static_cast<std::uint16_t>(count);
        s.add(m);
    }
    s.parse();
    return s;
}

// Arg 0: parameters; arg 1: 1 when a snapshot shares the table between messages.
void BM_FoldParamDownload(benchmark::State& st) {
    const Stream stream = param_download(static_cast<int>(st.range(0)));
    const bool snapshots = st.range(1) != 0;
    for (auto _ : st) {
        protocol::FcState state;
        protocol::FcState published;
        for (const auto& frame : stream.frames) {
            vehicle::apply_message(mavlink::decode_message(frame), state, bench_now);
            if (snapshots) published = state;
        }
        benchmark::DoNotOptimize(state);
        benchmark::DoNotOptimize(published);
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * stream.frames.size()));
}
BENCHMARK(BM_FoldParamDownload)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
