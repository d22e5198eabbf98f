// The CAT-062 codec: the own track's block byte for byte, what the records carry, and what is read
// from datagrams of several blocks, foreign items and damaged bytes.
#include "proxy/formats/asterix.hpp"
#include "proxy/formats/cat062.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace proxy_formats_cat062_test {

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using proxy::Cat062Ids;
using proxy::Cat062Track;
using proxy::TargetState;

// 22:13:20.5 UTC (1,700,000,000 s after the epoch is 80,000 s into its day).
const timebase::WallTime fixed_time{1'700'000'000s + 500ms};

// 545.4 m, 2 m/s east, climbing 1 m/s.
TargetState munich() {
    // The fields are positional: latitude, longitude, altitude, speed east, speed north, climb.
    // Swapping the two speeds would move the 2 m/s from Vx to Vy in the golden block.
    return TargetState{48.1173, 11.516667, 545.4, 2.0, 0.0, 1.0};
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A data block of category `category` around the record bytes.
Bytes block(std::uint8_t category, const Bytes& records) {
    // The length field counts its own header, one category byte and two length bytes, high byte
    // first. A record of 43 bytes gives 46, sent as 0x00 0x2E.
    const std::size_t n = records.size() + 3;
    return cat(
        {{category, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)}, records});
}

TEST(Cat062Encode, OwnTrackWithDefaultIdsIsTheGoldenBlock) {
    const auto bytes = proxy::encode_state(munich(), Cat062Ids{}, fixed_time);
    ASSERT_TRUE(bytes) << bytes.error();
    // The lowest bit of each FSPEC byte says that another follows, the other seven stand for items
    // in order. 0x9B is 1001 1011: items 1, 4, 5 and 7, then more. 0x04 has that bit clear and
    // ends the list. The subfield bytes of 500 work the same way, so 0xB5 0x80 selects 1, 3, 4, 6
    // and 8.
    const Bytes golden = {
        0x3E, 0x00, 0x2E,       // CAT 62, LEN 46
        0x9B, 0x09, 0x1D, 0x04, // FSPEC: FRN 1, 4, 5, 7 | 12 | 18, 19, 20 | 27
        0x11, 0x81,             // 010 SAC 0x11, SIC 0x81
        0x9C, 0x40, 0x40,       // 070 80,000.5 s × 128
        0x00, 0x88, 0xDD, 0xF3, // 105 Lat 48.1173° / (180/2^25) = 8,969,715
        0x00, 0x20, 0xC2, 0x2E, //     Lon 11.516667° → 2,146,862
        0x00, 0x08, 0x00, 0x00, // 185 Vx 2 m/s / 0.25, Vy 0
        0x00, 0x01,             // 040 track 1
        0x01, 0x1E,             // 130 545.4 m = 1,789.37 ft / 6.25 → 286
        0x80, 0x48,             // 135 QNH, 1,789.37 ft / 25 → 72
        0x00, 0x20,             // 220 197 ft/min / 6.25 → 32
        0xB5, 0x80,             // 500 subfields APC, APW, AGA, ATV | ARC
        0x00, 0x0A, 0x00, 0x0A, //     APC 5 m / 0.5
        0x00, 0x08, 0x00, 0x08, //     APW 5 m in degrees → 8.37 → 8
        0x03,                   //     AGA 16.4042 ft / 6.25 → 2.62 → 3
        0x28, 0x28,             //     ATV 10 m/s / 0.25
        0xFF,                   //     ARC 1,593.75 ft/min / 6.25
    };
    EXPECT_EQ(*bytes, golden);
}

TEST(Cat062Encode, RecordCarriesTheRowIdsAndTheClimbInWholeFeetAMinute) {
    Cat062Ids row;
    row.track_id = 0x1234;
    row.sac = 3;
    row.sic = 4;
    const auto r = proxy::own_track_record(munich(), row, fixed_time);
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(r.source, (proxy::asterix::DataSource{3, 4}));
    EXPECT_EQ(r.track_number, 0x1234);
    EXPECT_DOUBLE_EQ(*r.time_of_track, 80'000.5);

    struct Case {
        double climb;
        double want_ftpm;
    };
    // One m/s is 196.85 ft/min, so 1.0 gives 197 and 2.5 gives 492 (from 492.13). The sign must
    // not change the rounding: -1.0 gives -197.
    for (const Case& c : {Case{1.0, 197}, Case{-1.0, -197}, Case{0.0, 0}, Case{2.5, 492}}) {
        SCOPED_TRACE(c.climb);
        TargetState t = munich();
        t.climb = c.climb;
        EXPECT_EQ(proxy::own_track_record(t, row, fixed_time).rate_of_climb_ftpm, c.want_ftpm);
    }
}

TEST(Cat062Encode, AValueThatDoesNotFitFailsTheEncoding) {
    struct Case {
        const char* name;
        TargetState target;
        const char* want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Both finite cases overflow a signed 16-bit field, whose limit is 32,767: 9,000 m/s in steps
    // of 0.25 is 36,000, and 100,000 m is 328,084 ft or 52,493 steps of 6.25. They must fail and
    // not wrap into a plausible value.
    const Case cases[] = {
        {"latitude not a number", {nan, 11, 500, 0, 0, 0}, "encode: 105 Lat nan out of range"},
        {"faster than the field", {48, 11, 500, 9000, 0, 0}, "encode: 185 Vx 9000 out of range"},
        {"altitude past the field", {48, 11, 100'000, 0, 0, 0}, "encode: 130 Alt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = proxy::encode_state(c.target, Cat062Ids{}, fixed_time);
        ASSERT_FALSE(bytes);
        // Only the start of the message is compared, so the altitude case fixes the item named but
        // not how its number is printed.
        EXPECT_TRUE(bytes.error().starts_with(c.want)) << bytes.error();
    }
}

TEST(Cat062Decode, OwnBlocksReadBackToTheirTracks) {
    Cat062Ids row;
    // Above 0x7FFF, so a track number read as signed would come back negative or changed.
    row.track_id = 0xBEEF;
    row.sac = 0x22;
    row.sic = 0x33;
    // South latitude, westward speed and descent put negative numbers through the signed fields.
    const TargetState target{-33.856784, 151.215297, 58.0, -3.5, 7.25, -0.5};
    const auto bytes = proxy::encode_state(target, row, fixed_time);
    ASSERT_TRUE(bytes);

    const auto tracks = proxy::decode_tracks(*bytes);
    ASSERT_EQ(tracks.size(), 1u);
    const Cat062Track& t = tracks[0];
    EXPECT_EQ(t.track_number, 0xBEEF);
    EXPECT_EQ(t.sac, 0x22);
    EXPECT_EQ(t.sic, 0x33);
    // One step of the 32-bit position is about 0.0000054°. Rounding to the nearest step leaves an
    // error of half a step at most, which is the tolerance below.
    const double lsb = 180.0 / 33554432.0;
    EXPECT_NEAR(t.lat, target.lat, lsb / 2);
    EXPECT_NEAR(t.lon, target.lon, lsb / 2);
    // Half a step of 6.25 ft is about 0.95 m. The 25 ft steps of 135 can be off by up to 3.8 m.
    EXPECT_NEAR(*t.alt_m, target.alt, 6.25 / 3.28084 / 2); // from 130, not the coarser 135
    // 5 m is ten whole steps of 0.5 m, so it survives the trip exactly and needs no tolerance.
    EXPECT_EQ(t.accuracy_m, 5.0);

    // The records themselves come back as the encoder rounded them.
    const auto blocks = proxy::asterix::decode_blocks(*bytes);
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].records.size(), 1u);
    const auto& r = blocks[0].records[0];
    // -3.5 and 7.25 are -14 and 29 whole steps of 0.25, hence an exact comparison.
    EXPECT_EQ(r.velocity, (proxy::asterix::Velocity{-3.5, 7.25}));
    EXPECT_EQ(r.rate_of_climb_ftpm, -100.0); // -98 ft/min → 16 steps of 6.25
    EXPECT_EQ(r.baro_alt->qnh, true);
    EXPECT_EQ(r.accuracies->arc_ftpm, 1593.75);
    // Decoded values already lie on the steps of their fields, so encoding them again must not
    // round a second time.
    const auto again = proxy::asterix::encode_block(blocks[0].records);
    EXPECT_EQ(again, *bytes) << "a decoded record encodes to the bytes it came from";
}

// Records as other systems may send them.
Bytes record_of(std::uint16_t track, double lat, double lon, bool with_source) {
    proxy::asterix::Record r;
    // Without a source the record has no item 010 and is shorter, so records of different lengths
    // end up in one block.
    if (with_source) r.source = proxy::asterix::DataSource{7, 8};
    r.track_number = track;
    r.position = proxy::asterix::Position{lat, lon};
    // The result is dereferenced below without a check, so callers must pass a position that fits
    // the field.
    auto bytes = proxy::asterix::encode_block(std::span(&r, 1));
    return Bytes(bytes->begin() + 3, bytes->end()); // without the block header
}

TEST(Cat062Decode, EveryBlockOfADatagramUntilOneDoesNotDecode) {
    const Bytes first = block(62, cat({record_of(1, 10, 20, true), record_of(2, 11, 21, true)}));
    const Bytes second = block(62, cat({record_of(3, 12, 22, true), record_of(4, 13, 23, false)}));
    const Bytes foreign = block(48, {0x80, 0x01, 0x02});
    Bytes cut = second;
    cut.pop_back(); // its last record now runs past the block
    // The length is lowered along with the bytes, so the header still agrees with the data and the
    // fault lies in the last record alone. The low byte is well above zero here, so no borrow from
    // the high byte is needed.
    cut[2] -= 1;

    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<std::uint16_t> want;
    };
    // A block counts whole or not at all: track 3 is intact in the cut block but is not reported.
    // Reading also stops there, so a damaged first block hides the good one behind it. A block of
    // another category is stepped over by its length. A length of 2 is less than the header itself
    // and ends the reading.
    const Case cases[] = {
        {"two blocks of two records", cat({first, second}), {1, 2, 3, 4}},
        {"a block of another category between", cat({first, foreign, second}), {1, 2, 3, 4}},
        {"second block damaged", cat({first, cut}), {1, 2}},
        {"second block longer than the datagram",
         cat({first, Bytes(second.begin(), second.end() - 1)}),
         {1, 2}},
        {"first block damaged", cat({cut, first}), {}},
        {"a length below the header", cat({Bytes{62, 0, 2}, first}), {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint16_t> got;
        for (const Cat062Track& t : proxy::decode_tracks(c.datagram))
            got.push_back(t.track_number);
        EXPECT_EQ(got, c.want);
    }
}

TEST(Cat062Decode, RecordsWithoutTrackNumberOrPositionAreIgnored) {
    proxy::asterix::Record no_position;
    no_position.track_number = 5;
    proxy::asterix::Record no_number;
    no_number.position = proxy::asterix::Position{1, 2};
    proxy::asterix::Record off_the_globe;
    off_the_globe.track_number = 6;
    // 95° still fits the 32-bit field, so the encoder accepts it and the refusal has to come from
    // `decode_tracks`.
    off_the_globe.position = proxy::asterix::Position{95, 2};
    proxy::asterix::Record baro_only;
    baro_only.track_number = 7;
    baro_only.position = proxy::asterix::Position{1, 2};
    // 1,000 ft is 40 whole steps of 25 ft, so the altitude comes back without rounding and the
    // check can be as tight as 1e-9.
    baro_only.baro_alt = proxy::asterix::BarometricAltitude{false, 1000};
    const std::vector records = {no_position, no_number, off_the_globe, baro_only};

    const auto tracks = proxy::decode_tracks(*proxy::asterix::encode_block(records));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].track_number, 7);
    EXPECT_EQ(tracks[0].sac, 0) << "no 010: SAC and SIC 0";
    EXPECT_EQ(tracks[0].sic, 0);
    EXPECT_NEAR(*tracks[0].alt_m, 1000 / 3.28084, 1e-9) << "135 when 130 is absent";
    EXPECT_EQ(tracks[0].accuracy_m, std::nullopt);
}

TEST(Cat062Decode, ItemsItDoesNotUseAreReadPastByTheirLength) {
    const Bytes position = {0x00, 0x88, 0xDD, 0xF3, 0x00, 0x20, 0xC2, 0x2E};
    struct Case {
        const char* name;
        Bytes record;
    };
    // Each case puts items of variable length around the wanted ones. In 080 the low bit of 0x01
    // announces one more byte. The first byte of RE and SP counts itself, so 0x03 has two bytes
    // after it and 0x01 none. A part of 510 has three bytes, and the low bit of its third says
    // whether another follows: 0x03 goes on, 0x06 ends.
    const Case cases[] = {
        {"015, 080 with an extension, RE",
         cat({{0x29, 0x0D, 0x01, 0x01, 0x04}, // FRN 3, 5 | 12, 13 | - | - | 34
              {0x07},
              position,
              {0x00, 0x2A},
              {0x01, 0x00},
              {0x03, 0xAA, 0xBB}})},
        {"380 with two trajectory points, 290, 510 of two parts, SP",
         cat({{0x09, 0x1B, 0x01, 0x09, 0x02}, // FRN 5 | 11, 12, 14 | - | 26 | 35
              position,
              {0x01, 0x40, 0x02}, // 380: subfield 9 (TID), two points of 15 bytes
              Bytes(30, 0x55),
              {0x00, 0x2A},
              {0x88, 0x02, 0x11, 0x22}, // 290: TRK, ADS (2 bytes)
              {0x01, 0x02, 0x03, 0x04, 0x05, 0x06},
              {0x01}})},
        {"500 with COV and AA only", cat({{0x09, 0x09, 0x01, 0x04}, // FRN 5 | 12 | - | 27
                                          position,
                                          {0x00, 0x2A},
                                          {0x42, 0x01, 0x02, 0x03, 0x04}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tracks = proxy::decode_tracks(block(62, c.record));
        // A length judged wrongly would shift all that follows: the track number would be misread,
        // or leftover bytes taken for another record.
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].track_number, 42);
        EXPECT_NEAR(tracks[0].lat, 48.1173, 1e-5);
        EXPECT_NEAR(tracks[0].lon, 11.516667, 1e-5);
        // Item 500 is present in the last case, but without the subfield for position accuracy,
        // which must read as absent and not as zero.
        EXPECT_EQ(tracks[0].accuracy_m, std::nullopt);
    }
}

TEST(Cat062Decode, ASpareItemOrSubfieldMakesTheBlockUnreadable) {
    const Bytes cases[] = {
        {0x40},                               // FRN 2 is spare
        {0x01, 0x01, 0x01, 0x01, 0x80},       // FRN 29 is spare
        {0x01, 0x01, 0x01, 0x04, 0x01, 0x40}, // 500 subfield 9 does not exist
    };
    for (const Bytes& record : cases) {
        SCOPED_TRACE(testing::PrintToString(record));
        // The eight zero bytes leave data to read after the spare bit, so the block does not fail
        // merely by ending early. A spare has no known length, so nothing behind it could be
        // located.
        EXPECT_TRUE(proxy::asterix::decode_blocks(block(62, cat({record, Bytes(8, 0)}))).empty());
    }
}

} // namespace

} // namespace proxy_formats_cat062_test
