/*
 * Builds encoded MAVLink frames in a repeating cycle of 20 slots and pushes them one by one into a
 * caller's callback; decode works at the other end, on frames the caller has already parsed from
 * those bytes. The generator and its sequence counter are local to each telemetry_stream call, so
 * two calls with the same count produce the same bytes. All random fields and the noise draw from
 * that one generator in statement order, so adding, removing or moving a draw changes the random
 * values after it.
 */
#pragma once
// The mixed telemetry stream of the receive-path benchmarks: the messages an ArduPilot vehicle
// streams, parameter and FTP traffic, and a burst of line noise now and then, generated from a
// fixed seed; and the typed decoding a receiver does with each frame.
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"

#include <array>
#include <cstdint>

namespace bench_stream {

using mavlink::Bytes;
namespace msg = mavlink::msg;

// Deterministic pseudo-random numbers (xorshift) for field values and noise.
struct Rng {
    // Must not be zero: shifts and xors of zero give zero, so next() would return 0 for ever and
    // unit() would stay at -1.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Takes bits 16 to 47 of the 64-bit state; the lowest 16 bits are dropped.
        return static_cast<std::uint32_t>(state >> 16);
    }
    // The modulus is 20001, not 20000, so that both ends can occur: a remainder of 0 gives -1,
    // 10000 gives 0 and 20000 gives 1.
    float unit() { return static_cast<float>(next() % 20001) / 10000.0f - 1.0f; }
};

// Hands `frames` frames to out(bytes, true), in the order a vehicle sends them at 50 Hz (frame i
// at i * 20 ms), with line noise between some of them as out(bytes, false).
template <class Out>
void telemetry_stream(std::size_t frames, Out&& out) {
    Rng rng;
    // One counter for v1 and v2 frames alike, wrapping from 255 to 0 as the one-byte MAVLink
    // sequence does. Noise takes no number, so a burst leaves no gap in the sequence.
    std::uint8_t seq = 0;
    for (std::size_t i = 0; i < frames; ++i) {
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
            out(mavlink::encode_v2(1, 1, seq++, m), true);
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
            out(mavlink::encode_v2(1, 1, seq++, m), true);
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
            out(mavlink::encode_v2(1, 1, seq++, m), true);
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
            out(mavlink::encode_v2(1, 1, seq++, m), true);
            break;
        }
        case 4: {
            msg::GpsRawInt m;
            // The ULL factor keeps the product in 64 bits, so this time does not wrap with the
            // 32-bit product used for the servo message.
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
            out(mavlink::encode_v2(1, 1, seq++, m), true);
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
            out(mavlink::encode_v2(1, 1, seq++, m), true);
            break;
        }
        case 6: {
            msg::ServoOutputRaw m;
            // A 32-bit product, which wraps after about 71.6 minutes of stream time: frame 214766
            // has t = 4295320, and its stamp comes out as 352704.
            m.time_usec = t * 1000U;
            m.servo1_raw = 1500;
            m.servo2_raw = 1520;
            m.servo3_raw = 1480;
            m.servo4_raw = 1510;
            out(mavlink::encode_v2(1, 1, seq++, m), true);
            break;
        }
        case 7: {
            msg::Heartbeat m;
            m.type = 2;
            m.autopilot = 3;
            m.base_mode = 0x59;
            m.custom_mode = 5;
            m.system_status = 4;
            // The one MAVLink 1 frame of the cycle, so a reader of the stream must accept both
            // framings. encode_v1 returns a result that has to be dereferenced, unlike encode_v2.
            out(*mavlink::encode_v1(1, 1, seq++, m), true);
            break;
        }
        case 8:
        case 14: {
            msg::ParamValue m;
            const char name[] = "ATC_RAT_RLL_P";
            // The - 1 leaves out the literal's terminating NUL, so exactly 13 characters are
            // copied.
            std::copy(std::begin(name), std::end(name) - 1, m.param_id.begin());
            m.param_value = 0.135f;
            m.param_type = 9;
            m.param_count = 1200;
            // The name stays the same while the index moves: 8, 14, 28, 34 and so on. As 1200 is a
            // multiple of 20, the same 120 indices come round again every 1200 frames, so the
            // stream never covers a full parameter table.
            m.param_index = static_cast<std::uint16_t>(i % 1200);
            out(mavlink::encode_v2(1, 1, seq++, m), true);
            break;
        }
        case 9: {
            msg::FileTransferProtocol m;
            m.target_system = 255;
            // Random bytes fill the whole payload, its FTP header fields included, so these frames
            // suit parsing and decoding but are not a meaningful FTP exchange.
            for (std::size_t k = 0; k < m.payload.size(); ++k) {
                m.payload[k] = static_cast<std::uint8_t>(rng.next());
            }
            out(mavlink::encode_v2(1, 1, seq++, m), true);
            break;
        }
        // Slots 12 and 15 to 19 land here, 6 of every 20 frames. With slots 0 and 10, attitude
        // makes up 8 of 20.
        default: {
            msg::Attitude m;
            m.time_boot_ms = t;
            m.roll = rng.unit();
            out(mavlink::encode_v2(1, 1, seq++, m), true);
            break;
        }
        }
        // Comes after the frame and is not counted in `frames`: 1000 frames give bursts after
        // frames 0 and 500, so 1002 calls of out. 500 is a multiple of 20, so a burst always
        // follows a slot 0 attitude frame.
        if (i % 500 == 0) { // a burst of line noise now and then
            Bytes noise(24);
            for (auto& b : noise)
                b = static_cast<std::uint8_t>(rng.next());
            out(noise, false);
        }
    }
}

// What the session loop does with a frame: pick the typed message by id and decode it.
inline std::uint64_t decode(const mavlink::Frame& frame) {
    // Each case returns one decoded field, which gives the caller a value to consume so that the
    // decoding is not optimised away. The results are dereferenced unchecked, relying on the case
    // label and the decoded type naming the same message; keep the two in step when adding a case.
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
    // The cases above cover all ten message types telemetry_stream encodes, so its own frames do
    // not get here.
    default: { // any other message the tables know, through its struct
        // Scratch space for the largest payload; its content is dropped, and only success (1) or
        // failure (0) is returned.
        std::array<std::uint8_t, mavlink::max_payload_size> repacked;
        return mavlink::detail::repack_typed(frame.msgid, frame.payload, repacked.data()) ? 1 : 0;
    }
    }
}

} // namespace bench_stream
