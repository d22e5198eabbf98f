/*
 * Builds whole MAVLink frames as byte vectors. The raw encoders look the message up in the tables,
 * bring the payload to the length the version needs and pass it to frame_v1 or frame_v2, which the
 * typed templates in the header call directly. Both writers put down header and payload first and
 * append the checksum last, because it is computed over the bytes already in the vector. Each
 * writer call adds one to this thread's encode count.
 */
#include "mavlink/encode.hpp"

#include "mavlink/counts.hpp"
#include "mavlink/crc.hpp"
#include "mavlink/tables.hpp"

#include <algorithm>

namespace mavlink {

namespace detail {

namespace {

void append_checksum(Bytes& out, std::uint8_t crc_extra) {
    // The start byte is not part of the checksum, so out must already hold it; with an empty
    // vector the size would wrap around.
    std::uint16_t crc = crc_accumulate({out.data() + 1, out.size() - 1}, crc_initial);
    // The extra byte enters the sum but is never written to the frame.
    crc = crc_accumulate(crc_extra, crc);
    out.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
}

} // namespace

Bytes frame_v2(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq, std::uint32_t msgid,
               std::uint8_t crc_extra, std::span<const std::uint8_t> payload) {
    ++codec_counts().encodes;
    // For an empty payload v2_payload_length gives 1, and the min brings that back to 0 so the
    // insert below does not read past the span.
    const std::size_t len = std::min(v2_payload_length(payload), payload.size());
    Bytes out;
    out.reserve(header_size_v2 + len + checksum_size);
    out.insert(out.end(), {magic_v2, static_cast<std::uint8_t>(len), 0, 0, seq, sysid, compid,
                           static_cast<std::uint8_t>(msgid & 0xFFU),
                           static_cast<std::uint8_t>((msgid >> 8) & 0xFFU),
                           static_cast<std::uint8_t>((msgid >> 16) & 0xFFU)});
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(len));
    append_checksum(out, crc_extra);
    return out;
}

// The payload must be at most 255 bytes, as its size is stored in one byte: 256 would be written
// as 0.
Bytes frame_v1(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq, std::uint8_t msgid,
               std::uint8_t crc_extra, std::span<const std::uint8_t> payload) {
    ++codec_counts().encodes;
    Bytes out;
    out.reserve(header_size_v1 + payload.size() + checksum_size);
    out.insert(out.end(),
               {magic_v1, static_cast<std::uint8_t>(payload.size()), seq, sysid, compid, msgid});
    out.insert(out.end(), payload.begin(), payload.end());
    append_checksum(out, crc_extra);
    return out;
}

Unexpected no_v1_form(const char* name, std::uint32_t msgid) {
    return fail("{} (id {}) has no MAVLink 1 form: ids above 255 travel only as MAVLink 2", name,
                msgid);
}

} // namespace detail

// Scans back from the end and stops at the first byte: {5, 0, 7, 0, 0} gives 3, {0, 0} gives 1. An
// empty span also gives 1, so the result can exceed payload.size().
std::size_t v2_payload_length(std::span<const std::uint8_t> payload) {
    std::size_t len = payload.size();
    while (len > 1 && payload[len - 1] == 0)
        --len;
    return std::max<std::size_t>(len, 1);
}

std::size_t v2_payload_length(const Frame& frame) {
    std::span<const std::uint8_t> payload = frame.payload;
    // With an unknown id there is no full length to cut to, and the payload is only trimmed.
    if (const MessageInfo* info = find_message(frame.msgid)) {
        payload = payload.first(std::min<std::size_t>(payload.size(), info->max_length));
    }
    return v2_payload_length(payload);
}

namespace {

// The payload cut or zero-extended to length bytes.
std::array<std::uint8_t, max_payload_size> fit(std::span<const std::uint8_t> payload,
                                               std::size_t length) {
    // Zeroed first, so the bytes past a short payload read as zero extension. The length must not
    // exceed max_payload_size.
    std::array<std::uint8_t, max_payload_size> out{};
    std::copy_n(payload.begin(), std::min(payload.size(), length), out.begin());
    return out;
}

} // namespace

Result<Bytes> encode_v1_payload(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
                                std::uint32_t msgid, std::span<const std::uint8_t> payload) {
    const MessageInfo* info = find_message(msgid);
    if (info == nullptr) return fail("unknown MAVLink message id {}", msgid);
    // Has to come before the cast to one byte below, which would turn id 300 into 44.
    if (msgid > max_v1_message_id) return detail::no_v1_form(info->name, msgid);
    const auto buffer = fit(payload, info->min_length);
    return detail::frame_v1(sysid, compid, seq, static_cast<std::uint8_t>(msgid), info->crc_extra,
                            {buffer.data(), info->min_length});
}

Result<Bytes> encode_v2_payload(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
                                std::uint32_t msgid, std::span<const std::uint8_t> payload) {
    const MessageInfo* info = find_message(msgid);
    if (info == nullptr) return fail("unknown MAVLink message id {}", msgid);
    // Extending to the full length does not lengthen the frame, since frame_v2 drops the trailing
    // zeros again.
    const auto buffer = fit(payload, info->max_length);
    return detail::frame_v2(sysid, compid, seq, msgid, info->crc_extra,
                            {buffer.data(), info->max_length});
}

Result<Bytes> reencode_v2(const Frame& frame) {
    return encode_v2_payload(frame.sysid, frame.compid, frame.seq, frame.msgid, frame.payload);
}

} // namespace mavlink
