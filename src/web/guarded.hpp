#pragma once
// One step of a server's event thread (a completion handler, an accept) run so that an exception
// it throws ends only what the step was for: the failure goes to `failed` with its text instead
// of leaving the event loop, which would stop the server for every peer.
#include <exception>
#include <string_view>

namespace web {

template <class Step, class Failed>
void guarded(Step&& step, Failed&& failed) noexcept {
    try {
        try {
            step();
        } catch (const std::exception& e) {
            failed(std::string_view(e.what()));
        } catch (...) {
            failed(std::string_view("unknown exception"));
        }
    } catch (...) {
        // `failed` failed too (out of memory while logging): the step is dropped.
    }
}

} // namespace web
