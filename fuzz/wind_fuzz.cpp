// libFuzzer target for the wind forecast answer (JSON from a web service).
//
// The input is read as the service's answer. It gives an error or at most `max_frames` hours,
// each with the six levels in order and gusts only at 10 m.
#include "fuzz_support.hpp"
#include "geodata/wind.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    const auto frames = wind::parse_forecast(fuzz::as_text(data, size));
    if (!frames) return 0;
    check(frames->size() <= wind::max_frames, "at most max_frames hours");
    for (const auto& frame : *frames) {
        check(frame.time.size() < size, "the hour is part of the answer");
        for (std::size_t l = 0; l < frame.levels.size(); ++l) {
            check(frame.levels[l].alt_m == wind::level_heights[l], "levels in height order");
            check(l == 0 || frame.levels[l].gust_ms == 0.0f, "gusts only at 10 m");
        }
    }
    return 0;
}
