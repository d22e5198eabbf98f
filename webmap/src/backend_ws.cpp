/*
 * Turns socket events into a queue of whole vehicle states. Each text message that parses is
 * merged into the held state, and a copy of the result waits in the queue until recv_states takes
 * the batch. Open and close events only move the flag behind is_active, so the held state and
 * queued copies outlast a close.
 */
#include "backend_ws.hpp"

#include "model/command.hpp"
#include "model/protocol_json.hpp"
#include "util/log.hpp"

#include <utility>

namespace webmap {

namespace {

auto& log() {
    static auto logger = logging::get("webmap::backend_ws");
    return logger;
}

} // namespace

void apply_fast(protocol::FcState& state, const protocol::FastState& fast) {
#define SV_WEBMAP_COPY(type, name) state.name = fast.name;
    SV_FAST_STATE_FIELDS(SV_WEBMAP_COPY)
#undef SV_WEBMAP_COPY
}

void WsBackend::send_command(protocol::Command command) {
    log()->info("view-only viewer: dropping command {}", protocol::to_text(command));
}

std::vector<protocol::FcState> WsBackend::recv_states() {
    // The exchange leaves the queue empty, so each state is handed out once.
    return std::exchange(queue_, {});
}

void WsBackend::on_open() {
    log()->info("WS connected");
    socket_open_ = true;
}

void WsBackend::on_close(int code, std::string_view reason) {
    log()->info("WS disconnected: code={} reason='{}'", code, reason);
    socket_open_ = false;
}

Result<void> WsBackend::on_text(std::string_view text) {
    auto message = protocol::ws_message_from_json(text);
    if (!message) {
        log()->warn("WS parse error: {}", message.error());
        return Unexpected(message.error());
    }
    if (auto* fast = std::get_if<protocol::FastState>(&message->value))
        apply_fast(current_, *fast);
    else
        current_ = std::move(std::get<protocol::FcState>(message->value));
    // A copy, not a move: the next fast message builds on current_.
    queue_.push_back(current_);
    return {};
}

void WsBackend::on_binary() {
    log()->warn("WS: received non-text message, ignoring");
}

} // namespace webmap
