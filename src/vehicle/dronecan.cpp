/*
 * Rebuilds transfers from single CAN frames, decodes the payloads the station understands, and
 * builds the frames it sends itself. A received frame goes through the reassembler, which keeps
 * unfinished transfers by identifier and returns a payload once it is complete and, for several
 * frames, its CRC matches. The caller then picks the decoder by the transfer's type. The sending
 * side uses the same CRC and tail bits in reverse. Time is passed in by the caller, and the
 * partial transfers are the only state.
 */
#include "vehicle/dronecan.hpp"

#include "util/text_parse.hpp"

#include <algorithm>
#include <string_view>

namespace dronecan {
namespace {

// Each entry is what eight shifts, highest bit first, make of one byte in the top half of the
// register. For 1, seven shifts take 0x0100 to 0x8000, and the eighth drops the top bit and leaves
// 0x1021.
constexpr std::array<std::uint16_t, 256> make_crc_table() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t reg = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<std::uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
        table[i] = reg;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> crc_table = make_crc_table();

// Handles a whole byte at once: the register's high byte, combined with the input, picks the
// entry, and the low byte moves up.
constexpr std::uint16_t crc_step(std::uint16_t reg, std::uint8_t byte) {
    return static_cast<std::uint16_t>((reg << 8) ^ crc_table[((reg >> 8) ^ byte) & 0xFF]);
}

// This and the wider readers below do not check bounds; callers test the length first.
std::uint16_t le16(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8));
}

std::uint32_t le32(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

std::uint64_t le64(std::span<const std::uint8_t> p, std::size_t at) {
    return static_cast<std::uint64_t>(le32(p, at)) |
           (static_cast<std::uint64_t>(le32(p, at + 4)) << 32);
}

std::string lossy_text(std::span<const std::uint8_t> bytes) {
    return text_parse::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Age of a partial transfer; an instant before its start counts as no time.
Instant::duration age(Instant started, Instant now) {
    return now > started ? now - started : Instant::duration::zero();
}

// The signature a completed multi-frame transfer is checked with; none for types the station does
// not take.
std::optional<std::uint64_t> signature_of(const Transfer& t) {
    if (t.is_service) {
        if (t.service_id == get_node_info_id) return get_node_info_signature;
        return std::nullopt;
    }
    if (t.data_type_id == node_status_id) return node_status_signature;
    if (t.data_type_id == log_message_id) return log_message_signature;
    return std::nullopt;
}

// The addressing part of a transfer, from the 29-bit identifier.
Transfer header_of(std::uint32_t key, std::uint8_t tail) {
    Transfer t;
    t.is_service = (key & 0x80) != 0;
    t.source_node = static_cast<std::uint8_t>(key & 0x7F);
    if (t.is_service) {
        t.dest_node = static_cast<std::uint8_t>((key >> 8) & 0x7F);
        t.is_request = (key & 0x8000) != 0;
        t.service_id = static_cast<std::uint8_t>((key >> 16) & 0xFF);
    } else {
        t.data_type_id = static_cast<std::uint16_t>((key >> 8) & 0xFFFF);
    }
    t.transfer_id = tail & tail_transfer_id;
    return t;
}

void put_le32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

// ---- CRC ----------------------------------------------------------------------------------------

std::uint16_t crc16_add(std::uint16_t crc, std::span<const std::uint8_t> data) {
    for (const std::uint8_t b : data)
        crc = crc_step(crc, b);
    return crc;
}

// Feeding the signature first ties the CRC to the data type: the same bytes sent as another type
// give a different start value.
std::uint16_t crc16_seed(std::uint64_t signature) {
    std::uint16_t crc = 0xFFFF;
    for (int i = 0; i < 8; ++i)
        crc = crc_step(crc, static_cast<std::uint8_t>(signature >> (8 * i)));
    return crc;
}

std::uint16_t crc16(std::uint64_t signature, std::span<const std::uint8_t> data) {
    return crc16_add(crc16_seed(signature), data);
}

// ---- Reassembly ---------------------------------------------------------------------------------

std::optional<Transfer> Reassembler::feed(std::uint32_t id, std::span<const std::uint8_t> data,
                                          Instant now) {
    // Without a tail byte there is nothing to read, and back() needs at least one byte.
    if (data.empty()) return std::nullopt;
    // Drops the flag bits, so a frame finds its partial transfer whether or not the extended flag
    // is set.
    const std::uint32_t key = id & can_id_mask;
    const std::uint8_t tail = data.back();
    const auto body = data.first(data.size() - 1);
    const bool start = (tail & tail_start) != 0;
    const bool end = (tail & tail_end) != 0;
    const bool toggle = (tail & tail_toggle) != 0;

    if (start && end) {
        // Single frame: no CRC, any type; a partial transfer under the same key stays.
        Transfer t = header_of(key, tail);
        t.payload.assign(body.begin(), body.end());
        return t;
    }

    if (start) {
        // A bad first frame leaves whatever is held under the key alone.
        if (data.size() < 3 || toggle) return std::nullopt;
        // A valid first frame overwrites whatever was held under this key, so a sender that starts
        // again is followed from its new start.
        PartialTransfer& p = partials_[key];
        p.crc = le16(data, 0);
        // Skips the two CRC bytes. The size test above guarantees them plus the tail, so a
        // three-byte frame adds no payload.
        p.buffer.assign(body.begin() + 2, body.end());
        // Set only here: later frames do not renew it, so the whole transfer has to fit within the
        // timeout.
        p.started = now;
        p.toggle = false;
        p.transfer_id = tail & tail_transfer_id;
        return std::nullopt;
    }

    const auto it = partials_.find(key);
    if (it == partials_.end()) return std::nullopt;
    PartialTransfer& p = it->second;
    // The toggle must differ from the last accepted frame's. A repeated or lost frame therefore
    // breaks the transfer, and the rest of its frames are ignored until a new first frame arrives.
    if ((tail & tail_transfer_id) != p.transfer_id || toggle == p.toggle ||
        age(p.started, now) > transfer_timeout) {
        partials_.erase(it);
        return std::nullopt;
    }
    p.toggle = toggle;
    p.buffer.insert(p.buffer.end(), body.begin(), body.end());
    if (!end) return std::nullopt;

    // Moved out before the erase, which would leave `p` dangling. Erasing ahead of the CRC check
    // also means a corrupt transfer leaves nothing behind.
    PartialTransfer done = std::move(p);
    partials_.erase(it);
    Transfer t = header_of(key, tail);
    const std::optional<std::uint64_t> signature = signature_of(t);
    // A type without a known signature cannot be checked and is dropped here, unlike single
    // frames, which are returned whatever their type.
    if (!signature || crc16(*signature, done.buffer) != done.crc) return std::nullopt;
    t.payload = std::move(done.buffer);
    return t;
}

void Reassembler::purge(Instant now) {
    // feed() drops an expired transfer only when another frame with its key arrives; this removes
    // those whose sender fell silent. Exactly two seconds is still kept, as in feed().
    std::erase_if(partials_, [now](const auto& entry) {
        return age(entry.second.started, now) > transfer_timeout;
    });
}

// ---- Decoders -----------------------------------------------------------------------------------

std::optional<NodeStatus> decode_node_status(std::span<const std::uint8_t> payload) {
    // Longer payloads are accepted, which lets decode_node_info() pass its whole payload here.
    if (payload.size() < node_status_size) return std::nullopt;
    NodeStatus s;
    s.uptime_sec = le32(payload, 0);
    // One byte holds three fields: two bits of health, three of mode, three of sub-mode. 0x48
    // gives health 1, mode 1, sub-mode 0.
    s.health = static_cast<std::uint8_t>(payload[4] >> 6);
    s.mode = static_cast<std::uint8_t>((payload[4] >> 3) & 0x07);
    s.sub_mode = static_cast<std::uint8_t>(payload[4] & 0x07);
    s.vendor_status = le16(payload, 5);
    return s;
}

std::optional<NodeInfo> decode_node_info(std::span<const std::uint8_t> payload) {
    if (payload.size() < node_info_fixed_size) return std::nullopt;
    // The last fixed byte. The test that follows must come before the name is cut out below, since
    // subspan() may not start past the end.
    const std::size_t cert_len = payload[40];
    if (payload.size() < node_info_fixed_size + cert_len) return std::nullopt;
    NodeInfo info;
    if (auto status = decode_node_status(payload)) {
        info.uptime_sec = status->uptime_sec;
        info.health = status->health;
        info.mode = status->mode;
        info.sub_mode = status->sub_mode;
        info.vendor_status = status->vendor_status;
    }
    info.software_major = payload[7];
    info.software_minor = payload[8];
    // byte 9: optional-field flags (not used)
    info.vcs_commit = le32(payload, 10);
    info.image_crc = le64(payload, 14);
    info.hardware_major = payload[22];
    info.hardware_minor = payload[23];
    std::copy_n(payload.begin() + 24, info.unique_id.size(), info.unique_id.begin());
    // The name has no length of its own: it is whatever follows the certificate, possibly nothing.
    info.name = lossy_text(payload.subspan(node_info_fixed_size + cert_len));
    return info;
}

std::optional<LogMessage> decode_log_message(std::span<const std::uint8_t> payload) {
    if (payload.empty()) return std::nullopt;
    // The low five bits are the source length, the top three the level: 0x25 means level 1 and a
    // source of 5 bytes.
    const std::size_t source_len = payload[0] & 0x1F;
    // The first byte is not part of the source, so a length of 5 needs at least 6 bytes; with
    // exactly 6 the text is empty.
    if (source_len >= payload.size()) return std::nullopt;
    LogMessage m;
    m.level = static_cast<std::uint8_t>(payload[0] >> 5);
    m.source = lossy_text(payload.subspan(1, source_len));
    m.text = lossy_text(payload.subspan(1 + source_len));
    return m;
}

// ---- Frames the station sends -------------------------------------------------------------------

std::array<std::uint8_t, node_status_size> node_status_payload(std::uint32_t uptime_sec) {
    std::array<std::uint8_t, node_status_size> payload{};
    put_le32(payload.data(), uptime_sec);
    return payload;
}

std::uint32_t message_id(std::uint16_t data_type_id, std::uint8_t source) {
    return (static_cast<std::uint32_t>(station_priority) << 24) |
           (static_cast<std::uint32_t>(data_type_id) << 8) | (source & 0x7Fu);
}

// A response of type 1 from node 127 to node 10 gives 0x10010AFF: priority 0x10, type 0x01,
// destination 0x0A with the request bit clear, then the service bit and source as 0xFF.
std::uint32_t service_id(std::uint8_t service_type, bool request, std::uint8_t dest,
                         std::uint8_t source) {
    return (static_cast<std::uint32_t>(station_priority) << 24) |
           (static_cast<std::uint32_t>(service_type) << 16) | (request ? 0x8000u : 0u) |
           (static_cast<std::uint32_t>(dest & 0x7F) << 8) | 0x80u | (source & 0x7Fu);
}

std::vector<CanFrameOut> node_info_response(std::uint8_t requester, std::uint8_t transfer_id,
                                            std::uint32_t uptime_sec) {
    // Status (uptime, all else 0), versions, flags, commit, image CRC, hardware version, unique id
    // and certificate length all zero, then the name without a length field.
    constexpr std::size_t payload_size = node_info_fixed_size + station_node_name.size();
    std::array<std::uint8_t, payload_size> payload{};
    put_le32(payload.data(), uptime_sec);
    std::copy(station_node_name.begin(), station_node_name.end(),
              payload.begin() + node_info_fixed_size);

    // The CRC covers the payload only and then goes in front of it, low byte first, where feed()
    // expects it.
    const std::uint16_t crc = crc16(get_node_info_signature, payload);
    Bytes stream;
    stream.reserve(payload_size + 2);
    stream.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    stream.push_back(static_cast<std::uint8_t>(crc >> 8));
    stream.insert(stream.end(), payload.begin(), payload.end());

    const std::uint32_t id = service_id(get_node_info_id, false, requester, station_node_id);
    // Rounds up. The payload is 41 + 13 = 54 bytes, 56 with the CRC, so exactly eight full frames;
    // a longer name would add a shorter last one.
    const std::size_t frame_count =
        (stream.size() + classic_frame_payload - 1) / classic_frame_payload;
    std::vector<CanFrameOut> frames;
    frames.reserve(frame_count);
    for (std::size_t j = 0; j < frame_count; ++j) {
        const std::size_t from = j * classic_frame_payload;
        const std::size_t to = std::min(from + classic_frame_payload, stream.size());
        // The requester's transfer id is echoed in each frame so that it can match the answer. For
        // id 3 the tails run 0x83, 0x23, 0x03, 0x23 and so on, ending with 0x63.
        std::uint8_t tail = transfer_id & tail_transfer_id;
        if (j == 0) tail |= tail_start;
        if (j + 1 == frame_count) tail |= tail_end;
        if (j & 1) tail |= tail_toggle;
        CanFrameOut frame{id, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                    stream.begin() + static_cast<std::ptrdiff_t>(to))};
        frame.data.push_back(tail);
        frames.push_back(std::move(frame));
    }
    return frames;
}

} // namespace dronecan
