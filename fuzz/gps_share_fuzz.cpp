// libFuzzer target for the GPS-share beacons the discovery listener hears from the local
// network, and the device text the Sharing tab shows of them.
//
// Checked: a datagram over 1,024 bytes is never a beacon; a beacon reads the same the second
// time; the shown device text is valid UTF-8 without control characters, at most 40 characters
// and an ellipsis, and shows again unchanged when it was not cut.
// A failed check aborts, which libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "proxy/formats/discovery.hpp"
#include "util/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace {

using fuzz::check;

void shown(std::string_view text) {
    const std::string out = proxy::discovery::display_text(text);
    check(utf8::valid(out), "shown text is UTF-8");
    std::size_t chars = 0;
    for (std::size_t i = 0; i < out.size();) {
        char32_t cp = 0;
        i += utf8::decode(out, i, cp);
        check(!(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)), "without control characters");
        ++chars;
    }
    check(chars <= proxy::discovery::max_device_chars + 1, "and at most 40 characters and …");
    if (chars <= proxy::discovery::max_device_chars)
        check(proxy::discovery::display_text(out) == out, "shown again unchanged");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const auto beacon = proxy::discovery::parse_beacon(datagram);
    if (beacon) {
        check(size <= proxy::discovery::max_beacon_bytes, "a beacon fits 1,024 bytes");
        check(proxy::discovery::parse_beacon(datagram) == beacon, "and reads the same again");
        if (beacon->device) shown(*beacon->device);
    }
    shown(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
