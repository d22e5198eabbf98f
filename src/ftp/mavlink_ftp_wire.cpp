// MAVLink FTP payload codec, NAK texts and directory-listing entries.
#include "ftp/mavlink_ftp.hpp"
#include "mavlink/encode.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace mavlink_ftp {

namespace {

// Byte positions in the payload, shared by decode and encode so that the two stay mirror images.
// Byte 7 has no name here: decode ignores it and encode leaves it zero. The data field starts at
// `header_size`.
constexpr std::size_t off_seq = 0;
constexpr std::size_t off_session = 2;
constexpr std::size_t off_opcode = 3;
constexpr std::size_t off_size = 4;
constexpr std::size_t off_req_opcode = 5;
constexpr std::size_t off_burst_complete = 6;
constexpr std::size_t off_offset = 8;

constexpr std::uint8_t broadcast_system = 0;

// A listing size: unsigned decimal with an optional '+'; anything else is 0.
std::uint64_t listing_size(std::string_view text) {
    // A size that cannot be read does not drop the entry; the file is still listed, with size 0.
    return text_parse::u64(text).value_or(0);
}

// Returns null for a number without a hint, and nak_text then shows the number alone.
const char* errno_hint(std::uint8_t value) {
    switch (value) {
    case 1:
        return "operation not permitted";
    case 2:
        return "no such file or directory — is the SD card inserted?";
    case 5:
        return "I/O error — SD card failing or badly seated?";
    case 13:
        return "permission denied";
    case 22:
        return "invalid argument";
    case 28:
        return "SD card full";
    case 30:
        return "read-only filesystem — SD card write-protected or mount failed";
    default:
        return nullptr;
    }
}

} // namespace

Packet decode(std::span<const std::uint8_t> payload) {
    // A zeroed buffer of full size makes the fixed reads below valid for a payload of any length:
    // a short one reads as if padded with zeros, a long one is cut.
    std::array<std::uint8_t, payload_size> raw{};
    // std::copy_n, not memcpy: an empty span may have no data pointer at all.
    std::copy_n(payload.begin(), std::min(payload.size(), payload_size), raw.begin());
    Packet p;
    p.seq = static_cast<std::uint16_t>(raw[off_seq] | (raw[off_seq + 1] << 8));
    p.session = raw[off_session];
    // The cast checks nothing, so an opcode this program does not know comes through as its raw
    // number.
    p.opcode = static_cast<Opcode>(raw[off_opcode]);
    p.size = raw[off_size];
    p.req_opcode = static_cast<Opcode>(raw[off_req_opcode]);
    p.burst_complete = raw[off_burst_complete];
    p.offset = static_cast<std::uint32_t>(raw[off_offset]) |
               (static_cast<std::uint32_t>(raw[off_offset + 1]) << 8) |
               (static_cast<std::uint32_t>(raw[off_offset + 2]) << 16) |
               (static_cast<std::uint32_t>(raw[off_offset + 3]) << 24);
    // Copies the whole field whatever `size` says; the bytes that count are those `size` covers.
    std::memcpy(p.data_field.data(), raw.data() + header_size, max_data);
    return p;
}

std::array<std::uint8_t, payload_size> encode(const Packet& p) {
    std::array<std::uint8_t, payload_size> raw{};
    raw[off_seq] = static_cast<std::uint8_t>(p.seq & 0xFF);
    raw[off_seq + 1] = static_cast<std::uint8_t>(p.seq >> 8);
    raw[off_session] = p.session;
    raw[off_opcode] = static_cast<std::uint8_t>(p.opcode);
    raw[off_size] = p.size;
    raw[off_req_opcode] = static_cast<std::uint8_t>(p.req_opcode);
    raw[off_burst_complete] = p.burst_complete;
    // Low byte first, as decode reads it: offset 0x00012345 goes out as 45 23 01 00.
    for (std::size_t i = 0; i < 4; ++i) {
        raw[off_offset + i] = static_cast<std::uint8_t>(p.offset >> (8 * i));
    }
    std::memcpy(raw.data() + header_size, p.data_field.data(), max_data);
    return raw;
}

// The sender must match the target exactly, so another vehicle's or component's reply is not taken
// for this one's. The addressee may be this station or the broadcast system.
bool reply_accepted(const Message& msg, Peer from, Peer target) {
    if (from != target) return false;
    return msg.target_system == mavlink::station_system_id || msg.target_system == broadcast_system;
}

Message make_request(Peer target, const RequestFields& fields) {
    Packet p;
    p.seq = fields.seq;
    p.session = fields.session;
    p.opcode = fields.opcode;
    p.offset = fields.offset;
    // Data beyond `max_data` is cut without an error, so callers with more to send must split it
    // first.
    const std::size_t n = std::min(fields.data.size(), max_data);
    if (n > 0) {
        std::memcpy(p.data_field.data(), fields.data.data(), n);
        p.size = static_cast<std::uint8_t>(n);
    } else {
        // Without data, the size byte carries the caller's own number; a read request uses it to
        // say how many bytes it wants.
        p.size = fields.size;
    }
    Message msg;
    msg.target_network = 0;
    msg.target_system = target.system;
    msg.target_component = wire_component(target.component);
    msg.payload = encode(p);
    return msg;
}

// Returns a view into `path`, not a copy, so the path's characters must outlive its use. A longer
// path is cut, which would name a different file; long_path_refusal is the check that catches this
// beforehand.
std::span<const std::uint8_t> path_bytes(std::string_view path) {
    return {reinterpret_cast<const std::uint8_t*>(path.data()), std::min(path.size(), max_path)};
}

// An empty result means the path fits. The limit counts bytes, so a name with non-ASCII letters
// reaches it with fewer characters.
std::optional<std::string> long_path_refusal(std::string_view path) {
    if (path.size() <= max_path) return std::nullopt;
    return fmt::format("Path too long ({} bytes, max {})", path.size(), max_path);
}

// Each byte is read only if `size` covers it, so an empty NAK keeps the defaults of NakError. The
// second byte is an errno only under FailErrno; for other codes it is ignored.
NakError read_nak(const Packet& reply) {
    NakError e;
    if (reply.size >= 1) e.code = reply.data_field[0];
    if (e.code == static_cast<std::uint8_t>(NakCode::FailErrno) && reply.size >= 2) {
        e.errno_value = reply.data_field[1];
    }
    return e;
}

std::string nak_text(NakError error) {
    switch (static_cast<NakCode>(error.code)) {
    case NakCode::Fail:
        return "Operation failed";
    case NakCode::FailErrno:
        // An errno of 28 gives "System error (errno=28): SD card full"; one without a hint falls
        // to the shorter text below.
        if (const char* hint = errno_hint(error.errno_value)) {
            return fmt::format("System error (errno={}): {}", error.errno_value, hint);
        }
        return fmt::format("System error (errno={})", error.errno_value);
    case NakCode::InvalidDataSize:
        return "Invalid data size";
    case NakCode::InvalidSession:
        return "Invalid session";
    case NakCode::NoSessionsAvailable:
        return "No sessions available (FC busy)";
    case NakCode::Eof:
        return "End of file";
    case NakCode::UnknownCommand:
        return "Command not supported by FC";
    case NakCode::FileExists:
        return "File already exists";
    case NakCode::FileProtected:
        return "File is protected";
    case NakCode::FileNotFound:
        return "File not found";
    // None and codes that match no case leave the switch for the text with the raw number, such as
    // "Unknown error (code=200)".
    case NakCode::None:
        break;
    }
    return fmt::format("Unknown error (code={})", error.code);
}

bool names_the_file(std::uint8_t code) {
    return code == static_cast<std::uint8_t>(NakCode::FileExists) ||
           code == static_cast<std::uint8_t>(NakCode::FileProtected) ||
           code == static_cast<std::uint8_t>(NakCode::FileNotFound);
}

std::optional<std::uint32_t> reported_file_size(const Packet& ack) {
    // Too few bytes means no size was reported, which callers can tell from a reported size of 0.
    // Otherwise the low byte comes first: 00 10 00 00 is 4096.
    if (ack.data().size() < 4) return std::nullopt;
    const auto& d = ack.data_field;
    return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
           (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

ListingChunk parse_listing(std::span<const std::uint8_t> data) {
    ListingChunk chunk;
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find('\0', pos);
        // The last entry may come without its NUL and then runs to the end of the data. `pos` then
        // lands one past the end, which the loop condition takes as done.
        if (end == std::string_view::npos) end = all.size();
        const std::string_view raw = all.substr(pos, end - pos);
        pos = end + 1;
        if (raw.empty()) continue;
        // Counted before the filters below, so skipped entries count too, while empty strings do
        // not. Listing offsets count the vehicle's entries, so advancing by `entries.size()` would
        // fall behind and fetch some again.
        ++chunk.raw_count;
        if (raw.size() <= 1) continue;
        const std::string entry = text_parse::lossy_utf8(raw);
        // A view into `entry`, which must stay alive while it is used; the names are copied out as
        // they are stored.
        const std::string_view rest = std::string_view(entry).substr(1);
        if (entry[0] == 'D') {
            if (rest == "." || rest == "..") continue;
            chunk.entries.push_back({std::string(rest), 0, true});
        } else if (entry[0] == 'F') {
            // The last tab separates the size, so a name may itself contain tabs: "Flog.bin", a
            // tab and "1024" give log.bin with 1024 bytes.
            const std::size_t tab = rest.rfind('\t');
            if (tab == std::string_view::npos) {
                chunk.entries.push_back({std::string(rest), 0, false});
            } else {
                chunk.entries.push_back(
                    {std::string(rest.substr(0, tab)), listing_size(rest.substr(tab + 1)), false});
            }
        }
    }
    return chunk;
}

} // namespace mavlink_ftp
