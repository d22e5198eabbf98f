/*
 * Runs the checksum over a span of bytes, eight at a time through tables built at compile time
 * from the header's byte table, and gives the same result as feeding each byte to the one-byte
 * crc_accumulate.
 */
#include "mavlink/crc.hpp"

#include <cstring>

namespace mavlink {

namespace {

// Slicing-by-8 tables: table k advances a byte through k further zero bytes.
struct SliceTables {
    std::uint16_t t[8][256];
};

constexpr SliceTables make_slice_tables() {
    SliceTables s{};
    for (unsigned i = 0; i < 256; ++i)
        s.t[0][i] = detail::crc_table[i];
    for (int k = 1; k < 8; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t prev = s.t[k - 1][i];
            s.t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ s.t[0][prev & 0xFFU]);
        }
    }
    return s;
}

constexpr SliceTables slice = make_slice_tables();

} // namespace

std::uint16_t crc_accumulate(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n >= 8) {
        std::uint32_t lo = 0;
        std::uint32_t hi = 0;
        std::memcpy(&lo, p, 4); // the wire and the tables are little-endian
        std::memcpy(&hi, p + 4, 4);
        // The 16-bit running value overlaps only the first two bytes of the block. The first byte
        // still has seven bytes behind it, so it uses table 7; the last has none and uses table 0.
        lo ^= crc;
        crc = static_cast<std::uint16_t>(slice.t[7][lo & 0xFFU] ^ slice.t[6][(lo >> 8) & 0xFFU] ^
                                         slice.t[5][(lo >> 16) & 0xFFU] ^ slice.t[4][lo >> 24] ^
                                         slice.t[3][hi & 0xFFU] ^ slice.t[2][(hi >> 8) & 0xFFU] ^
                                         slice.t[1][(hi >> 16) & 0xFFU] ^ slice.t[0][hi >> 24]);
        p += 8;
        n -= 8;
    }
    // The zero to seven bytes left over.
    while (n-- > 0)
        crc = crc_accumulate(*p++, crc);
    return crc;
}

} // namespace mavlink
