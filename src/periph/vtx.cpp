/*
 * Turns the set bits of a parameter value into names and matches frequencies against the band
 * table. Both summary overloads share one template, so they format alike.
 */
#include "periph/vtx.hpp"

namespace vtx {
namespace {

bool bit_set(std::uint32_t value, std::uint8_t bit) {
    // The modulo keeps the shift below 32, as a wider one is undefined; bit 33 tests bit 1.
    return ((value >> (bit % 32u)) & 1u) != 0;
}

template <class List>
std::string summary(std::uint32_t value, const List& bits) {
    std::string out;
    for (const auto& entry : bits) {
        const auto& [bit, name] = entry;
        if (!bit_set(value, bit)) continue;
        // With the default list, 9 gives "Pitmode on boot, Unlocked".
        if (!out.empty()) out += ", ";
        out += name;
    }
    return out.empty() ? std::string("None") : out;
}

} // namespace

std::string format_bitmask_summary(std::uint32_t value, std::span<const OptionBit> bits) {
    return summary(value, bits);
}

std::string format_bitmask_summary(std::uint32_t value,
                                   std::span<const std::pair<std::uint8_t, std::string>> bits) {
    return summary(value, bits);
}

bool is_valid_freq(std::uint16_t mhz) {
    return mhz >= min_freq_mhz && mhz <= max_freq_mhz;
}

std::optional<std::pair<std::uint8_t, std::uint8_t>> freq_to_band_channel(std::uint16_t mhz) {
    // 5880 gives {3, 7}, band F, because the scan stops before R.
    for (std::size_t b = 0; b < bands.size(); ++b)
        for (std::size_t c = 0; c < bands[b].mhz.size(); ++c)
            if (bands[b].mhz[c] == mhz)
                return std::pair{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)};
    return std::nullopt;
}

} // namespace vtx
