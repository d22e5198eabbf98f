/*
 * Holds the constants and integer conversions that record parsing and writing share. The readers
 * assemble values byte by byte, so neither alignment nor host byte order matters, but they check
 * no bounds: the caller must already know that the bytes exist. The writers append to a string,
 * low half first.
 */
#pragma once
// Record layouts of the ZIP format (internal to zip/zip*.cpp): signatures, fixed sizes and
// little-endian field access.
#include <cstdint>
#include <string>

namespace zip::format {

inline constexpr std::uint32_t local_signature = 0x04034b50;
inline constexpr std::uint32_t central_signature = 0x02014b50;
inline constexpr std::uint32_t eocd_signature = 0x06054b50;
inline constexpr std::uint32_t zip64_eocd_signature = 0x06064b50;
inline constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
inline constexpr std::uint16_t zip64_extra_id = 0x0001;

// These sizes cover the fixed part only; names, extra fields and comments come on top.
inline constexpr std::size_t local_header_size = 30;
inline constexpr std::size_t central_header_size = 46;
inline constexpr std::size_t eocd_size = 22;
inline constexpr std::size_t zip64_eocd_size = 56;
inline constexpr std::size_t zip64_locator_size = 20;
inline constexpr std::size_t max_comment = 0xffff;

// In a 32-bit field this value says that the real one is in the ZIP64 extra field.
inline constexpr std::uint32_t max32 = 0xffffffffu;
inline constexpr std::uint16_t max16 = 0xffffu;

// General-purpose flag: the name is UTF-8.
inline constexpr std::uint16_t flag_utf8 = 1u << 11;

inline std::uint16_t le16(const std::uint8_t* p) {
    // The bytes 0x50 0x4b give 0x4b50.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    // Widening before the shift keeps a top byte of 0x80 or more out of a signed int's sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

inline void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v & 0xffffffffu));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

} // namespace zip::format
