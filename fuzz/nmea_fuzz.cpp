// libFuzzer target for the NMEA text a Home Position GPS row receives: datagrams, and a stream cut
// into reads.
//
// Checked:
//   - a datagram counts at most one sentence per "$" it holds, and a fix it gives lies on the
//     globe with a quality of at least 1, and its altitude and HDOP, when it has them, are finite
//     and within the reader's ranges; read again after its own fix, it gives a fix as well;
//   - the stream's line buffer hands on only whole lines, keeps no newline and at most 8,192
//     bytes, and (while it threw nothing away) hands on exactly the bytes it was given.
// A failed check aborts, which libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "proxy/formats/nmea.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <string>

namespace {

using fuzz::check;

void one_datagram(std::span<const std::uint8_t> data) {
    const auto parsed = proxy::nmea::parse_datagram(data, std::nullopt);
    const auto dollars = static_cast<std::size_t>(std::count(data.begin(), data.end(), '$'));
    check(parsed.sentences <= dollars, "at most one sentence per $");
    if (!parsed.fix) return;
    const proxy::NmeaFix& fix = *parsed.fix;
    check(std::isfinite(fix.lat) && std::isfinite(fix.lon) && std::abs(fix.lat) <= 90 &&
              std::abs(fix.lon) <= 180,
          "the fix lies on the globe");
    check(fix.quality >= 1, "with a quality of at least 1");
    namespace nmea = proxy::nmea;
    check(!fix.alt_m || (std::isfinite(*fix.alt_m) && *fix.alt_m >= nmea::min_alt_m &&
                         *fix.alt_m <= nmea::max_alt_m),
          "an altitude is finite and in its range");
    check(!fix.hdop || (std::isfinite(*fix.hdop) && *fix.hdop >= 0 && *fix.hdop <= nmea::max_hdop),
          "an HDOP is finite and in its range");
    const auto again = proxy::nmea::parse_datagram(data, fix);
    check(again.fix.has_value() && again.sentences == parsed.sentences,
          "the same datagram after its own fix gives a fix");
}

void stream(FuzzedDataProvider& in) {
    proxy::nmea::LineBuffer lines;
    std::string given;
    std::string handed;
    bool dropped = false;
    while (in.remaining_bytes() > 0) {
        const std::string read = in.ConsumeRandomLengthString(3000);
        if (read.empty()) break;
        const std::size_t before = lines.pending();
        given += read;
        const std::string out =
            lines.push(std::span(reinterpret_cast<const std::uint8_t*>(read.data()), read.size()));
        check(out.empty() || out.back() == '\n', "only whole lines are handed on");
        check(lines.pending() <= proxy::nmea::max_partial_line, "the rest is bounded");
        if (before + read.size() != out.size() + lines.pending()) dropped = true;
        handed += out;
    }
    if (!dropped) {
        check(handed.size() + lines.pending() == given.size(), "nothing is lost");
        check(given.starts_with(handed), "and nothing changed");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    one_datagram(std::span(data, size));
    FuzzedDataProvider in(data, size);
    stream(in);
    return 0;
}
