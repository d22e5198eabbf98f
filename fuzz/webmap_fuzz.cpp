// libFuzzer target for the browser map client's readers of outside bytes: the page address's
// query text (which names the station's WebSocket) and the station's messages as the client's
// WebSocket backend applies them.
//
// The query: a found value lies inside the text, right after "ws=", and the address is that
// value with "ws://" in front unless it has it. The messages: the input is applied to a backend
// holding a known state; a rejected message leaves the state and the queue as they were, an
// accepted one queues exactly one copy of the new state.
#include "backend_ws.hpp"
#include "fuzz_support.hpp"
#include "model/protocol_json.hpp"
#include "query.hpp"
#include "rules.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

using fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (size <= 65536) {
        const auto span = webmap::rules::ws_value(text.data(), static_cast<int>(size));
        const auto address = webmap::ws_address(text);
        check(span.found == address.has_value(), "query and address agree");
        if (span.found) {
            check(span.start >= 3 && span.length >= 0 &&
                      static_cast<std::size_t>(span.start + span.length) <= size,
                  "value inside the query");
            check(text.substr(static_cast<std::size_t>(span.start - 3), 3) == "ws=",
                  "value follows ws=");
            const std::string_view value = text.substr(static_cast<std::size_t>(span.start),
                                                       static_cast<std::size_t>(span.length));
            check(value.find('&') == std::string_view::npos, "value ends at the next piece");
            check(address->starts_with("ws://") && address->ends_with(value),
                  "address is the value with the scheme");
        }
    }

    // A backend already holding a known state (read once; each run works on a copy).
    static const webmap::WsBackend primed = [] {
        webmap::WsBackend b;
        protocol::FcState known;
        known.connected = true;
        known.flight_mode = "LOITER";
        known.firmware = "ArduCopter";
        check(b.on_text(protocol::to_json(protocol::WsMessage(known))).has_value(),
              "a written full message is read");
        (void)b.recv_states();
        return b;
    }();
    webmap::WsBackend backend = primed;
    const protocol::FcState before = backend.current();
    if (backend.on_text(text)) {
        const auto queued = backend.recv_states();
        check(queued.size() == 1, "one state queued per message");
        check(queued[0] == backend.current(), "the queued state is the held state");
    } else {
        check(backend.recv_states().empty(), "a rejected message queues nothing");
        check(backend.current() == before, "a rejected message changes nothing");
    }
    return 0;
}
