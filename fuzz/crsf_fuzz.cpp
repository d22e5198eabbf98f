// libFuzzer target for the CRSF telemetry decoder (bytes from a radio on a `crsf:` link).
//
// The input is used three ways:
//   - as raw bytes, pushed once whole and once in input-chosen chunks: both decoders must count
//     the same frames and end with the same state, and never hold a frame's worth of bytes or
//     more between pushes;
//   - as a script of well-formed frames (any type, sync byte and payload), which must all be
//     counted, none more, with every FLIGHT_MODE text read as trimmed, valid UTF-8;
//   - as 16 channel values, packed and read back bit by bit, and decoded as one frame.
// A failed check aborts, which libFuzzer reports as a crash.
#include "fuzz_support.hpp"
#include "periph/crsf.hpp"
#include "util/text_parse.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <span>
#include <vector>

namespace {

using fuzz::check;
using Bytes = std::vector<std::uint8_t>;

const protocol::Instant arrival{};

constexpr std::array<std::uint8_t, 4> syncs = {crsf::sync_flight_controller, crsf::sync_handset,
                                               crsf::sync_receiver, crsf::sync_tx_module};

void raw_stream(std::span<const std::uint8_t> data, FuzzedDataProvider& cuts) {
    crsf::Decoder whole;
    protocol::FcState whole_state;
    std::uint64_t whole_frames = 0;
    whole.push(data, whole_state, whole_frames, arrival);
    check(whole.pending() < crsf::max_frame_size, "whole push holds less than a frame");

    crsf::Decoder chunked;
    protocol::FcState chunked_state;
    std::uint64_t chunked_frames = 0;
    std::size_t at = 0;
    while (at < data.size()) {
        const std::size_t n = cuts.ConsumeIntegralInRange<std::size_t>(0, data.size() - at);
        chunked.push(data.subspan(at, n), chunked_state, chunked_frames, arrival);
        check(chunked.pending() < crsf::max_frame_size, "chunked push holds less than a frame");
        at += n;
        if (cuts.remaining_bytes() == 0 && at < data.size()) {
            chunked.push(data.subspan(at), chunked_state, chunked_frames, arrival);
            at = data.size();
        }
    }
    check(chunked_frames == whole_frames, "chunking does not change the frame count");
    check(chunked_state == whole_state, "chunking does not change the state");
    check(chunked.pending() == whole.pending(), "chunking does not change what is held");
}

void well_formed(FuzzedDataProvider& in) {
    Bytes stream;
    std::uint64_t built = 0;
    while (in.remaining_bytes() > 0 && built < 64) {
        const std::uint8_t sync = syncs[in.ConsumeIntegralInRange<std::size_t>(0, 3)];
        const std::uint8_t type = in.ConsumeIntegral<std::uint8_t>();
        const std::size_t len = in.ConsumeIntegralInRange<std::size_t>(0, 60);
        const Bytes payload = in.ConsumeBytes<std::uint8_t>(len);
        Bytes frame{sync, static_cast<std::uint8_t>(payload.size() + 2), type};
        frame.insert(frame.end(), payload.begin(), payload.end());
        frame.push_back(crsf::crc8(std::span<const std::uint8_t>(frame).subspan(2)));
        stream.insert(stream.end(), frame.begin(), frame.end());
        ++built;

        if (type == crsf::frame_type::flight_mode) {
            const crsf::FlightModeText text = crsf::read_flight_mode(payload);
            check(text_parse::check_utf8(text.mode).has_value(), "flight mode is valid UTF-8");
            check(text_parse::trim(text.mode).size() == text.mode.size(), "flight mode trimmed");
            check(text.armed.has_value() || text.mode.empty(), "a mode implies an armed state");
        }
    }
    crsf::Decoder decoder;
    protocol::FcState state;
    std::uint64_t frames = 0;
    decoder.push(stream, state, frames, arrival);
    check(frames == built, "every well-formed frame is counted once");
    check(decoder.pending() == 0, "nothing held after whole frames");
}

void channels(FuzzedDataProvider& in) {
    std::array<std::uint16_t, crsf::rc_channel_count> us{};
    for (auto& v : us)
        v = in.ConsumeIntegral<std::uint16_t>();
    const auto frame = crsf::pack_rc_channels(us);
    for (std::size_t ch = 0; ch < us.size(); ++ch) {
        unsigned value = 0;
        for (unsigned bit = 0; bit < 11; ++bit) {
            const std::size_t b = ch * 11 + bit;
            value |= ((frame[3 + b / 8] >> (b % 8)) & 1U) << bit;
        }
        check(value == crsf::channel_value(us[ch]), "channel reads back");
        check(value >= 172 && value <= 1811, "channel in range");
    }
    crsf::Decoder decoder;
    protocol::FcState state;
    std::uint64_t frames = 0;
    decoder.push(frame, state, frames, arrival);
    check(frames == 1, "the packed frame decodes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    FuzzedDataProvider cuts(data, size);
    raw_stream(bytes, cuts);
    FuzzedDataProvider script(data, size);
    well_formed(script);
    FuzzedDataProvider values(data, size);
    channels(values);
    return 0;
}
