#include "proxy/siphash.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace proxy {
namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

std::uint64_t load_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

} // namespace

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
    State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
            k1 ^ 0x7465646279746573ULL};
    auto compress = [&](std::uint64_t m) {
        s.v3 ^= m;
        for (int i = 0; i < CompressionRounds; ++i)
            s.round();
        s.v0 ^= m;
    };
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8)
        compress(load_le(bytes.data() + at));
    std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xff) << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i - whole));
    compress(last);
    s.v2 ^= 0xff;
    for (int i = 0; i < FinalRounds; ++i)
        s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

template std::uint64_t siphash<1, 3>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);
template std::uint64_t siphash<2, 4>(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>);

std::uint64_t frame_hash(std::span<const std::uint8_t> frame) {
    // The length prefix and the frame in one buffer, on the stack for any MAVLink frame.
    std::array<std::uint8_t, 8 + 512> small;
    std::vector<std::uint8_t> large;
    std::uint8_t* out = small.data();
    if (8 + frame.size() > small.size()) {
        large.resize(8 + frame.size());
        out = large.data();
    }
    const std::uint64_t n = frame.size();
    for (std::size_t i = 0; i < 8; ++i)
        out[i] = static_cast<std::uint8_t>(n >> (8 * i));
    if (!frame.empty()) std::memcpy(out + 8, frame.data(), frame.size());
    return siphash<1, 3>(0, 0, std::span<const std::uint8_t>(out, 8 + frame.size()));
}

} // namespace proxy
