#include "proxy/siphash.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <numeric>
#include <vector>

namespace proxy_siphash_test {

namespace {

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

// SipHash-2-4 against the vector of the algorithm's paper (key 00..0f, message 00..0e), which
// pins the shared round and padding code; SipHash-1-3 with zero keys against values computed by
// an independent implementation (CPython's string hash with PYTHONHASHSEED=0).
TEST(SipHash, MatchesReferenceValues) {
    EXPECT_EQ((proxy::siphash<2, 4>(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, counting(15))),
              0xa129ca6149be45e5ULL);
    const std::vector<std::uint8_t> a = {'a'};
    EXPECT_EQ((proxy::siphash<1, 3>(0, 0, a)), 0x407448d2b89b1813ULL);
    EXPECT_EQ((proxy::siphash<1, 3>(0, 0, counting(15))), 0xf30eb725bb91c9eaULL);
    EXPECT_EQ((proxy::siphash<1, 3>(0, 0, counting(64))), 0x75e05fd5bbc870c6ULL);
}

TEST(SipHash, FrameHashPrefixesTheLength) {
    // Length 3 as 8 little-endian bytes, then 00 01 02.
    EXPECT_EQ(proxy::frame_hash(counting(3)), 0x9fbf63e6c5e5f79dULL);
    // Past the stack buffer the same rule holds.
    std::vector<std::uint8_t> big = counting(256);
    big.resize(600, 0x5a);
    std::vector<std::uint8_t> prefixed(8 + big.size());
    prefixed[0] = static_cast<std::uint8_t>(big.size() & 0xff);
    prefixed[1] = static_cast<std::uint8_t>(big.size() >> 8);
    std::copy(big.begin(), big.end(), prefixed.begin() + 8);
    EXPECT_EQ(proxy::frame_hash(big), (proxy::siphash<1, 3>(0, 0, prefixed)));
}

} // namespace

} // namespace proxy_siphash_test
