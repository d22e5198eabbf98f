/*
 * Fills a Services record with callables backed by the real system: clock, serial ports, threads,
 * dialogs and links. Callers go through the record, so another one can be put in its place.
 */
#include "app/services.hpp"

#include "cloud/settings.hpp"
#include "link/p2p/remote_link.hpp"
#include "link/p2p/rendezvous.hpp"
#include "serial/backend_native.hpp"

#include <SDL.h>
#include <thread>

namespace app {

// Passed uncalled to the remote connector below; each call loads the cloud settings again.
std::string rendezvous_base() {
    return p2p::rendezvous_url(cloud::CloudSettings::load().api_url_or_default());
}

Services Services::standard() {
    Services s;
    s.clock = &timebase::system();
    s.list_ports = [] { return serial::list_ports(); };
    // A detached thread cannot be joined, so a job must own what it uses. std::thread throws
    // std::system_error when no thread can start.
    s.spawn = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    s.start_native = [](protocol::Command::Connect connect) -> BackendPtr {
        serial::WorkerOptions options;
        options.connect_remote = p2p::remote_connector({}, rendezvous_base);
        return backend::NativeBackend::start(protocol::Command(std::move(connect)),
                                             std::move(options));
    };
    s.make_dialogs = [](std::function<void()> wake) -> std::unique_ptr<file_dialog::FileDialogs> {
        return std::make_unique<file_dialog::ChooserDialogs>("zenity", std::move(wake));
    };
    // Only web addresses: the link texts come from parameter names and definitions.
    s.open_url = [](const std::string& url) {
        if (url.starts_with("https://") || url.starts_with("http://")) SDL_OpenURL(url.c_str());
    };
    s.elrs_fix = [](elrs::FixRun run) { return elrs::start_fix_thread(std::move(run)); };
    return s;
}

} // namespace app
