/*
 * Checks the video transmitter helpers: the valid frequency range, the band table with its reverse
 * lookup, and the text for an option bitmask. The lookup is tested against the table itself, so a
 * change to the table's bands or their order shows up here.
 */
#include "periph/vtx.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace periph_vtx_test {

namespace {

TEST(Vtx, FrequencyRangeAndBandTable) {
    // Both ends, 5000 and 6000, are valid.
    for (auto [mhz, valid] : std::vector<std::pair<std::uint16_t, bool>>{
             {4999, false}, {5000, true}, {5880, true}, {6000, true}, {6001, false}, {0, false}}) {
        SCOPED_TRACE(mhz);
        EXPECT_EQ(vtx::is_valid_freq(mhz), valid);
    }
    // A set, so 5880, which stands in two bands, counts once.
    std::set<std::uint16_t> distinct;
    for (const vtx::Band& b : vtx::bands)
        distinct.insert(b.mhz.begin(), b.mhz.end());
    EXPECT_EQ(distinct.size(), 47u);
    // Every table frequency is a valid one.
    EXPECT_TRUE(std::ranges::all_of(distinct, vtx::is_valid_freq));
}

TEST(Vtx, ReverseLookupTakesTheFirstBandInTableOrder) {
    using BC = std::optional<std::pair<std::uint8_t, std::uint8_t>>;
    struct Case {
        std::uint16_t mhz;
        BC want;
    };
    // The pairs are band and channel, both from 0. 5750 is within the valid range but in no band,
    // so it has no pair.
    const Case cases[] = {
        {5880, BC{{3, 7}}}, // F 8, never R 7
        {5865, BC{{0, 0}}}, {5725, BC{{0, 7}}},   {5885, BC{{2, 4}}}, {5362, BC{{5, 0}}},
        {5917, BC{{4, 7}}}, {5750, std::nullopt}, {0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mhz);
        EXPECT_EQ(vtx::freq_to_band_channel(c.mhz), c.want);
    }
    // Every other frequency maps back onto a cell holding it.
    for (const vtx::Band& b : vtx::bands)
        for (std::uint16_t mhz : b.mhz) {
            const auto bc = vtx::freq_to_band_channel(mhz);
            ASSERT_TRUE(bc);
            // Compares the frequency, not the cell: for 5880 in the later band the lookup gives
            // the earlier one.
            EXPECT_EQ(vtx::bands[bc->first].mhz[bc->second], mhz);
        }
}

TEST(Vtx, BitmaskSummary) {
    EXPECT_EQ(vtx::format_bitmask_summary(0, vtx::default_option_bits), "None");
    // 5 sets bits 0 and 2.
    EXPECT_EQ(vtx::format_bitmask_summary(5, vtx::default_option_bits),
              "Pitmode on boot, Pitmode on disarm");
    // A set bit without a name is left out, and if no name remains the text is "None".
    EXPECT_EQ(vtx::format_bitmask_summary(1u << 31, vtx::default_option_bits), "None");
    EXPECT_EQ(vtx::format_bitmask_summary(0xFFFFFFFF, std::span<const vtx::OptionBit>{}), "None");

    // A definition's list: its own order, and bit 33 taken as bit 1.
    const std::vector<std::pair<std::uint8_t, std::string>> defined = {
        {4, "Four"}, {0, "Zero"}, {33, "Thirty-three"}};
    EXPECT_EQ(vtx::format_bitmask_summary(0b10011, defined), "Four, Zero, Thirty-three");
    EXPECT_EQ(vtx::format_bitmask_summary(0b00010, defined), "Thirty-three");
    EXPECT_EQ(vtx::format_bitmask_summary(0b01000, defined), "None");
}

} // namespace

} // namespace periph_vtx_test
