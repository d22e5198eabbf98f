// libFuzzer target for the rendezvous service's answers and the peer's session description.
//
// The input is read as an offer response and as a session-description text. A session
// description that is accepted must be written and read back to the same description; an offer
// response never holds more than one peer description.
#include "fuzz_support.hpp"
#include "link/p2p/rendezvous.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const std::string_view text = fuzz::as_text(data, size);
    if (const auto peer = p2p::parse_offer_response(text); peer && *peer) {
        // The answer is the whole text: a NUL byte would have ended it early.
        check(text.find('\0') == std::string_view::npos, "no NUL in an accepted answer");
    }
    if (const auto description = p2p::decode_session_description(text)) {
        const auto written = p2p::encode_session_description(*description);
        check(written.has_value(), "an accepted description is written");
        const auto back = p2p::decode_session_description(*written);
        check(back.has_value() && *back == *description, "a written description reads back");
    }
    return 0;
}
