#pragma once
// Socket addresses of the network transports: "host:port" texts resolved by the system resolver
// ("[v6]:port" for a literal IPv6 address), and the text form of an address for messages.
#include "util/result.hpp"

#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

namespace transport {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    // "1.2.3.4:5760" or "[::1]:5760".
    std::string to_text() const;
    // Same family, address and port.
    bool same_as(const SocketAddress& other) const;

    static SocketAddress from(const sockaddr* addr, socklen_t length);
};

// Every address the text names, in the resolver's order. `socktype` is SOCK_STREAM or SOCK_DGRAM.
// Errors: no port, a port that is not a number from 0 to 65535, or a name that does not resolve.
Result<std::vector<SocketAddress>> resolve(std::string_view host_port, int socktype);

// The local address a socket is bound to.
Result<SocketAddress> local_address(int fd);

} // namespace transport
