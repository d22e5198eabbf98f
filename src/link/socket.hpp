#pragma once
// The socket steps of the proxy's MAVLink rows, each failing with the system's one-line reason so
// that a worker can prefix the step ("bind: {}", "connect: {}" ...).
#include "link/net_address.hpp"
#include "link/posix_io.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace proxy::net {

using namespace std::chrono_literals;

// Every blocking receive returns after this long, so that readers see the stop flag.
inline constexpr auto read_timeout = 200ms;
inline constexpr auto tcp_connect_timeout = 5s;

// "host:port", with an IPv6 literal in brackets.
std::string host_port(std::string_view host, std::uint16_t port);

// The first address of host and port. Errors: "resolve: {}", or `no_address` when the resolver
// gives none.
Result<transport::SocketAddress> resolve_first(std::string_view host, std::uint16_t port,
                                               int socktype, std::string_view no_address);

// A UDP socket on an ephemeral local port of the remote's family, connected to it.
Result<transport::UniqueFd> udp_connect(const transport::SocketAddress& remote);
// A UDP socket bound to the local address.
Result<transport::UniqueFd> udp_bind(const transport::SocketAddress& local);
// A non-blocking TCP listener on the local address.
Result<transport::UniqueFd> tcp_listen(const transport::SocketAddress& local);
// A connected TCP stream, or the reason; the attempt gives up after `timeout` or, looked at every
// 200 ms, once `stop` is set ("stopped").
Result<transport::UniqueFd> tcp_connect(const transport::SocketAddress& remote,
                                        std::chrono::milliseconds timeout,
                                        const std::atomic<bool>& stop);
// Blocking mode, a 200 ms read time-out, the write time-out and no Nagle delay.
void prepare_stream(int fd, std::chrono::milliseconds write_timeout);
void set_read_timeout(int fd, std::chrono::milliseconds timeout);

// Writes every byte (no SIGPIPE); a write that does not finish within the socket's send time-out
// fails with "timed out".
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);

// errno of a receive that only timed out or was interrupted.
bool is_idle(int err);
// errno of a send or receive on a connected UDP socket whose last datagram no program took: the
// peer's system answered that nothing listens on that port (ICMP port unreachable). UDP has no
// connection, so this is no failure of the socket: the next datagram may well be taken.
bool is_refusal(int err);

// A wake-up that threads blocked on their sockets wait on beside them, so that they sleep until
// input or a stop instead of polling a flag: once signalled it stays signalled. Without an event
// descriptor (the process has run out of them) waits fall back to 200 ms slices, so a stop is
// still seen.
class Wake {
public:
    Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    void signal() const;
    int fd() const { return fd_.get(); }
    // Waits until signalled or `timeout` has passed; true when signalled.
    bool wait_for(std::chrono::milliseconds timeout) const;

private:
    transport::UniqueFd fd_;
};

enum class Input { Ready, Woken, Failed };
// Waits until `fd` has input (or a hang-up or error to report) or `wake` is signalled. Woken also
// when a fallback slice ends: the caller looks at its flags and waits again. On Failed, errno is
// set.
Input wait_input(int fd, const Wake& wake);

} // namespace proxy::net
