#pragma once
// The application's real link worker in place of the fake backend, for whole-window tests against
// a vehicle on a loopback socket: session folders go to the fixture's temporary folder, no serial
// ports are listed and no proxy is attached.
#include "app_fakes.hpp"
#include "engine/backend_native.hpp"

#include <memory>
#include <vector>

namespace app_test {

inline void use_native_link(AppFixture& f) {
    f.services.start_native = [&f](protocol::Command::Connect connect,
                                   std::function<void()>) -> app::BackendPtr {
        engine::WorkerOptions o;
        o.session_base_dir = [dir = f.tmp.path() / "logs"] { return dir; };
        o.enumerate_ports = [] { return Result<std::vector<transport::SystemPort>>{}; };
        o.proxy = [] { return std::shared_ptr<proxy::ProxyHandle>(); };
        return engine::NativeBackend::start(protocol::Command(std::move(connect)), std::move(o));
    };
}

} // namespace app_test
