/*
 * Brings an acceptor to the listening state on the first resolved address that takes every step,
 * trying them in the resolver's order.
 */
#include "web/listen.hpp"

#include <boost/asio.hpp>

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Result<void> listen_on_first(tcp::acceptor& acceptor, const std::string& host, std::uint16_t port,
                             tcp::resolver::flags flags) {
    boost::system::error_code ec;
    tcp::resolver resolver(acceptor.get_executor());
    const auto results = resolver.resolve(host, std::to_string(port), flags, ec);
    if (ec) return fail_text(ec.message());
    std::string reason = "no address";
    for (const auto& entry : results) {
        boost::system::error_code step;
        // Later steps are skipped once one fails, so step keeps the first error.
        acceptor.open(entry.endpoint().protocol(), step);
        if (!step) acceptor.set_option(asio::socket_base::reuse_address(true), step);
        if (!step) acceptor.bind(entry.endpoint(), step);
        if (!step) acceptor.listen(asio::socket_base::max_listen_connections, step);
        if (!step) return {};
        reason = step.message();
        boost::system::error_code ignored;
        // A failed bind or listen leaves the acceptor open, and it cannot be opened again for the
        // next address until closed.
        acceptor.close(ignored);
    }
    return fail_text(reason);
}

} // namespace web
