// libFuzzer target for the MAVLink codec.
//
// The input is read as a script: it builds a byte stream from raw bytes and from frames with
// valid checksums (the input chooses message, version, header, payload, signing and an optional
// corruption), feeds the stream to the parser in input-chosen chunks, and for every frame that
// comes out checks the typed and generic decoders and the encoders against each other:
//   - the typed struct unpacks and packs back to the same (zero-extended) payload;
//   - decode_fields and render_text succeed;
//   - re-encoding as MAVLink 2 (and 1 where the id fits) parses back to the same message;
//   - the parser's byte accounting adds up, and a stream of only uncorrupted frames comes out
//     exactly as it went in: every unsigned frame handed up, every signed one skipped, no garbage.
// A failed check aborts, which libFuzzer reports as a crash.
#include "mavlink/crc.hpp"
#include "mavlink/encode.hpp"
#include "mavlink/messages.hpp"
#include "mavlink/parser.hpp"
#include "mavlink/tables.hpp"
#include "mavlink/text.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>
#include <vector>

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

using Bytes = std::vector<std::uint8_t>;

struct Built {
    Bytes stream;
    std::vector<Bytes> intact;       // unsigned, uncorrupted frames in order
    std::uint64_t signed_frames = 0; // uncorrupted signed frames
    bool well_formed = true;         // nothing but uncorrupted frames (signed or not) in the stream
};

// Sets the signed flag on a MAVLink 2 frame, fixes the checksum and appends a signature.
void sign(Bytes& frame, std::uint8_t crc_extra, FuzzedDataProvider& in) {
    frame[2] |= mavlink::incompat_signed;
    frame.resize(frame.size() - mavlink::checksum_size);
    std::uint16_t crc = mavlink::crc_x25({frame.data() + 1, frame.size() - 1});
    crc = mavlink::crc_accumulate(crc_extra, crc);
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    for (std::size_t i = 0; i < mavlink::signature_size; ++i) {
        frame.push_back(in.ConsumeIntegral<std::uint8_t>());
    }
}

Built build_stream(FuzzedDataProvider& in) {
    Built out;
    const auto messages = mavlink::all_messages();
    int steps = 0;
    while (in.remaining_bytes() > 0 && steps++ < 64) {
        if (in.ConsumeBool()) { // raw bytes
            const Bytes raw = in.ConsumeBytes<std::uint8_t>(in.ConsumeIntegralInRange(0, 64));
            out.stream.insert(out.stream.end(), raw.begin(), raw.end());
            if (!raw.empty()) out.well_formed = false;
            continue;
        }
        const auto& info = messages[in.ConsumeIntegralInRange<std::size_t>(0, messages.size() - 1)];
        const bool v1 = in.ConsumeBool() && info.id <= mavlink::max_v1_message_id;
        const auto sysid = in.ConsumeIntegral<std::uint8_t>();
        const auto compid = in.ConsumeIntegral<std::uint8_t>();
        const auto seq = in.ConsumeIntegral<std::uint8_t>();
        const Bytes payload = in.ConsumeBytes<std::uint8_t>(
            in.ConsumeIntegralInRange<std::size_t>(0, info.max_length));
        auto frame = v1 ? mavlink::encode_v1_payload(sysid, compid, seq, info.id, payload)
                        : mavlink::encode_v2_payload(sysid, compid, seq, info.id, payload);
        check(frame.has_value(), "encoding a known message");
        bool is_signed = false;
        if (!v1 && in.ConsumeBool()) {
            sign(*frame, info.crc_extra, in);
            is_signed = true;
        }
        bool corrupted = false;
        if (in.ConsumeBool()) { // corrupt one byte
            const auto at = in.ConsumeIntegralInRange<std::size_t>(0, frame->size() - 1);
            const auto bits = in.ConsumeIntegral<std::uint8_t>();
            (*frame)[at] ^= bits;
            corrupted = bits != 0;
        }
        out.stream.insert(out.stream.end(), frame->begin(), frame->end());
        if (corrupted) {
            out.well_formed = false;
        } else if (is_signed) {
            ++out.signed_frames;
        } else {
            out.intact.push_back(std::move(*frame));
        }
    }
    return out;
}

void check_frame(const mavlink::Frame& frame) {
    const mavlink::MessageInfo* info = mavlink::find_message(frame.msgid);
    check(info != nullptr, "parser hands up only known messages");
    check(!frame.is_signed(), "parser skips signed frames");

    // Typed round trip equals the payload cut or zero-extended to the full length.
    std::uint8_t full[mavlink::max_payload_size] = {};
    std::memcpy(full, frame.payload.data(),
                std::min<std::size_t>(frame.payload.size(), info->max_length));
    std::uint8_t repacked[mavlink::max_payload_size] = {};
    check(mavlink::detail::repack_typed(frame.msgid, frame.payload, repacked), "typed decode");
    check(std::memcmp(full, repacked, info->max_length) == 0, "typed round trip");

    check(mavlink::decode_fields(frame).has_value(), "decode_fields");
    const auto text = mavlink::render_text(frame);
    check(text.has_value() && text->rfind(info->name, 0) == 0, "render_text");

    const auto v2 = mavlink::reencode_v2(frame);
    check(v2.has_value(), "reencode_v2");
    const auto back = mavlink::parse_frame(*v2);
    check(back.has_value(), "re-encoded frame parses");
    check(back->msgid == frame.msgid && back->seq == frame.seq && back->sysid == frame.sysid &&
              back->compid == frame.compid,
          "re-encoded header");
    const std::size_t len = mavlink::v2_payload_length({full, info->max_length});
    check(back->payload.size() == len && std::memcmp(back->payload.data(), full, len) == 0,
          "re-encoded payload");

    if (frame.msgid <= mavlink::max_v1_message_id) {
        const auto v1 = mavlink::encode_v1_payload(frame.sysid, frame.compid, frame.seq,
                                                   frame.msgid, frame.payload);
        check(v1.has_value(), "encode_v1_payload");
        const auto v1_back = mavlink::parse_frame(*v1);
        check(v1_back.has_value() && v1_back->payload.size() == info->min_length &&
                  std::memcmp(v1_back->payload.data(), full, info->min_length) == 0,
              "MAVLink 1 round trip");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input itself as one frame, and its tail as the payload of an input-chosen message.
    (void)mavlink::parse_frame({data, size});
    if (size >= 3) {
        const std::uint32_t id = data[0] | (std::uint32_t{data[1]} << 8);
        (void)mavlink::render_text(id, {data + 2, size - 2});
    }

    FuzzedDataProvider in(data, size);
    const Built built = build_stream(in);

    mavlink::Parser parser;
    std::vector<Bytes> seen;
    std::uint64_t delivered = 0;
    std::size_t at = 0;
    while (at < built.stream.size()) {
        const std::size_t chunk = in.remaining_bytes() > 0
                                      ? in.ConsumeIntegralInRange<std::size_t>(1, 300)
                                      : built.stream.size() - at;
        const std::size_t n = std::min(chunk, built.stream.size() - at);
        parser.feed({built.stream.data() + at, n}, [&](const mavlink::Frame& frame) {
            check_frame(frame);
            delivered += frame.bytes.size();
            if (built.well_formed) seen.emplace_back(frame.bytes.begin(), frame.bytes.end());
        });
        at += n;
    }

    const auto& stats = parser.stats();
    const std::uint64_t accounted = stats.garbage_bytes + delivered + parser.pending();
    check(accounted <= built.stream.size(), "byte accounting");
    if (stats.signed_skipped == 0) check(accounted == built.stream.size(), "bytes all accounted");
    if (built.well_formed) {
        check(seen == built.intact, "unsigned frames come out exactly");
        check(stats.signed_skipped == built.signed_frames, "signed frames skipped");
        check(parser.pending() == 0 && stats.garbage_bytes == 0, "nothing left over");
    }
    return 0;
}
