#include "app/services.hpp"

#include "serial/backend_native.hpp"

#include <SDL.h>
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
    // Only web addresses: the link texts come from parameter names and definitions.
    s.open_url = [](const std::string& url) {
        if (url.starts_with("https://") || url.starts_with("http://")) SDL_OpenURL(url.c_str());
    };
    return s;
}

} // namespace app
