// A file image kept as runs of the bytes that have arrived.
#include "ftp/mavlink_ftp_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ftp_mavlink_ftp_image_test {

namespace {

using mavlink_ftp::Bytes;
using mavlink_ftp::FileImage;
using Range = std::pair<std::uint32_t, std::uint32_t>;

// The step of 13 is odd, so the values repeat only after 256 bytes and a piece stored 239 bytes
// off would show.
Bytes file(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}

// The span only views `f`, which must outlive it, and `at + n` must not pass its end.
std::span<const std::uint8_t> piece(const Bytes& f, std::size_t at, std::size_t n) {
    return std::span(f).subspan(at, n);
}

TEST(FileImage, PiecesInAnyOrderMakeTheFile) {
    const Bytes f = file(1000);
    FileImage image;
    EXPECT_EQ(image.put(478, piece(f, 478, 239)), 239u);
    EXPECT_EQ(image.put(0, piece(f, 0, 239)), 239u);
    // Gaps are half-open: the piece at 478 ends at 478 + 239 = 717.
    EXPECT_THAT(image.missing(1000), testing::ElementsAre(Range{239, 478}, Range{717, 1000}));
    EXPECT_EQ(image.first_missing(0, 1000), 239u);
    EXPECT_EQ(image.first_missing(478, 1000), 717u);
    // Byte 717 is missing, but the end of the range asked about is exclusive.
    EXPECT_FALSE(image.first_missing(478, 717));
    EXPECT_TRUE(image.holds_from(716));
    EXPECT_FALSE(image.holds_from(717));
    // Bytes already held win; only the new ones count, and runs that come to touch are one.
    const Bytes other(300, 0xEE);
    // Covers 200 to 499: 200-238 and 478-499 are held already, which leaves 239 new bytes, just
    // the gap.
    EXPECT_EQ(image.put(200, other), 300u - 39u - 22u);
    EXPECT_THAT(image.missing(1000), testing::ElementsAre(Range{717, 1000}));
    EXPECT_EQ(image.put(700, piece(f, 700, 300)), 283u);
    EXPECT_TRUE(image.complete(1000));
    EXPECT_EQ(image.held(), 1000u);
    Bytes want = f;
    std::fill(want.begin() + 239, want.begin() + 478, 0xEE);
    EXPECT_EQ(image.take(1000), want);
    EXPECT_EQ(image.held(), 0u);
}

TEST(FileImage, MemoryFollowsTheBytesNotTheOffsets) {
    const Bytes f = file(239);
    FileImage image;
    image.put(335'657'728u, f);
    EXPECT_LT(image.buffered_bytes(), 4096u);
    EXPECT_EQ(image.first_missing(0, 400'000'000u), 0u);
    // This size is where the piece ends (335657728 + 239), so only the gap before it stands in the
    // way.
    EXPECT_FALSE(image.complete(335'657'967u));
    EXPECT_TRUE(image.take(335'657'967u).empty()); // never zeros for what did not arrive
}

TEST(FileImage, AnEmptyFileIsComplete) {
    FileImage image;
    EXPECT_TRUE(image.complete(0));
    EXPECT_TRUE(image.missing(0).empty());
    // Empty here is the whole file, while above it meant incomplete; `complete` tells them apart.
    EXPECT_TRUE(image.take(0).empty());
}

} // namespace

} // namespace ftp_mavlink_ftp_image_test
