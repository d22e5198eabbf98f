// libFuzzer target for the JSON form of the vehicle state (the WebSocket feed and the browser map
// client read it).
//
// The input is read as an envelope, a full state and a fast state. Whatever a reader accepts
// must be written and read back to the same text (NaN and infinities both write as null, which
// reads back as NaN and writes as null again).
#include "fuzz_support.hpp"
#include "model/protocol_json.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using fuzz::check;

template <class Record, class Read>
void round_trip(const Record& record, Read read) {
    const std::string written = protocol::to_json(record);
    const auto back = read(written);
    if (!back)
        std::fprintf(stderr, "written: %s\nerror: %s\n", written.c_str(), back.error().c_str());
    check(back.has_value(), "written state reads back");
    check(protocol::to_json(*back) == written, "state writes the same text twice");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto message = protocol::ws_message_from_json(text))
        round_trip(*message, protocol::ws_message_from_json);
    if (const auto full = protocol::fc_state_from_json(text))
        round_trip(*full, protocol::fc_state_from_json);
    if (const auto fast = protocol::fast_state_from_json(text))
        round_trip(*fast, protocol::fast_state_from_json);
    return 0;
}
