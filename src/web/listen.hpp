#pragma once
// The listening socket of a web server: the first address of a name that takes it.
#include "util/result.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

namespace web {

// Resolves `host`:`port` with `flags`, then opens, binds and listens `acceptor` on the first
// address that takes it, with address reuse only (a port left in TIME_WAIT; no sharing with
// another listener). The error is the last reason met: the resolver's, or the last address's.
Result<void> listen_on_first(boost::asio::ip::tcp::acceptor& acceptor, const std::string& host,
                             std::uint16_t port, boost::asio::ip::tcp::resolver::flags flags);

} // namespace web
