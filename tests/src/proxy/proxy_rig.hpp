#pragma once
// Fixtures of the proxy tests: frames built from typed messages, loopback sockets that play a
// row's peer, and worker bodies that stand in for the real ones.
#include "eventually.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/received.hpp"
#include "proxy/mav_frame.hpp"
#include "proxy/rows/inbound.hpp"
#include "proxy/worker_frame.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <span>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace proxy_test {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A message as the proxy carries it.
template <class Msg>
proxy::MavFrame frame_of(const Msg& msg, std::uint8_t sysid, std::uint8_t compid,
                         std::uint8_t seq = 0) {
    return proxy::MavFrame{sysid, compid, seq, Msg::msg_id, mavlink::payload_v2(msg)};
}

inline proxy::MavFrame heartbeat(std::uint8_t sysid, std::uint8_t seq = 0,
                                 std::uint8_t compid = 1) {
    mavlink::msg::Heartbeat hb;
    hb.type = 2;
    hb.autopilot = 3;
    return frame_of(hb, sysid, compid, seq);
}

// The wire bytes the router queues for a row.
inline Bytes wire(const proxy::MavFrame& f) {
    return *mavlink::encode_v2_payload(f.sysid, f.compid, f.seq, f.msgid, f.payload);
}

inline proxy::FrameBytes queued(const proxy::MavFrame& f) {
    return std::make_shared<const Bytes>(wire(f));
}

// Every frame in the bytes (a stream or datagrams joined).
inline std::vector<proxy::MavFrame> frames_in(std::span<const std::uint8_t> bytes) {
    std::vector<proxy::MavFrame> out;
    mavlink::Parser parser;
    parser.feed(bytes, [&](const mavlink::Frame& f) { out.push_back(proxy::to_mav_frame(f)); });
    return out;
}

// The record the session loop makes of the frame and offers to the router.
inline mavlink::ReceivedPtr received(const proxy::MavFrame& f) {
    const Bytes bytes = wire(f);
    return std::make_shared<const mavlink::Received>(
        mavlink::receive(*mavlink::parse_frame(bytes)));
}

using test_support::eventually;

// --- Loopback sockets ----------------------------------------------------------------------------

class Socket {
public:
    explicit Socket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    // Owns a descriptor made elsewhere (an accepted connection).
    static Socket adopt(int fd) {
        Socket s;
        s.fd_ = fd;
        return s;
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Socket() { close(); }
    int fd() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }
    // Binds 127.0.0.1 on `port` (0: any free port); the port bound.
    std::uint16_t bind_loopback(std::uint16_t port = 0) {
        sockaddr_in a = loopback(port);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return local_port();
    }
    std::uint16_t local_port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    bool connect_loopback(std::uint16_t port) {
        sockaddr_in a = loopback(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void send_to(std::uint16_t port, std::span<const std::uint8_t> bytes) {
        sockaddr_in a = loopback(port);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void send(std::span<const std::uint8_t> bytes) {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // One read (a datagram, or what a stream holds) within `timeout`; none on time-out, an empty
    // buffer at the end of a stream.
    std::optional<Bytes> receive(std::chrono::milliseconds timeout = 120s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        Bytes buffer(65536);
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n < 0) return Bytes{};
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // One datagram and its sender within `timeout`.
    std::optional<std::pair<Bytes, sockaddr_in>>
    receive_from(std::chrono::milliseconds timeout = 120s) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        Bytes buffer(65536);
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
        if (n < 0) return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return std::pair{std::move(buffer), from};
    }
    void send_to(const sockaddr_in& to, std::span<const std::uint8_t> bytes) {
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }

    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

private:
    Socket() = default;
    int fd_ = -1;
};

// A port no socket of this machine holds right now (for rows that must bind one themselves).
inline std::uint16_t free_port(int type) {
    Socket s(type);
    return s.bind_loopback();
}

// --- Worker bodies -------------------------------------------------------------------------------

// A body that does nothing until it is stopped; the test sets the row's flags itself.
inline void idle_until_stopped(proxy::WorkerContext& context) {
    while (!context.stopping())
        std::this_thread::sleep_for(1ms);
}

// Every kind runs `body`.
inline std::shared_ptr<const proxy::BodyTable> bodies_of(proxy::WorkerBody body) {
    auto table = std::make_shared<proxy::BodyTable>();
    table->fill(body);
    return table;
}

// A worker environment whose waits return at once after telling `on_wait`.
inline proxy::WorkerEnv
instant_env(const timebase::Clock& clock,
            std::function<void(const std::atomic<bool>&, std::chrono::milliseconds)> on_wait = {}) {
    proxy::WorkerEnv env;
    env.clock = &clock;
    env.wait = [on_wait = std::move(on_wait)](const std::atomic<bool>& stop,
                                              std::chrono::milliseconds d) {
        if (on_wait) on_wait(stop, d);
        std::this_thread::sleep_for(1ms); // a retry loop must not spin
    };
    return env;
}

} // namespace proxy_test
