// The ZIP writer, and what reader and writer share (method names, CRC-32, DOS times).
#include "zip/zip.hpp"
#include "zip/zip_codec.hpp"
#include "zip/zip_format.hpp"

#include <algorithm>
#include <utility>
#include <zlib.h>

namespace zip {
namespace {

using namespace format;

// The "version needed to extract" field holds the specification version times ten, so 45 stands
// for 4.5.
constexpr std::uint16_t version_stored = 10;
constexpr std::uint16_t version_deflate = 20;
constexpr std::uint16_t version_zip64 = 45;
constexpr std::uint16_t version_bzip2 = 46;
constexpr std::uint16_t version_modern = 63; // xz, zstd
// "Made by" Unix, specification 6.3: the external attributes carry Unix permission bits.
constexpr std::uint16_t version_made_by = (3u << 8) | 63u;
// The Unix mode sits in the upper 16 bits: 0100644 is a regular file with rw-r--r--. The directory
// value also sets 0x10, the MS-DOS directory bit.
constexpr std::uint32_t file_attributes = 0100644u << 16;
constexpr std::uint32_t directory_attributes = (040755u << 16) | 0x10u;

// Takes the higher of the method's version and the ZIP64 one: deflate with ZIP64 gives 45, zstd
// with ZIP64 stays at 63.
std::uint16_t version_needed(std::uint16_t method, bool zip64) {
    std::uint16_t v = version_stored;
    switch (static_cast<Method>(method)) {
    case Method::Stored:
        v = version_stored;
        break;
    case Method::Deflate:
        v = version_deflate;
        break;
    case Method::Bzip2:
        v = version_bzip2;
        break;
    case Method::Xz:
    case Method::Zstd:
        v = version_modern;
        break;
    }
    return zip64 ? std::max(v, version_zip64) : v;
}

bool ascii_only(std::string_view s) {
    // The cast matters where char is signed: byte 0xC3 would be negative there and pass as ASCII.
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01. In years that start in March the leap day comes last, so one
    // formula fits the month lengths.
    z += 719468;
    // An era is 400 years, 146097 days. Division truncates toward zero, so negative values are
    // shifted first to round down.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days before dividing by 365. For z = 0 (1970-01-01), doe is 135080 and yoe
    // is (135080 - 92 + 3 - 0) / 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year, so they belong to the next civil year: z = 0
    // gives 1969 up to here, then 1970.
    if (m <= 2) ++y;
}

} // namespace

bool method_supported(std::uint16_t method) {
    switch (static_cast<Method>(method)) {
    case Method::Stored:
    case Method::Deflate:
    case Method::Bzip2:
    case Method::Zstd:
    case Method::Xz:
        return true;
    }
    return false;
}

std::string method_name(std::uint16_t method) {
    switch (static_cast<Method>(method)) {
    case Method::Stored:
        return "stored";
    case Method::Deflate:
        return "deflate";
    case Method::Bzip2:
        return "bzip2";
    case Method::Zstd:
        return "zstd";
    case Method::Xz:
        return "xz";
    }
    return "method " + std::to_string(method);
}

// Passing an earlier result as crc continues the checksum over further data. crc32_z takes a
// size_t length, so large inputs are not cut to 32 bits.
std::uint32_t crc32(std::string_view data, std::uint32_t crc) {
    return static_cast<std::uint32_t>(
        ::crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

DosTime to_dos_time(timebase::WallTime when) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    std::int64_t days = secs / 86400;
    std::int64_t rest = secs % 86400;
    // Before 1970 the remainder is negative: second -1 becomes day -1, second 86399.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, y, m, d);
    // The year field counts from 1980 in seven bits, so it ends at 2107. Times outside that range
    // are clamped to its first or last instant.
    if (y < 1980) return {0, static_cast<std::uint16_t>((1u << 5) | 1u)};
    if (y > 2107)
        return {static_cast<std::uint16_t>((23u << 11) | (59u << 5) | 29u),
                static_cast<std::uint16_t>((127u << 9) | (12u << 5) | 31u)};
    const auto hour = static_cast<unsigned>(rest / 3600);
    const auto minute = static_cast<unsigned>(rest / 60 % 60);
    const auto second = static_cast<unsigned>(rest % 60);
    // Seconds are stored in steps of two: 13:45:31 packs 13, 45 and 15, and reads back as
    // 13:45:30.
    return {static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2)),
            static_cast<std::uint16_t>((static_cast<unsigned>(y - 1980) << 9) | (m << 5) | d)};
}

void Writer::put_entry_fields(std::string& out, const Record& r) {
    put16(out, r.version_needed);
    put16(out, r.flags);
    put16(out, r.method);
    put16(out, r.dos_time);
    put16(out, r.dos_date);
    put32(out, r.crc32);
    // With ZIP64 the sizes are in the extra field.
    put32(out, r.zip64 ? max32 : static_cast<std::uint32_t>(r.compressed_size));
    put32(out, r.zip64 ? max32 : static_cast<std::uint32_t>(r.size));
}

// The checks and the compression come before the first write to out_, so a failed add leaves the
// archive unchanged.
Result<void> Writer::add(std::string_view name, std::string_view data, const AddOptions& options) {
    if (name.empty()) return fail("empty entry name");
    if (name.size() > max16) return fail("entry name longer than {} bytes", max16);
    for (const auto& r : records_)
        if (r.name == name) return fail("duplicate entry \"{}\"", name);
    const auto method = static_cast<std::uint16_t>(options.method);
    auto packed = codec::compress(method, data, options.level);
    if (!packed) return fail("\"{}\": {}", name, packed.error());

    Record r;
    r.name = std::string(name);
    r.method = method;
    r.flags = ascii_only(name) ? 0 : flag_utf8;
    r.crc32 = crc32(data);
    r.compressed_size = packed->size();
    r.size = data.size();
    // Must be read before the local header is appended, since it is where that header starts.
    r.offset = out_.size();
    const DosTime t = to_dos_time(options.modified);
    r.dos_time = t.time;
    r.dos_date = t.date;
    r.attributes = options.unix_mode    ? (*options.unix_mode << 16)
                   : name.back() == '/' ? directory_attributes
                                        : file_attributes;
    // An explicit mode overrides the trailing slash, so the directory bit is derived from the
    // mode's file type here.
    if (options.unix_mode && (*options.unix_mode & 0170000u) == 0040000u) r.attributes |= 0x10u;
    // A size equal to max32 needs ZIP64 too, because that value marks "see the extra field".
    r.zip64 = options_.force_zip64 || r.size >= max32 || r.compressed_size >= max32;
    r.version_needed = version_needed(method, r.zip64 || r.offset >= max32);

    put32(out_, local_signature);
    put_entry_fields(out_, r);
    put16(out_, static_cast<std::uint16_t>(name.size()));
    // 20 bytes: id and length take 2 each, the two sizes 8 each.
    put16(out_, r.zip64 ? 20 : 0);
    out_.append(name);
    if (r.zip64) {
        put16(out_, zip64_extra_id);
        put16(out_, 16);
        put64(out_, r.size);
        put64(out_, r.compressed_size);
    }
    out_.append(*packed);
    records_.push_back(std::move(r));
    return {};
}

// Appends the central directory and the end records, then hands the buffer over and leaves the
// writer empty.
std::string Writer::finish() {
    const std::uint64_t cd_offset = out_.size();
    for (const auto& r : records_) {
        // Decided apart from the sizes: a small entry that starts beyond 4 GiB carries just its
        // offset in the extra field.
        const bool offset64 = options_.force_zip64 || r.offset >= max32;
        std::string extra;
        if (r.zip64 || offset64) {
            std::string fields;
            if (r.zip64) {
                put64(fields, r.size);
                put64(fields, r.compressed_size);
            }
            if (offset64) put64(fields, r.offset);
            put16(extra, zip64_extra_id);
            put16(extra, static_cast<std::uint16_t>(fields.size()));
            extra += fields;
        }
        put32(out_, central_signature);
        put16(out_, version_made_by);
        put_entry_fields(out_, r);
        put16(out_, static_cast<std::uint16_t>(r.name.size()));
        put16(out_, static_cast<std::uint16_t>(extra.size()));
        put16(out_, 0); // comment
        put16(out_, 0); // disk
        put16(out_, 0); // internal attributes
        put32(out_, r.attributes);
        put32(out_, offset64 ? max32 : static_cast<std::uint32_t>(r.offset));
        out_.append(r.name);
        out_.append(extra);
    }
    // Measured before the end records are appended, which are not part of the directory.
    const std::uint64_t cd_size = out_.size() - cd_offset;
    const std::uint64_t count = records_.size();
    const bool zip64 =
        options_.force_zip64 || count >= max16 || cd_offset >= max32 || cd_size >= max32;
    if (zip64) {
        const std::uint64_t record_at = out_.size();
        put32(out_, zip64_eocd_signature);
        // The stored size leaves out the signature and this field itself, 4 + 8 = 12 bytes.
        put64(out_, zip64_eocd_size - 12);
        put16(out_, version_made_by);
        put16(out_, version_zip64);
        put32(out_, 0); // this disk
        put32(out_, 0); // disk of the central directory
        put64(out_, count);
        put64(out_, count);
        put64(out_, cd_size);
        put64(out_, cd_offset);
        put32(out_, zip64_locator_signature);
        put32(out_, 0);
        put64(out_, record_at);
        put32(out_, 1); // disks in all
    }
    const auto count16 = zip64 ? max16 : static_cast<std::uint16_t>(count);
    put32(out_, eocd_signature);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, count16);
    put16(out_, count16);
    put32(out_, zip64 ? max32 : static_cast<std::uint32_t>(cd_size));
    put32(out_, zip64 ? max32 : static_cast<std::uint32_t>(cd_offset));
    put16(out_, 0); // comment
    // The recorded offsets refer to the buffer given away below, so they must not outlive it.
    records_.clear();
    return std::exchange(out_, {});
}

} // namespace zip
