/*
 * Turns a frame view, or a header with a payload, into a record that owns its data: the header,
 * the bytes of an unsigned MAVLink 2 frame, and the decoded message. The wire bytes are copied as
 * they are when they already have that form and are encoded anew otherwise. The typed message is
 * decoded from the incoming payload, not from the stored bytes. payload() and frame() go the other
 * way and give views into the stored bytes.
 */
#include "mavlink/received.hpp"

#include "mavlink/encode.hpp"
#include "mavlink/tables.hpp"

namespace mavlink {
namespace {

// Decodes into the record's own storage: the message is never copied after its unpack.
void decode(std::uint32_t msgid, std::span<const std::uint8_t> payload, Message& out) {
    switch (msgid) {
#define SV_DECODE_CASE(name)                                                                       \
    case msg::name::msg_id:                                                                        \
        out.emplace<msg::name>().unpack(payload);                                                  \
        ++codec_counts().decodes;                                                                  \
        return;
        // Expands to one case per listed message; other ids end in the default and leave the
        // message empty.
        SV_RECEIVED_MESSAGES(SV_DECODE_CASE)
#undef SV_DECODE_CASE
    default:
        out.emplace<std::monostate>();
        return;
    }
}

// Whether the frame's bytes are already what the encoder would write for it.
bool canonical_v2(const Frame& frame) {
    // A set flag, including the one for a signature, forces a new encoding, which writes both
    // flags as zero.
    if (frame.version != 2 || frame.incompat_flags != 0 || frame.compat_flags != 0) return false;
    const MessageInfo* info = find_message(frame.msgid);
    if (info == nullptr || frame.payload.size() > info->max_length) return false;
    if (frame.bytes.size() != header_size_v2 + frame.payload.size() + checksum_size) return false;
    // An empty payload fails here, because its length as sent counts as 1; it is encoded again
    // with one zero byte.
    return v2_payload_length(frame.payload) == frame.payload.size();
}

} // namespace

Message decode_message(const Frame& frame) {
    Message message(std::in_place_type<std::monostate>);
    decode(frame.msgid, frame.payload, message);
    return message;
}

std::span<const std::uint8_t> Received::payload() const {
    // The size check makes sure that the length byte at index 1 can be read.
    if (!wire || wire->size() < header_size_v2 + checksum_size) return {};
    return std::span<const std::uint8_t>(*wire).subspan(header_size_v2, (*wire)[1]);
}

// The version is 2 even when header.version is 1, since the stored bytes are MAVLink 2. The spans
// point into wire and last only as long as that buffer is held.
Frame Received::frame() const {
    Frame out;
    out.version = 2;
    out.seq = header.seq;
    out.sysid = header.sysid;
    out.compid = header.compid;
    out.msgid = header.msgid;
    out.payload = payload();
    if (wire) out.bytes = *wire;
    return out;
}

namespace {

SharedBytes wire_of(const Frame& frame) {
    // A copy is needed because the frame only points into a buffer its source may reuse.
    if (canonical_v2(frame))
        return std::make_shared<const std::vector<std::uint8_t>>(frame.bytes.begin(),
                                                                 frame.bytes.end());
    if (auto bytes = reencode_v2(frame))
        return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    // Reached when encoding fails, as for an id the tables do not know; the record then has a
    // header but no wire bytes, and payload() is empty.
    return nullptr;
}

Header header_of(const Frame& frame) {
    return {frame.version, frame.sysid, frame.compid, frame.seq, frame.msgid};
}

} // namespace

Received receive(const Frame& frame) {
    Received record{header_of(frame), wire_of(frame), Message(std::in_place_type<std::monostate>)};
    decode(frame.msgid, frame.payload, record.message);
    return record;
}

ReceivedPtr receive_shared(const Frame& frame) {
    // Members set one by one: the message is decoded in place, never copied (and the record is an
    // aggregate, which not every compiler builds from a parenthesised list).
    auto record = std::make_shared<Received>();
    record->header = header_of(frame);
    record->wire = wire_of(frame);
    decode(frame.msgid, frame.payload, record->message);
    return record;
}

// Encoding comes first, so an unknown id returns its error before a record is built. The header is
// kept as given, including its version.
Result<Received> receive_payload(const Header& header, std::span<const std::uint8_t> payload) {
    auto bytes = encode_v2_payload(header.sysid, header.compid, header.seq, header.msgid, payload);
    if (!bytes) return Unexpected(std::move(bytes.error()));
    Received record{header, std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes)),
                    Message(std::in_place_type<std::monostate>)};
    decode(header.msgid, payload, record.message);
    return record;
}

} // namespace mavlink
