#pragma once
// SipHash with c compression and d finalisation rounds over a byte string, 64-bit result. The
// router's duplicate filter uses SipHash-1-3 with both keys 0 over a frame's byte count (64-bit
// little-endian) followed by its bytes (`frame_hash`).
#include <cstdint>
#include <span>

namespace proxy {

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

extern template std::uint64_t siphash<1, 3>(std::uint64_t, std::uint64_t,
                                            std::span<const std::uint8_t>);
extern template std::uint64_t siphash<2, 4>(std::uint64_t, std::uint64_t,
                                            std::span<const std::uint8_t>);

// SipHash-1-3, keys 0, over the length-prefixed frame bytes.
std::uint64_t frame_hash(std::span<const std::uint8_t> frame);

} // namespace proxy
