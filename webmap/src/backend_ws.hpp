#pragma once
// The browser client's backend when the page names a WebSocket: it turns the station's text
// messages into vehicle states and never sends anything. The socket itself belongs to the
// browser; its open, close and message events are handed in here.
//
// A full message ("t":"s") replaces the held state; a fast one ("t":"f") copies its fields over
// the same-named fields of the held state and leaves the rest as the last full message had them
// (a fast message before any full one lands on a default state). Each applied message queues a
// copy of the held state. Floats written as null (a non-finite value on the station's side) read
// as NaN.
#include "model/backend.hpp"
#include "model/protocol.hpp"
#include "util/result.hpp"

#include <string_view>
#include <vector>

namespace webmap {

// Copies every field of the fast subset over the same-named field of `state`.
void apply_fast(protocol::FcState& state, const protocol::FastState& fast);

class WsBackend final : public backend::Backend {
public:
    // View-only: the command is logged and dropped.
    void send_command(protocol::Command command) override;
    std::vector<protocol::FcState> recv_states() override;
    // True between the socket's open and close events.
    bool is_active() const override { return socket_open_; }

    void on_open();
    void on_close(int code, std::string_view reason);
    // A text message; a parse failure is logged, returned and changes nothing.
    Result<void> on_text(std::string_view text);
    // Anything but text is logged and ignored.
    void on_binary();

    const protocol::FcState& current() const { return current_; }

private:
    std::vector<protocol::FcState> queue_;
    protocol::FcState current_;
    bool socket_open_ = false;
};

} // namespace webmap
