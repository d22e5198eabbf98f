/*
 * Turns records into the bytes of a CAT-062 block and back. Both directions share the item numbers
 * and resolutions; reading also walks a table of item layouts, because an item that cannot be
 * measured hides where the next one starts. Encoding collects the bytes in one writer, which keeps
 * the first range error until the records are written and then fails the block. Decoding narrows
 * views of the caller's bytes from datagram to block to record, so those bytes must stay alive
 * while a block reader is in use. A record that does not decode ends the reading for good.
 */
#include "proxy/formats/asterix.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <string_view>

namespace proxy::asterix {
namespace {

// Resolutions (the value of one step of the wire field).
constexpr double wgs84_lsb = 180.0 / 33554432.0; // 180/2^25 degrees
// 24 bits of these steps reach 131072 s, so a full day (86400 s, 11059200 steps) fits.
constexpr double tot_lsb = 1.0 / 128.0;
constexpr double alt_lsb = 6.25;
// In the 15 signed bits of item 135 this covers -409600 to 409575 ft.
constexpr double ctba_lsb = 25.0;
// Used at two widths: two signed bytes in item 185 (-8192 to 8191.75 m/s), but one unsigned byte
// in item 500, which ends at 63.75 m/s.
constexpr double speed_lsb = 0.25;
constexpr double roc_lsb = 6.25;
constexpr double apc_lsb = 0.5;

// --- The UAP
// --------------------------------------------------------------------------------------

// How an item or subfield lays out its bytes, enough to read past it.
enum class Kind : std::uint8_t {
    None,       // spare: never present in a valid record
    Fixed,      // `size` bytes
    Extended,   // parts of `size` bytes while the last bit of a part is set
    Repetitive, // a count byte, then count elements of `size` bytes
    Explicit,   // a length byte counting itself, then the rest
    Compound,   // a primary subfield (FX-chained) naming subfields of `parts`
};

// `size` is the whole item for Fixed, one part for Extended and one element for Repetitive; the
// other kinds leave it 0. `parts` is a view that only Compound uses, so the tables it points at
// need static storage.
struct Layout {
    Kind kind = Kind::None;
    std::uint8_t size = 0;
    std::span<const Layout> parts{};
};

constexpr Layout fixed(std::uint8_t n) {
    return {Kind::Fixed, n, {}};
}
constexpr Layout extended(std::uint8_t n) {
    return {Kind::Extended, n, {}};
}
constexpr Layout repetitive(std::uint8_t n) {
    return {Kind::Repetitive, n, {}};
}
// The default kind is None, which makes read_item refuse the item.
constexpr Layout spare{};

// Subfields of the compound items, by subfield number from 1.
constexpr std::array<Layout, 28> aircraft_derived = {
    fixed(3), fixed(6),       fixed(2), fixed(2),      fixed(2), fixed(2), fixed(2), // ADR..FSS
    fixed(1), repetitive(15), fixed(2), fixed(2),      fixed(7), fixed(2), fixed(2), // TIS..GVR
    fixed(2), fixed(2),       fixed(2), fixed(2),      fixed(1), fixed(8), fixed(1), // RAN..EMC
    fixed(6), fixed(2),       fixed(1), repetitive(8), fixed(2), fixed(2), fixed(2), // POS..BPS
};
constexpr std::array<Layout, 10> update_ages = {
    fixed(1), fixed(1), fixed(1), fixed(1), fixed(2), fixed(1), fixed(1), // TRK..VDL
    fixed(1), fixed(1), fixed(1),                                         // UAT, LOP, MLT
};
// A primary subfield of five octets has 35 presence bits, so the last four have no entry here;
// read_item fails when one of them is set.
constexpr std::array<Layout, 31> data_ages = {
    fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1),
    fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1),
    fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1),
    fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1), fixed(1),
};
constexpr std::array<Layout, 18> flight_plan = {
    fixed(2), fixed(7), fixed(4), fixed(1), fixed(4),      fixed(1), fixed(4), // TAG..DEP
    fixed(4), fixed(3), fixed(2), fixed(2), repetitive(4), fixed(6), fixed(1), // DST..STS
    fixed(7), fixed(7), fixed(3), fixed(7),                                    // STD..PEC
};
constexpr std::array<Layout, 7> mode5 = {
    fixed(1), fixed(4), fixed(6), fixed(2), fixed(2), fixed(1), fixed(1), // SUM..XP
};
// read_accuracies indexes this table itself and picks values by the same index, so a change of
// order here must be matched in its cases and in write_accuracies.
constexpr std::array<Layout, 8> accuracies_layout = {
    fixed(4), fixed(2), fixed(4), fixed(1), fixed(1), fixed(2), fixed(2), // APC..AA
    fixed(1),                                                             // ARC
};
constexpr std::array<Layout, 6> measured = {
    fixed(2), fixed(4), fixed(2), fixed(2), fixed(2), fixed(1), // SID..TYP
};

constexpr Layout compound(std::span<const Layout> parts) {
    return {Kind::Compound, 0, parts};
}

// Field reference numbers (FRN) of the items written and read.
enum Frn : std::size_t {
    // Unscoped, so that the numbers convert to std::size_t for the lists of present items and the
    // switch in read_record. The layout of FRN n is uap[n - 1].
    frn_010 = 1,
    frn_070 = 4,
    frn_105 = 5,
    frn_185 = 7,
    frn_040 = 12,
    frn_130 = 18,
    frn_135 = 19,
    frn_220 = 20,
    frn_500 = 27,
};

// The UAP of CAT062 1.18, by FRN from 1.
constexpr std::array<Layout, 35> uap = {
    fixed(2),                    // 1  010 Data Source Identifier
    spare,                       // 2
    fixed(1),                    // 3  015 Service Identification
    fixed(3),                    // 4  070 Time Of Track Information
    fixed(8),                    // 5  105 Position in WGS-84
    fixed(6),                    // 6  100 Cartesian Position
    fixed(4),                    // 7  185 Cartesian Velocity
    fixed(2),                    // 8  210 Acceleration
    fixed(2),                    // 9  060 Mode 3/A Code
    fixed(7),                    // 10 245 Target Identification
    compound(aircraft_derived),  // 11 380 Aircraft Derived Data
    fixed(2),                    // 12 040 Track Number
    extended(1),                 // 13 080 Track Status
    compound(update_ages),       // 14 290 System Track Update Ages
    fixed(1),                    // 15 200 Mode of Movement
    compound(data_ages),         // 16 295 Track Data Ages
    fixed(2),                    // 17 136 Measured Flight Level
    fixed(2),                    // 18 130 Geometric Altitude
    fixed(2),                    // 19 135 Barometric Altitude
    fixed(2),                    // 20 220 Rate of Climb/Descent
    compound(flight_plan),       // 21 390 Flight Plan Related Data
    extended(1),                 // 22 270 Target Size & Orientation
    fixed(1),                    // 23 300 Vehicle Fleet Identification
    compound(mode5),             // 24 110 Mode 5 Data
    fixed(2),                    // 25 120 Track Mode 2 Code
    extended(3),                 // 26 510 Composed Track Number
    compound(accuracies_layout), // 27 500 Estimated Accuracies
    compound(measured),          // 28 340 Measured Information
    spare,                       // 29
    spare,                       // 30
    spare,                       // 31
    spare,                       // 32
    spare,                       // 33
    {Kind::Explicit, 0, {}},     // 34 RE
    {Kind::Explicit, 0, {}},     // 35 SP
};

// --- Reading
// --------------------------------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool empty() const { return bytes_.empty(); }
    std::span<const std::uint8_t> rest() const { return bytes_; }
    // Hands out a view, not a copy. When fewer than `n` bytes are left, nothing is consumed.
    std::optional<std::span<const std::uint8_t>> take(std::size_t n) {
        if (n > bytes_.size()) return std::nullopt;
        const auto out = bytes_.first(n);
        bytes_ = bytes_.subspan(n);
        return out;
    }
    std::optional<std::uint8_t> byte() {
        const auto b = take(1);
        if (!b) return std::nullopt;
        return (*b)[0];
    }
    // Octets while their last bit is set, then the one without it: an FSPEC or primary
    // subfield. The presence bits in order (seven an octet).
    std::optional<std::vector<bool>> presence() {
        // Index 0 stands for number 1. The octets 0x9B 0x04 give 14 entries with numbers 1, 4, 5,
        // 7 and 13 set; the low bit of 0x9B calls for the second octet and is not stored.
        std::vector<bool> bits;
        for (;;) {
            const auto b = byte();
            if (!b) return std::nullopt;
            for (int i = 7; i >= 1; --i)
                bits.push_back(((*b >> i) & 1) != 0);
            if ((*b & 1) == 0) return bits;
        }
    }

private:
    std::span<const std::uint8_t> bytes_;
};

// The bytes of one item or subfield, or none when it runs past the end or cannot be present.
std::optional<std::span<const std::uint8_t>> read_item(Reader& in, const Layout& layout) {
    // Extended and Compound return an empty span that only means success, and Repetitive or
    // Explicit may be empty too, so callers must test the optional and not the size.
    switch (layout.kind) {
    case Kind::None:
        return std::nullopt;
    case Kind::Fixed:
        return in.take(layout.size);
    case Kind::Extended: {
        for (;;) {
            // Parts are taken whole: with a size of 3, only the last bit of every third byte tells
            // whether another part follows.
            const auto part = in.take(layout.size);
            if (!part) return std::nullopt;
            if ((part->back() & 1) == 0) return std::span<const std::uint8_t>{};
        }
    }
    case Kind::Repetitive: {
        const auto count = in.byte();
        if (!count) return std::nullopt;
        // A count of 3 with elements of 15 bytes takes 45 bytes; a count of 0 takes none and
        // succeeds.
        return in.take(static_cast<std::size_t>(*count) * layout.size);
    }
    case Kind::Explicit: {
        const auto length = in.byte();
        // The length counts its own byte, so 0 is invalid and would wrap round in the subtraction
        // below, while 1 means no content.
        if (!length || *length == 0) return std::nullopt;
        return in.take(static_cast<std::size_t>(*length) - 1);
    }
    case Kind::Compound: {
        const auto present = in.presence();
        if (!present) return std::nullopt;
        for (std::size_t i = 0; i < present->size(); ++i) {
            if (!(*present)[i]) continue;
            // The index is tested first because the presence bits can name more subfields than the
            // table has. None of the part tables holds a compound entry, so the recursion goes one
            // level deep.
            if (i >= layout.parts.size() || !read_item(in, layout.parts[i])) return std::nullopt;
        }
        return std::span<const std::uint8_t>{};
    }
    }
    return std::nullopt;
}

// Big-endian. The result holds four bytes at most; the callers pass two to four.
std::uint32_t unsigned_be(std::span<const std::uint8_t> bytes) {
    std::uint32_t v = 0;
    for (std::uint8_t b : bytes)
        v = (v << 8) | b;
    return v;
}

// The two's-complement value of the low `bits` bits (1 to 32).
std::int64_t signed_bits(std::uint32_t v, int bits) {
    // Flipping the sign bit and then subtracting its weight extends the sign. With 15 bits, 0x7FFF
    // becomes 0x3FFF after the flip and -1 after the subtraction. The 64-bit type leaves room for
    // the mask when `bits` is 32.
    const auto sign = std::int64_t{1} << (bits - 1);
    const auto low = static_cast<std::int64_t>(v) & ((sign << 1) - 1);
    return (low ^ sign) - sign;
}

double signed_be(std::span<const std::uint8_t> bytes) {
    return static_cast<double>(signed_bits(unsigned_be(bytes), static_cast<int>(bytes.size()) * 8));
}

// Walks the subfields itself, because read_item gives back no bytes for a compound item. `i`
// counts from 0, so case 2 is subfield 3. Subfields without a case are still read through their
// layout, which keeps the position right for the next one. With no subfield set, the result is
// present but its members are empty.
std::optional<Accuracies> read_accuracies(Reader& in) {
    const auto present = in.presence();
    if (!present) return std::nullopt;
    Accuracies out;
    for (std::size_t i = 0; i < present->size(); ++i) {
        if (!(*present)[i]) continue;
        if (i >= accuracies_layout.size()) return std::nullopt;
        const auto bytes = read_item(in, accuracies_layout[i]);
        if (!bytes) return std::nullopt;
        const auto b = *bytes;
        switch (i) {
        case 0:
            out.apc = Pair{unsigned_be(b.first(2)) * apc_lsb, unsigned_be(b.subspan(2)) * apc_lsb};
            break;
        case 2:
            out.apw =
                Pair{unsigned_be(b.first(2)) * wgs84_lsb, unsigned_be(b.subspan(2)) * wgs84_lsb};
            break;
        case 3:
            out.aga_ft = b[0] * alt_lsb;
            break;
        case 5:
            out.atv = Pair{b[0] * speed_lsb, b[1] * speed_lsb};
            break;
        case 7:
            out.arc_ftpm = b[0] * roc_lsb;
            break;
        default:
            break;
        }
    }
    return out;
}

// Each item starts where the one before ended, so even an item that is dropped has to be measured.
// An FSPEC with no bit set still uses up a byte, so a caller looping over records moves forward
// with each success.
std::optional<Record> read_record(Reader& in) {
    const auto present = in.presence();
    if (!present) return std::nullopt;
    Record r;
    for (std::size_t i = 0; i < present->size(); ++i) {
        if (!(*present)[i]) continue;
        const std::size_t frn = i + 1;
        // Clear bits beyond FRN 35 are passed over above; a set one fails the record, since there
        // is no layout to measure it by.
        if (frn > uap.size()) return std::nullopt;
        if (frn == frn_500) {
            auto accuracies = read_accuracies(in);
            if (!accuracies) return std::nullopt;
            r.accuracies = std::move(*accuracies);
            continue;
        }
        const auto item = read_item(in, uap[i]);
        if (!item) return std::nullopt;
        const auto b = *item;
        // The splits and indexes below rely on the fixed sizes in `uap`: changing a size there
        // changes what `b` holds here.
        switch (frn) {
        case frn_010:
            r.source = DataSource{b[0], b[1]};
            break;
        case frn_070:
            r.time_of_track = unsigned_be(b) * tot_lsb;
            break;
        case frn_105:
            r.position =
                Position{signed_be(b.first(4)) * wgs84_lsb, signed_be(b.subspan(4)) * wgs84_lsb};
            break;
        case frn_185:
            r.velocity =
                Velocity{signed_be(b.first(2)) * speed_lsb, signed_be(b.subspan(2)) * speed_lsb};
            break;
        case frn_040:
            r.track_number = static_cast<std::uint16_t>(unsigned_be(b));
            break;
        case frn_130:
            r.geometric_alt_ft = signed_be(b) * alt_lsb;
            break;
        case frn_135:
            // The top bit is the QNH flag and signed_bits cuts out the 15 bits below it. 0x8083
            // gives the flag set and 131 steps, 3275 ft.
            r.baro_alt =
                BarometricAltitude{(b[0] & 0x80) != 0, signed_bits(unsigned_be(b), 15) * ctba_lsb};
            break;
        case frn_220:
            r.rate_of_climb_ftpm = signed_be(b) * roc_lsb;
            break;
        default:
            break;
        }
    }
    return r;
}

// --- Writing
// --------------------------------------------------------------------------------------

class Writer {
public:
    std::vector<std::uint8_t> bytes;
    // Bytes go on being appended after an error, so the code writing items needs no check between
    // fields; encode_block looks here at the end.
    std::optional<std::string> error;

    void u8(std::uint8_t v) { bytes.push_back(v); }
    void be(std::uint32_t v, int size) {
        for (int i = size - 1; i >= 0; --i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // `value` in steps of `lsb`, rounded to the nearest, into a field of `bits` bits (signed or
    // not); 0 after a failure, which is kept as the first error.
    std::uint32_t steps(std::string_view field, double value, double lsb, int bits,
                        bool is_signed) {
        // Halves round away from zero. 3280.84 ft in steps of 6.25 ft is 524.93, so 525 is written
        // and reads back as 3281.25 ft.
        const double n = std::round(value / lsb);
        const double lo = is_signed ? -std::ldexp(1.0, bits - 1) : 0.0;
        const double hi = is_signed ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
        // Must come before the cast below: converting NaN, or a double beyond the range of the
        // integer type, is undefined.
        if (!std::isfinite(n) || n < lo || n > hi) {
            if (!error) error = fmt::format("{} {} out of range", field, value);
            return 0;
        }
        // Shifting a 32-bit value by 32 is undefined, hence the separate case for the full width.
        // The mask drops the upper copies of the sign, so -1 in 16 bits becomes 0xFFFF.
        const auto mask = bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        return static_cast<std::uint32_t>(static_cast<std::int64_t>(n)) & mask;
    }
    void field(std::string_view name, double value, double lsb, int size, bool is_signed) {
        be(steps(name, value, lsb, size * 8, is_signed), size);
    }
};

// The FSPEC (or primary subfield) for the numbers present, counted from 1.
std::vector<std::uint8_t> presence_bytes(const std::vector<std::size_t>& present) {
    // The highest number sets the length, seven numbers to an octet, and an empty list still gives
    // one zero octet. The numbers 1, 4, 5, 7, 12, 18, 19, 20 and 27 give 0x9B 0x09 0x1D 0x04.
    std::size_t last = 0;
    for (std::size_t n : present)
        last = std::max(last, n);
    std::vector<std::uint8_t> out(std::max<std::size_t>(1, (last + 6) / 7), 0);
    for (std::size_t n : present)
        out[(n - 1) / 7] |= static_cast<std::uint8_t>(0x80u >> ((n - 1) % 7));
    // The last octet must keep its low bit clear, or a reader would take the first item for more
    // presence bits.
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        out[i] |= 1;
    return out;
}

// The numbers listed and the writes below must agree, with the writes in rising order of subfield
// number. With all five members set, the primary subfield is 0xB5 0x80 and 12 bytes of values
// follow.
void write_accuracies(Writer& w, const Accuracies& a) {
    std::vector<std::size_t> present;
    if (a.apc) present.push_back(1);
    if (a.apw) present.push_back(3);
    if (a.aga_ft) present.push_back(4);
    if (a.atv) present.push_back(6);
    if (a.arc_ftpm) present.push_back(8);
    for (std::uint8_t b : presence_bytes(present))
        w.u8(b);
    if (a.apc) {
        w.field("500 APC_X", a.apc->first, apc_lsb, 2, false);
        w.field("500 APC_Y", a.apc->second, apc_lsb, 2, false);
    }
    if (a.apw) {
        // Two unsigned bytes of these steps end near 0.35 degrees; a larger figure fails the
        // encoding.
        w.field("500 APW_Lat", a.apw->first, wgs84_lsb, 2, false);
        w.field("500 APW_Long", a.apw->second, wgs84_lsb, 2, false);
    }
    if (a.aga_ft) w.field("500 AGA", *a.aga_ft, alt_lsb, 1, false);
    if (a.atv) {
        w.field("500 ATV_X", a.atv->first, speed_lsb, 1, false);
        w.field("500 ATV_Y", a.atv->second, speed_lsb, 1, false);
    }
    if (a.arc_ftpm) w.field("500 ARC", *a.arc_ftpm, roc_lsb, 1, false);
}

// The list built first announces what the second half writes, so an item needs the same test in
// both places. A record with no member set becomes a single zero octet.
void write_record(Writer& w, const Record& r) {
    std::vector<std::size_t> present;
    if (r.source) present.push_back(frn_010);
    if (r.time_of_track) present.push_back(frn_070);
    if (r.position) present.push_back(frn_105);
    if (r.velocity) present.push_back(frn_185);
    if (r.track_number) present.push_back(frn_040);
    if (r.geometric_alt_ft) present.push_back(frn_130);
    if (r.baro_alt) present.push_back(frn_135);
    if (r.rate_of_climb_ftpm) present.push_back(frn_220);
    if (r.accuracies) present.push_back(frn_500);
    for (std::uint8_t b : presence_bytes(present))
        w.u8(b);
    // In UAP order.
    if (r.source) {
        w.u8(r.source->sac);
        w.u8(r.source->sic);
    }
    if (r.time_of_track) w.field("070 ToT", *r.time_of_track, tot_lsb, 3, false);
    if (r.position) {
        w.field("105 Lat", r.position->lat, wgs84_lsb, 4, true);
        w.field("105 Lon", r.position->lon, wgs84_lsb, 4, true);
    }
    if (r.velocity) {
        w.field("185 Vx", r.velocity->vx, speed_lsb, 2, true);
        w.field("185 Vy", r.velocity->vy, speed_lsb, 2, true);
    }
    // Already a 16-bit integer, so it needs neither scaling nor a range check.
    if (r.track_number) w.be(*r.track_number, 2);
    if (r.geometric_alt_ft) w.field("130 Alt", *r.geometric_alt_ft, alt_lsb, 2, true);
    if (r.baro_alt) {
        // Calls `steps` directly because the value fills 15 bits rather than whole bytes. The
        // result is masked to those bits, so a negative altitude does not spill into the QNH flag.
        const std::uint32_t ctba = w.steps("135 CTBA", r.baro_alt->ctba_ft, ctba_lsb, 15, true);
        w.be((r.baro_alt->qnh ? 0x8000u : 0u) | ctba, 2);
    }
    if (r.rate_of_climb_ftpm) w.field("220 RoC", *r.rate_of_climb_ftpm, roc_lsb, 2, true);
    if (r.accuracies) write_accuracies(w, *r.accuracies);
}

} // namespace

Result<std::vector<std::uint8_t>> encode_block(std::span<const Record> records) {
    Writer w;
    w.u8(cat062);
    w.be(0, 2); // the length, once known
    for (const Record& r : records)
        write_record(w, r);
    // One value out of range in any record fails the whole block. No records at all is no error
    // and gives the bare three-byte header.
    if (w.error) return fail_text(*w.error);
    if (w.bytes.size() > 0xFFFF) return fail_text("block longer than 65535 bytes");
    // The length includes the header: a block of 46 bytes gets 0x00 0x2E.
    w.bytes[1] = static_cast<std::uint8_t>(w.bytes.size() >> 8);
    w.bytes[2] = static_cast<std::uint8_t>(w.bytes.size());
    return std::move(w.bytes);
}

std::optional<std::uint8_t> BlockReader::next_block() {
    // What is left of the block before must decode too.
    while (next_record()) {
    }
    // A header that does not fit ends the reading without setting `failed_`, which only a bad
    // record does. `rest_` stays where it is, so calling again gives none again.
    if (failed_ || rest_.size() < block_header_size) return std::nullopt;
    const std::size_t length = unsigned_be(rest_.subspan(1, 2));
    // The lower bound keeps the subtraction below from wrapping round; the upper one catches a
    // block cut off by the end of the datagram.
    if (length < block_header_size || length > rest_.size()) return std::nullopt;
    const std::uint8_t category = rest_[0];
    // A block of another category offers no records, but its length still leads to the block after
    // it.
    records_ = category == cat062 ? rest_.subspan(block_header_size, length - block_header_size)
                                  : std::span<const std::uint8_t>{};
    rest_ = rest_.subspan(length);
    return category;
}

std::optional<Record> BlockReader::next_record() {
    if (failed_ || records_.empty()) return std::nullopt;
    Reader in(records_);
    auto record = read_record(in);
    if (!record) {
        // The start of the next record is now unknown, so the flag stops all further reading,
        // later blocks included.
        failed_ = true;
        records_ = {};
        return std::nullopt;
    }
    // Moves on only after a complete record, to the byte after its last item.
    records_ = in.rest();
    return record;
}

std::vector<Block> decode_blocks(std::span<const std::uint8_t> bytes) {
    std::vector<Block> out;
    BlockReader reader(bytes);
    while (const auto category = reader.next_block()) {
        Block block;
        block.category = *category;
        while (auto record = reader.next_record())
            block.records.push_back(std::move(*record));
        // Tested before the block is stored: if its third record fails, the first two are lost
        // with it, while earlier blocks stay.
        if (reader.failed()) break;
        out.push_back(std::move(block));
    }
    return out;
}

} // namespace proxy::asterix
