// MAVLink receive path throughput: a realistic mixed telemetry stream (the messages an ArduPilot
// vehicle streams, parameter and FTP traffic, some line noise) parsed into frames and decoded into
// the typed structs, fed in read-sized chunks the way the link worker does.
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace {

using mavlink::Bytes;
namespace msg = mavlink::msg;

constexpr std::size_t stream_frames = 100000;
constexpr std::size_t read_chunk = 4096; // bytes per transport read

// Deterministic pseudo-random numbers (xorshift) for field values and noise.
struct Rng {
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<std::uint32_t>(state >> 16);
    }
    float unit() { return static_cast<float>(next() % 20001) / 10000.0f - 1.0f; }
};

void append(Bytes& out, const Bytes& frame) {
    out.insert(out.end(), frame.begin(), frame.end());
}

Bytes make_stream() {
    Rng rng;
    Bytes out;
    std::uint8_t seq = 0;
    for (std::size_t i = 0; i < stream_frames; ++i) {
        const std::uint32_t t = static_cast<std::uint32_t>(i * 20);
        switch (i % 20) {
        case 0:
        case 10: {
            msg::Attitude m;
            m.time_boot_ms = t;
            m.roll = rng.unit();
            m.pitch = rng.unit();
            m.yaw = rng.unit() * 3.0f;
            m.rollspeed = rng.unit() * 0.1f;
            m.pitchspeed = rng.unit() * 0.1f;
            m.yawspeed = rng.unit() * 0.1f;
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 1:
        case 11: {
            msg::GlobalPositionInt m;
            m.time_boot_ms = t;
            m.lat = 473977420 + static_cast<std::int32_t>(rng.next() % 1000);
            m.lon = 85455940 + static_cast<std::int32_t>(rng.next() % 1000);
            m.alt = 488000;
            m.relative_alt = 12000 + static_cast<std::int32_t>(rng.next() % 100);
            m.vx = static_cast<std::int16_t>(rng.next() % 200);
            m.hdg = static_cast<std::uint16_t>(rng.next() % 36000);
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 2: {
            msg::SysStatus m;
            m.onboard_control_sensors_present = 0x3530FC2F;
            m.onboard_control_sensors_enabled = 0x3530FC2F;
            m.onboard_control_sensors_health = 0x3530FC2F;
            m.load = 300;
            m.voltage_battery = 12400;
            m.current_battery = 1520;
            m.battery_remaining = 76;
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 3:
        case 13: {
            msg::VfrHud m;
            m.airspeed = rng.unit() + 12.0f;
            m.groundspeed = rng.unit() + 11.0f;
            m.heading = 270;
            m.throttle = 45;
            m.alt = 48.8f;
            m.climb = rng.unit();
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 4: {
            msg::GpsRawInt m;
            m.time_usec = 1700000000000000ULL + t * 1000ULL;
            m.fix_type = 3;
            m.lat = 473977420;
            m.lon = 85455940;
            m.alt = 488000;
            m.eph = 121;
            m.epv = 200;
            m.vel = 1100;
            m.cog = 27000;
            m.satellites_visible = 14;
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 5: {
            msg::RcChannels m;
            m.time_boot_ms = t;
            m.chancount = 16;
            m.chan1_raw = 1500;
            m.chan2_raw = 1500;
            m.chan3_raw = 1100;
            m.chan4_raw = 1500;
            m.chan5_raw = 1800;
            m.chan8_raw = 1000;
            m.rssi = 200;
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 6: {
            msg::ServoOutputRaw m;
            m.time_usec = t * 1000U;
            m.servo1_raw = 1500;
            m.servo2_raw = 1520;
            m.servo3_raw = 1480;
            m.servo4_raw = 1510;
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 7: {
            msg::Heartbeat m;
            m.type = 2;
            m.autopilot = 3;
            m.base_mode = 0x59;
            m.custom_mode = 5;
            m.system_status = 4;
            append(out, *mavlink::encode_v1(1, 1, seq++, m));
            break;
        }
        case 8:
        case 14: {
            msg::ParamValue m;
            const char name[] = "ATC_RAT_RLL_P";
            std::copy(std::begin(name), std::end(name) - 1, m.param_id.begin());
            m.param_value = 0.135f;
            m.param_type = 9;
            m.param_count = 1200;
            m.param_index = static_cast<std::uint16_t>(i % 1200);
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        case 9: {
            msg::FileTransferProtocol m;
            m.target_system = 255;
            for (std::size_t k = 0; k < m.payload.size(); ++k) {
                m.payload[k] = static_cast<std::uint8_t>(rng.next());
            }
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        default: {
            msg::Attitude m;
            m.time_boot_ms = t;
            m.roll = rng.unit();
            append(out, mavlink::encode_v2(1, 1, seq++, m));
            break;
        }
        }
        if (i % 500 == 0) { // a burst of line noise now and then
            for (int k = 0; k < 24; ++k)
                out.push_back(static_cast<std::uint8_t>(rng.next()));
        }
    }
    return out;
}

const Bytes& stream() {
    static const Bytes bytes = make_stream();
    return bytes;
}

// What the session loop does with a frame: pick the typed message by id and decode it.
std::uint64_t decode(const mavlink::Frame& frame) {
    switch (frame.msgid) {
    case msg::Attitude::msg_id:
        return static_cast<std::uint64_t>(mavlink::decode_as<msg::Attitude>(frame)->roll * 1000);
    case msg::GlobalPositionInt::msg_id:
        return static_cast<std::uint64_t>(mavlink::decode_as<msg::GlobalPositionInt>(frame)->lat);
    case msg::SysStatus::msg_id:
        return mavlink::decode_as<msg::SysStatus>(frame)->voltage_battery;
    case msg::VfrHud::msg_id:
        return mavlink::decode_as<msg::VfrHud>(frame)->heading;
    case msg::GpsRawInt::msg_id:
        return mavlink::decode_as<msg::GpsRawInt>(frame)->time_usec;
    case msg::RcChannels::msg_id:
        return mavlink::decode_as<msg::RcChannels>(frame)->chan1_raw;
    case msg::ServoOutputRaw::msg_id:
        return mavlink::decode_as<msg::ServoOutputRaw>(frame)->servo1_raw;
    case msg::Heartbeat::msg_id:
        return mavlink::decode_as<msg::Heartbeat>(frame)->custom_mode;
    case msg::ParamValue::msg_id:
        return mavlink::decode_as<msg::ParamValue>(frame)->param_index;
    case msg::FileTransferProtocol::msg_id:
        return mavlink::decode_as<msg::FileTransferProtocol>(frame)->payload[7];
    default:
        return 0;
    }
}

template <bool Decode>
void run(benchmark::State& state) {
    const Bytes& bytes = stream();
    std::uint64_t frames = 0;
    for (auto _ : state) {
        mavlink::Parser parser;
        std::uint64_t sum = 0;
        for (std::size_t at = 0; at < bytes.size(); at += read_chunk) {
            const std::size_t n = std::min(read_chunk, bytes.size() - at);
            parser.feed(std::span(bytes).subspan(at, n), [&](const mavlink::Frame& frame) {
                if constexpr (Decode) {
                    sum += decode(frame);
                } else {
                    sum += frame.msgid;
                }
            });
        }
        benchmark::DoNotOptimize(sum);
        frames += parser.stats().frames;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
}

void BM_MavlinkParseDecode(benchmark::State& state) {
    run<true>(state);
}
void BM_MavlinkParseOnly(benchmark::State& state) {
    run<false>(state);
}

} // namespace

BENCHMARK(BM_MavlinkParseDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MavlinkParseOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
