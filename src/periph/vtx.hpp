#pragma once
// The 5.8 GHz video transmitter's band table and option bits as the autopilot's VTX_* parameters
// use them: band and channel indexes, the frequency check, the reverse lookup from a frequency to
// its band and channel, and the summary of a bitmask as names.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vtx {

struct Band {
    std::string_view name;
    std::array<std::uint16_t, 8> mhz; // channels 1 to 8
};

// Row index = VTX_BAND, channel index 0 to 7 = VTX_CHANNEL. Rows are not sorted by frequency and
// 5880 MHz occurs twice (F 8 and R 7).
inline constexpr std::array<Band, 6> bands = {{
    {"A", {5865, 5845, 5825, 5805, 5785, 5765, 5745, 5725}},
    {"B", {5733, 5752, 5771, 5790, 5809, 5828, 5847, 5866}},
    {"E", {5705, 5685, 5665, 5645, 5885, 5905, 5925, 5945}},
    {"F", {5740, 5760, 5780, 5800, 5820, 5840, 5860, 5880}},
    {"R", {5658, 5695, 5732, 5769, 5806, 5843, 5880, 5917}},
    {"L", {5362, 5399, 5436, 5473, 5510, 5547, 5584, 5621}},
}};

struct OptionBit {
    std::uint8_t bit;
    std::string_view name;
};

// The VTX_OPTIONS bits used when the parameter definitions give none.
inline constexpr std::array<OptionBit, 5> default_option_bits = {{
    {0, "Pitmode on boot"},
    {1, "Pitmode until arm"},
    {2, "Pitmode on disarm"},
    {3, "Unlocked"},
    {4, "Add leading zero on OSD"},
}};

inline constexpr std::uint16_t min_freq_mhz = 5000;
inline constexpr std::uint16_t max_freq_mhz = 6000;

// The names of the entries whose bit is set in `value`, in list order, joined with ", "; "None"
// when none is (also for an empty list). A bit number above 31 counts modulo 32.
std::string format_bitmask_summary(std::uint32_t value, std::span<const OptionBit> bits);
std::string format_bitmask_summary(std::uint32_t value,
                                   std::span<const std::pair<std::uint8_t, std::string>> bits);

// 5000 to 6000 MHz, both ends included.
bool is_valid_freq(std::uint16_t mhz);

// The first (band index, channel index) with this frequency, scanning the bands in table order;
// none when the table does not hold it.
std::optional<std::pair<std::uint8_t, std::uint8_t>> freq_to_band_channel(std::uint16_t mhz);

} // namespace vtx
