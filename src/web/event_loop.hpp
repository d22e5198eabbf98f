#pragma once
// The event thread of a web server: its io_context run to the end, with what a handler throws
// caught there. Such an exception leaves the server without its thread, so the server is told
// (`failed`, on this thread, with nothing else running the loop): it closes its listening socket
// and its connections, remembers why and tells its owner. The loop then runs on until the
// handlers that those closes cancel have run, so the server's objects are freed as after a stop.
#include <boost/asio/io_context.hpp>
#include <functional>
#include <string>

namespace web {

// Runs `ioc` until it has no work left; `failed` gets the text of each exception a handler threw
// (what() of a std::exception, "unknown exception" for anything else).
void run_event_loop(boost::asio::io_context& ioc, const std::function<void(std::string)>& failed);

} // namespace web
