#include "app/services.hpp"

#include "backend_native.hpp"

#include <thread>

namespace app {

Services Services::standard() {
    Services s;
    s.clock = &timebase::system();
    s.list_ports = [] { return serial::list_ports(); };
    s.spawn = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    s.start_native = [](protocol::Command::Connect connect) -> BackendPtr {
        return backend::NativeBackend::start(protocol::Command(std::move(connect)));
    };
    s.make_dialogs = [](std::function<void()> wake) -> std::unique_ptr<file_dialog::FileDialogs> {
        return std::make_unique<file_dialog::ChooserDialogs>("zenity", std::move(wake));
    };
    return s;
}

} // namespace app
