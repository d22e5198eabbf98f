#include "mavlink/received.hpp"

#include "mavlink/encode.hpp"
#include "mavlink/tables.hpp"

namespace mavlink {
namespace {

Message decode(std::uint32_t msgid, std::span<const std::uint8_t> payload) {
    switch (msgid) {
#define SV_DECODE_CASE(name)                                                                       \
    case msg::name::msg_id: {                                                                      \
        Message message(std::in_place_type<msg::name>);                                            \
        std::get<msg::name>(message).unpack(payload);                                              \
        ++codec_counts().decodes;                                                                  \
        return message;                                                                            \
    }
        SV_RECEIVED_MESSAGES(SV_DECODE_CASE)
#undef SV_DECODE_CASE
    default:
        return {};
    }
}

// Whether the frame's bytes are already what the encoder would write for it.
bool canonical_v2(const Frame& frame) {
    if (frame.version != 2 || frame.incompat_flags != 0 || frame.compat_flags != 0) return false;
    const MessageInfo* info = find_message(frame.msgid);
    if (info == nullptr || frame.payload.size() > info->max_length) return false;
    if (frame.bytes.size() != header_size_v2 + frame.payload.size() + checksum_size) return false;
    return v2_payload_length(frame.payload) == frame.payload.size();
}

} // namespace

Message decode_message(const Frame& frame) {
    return decode(frame.msgid, frame.payload);
}

std::span<const std::uint8_t> Received::payload() const {
    if (!wire || wire->size() < header_size_v2 + checksum_size) return {};
    return std::span<const std::uint8_t>(*wire).subspan(header_size_v2, (*wire)[1]);
}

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

Received receive(const Frame& frame) {
    Received record;
    record.header = {frame.version, frame.sysid, frame.compid, frame.seq, frame.msgid};
    if (canonical_v2(frame)) {
        record.wire = std::make_shared<const std::vector<std::uint8_t>>(frame.bytes.begin(),
                                                                        frame.bytes.end());
    } else if (auto bytes = reencode_v2(frame)) {
        record.wire = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    }
    record.message = decode_message(frame);
    return record;
}

Result<Received> receive_payload(const Header& header, std::span<const std::uint8_t> payload) {
    auto bytes = encode_v2_payload(header.sysid, header.compid, header.seq, header.msgid, payload);
    if (!bytes) return Unexpected(std::move(bytes.error()));
    Received record;
    record.header = header;
    record.wire = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
    record.message = decode(header.msgid, payload);
    return record;
}

} // namespace mavlink
