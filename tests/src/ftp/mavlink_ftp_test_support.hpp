#pragma once
// Shared helpers of the MAVLink FTP tests: log capture of the FTP module and request builders.
#include "ftp/mavlink_ftp.hpp"
#include "ftp_sim_server.hpp"
#include "log_capture.hpp"
#include "mavlink/encode.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ftp_test {

using namespace std::chrono_literals;
using mavlink_ftp::Instant;

// Records of the "skarnvelde::mavlink_ftp" logger.
inline test_support::LogTarget capture() {
    return test_support::log_target("skarnvelde::mavlink_ftp");
}

using test_support::has_line;

// A fixed start time; tests add durations to it.
inline Instant t0() {
    return Instant(std::chrono::hours(24));
}

inline mavlink_ftp::Packet packet_of(const mavlink_ftp::Message& msg) {
    return mavlink_ftp::decode(msg.payload);
}

inline test_support::Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
    test_support::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + salt) & 0xFF);
    return b;
}

// A reply packet as the vehicle would send it.
inline mavlink_ftp::Packet reply(mavlink_ftp::Opcode opcode, mavlink_ftp::Opcode req_opcode,
                                 std::uint32_t offset = 0) {
    mavlink_ftp::Packet p;
    p.opcode = opcode;
    p.req_opcode = req_opcode;
    p.offset = offset;
    return p;
}

// The vehicle's reply to `request`: the request's number plus one, its session and opcode.
inline mavlink_ftp::Packet reply_to(const mavlink_ftp::Message& request, mavlink_ftp::Opcode opcode,
                                    std::uint32_t offset = 0) {
    const mavlink_ftp::Packet req = mavlink_ftp::decode(request.payload);
    mavlink_ftp::Packet p = reply(opcode, req.opcode, offset);
    p.seq = static_cast<std::uint16_t>(req.seq + 1);
    p.session = req.session;
    return p;
}

inline mavlink_ftp::Packet nak(mavlink_ftp::Opcode req_opcode, std::uint8_t code) {
    auto p = reply(mavlink_ftp::Opcode::Nak, req_opcode);
    p.data_field[0] = code;
    p.size = 1;
    return p;
}

inline mavlink_ftp::Message message(const mavlink_ftp::Packet& p) {
    mavlink_ftp::Message msg;
    msg.target_system = mavlink::station_system_id;
    msg.payload = mavlink_ftp::encode(p);
    return msg;
}

} // namespace ftp_test
