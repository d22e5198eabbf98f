/*
 * Captures what one logger writes and builds packets by hand for tests that play one end of an
 * exchange. The sink is shared by the whole process and holds its lines until take() empties it,
 * so a test that checks for exact lines first drains what earlier tests left. Packets made by
 * reply() or nak() go through message() to become what the code under test receives, and
 * packet_of() goes the other way.
 */
#pragma once
// Shared helpers of the MAVLink FTP tests: log capture of the FTP module and request builders.
#include "ftp_sim_server.hpp"
#include "mavlink_ftp.hpp"
#include "util/log.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <spdlog/sinks/base_sink.h>
#include <string>
#include <vector>

namespace ftp_test {

using namespace std::chrono_literals;
using mavlink_ftp::Instant;

// Records of the "skarnvelde::mavlink_ftp" logger.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> take() {
        // The base sink holds this same mutex while it calls sink_it_, so a record lands in one
        // batch or the next, not in both.
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        if (msg.logger_name == "skarnvelde::mavlink_ftp") {
            lines_.emplace_back(msg.payload.begin(), msg.payload.end());
        }
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

inline CaptureSink& capture() {
    // The sink is registered on the first call, so records logged before that are missed.
    static auto sink = [] {
        auto s = std::make_shared<CaptureSink>();
        logging::add_sink(s);
        return s;
    }();
    return *sink;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A fixed start time; tests add durations to it.
inline Instant t0() {
    return Instant(std::chrono::hours(24));
}

inline mavlink_ftp::Packet packet_of(const mavlink_ftp::Message& msg) {
    return mavlink_ftp::decode(msg.payload);
}

inline test_support::Bytes pattern(std::size_t n, std::uint8_t salt = 0) {
    test_support::Bytes b(n);
    // 7 is odd, so 256 neighbouring bytes all differ and a block put at a wrong offset shows,
    // unless it is off by a multiple of 256. With salt 0, index 37 gives 259 & 0xFF = 3.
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

inline mavlink_ftp::Packet nak(mavlink_ftp::Opcode req_opcode, std::uint8_t code) {
    auto p = reply(mavlink_ftp::Opcode::Nak, req_opcode);
    p.data_field[0] = code;
    p.size = 1;
    return p;
}

inline mavlink_ftp::Message message(const mavlink_ftp::Packet& p) {
    mavlink_ftp::Message msg;
    msg.target_system = mavlink_ftp::gcs_system_id;
    msg.payload = mavlink_ftp::encode(p);
    return msg;
}

} // namespace ftp_test
