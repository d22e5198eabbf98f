// Decoder of the packed parameter file: a 6-byte header, then entries whose names share a prefix
// with the entry before (see decode_param_pck).
#include "ftp/mavlink_ftp_param_pck.hpp"

#include "ftp/log.hpp"
#include "mavlink/enums.hpp"
#include "util/text_parse.hpp"

#include <bit>
#include <cstring>

namespace mavlink_ftp {

namespace {

namespace enums = mavlink::enums;

// Bytes 0-1 hold the magic and 2-3 the announced count, both low byte first; the decoder does not
// read the other two.
constexpr std::size_t pck_header_size = 6;
constexpr std::uint16_t magic_no_defaults = 0x671B;
constexpr std::uint16_t magic_with_defaults = 0x671C;
// The low four bits of an entry's type byte choose the value type; the bit above them says a
// default follows the value.
constexpr std::uint8_t type_mask = 0x0F;
constexpr std::uint8_t flag_default = 0x10;

struct ValueType {
    std::size_t width;
    std::uint8_t param_type; // the MAVLink parameter type of the value
};

constexpr ValueType value_of(std::size_t width, enums::MAV_PARAM_TYPE param_type) {
    return {width, static_cast<std::uint8_t>(param_type)};
}

// Empty for a type the decoder has no width for, which decode_param_pck turns into an error before
// it reads a value.
std::optional<ValueType> value_type(std::uint8_t ptype) {
    switch (ptype) {
    case 1:
        return value_of(1, enums::MAV_PARAM_TYPE_INT8);
    case 2:
        return value_of(2, enums::MAV_PARAM_TYPE_INT16);
    case 3:
        return value_of(4, enums::MAV_PARAM_TYPE_INT32);
    case 4:
        return value_of(4, enums::MAV_PARAM_TYPE_REAL32);
    default:
        return std::nullopt;
    }
}

// Does no bounds check: the caller must have made sure that the type's whole width is left at `p`.
float read_value(std::uint8_t ptype, const std::uint8_t* p) {
    switch (ptype) {
    case 1:
        return static_cast<float>(static_cast<std::int8_t>(p[0]));
    case 2:
        // The cast to 16 bits brings the sign back: bytes FE FF join to 0xFFFE, which becomes -2.
        return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8)));
    case 3: {
        const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (std::uint32_t{p[1]} << 8) |
                                (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        // A float holds whole numbers exactly only up to 2^24, so larger ones may be rounded:
        // 16777217 becomes 16777216.
        return static_cast<float>(static_cast<std::int32_t>(u));
    }
    // Type 4 lands here, the one other type value_type lets through. The bits are kept rather than
    // converted: 00 00 80 3F is 1.0.
    default: {
        const std::uint32_t u = static_cast<std::uint32_t>(p[0]) | (std::uint32_t{p[1]} << 8) |
                                (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
        return std::bit_cast<float>(u);
    }
    }
}

} // namespace

Result<ParamPck> decode_param_pck(std::span<const std::uint8_t> image) {
    const std::size_t len = image.size();
    if (len < pck_header_size) return fail("param.pck too short: {} bytes", len);
    const auto magic = static_cast<std::uint16_t>(image[0] | (image[1] << 8));
    if (magic != magic_no_defaults && magic != magic_with_defaults) {
        return fail("bad magic: 0x{:04x}", magic);
    }
    const bool has_defaults = magic == magic_with_defaults;
    ParamPck out;
    out.announced = static_cast<std::uint16_t>(image[2] | (image[3] << 8));

    std::size_t pos = pck_header_size;
    std::uint32_t attempted = 0;
    std::string name; // raw bytes of the previous entry's name, then of this one
    // Bounded by the announced count, so bytes after the last announced entry are ignored.
    while (attempted < out.announced) {
        if (pos >= len) break;
        ++attempted;
        // Zero bytes before an entry are padding. Skipping them cannot swallow an entry, since a
        // type byte of zero is no known type.
        while (pos < len && image[pos] == 0)
            ++pos;
        if (pos >= len) break;
        // `pos` never passes `len`, so these subtractions cannot wrap; `pos + n > len` is avoided
        // throughout.
        if (len - pos < 2) return fail("truncated at offset {}", pos);
        const std::uint8_t type_byte = image[pos];
        const std::uint8_t length_byte = image[pos + 1];
        pos += 2;
        // The high four bits are the count of new name bytes less one, the low four the count kept
        // from the previous name: 0x52 keeps 2 bytes and appends 6.
        const std::size_t suffix_len = (length_byte >> 4) + 1u;
        if (len - pos < suffix_len) return fail("truncated name at offset {}", pos);
        // Capped at the previous name's length, or resize would pad the name with NULs; the first
        // entry has nothing to share.
        const std::size_t shared = std::min<std::size_t>(length_byte & 0x0F, name.size());
        name.resize(shared);
        name.append(reinterpret_cast<const char*>(image.data() + pos), suffix_len);
        pos += suffix_len;

        const std::uint8_t ptype = type_byte & type_mask;
        const auto vt = value_type(ptype);
        if (!vt) return fail("unknown ptype {} at offset {}", ptype, pos);
        if (len - pos < vt->width) return fail("truncated value at offset {}", pos);
        protocol::Parameter param;
        param.value = read_value(ptype, image.data() + pos);
        param.param_type = vt->param_type;
        pos += vt->width;
        if (has_defaults) {
            if ((type_byte & flag_default) != 0) {
                if (len - pos < vt->width) return fail("truncated default at offset {}", pos);
                param.default_ = read_value(ptype, image.data() + pos);
                pos += vt->width;
            } else {
                // An entry without the flag is at its default, so the value stands for both. Under
                // the other magic `default_` is left unset here.
                param.default_ = param.value;
            }
        }
        param.index = static_cast<std::uint16_t>(out.params.size());
        // Only the key is made valid UTF-8. `name` stays raw because the next entry's shared
        // length counts raw bytes.
        out.params.insert_or_assign(text_parse::lossy_utf8(name), param);
        ++out.decoded;
    }
    log()->info("FTP: parsed {} params from param.pck ({} expected)", out.params.size(),
                out.announced);
    return out;
}

// Accepts an image that ends early at an entry boundary, returning the entries read so far.
Result<protocol::ParamTable> parse_param_pck(std::span<const std::uint8_t> image) {
    auto decoded = decode_param_pck(image);
    if (!decoded) return fail_text(std::move(decoded.error()));
    return std::move(decoded->params);
}

Result<protocol::ParamTable> load_param_pck(std::span<const std::uint8_t> image) {
    auto decoded = decode_param_pck(image);
    if (!decoded) return fail_text(std::move(decoded.error()));
    // Compares entries read, not the table's size, so a repeated name does not make a complete
    // file look short.
    if (decoded->decoded < decoded->announced) {
        return fail("param.pck truncated ({} of {} entries)", decoded->decoded, decoded->announced);
    }
    return std::move(decoded->params);
}

} // namespace mavlink_ftp
