#pragma once
// The proxy service over a router: the application's rows go to the router's handle, which is
// started when the rows are first applied; the row checks and repairs are the proxy's own.
#include "app/services/services.hpp"
#include "proxy/proxy_handle.hpp"

#include <functional>
#include <memory>

namespace app {

// `start` gives the handle (the process-wide one in the program, a router of its own in tests);
// it is called once, by the first `set_outputs`.
std::unique_ptr<ProxyService>
router_proxy_service(std::function<std::shared_ptr<proxy::ProxyHandle>()> start);

} // namespace app
