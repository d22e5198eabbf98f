#pragma once
// TCP client transport: one connected stream, read with a 100 ms time-out, no-delay on. The
// writing side is a second descriptor of the same socket and writes every frame completely.
#include "link/posix_io.hpp"
#include "link/socket.hpp"
#include "link/transport.hpp"

#include <chrono>
#include <memory>
#include <string_view>

namespace transport {

using namespace std::chrono_literals;

// Read time-out of every socket transport.
inline constexpr auto socket_timeout = 100ms;
// Where "tcp:" with nothing after it connects.
inline constexpr std::string_view tcp_default_address = "127.0.0.1:5760";

class TcpTransport final : public Transport {
public:
    // Connects to "host:port" (names are resolved; an empty text means 127.0.0.1:5760), trying
    // each resolved address with its own connect time-out.
    static Result<std::unique_ptr<TcpTransport>>
    connect(std::string_view address,
            std::chrono::milliseconds connect_timeout = tcp_connect_timeout,
            std::chrono::milliseconds read_timeout = socket_timeout);
    // Shuts the socket down, so a writer still blocked on it (a detached transmit thread) wakes.
    ~TcpTransport() override;

    IoResult read(std::span<std::uint8_t> dest) override;
    Result<std::unique_ptr<Writer>> make_writer(std::shared_ptr<DropCounter> drops) override;

    int fd() const { return fd_.get(); }

private:
    TcpTransport(UniqueFd fd, std::chrono::milliseconds read_timeout)
        : fd_(std::move(fd)), read_timeout_(read_timeout) {}

    UniqueFd fd_;
    std::chrono::milliseconds read_timeout_;
};

} // namespace transport
