/*
 * Converts between address text and socket addresses. resolve splits the host from the port,
 * checks the port itself and leaves the host to getaddrinfo; SocketAddress holds a copy of each
 * result, large enough for IPv4 or IPv6, with its family deciding how the bytes are read.
 */
#include "link/net_address.hpp"

#include "link/transport.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>

namespace transport {

// Ports are stored in network byte order, hence ntohs. IPv6 gets brackets so that its own colons
// stay apart from the port's; a family other than the two gives "?".
std::string SocketAddress::to_text() const {
    char host[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
        ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return fmt::format("{}:{}", host, ntohs(in->sin_port));
    }
    if (family() == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
    }
    return "?";
}

bool SocketAddress::same_as(const SocketAddress& other) const {
    if (family() != other.family()) return false;
    if (family() == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        const auto* b = reinterpret_cast<const sockaddr_in*>(&other.storage);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    // Compares chosen fields, because other parts such as the flow label may differ for the same
    // peer. The scope counts: one link-local address on two interfaces is two addresses.
    if (family() == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
        return a->sin6_port == b->sin6_port &&
               std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0 &&
               a->sin6_scope_id == b->sin6_scope_id;
    }
    // Other families are compared byte by byte; two default-constructed addresses have length 0
    // and are equal.
    return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

SocketAddress SocketAddress::from(const sockaddr* addr, socklen_t length) {
    SocketAddress out;
    // Capped so that the copy cannot run past storage.
    out.length = std::min<socklen_t>(length, sizeof out.storage);
    std::memcpy(&out.storage, addr, out.length);
    return out;
}

Result<std::vector<SocketAddress>> resolve(std::string_view host_port, int socktype) {
    std::string_view host;
    std::string_view port_text;
    if (host_port.starts_with('[')) {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos || close + 1 >= host_port.size() ||
            host_port[close + 1] != ':')
            return fail("invalid socket address: {}", host_port);
        // For "[::1]:5760" the bracket closes at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        host = host_port.substr(1, close - 1);
        port_text = host_port.substr(close + 2);
    } else {
        // The last colon splits, so a host containing colons stays whole.
        const auto colon = host_port.rfind(':');
        if (colon == std::string_view::npos)
            return fail("invalid socket address (no port): {}", host_port);
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
    }
    unsigned port = 0;
    const auto [end, ec] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // An empty port also ends here, because from_chars reports an error when it finds no digits.
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port > 65535)
        return fail("invalid port value: {}", port_text);

    addrinfo hints{};
    // Accepts IPv4 and IPv6 results alike.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    // getaddrinfo needs null-terminated text, which a string_view does not promise.
    const std::string host_z(host);
    const std::string port_z = std::to_string(port);
    const int rc = ::getaddrinfo(host_z.c_str(), port_z.c_str(), &hints, &list);
    if (rc != 0) {
        // For EAI_SYSTEM the actual reason is in errno, so it is read before any other call can
        // change it.
        const std::string why = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
        return fail("cannot resolve {}: {}", host, why);
    }
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next)
        out.push_back(SocketAddress::from(ai->ai_addr, ai->ai_addrlen));
    ::freeaddrinfo(list);
    // A successful result therefore holds at least one address.
    if (out.empty()) return fail("cannot resolve {}: no addresses", host);
    return out;
}

Result<SocketAddress> local_address(int fd) {
    SocketAddress out;
    // getsockname reads this as the space available and overwrites it with the address's real
    // length.
    out.length = sizeof out.storage;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&out.storage), &out.length) != 0)
        return fail_text(errno_text(errno));
    return out;
}

} // namespace transport
