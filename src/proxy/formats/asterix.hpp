#pragma once
// ASTERIX Category 062 (system track data), edition 1.18, as bytes: the data items the proxy
// writes and reads, in physical units, and their wire form.
//
// A data block is CAT (1 byte) and LEN (2 bytes, big-endian, the whole block) followed by
// records. A record is its FSPEC (one bit per item of the category's UAP, seven to an octet, the
// last bit of each octet saying that another follows) and then the items present, in UAP order.
//
// Written and read (item: fields, wire form, resolution):
//   010 Data Source Identifier       SAC, SIC                   u8, u8
//   040 Track Number                 TrkN                       u16
//   070 Time Of Track Information    ToT (s since 00:00 UTC)    u24, 1/128 s
//   105 Position in WGS-84           Lat, Lon (degrees)         i32, i32, 180/2^25 degrees
//   130 Geometric Altitude           Alt (ft)                   i16, 6.25 ft
//   135 Barometric Altitude          QNH, CTBA (ft)             1 bit + i15, 25 ft
//   185 Velocity (Cartesian)         Vx east, Vy north (m/s)    i16, i16, 0.25 m/s
//   220 Rate Of Climb/Descent        RoC (ft/min)               i16, 6.25 ft/min
//   500 Estimated Accuracies         APC_X/Y (m)                u16, u16, 0.5 m
//                                    APW_Lat/Long (degrees)     u16, u16, 180/2^25 degrees
//                                    AGA (ft)                   u8, 6.25 ft
//                                    ATV_X/Y (m/s)              u8, u8, 0.25 m/s
//                                    ARC (ft/min)               u8, 6.25 ft/min
// Every other item of the UAP (and every other subfield of 500) is read past by its length and
// dropped. Values are written rounded to the nearest step of their resolution; a value that is not
// finite or does not fit its field fails the encoding.
//
// Decoding reads blocks from the start of a datagram until the bytes are used up or a block does
// not decode (too short, an item running past the block or record, a spare item or subfield
// set); the blocks before it are kept whole, the failing one and the rest are dropped.
#include "util/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace proxy::asterix {

inline constexpr std::uint8_t cat062 = 62;
inline constexpr std::size_t block_header_size = 3;

struct DataSource {
    std::uint8_t sac = 0;
    std::uint8_t sic = 0;
    bool operator==(const DataSource&) const = default;
};

struct Position {
    double lat = 0; // degrees
    double lon = 0; // degrees
    bool operator==(const Position&) const = default;
};

struct Velocity {
    double vx = 0; // m/s, east
    double vy = 0; // m/s, north
    bool operator==(const Velocity&) const = default;
};

struct BarometricAltitude {
    bool qnh = false; // QNH correction applied
    double ctba_ft = 0;
    bool operator==(const BarometricAltitude&) const = default;
};

// A pair of values of one subfield of item 500 (X and Y, or latitude and longitude).
struct Pair {
    double first = 0;
    double second = 0;
    bool operator==(const Pair&) const = default;
};

struct Accuracies {
    std::optional<Pair> apc;        // position, m
    std::optional<Pair> apw;        // position in WGS-84, degrees
    std::optional<double> aga_ft;   // geometric altitude
    std::optional<Pair> atv;        // velocity, m/s
    std::optional<double> arc_ftpm; // rate of climb
    bool operator==(const Accuracies&) const = default;
};

// One record; an empty member is an item not present.
struct Record {
    std::optional<DataSource> source;           // 010
    std::optional<std::uint16_t> track_number;  // 040
    std::optional<double> time_of_track;        // 070, s
    std::optional<Position> position;           // 105
    std::optional<Velocity> velocity;           // 185
    std::optional<double> geometric_alt_ft;     // 130
    std::optional<BarometricAltitude> baro_alt; // 135
    std::optional<double> rate_of_climb_ftpm;   // 220
    std::optional<Accuracies> accuracies;       // 500
    bool operator==(const Record&) const = default;
};

struct Block {
    std::uint8_t category = 0;
    std::vector<Record> records; // empty for a block of another category (not read)
};

// One CAT-062 data block holding `records`. Errors: "{item} {field} {value} out of range", "block
// longer than 65535 bytes".
Result<std::vector<std::uint8_t>> encode_block(std::span<const Record> records);

// The blocks at the start of `bytes`, in order (see above).
std::vector<Block> decode_blocks(std::span<const std::uint8_t> bytes);

// The same reading one record at a time, for a reader that keeps less than whole records: a
// datagram of hundreds of records then costs no more memory than what is kept of them.
class BlockReader {
public:
    explicit BlockReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
    // Moves to the next block (reading what is left of the one before, which must decode too):
    // its category, or none once the bytes are used up or a block does not decode.
    std::optional<std::uint8_t> next_block();
    // The next record of the current block (a block of another category gives none); none at the
    // block's end, or at a record that does not decode, which `failed` then tells: the reading
    // ends there, and the records of that block read so far are to be dropped.
    std::optional<Record> next_record();
    bool failed() const { return failed_; }

private:
    std::span<const std::uint8_t> rest_;    // after the current block
    std::span<const std::uint8_t> records_; // the current block's records not read yet
    bool failed_ = false;
};

} // namespace proxy::asterix
