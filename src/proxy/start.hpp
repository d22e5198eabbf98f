#pragma once
// Starting a router: the process-wide one (`proxy::handle()`), or one of their own for tests and
// benchmarks, with their own clock, worker bodies and waits.
#include "proxy/proxy_handle.hpp"
#include "proxy/worker_frame.hpp"
#include "util/clock.hpp"

#include <memory>

namespace proxy {

struct ProxyOptions {
    const timebase::Clock* clock = &timebase::system();
    // The worker body of each kind; `standard_bodies()` when null.
    std::shared_ptr<const BodyTable> bodies;
    WorkerEnv env = system_worker_env();
};

// A router with its handle; the thread "mav-proxy" runs it until the handle is dropped.
std::shared_ptr<ProxyHandle> start_proxy(ProxyOptions options = {});

// The process-wide handle, started with `options` on the first call (later calls keep the
// router they find).
std::shared_ptr<ProxyHandle> handle(ProxyOptions options);

} // namespace proxy
