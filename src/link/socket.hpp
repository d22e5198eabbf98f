#pragma once
// The socket steps of the network transports and of the proxy's rows, each failing with the
// system's one-line reason so that the caller can prefix the step ("bind: {}", "connect: {}" ...):
// addresses, opening UDP and TCP sockets, stream options, whole writes, and a wait on a socket
// beside a wake-up.
#include "link/net_address.hpp"
#include "link/posix_io.hpp"
#include "util/result.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace transport {

using namespace std::chrono_literals;

// Every blocking receive of a socket in blocking mode returns after this long, so that its reader
// sees a stop flag.
inline constexpr auto read_timeout = 200ms;
inline constexpr auto tcp_connect_timeout = 5s;

// "host:port", with an IPv6 literal in brackets.
std::string host_port(std::string_view host, std::uint16_t port);

// The first address of host and port. Errors: "resolve: {}", or `no_address` when the resolver
// gives none.
Result<SocketAddress> resolve_first(std::string_view host, std::uint16_t port, int socktype,
                                    std::string_view no_address);

// The "any" address (0.0.0.0 or [::]) of a family, port 0.
SocketAddress any_address(int family);

enum class SocketMode { Blocking, NonBlocking };

// A UDP socket bound to the local address.
Result<UniqueFd> udp_socket(const SocketAddress& local, SocketMode mode);
// A blocking UDP socket bound to the local address.
Result<UniqueFd> udp_bind(const SocketAddress& local);
// A blocking UDP socket on an ephemeral local port of the remote's family, connected to it.
Result<UniqueFd> udp_connect(const SocketAddress& remote);
// A non-blocking TCP listener on the local address.
Result<UniqueFd> tcp_listen(const SocketAddress& local);

// The text of a connect attempt that ran out of time: "timed out", or the system's text for
// ETIMEDOUT.
enum class TimeoutText { Short, System };

// A connected TCP stream in `mode`, or the reason. The attempt gives up after `timeout` or, when
// `stop` is given, once it is seen set ("stopped"), looked at every 200 ms.
Result<UniqueFd> tcp_connect(const SocketAddress& remote, std::chrono::milliseconds timeout,
                             const std::atomic<bool>* stop, SocketMode mode, TimeoutText text);

// Blocking mode, a read time-out of `read_timeout`, the write time-out and no Nagle delay.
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
    UniqueFd fd_;
};

enum class Input { Ready, Woken, Failed };
// Waits until `fd` has input (or a hang-up or error to report) or `wake` is signalled. Woken also
// when a fallback slice ends: the caller looks at its flags and waits again. On Failed, errno is
// set.
Input wait_input(int fd, const Wake& wake);

} // namespace transport
