#include "web/event_loop.hpp"

#include <exception>

namespace web {

void run_event_loop(boost::asio::io_context& ioc, const std::function<void(std::string)>& failed) {
    for (;;) {
        try {
            ioc.run();
            return;
        } catch (const std::exception& e) {
            failed(e.what());
        } catch (...) {
            failed("unknown exception");
        }
        // After a handler threw, run() may be called again as it is.
    }
}

} // namespace web
