#pragma once
// Reader of the autopilot's onboard binary log (a DataFlash ".bin" file from its SD card).
//
// Records open with the bytes 0xA3 0x95 and a type byte; their length and field layout come from
// FMT records (type 128, 89 bytes) in the log itself. `parse` makes one forward pass over the whole
// file in memory and decodes the records of the wanted message names into column tables; other
// records are only counted. It never fails: garbage between records is stepped over byte by byte
// and counted, and a truncated last record ends the pass. Pure: no I/O, no logging, no threads.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dataflash {

inline constexpr std::uint8_t sync_0 = 0xA3;
inline constexpr std::uint8_t sync_1 = 0x95;
inline constexpr std::uint8_t fmt_type_id = 128;
inline constexpr std::size_t header_length = 3;
inline constexpr std::size_t fmt_record_length = 89;

// One accepted format description.
struct Format {
    std::uint8_t type_id = 0;
    std::uint8_t length = 0;         // whole record, header included
    std::string name;                // at most 4 characters
    std::string format;              // one character per payload field
    std::vector<std::string> labels; // trimmed, empty pieces dropped
};

// The decoded records of one wanted message, column by column, in log order.
struct Table {
    std::map<std::string, std::vector<double>, std::less<>> values;
    std::map<std::string, std::vector<std::string>, std::less<>> text;
    std::size_t rows = 0;
};

struct LogData {
    std::map<std::uint8_t, Format> formats;           // by described type id
    std::map<std::string, Table, std::less<>> tables; // wanted names with a decoded record
    std::uint64_t messages = 0;      // FMT records (valid or not) plus complete described records
    std::uint64_t corrupt_bytes = 0; // bytes stepped over one at a time
};

using NameSet = std::set<std::string, std::less<>>;

// Which columns of a wanted message are decoded: called once per (message, label) when a format
// description is taken into use; a column it refuses is stepped over. Empty: every column.
using ColumnFilter = std::function<bool(std::string_view message, std::string_view label)>;

// Parses a whole log. Records of the names in `wanted` (exact, case-sensitive) are decoded, the
// columns that `keep` accepts only (a reader that needs a few columns of large messages leaves
// the rest undecoded and unallocated).
LogData parse(std::span<const std::uint8_t> data, const NameSet& wanted,
              const ColumnFilter& keep = {});

// The text of a fixed-width, NUL-padded field: its bytes up to the first NUL among the first
// `width` (all of them when there is none), invalid UTF-8 replaced.
std::string cstr(std::span<const std::uint8_t> bytes, std::size_t width);

// Width in bytes of a format character; 0 for a character outside the format set.
std::size_t field_width(char c);

// Label of payload field `field` (counted over every format character): the matching label, or
// "f{}" with the field number when the description has too few labels.
std::string column_label(const Format& format, std::size_t field);

} // namespace dataflash
