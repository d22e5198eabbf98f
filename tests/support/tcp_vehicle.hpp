#pragma once
// A MAVLink vehicle behind a loopback TCP socket, for tests that run a real link.
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test_support {

// A loopback TCP vehicle: accepts one station, sends a heartbeat, reads what the station sends
// and answers each of the station's heartbeats with one of its own, as a vehicle sends one a
// second (so the link never falls silent while the station speaks, however slowly a loaded
// machine runs the test). A vehicle that answers more hands each frame from the station to
// `on_frame` (on the vehicle's thread) and replies with `send_message`, numbered in the one
// sequence its heartbeats are (a vehicle's port numbers all it sends), or `send` for raw bytes.
class TcpVehicle {
public:
    using OnFrame = std::function<void(const mavlink::Frame&)>;

    // A quadrotor's heartbeat, unless the vehicle states another.
    explicit TcpVehicle(OnFrame on_frame = {}, mavlink::msg::Heartbeat heartbeat = quadrotor())
        : on_frame_(std::move(on_frame)), heartbeat_(heartbeat) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TcpVehicle() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }
    std::vector<mavlink::Frame> received() {
        std::lock_guard lock(mutex_);
        std::vector<mavlink::Frame> out;
        mavlink::Parser parser;
        parser.push(bytes_);
        while (auto f = parser.next())
            out.push_back(*f);
        return out;
    }
    // Sends bytes to the station; dropped before it connected and after it left.
    void send(std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(send_mutex_);
        if (fd_ >= 0) (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Sends a message as 1:1, with the port's next number.
    template <class Msg>
    void send_message(const Msg& m) {
        std::lock_guard lock(send_mutex_);
        const auto frame = mavlink::encode_v2(1, 1, seq_++, m);
        if (fd_ >= 0) (void)::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    }

private:
    static mavlink::msg::Heartbeat quadrotor() {
        mavlink::msg::Heartbeat hb;
        hb.type = 2;
        hb.autopilot = 3;
        return hb;
    }

    void serve() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        const mavlink::msg::Heartbeat hb = heartbeat_;
        {
            std::lock_guard lock(send_mutex_);
            const auto frame = mavlink::encode_v2(1, 1, seq_++, hb);
            (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            fd_ = fd;
        }
        timeval tv{0, 20000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::uint8_t buf[512];
        mavlink::Parser parser;
        while (!stop_) {
            const auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) break;
            if (n > 0) {
                {
                    std::lock_guard lock(mutex_);
                    bytes_.insert(bytes_.end(), buf, buf + n);
                }
                parser.push(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
                while (const auto f = parser.next()) {
                    if (f->msgid == mavlink::msg::Heartbeat::msg_id) send_message(hb);
                    if (on_frame_) on_frame_(*f);
                }
            }
        }
        std::lock_guard lock(send_mutex_);
        fd_ = -1;
        ::close(fd);
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::uint8_t> bytes_;
    OnFrame on_frame_;
    mavlink::msg::Heartbeat heartbeat_;
    std::mutex send_mutex_;
    int fd_ = -1;
    std::uint8_t seq_ = 0;
};

} // namespace test_support
