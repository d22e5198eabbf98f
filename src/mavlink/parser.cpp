#include "mavlink/parser.hpp"

#include "mavlink/crc.hpp"
#include "mavlink/tables_data.hpp"

#include <bit>
#include <cstring>

namespace mavlink {

namespace {

// Compaction threshold: consumed bytes are moved out once they exceed this and half the buffer.
constexpr std::size_t compact_min = 4096;

enum class Verdict : std::uint8_t {
    NeedMore,         // the candidate's end has not arrived
    Frame,            // a good frame: hand it up
    Signed,           // a good signed frame: skip it
    BadChecksum,      // drop the start byte
    UnknownId,        // drop the start byte
    UnsupportedFlags, // drop the start byte
    BadLength,        // drop the start byte
};

struct Check {
    Verdict verdict = Verdict::NeedMore;
    std::size_t size = 0; // whole frame, when verdict is Frame or Signed
};

// Examines the candidate frame starting at p (p[0] is a start byte), with avail bytes available.
Check check_candidate(const std::uint8_t* p, std::size_t avail) {
    const bool v2 = p[0] == magic_v2;
    const std::size_t header = v2 ? header_size_v2 : header_size_v1;
    if (avail < header) return {};
    std::uint32_t msgid = 0;
    std::size_t signature = 0;
    if (v2) {
        const std::uint8_t flags = p[2];
        if ((flags & ~incompat_signed) != 0) return {Verdict::UnsupportedFlags};
        if ((flags & incompat_signed) != 0) signature = signature_size;
        msgid = p[7] | (std::uint32_t{p[8]} << 8) | (std::uint32_t{p[9]} << 16);
    } else {
        msgid = p[5];
    }
    const MessageInfo* info = detail::lookup_message(msgid);
    if (info == nullptr) return {Verdict::UnknownId};
    const std::size_t len = p[1];
    // MAVLink 1 carries the base fields (some senders add the extensions): any other length is
    // not a frame, which spares waiting for the rest of a bogus one. MAVLink 2 lengths are not
    // checked: a newer dialect may send extension fields the tables do not know yet.
    if (!v2 && (len < info->min_length || len > info->max_length)) return {Verdict::BadLength};
    const std::size_t size = header + len + checksum_size + signature;
    if (avail < size) return {};
    std::uint16_t crc = crc_accumulate({p + 1, header - 1 + len}, crc_initial);
    crc = crc_accumulate(info->crc_extra, crc);
    const std::uint16_t wire =
        static_cast<std::uint16_t>(p[header + len] | (p[header + len + 1] << 8));
    if (crc != wire) return {Verdict::BadChecksum};
    return {signature != 0 ? Verdict::Signed : Verdict::Frame, size};
}

Frame make_frame(const std::uint8_t* p, std::size_t size) {
    Frame f;
    const std::size_t len = p[1];
    if (p[0] == magic_v2) {
        f.version = 2;
        f.incompat_flags = p[2];
        f.compat_flags = p[3];
        f.seq = p[4];
        f.sysid = p[5];
        f.compid = p[6];
        f.msgid = p[7] | (std::uint32_t{p[8]} << 8) | (std::uint32_t{p[9]} << 16);
        f.payload = {p + header_size_v2, len};
    } else {
        f.version = 1;
        f.seq = p[2];
        f.sysid = p[3];
        f.compid = p[4];
        f.msgid = p[5];
        f.payload = {p + header_size_v1, len};
    }
    f.bytes = {p, size};
    return f;
}

// First start byte (0xFD or 0xFE) in [p, end), or end. Eight bytes per step: a byte equal to a
// start byte becomes a zero byte after the XOR, which the classic has-zero-byte test flags; the
// lowest flag is always exact, so the first match is found without false positives.
const std::uint8_t* find_start(const std::uint8_t* p, const std::uint8_t* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    constexpr std::uint64_t fd = ones * magic_v2;
    constexpr std::uint64_t fe = ones * magic_v1;
    while (end - p >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, 8);
        const std::uint64_t a = w ^ fd;
        const std::uint64_t b = w ^ fe;
        const std::uint64_t hit = ((a - ones) & ~a & highs) | ((b - ones) & ~b & highs);
        if (hit != 0) return p + (std::countr_zero(hit) >> 3);
        p += 8;
    }
    while (p < end && *p != magic_v1 && *p != magic_v2)
        ++p;
    return p;
}

} // namespace

void Parser::push(std::span<const std::uint8_t> bytes) {
    if (read_ == buffer_.size()) {
        buffer_.clear();
        read_ = 0;
    } else if (read_ >= compact_min && read_ * 2 >= buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read_));
        read_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Frame> Parser::next() {
    const std::uint8_t* const base = buffer_.data();
    const std::uint8_t* const end = base + buffer_.size();
    while (read_ < buffer_.size()) {
        const std::uint8_t* p = find_start(base + read_, end);
        const auto skipped = static_cast<std::size_t>(p - (base + read_));
        stats_.garbage_bytes += skipped;
        read_ += skipped;
        if (p == end) break;
        const Check check = check_candidate(p, static_cast<std::size_t>(end - p));
        switch (check.verdict) {
        case Verdict::NeedMore:
            return std::nullopt;
        case Verdict::Frame:
            read_ += check.size;
            ++stats_.frames;
            return make_frame(p, check.size);
        case Verdict::Signed:
            read_ += check.size;
            ++stats_.signed_skipped;
            continue;
        case Verdict::BadChecksum:
            ++stats_.crc_errors;
            break;
        case Verdict::UnknownId:
            ++stats_.unknown_ids;
            break;
        case Verdict::UnsupportedFlags:
            ++stats_.unsupported_flags;
            break;
        case Verdict::BadLength:
            ++stats_.bad_lengths;
            break;
        }
        // A rejected candidate gives up its start byte only.
        ++stats_.garbage_bytes;
        ++read_;
    }
    return std::nullopt;
}

void Parser::reset() {
    buffer_.clear();
    read_ = 0;
    stats_ = {};
}

Result<Frame> parse_frame(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return fail("empty frame");
    if (bytes[0] != magic_v1 && bytes[0] != magic_v2) {
        return fail("not a MAVLink frame (first byte 0x{:02x})", bytes[0]);
    }
    const Check check = check_candidate(bytes.data(), bytes.size());
    switch (check.verdict) {
    case Verdict::NeedMore:
        return fail("truncated MAVLink frame ({} bytes)", bytes.size());
    case Verdict::Frame:
    case Verdict::Signed:
        return make_frame(bytes.data(), check.size);
    case Verdict::BadChecksum:
        return fail("MAVLink checksum mismatch");
    case Verdict::UnknownId:
        return fail("unknown MAVLink message id {}",
                    bytes[0] == magic_v2 ? bytes[7] | (bytes[8] << 8) | (bytes[9] << 16)
                                         : int{bytes[5]});
    case Verdict::UnsupportedFlags:
        return fail("unsupported MAVLink 2 incompatibility flags 0x{:02x}", bytes[2]);
    case Verdict::BadLength:
        return fail("MAVLink 1 payload length {} does not fit message id {}", bytes[1], bytes[5]);
    }
    return fail("MAVLink frame rejected");
}

} // namespace mavlink
