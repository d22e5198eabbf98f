#pragma once
// Reader of the autopilot's onboard binary log (a DataFlash ".bin" file from its SD card).
//
// Records open with the bytes 0xA3 0x95 and a type byte; their length and field layout come from
// FMT records (type 128, 89 bytes) in the log itself. `parse` makes two forward passes over the
// whole file in memory and decodes the records of the wanted message names into column tables or
// summaries; other records are only counted. Garbage between records is stepped over byte by byte
// and counted, and a truncated last record ends the pass. Pure: no I/O, no logging, no threads.
#include "util/result.hpp"

#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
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

// What is kept of a column the reader only aggregates: a running summary instead of one entry
// per record. Not-a-number values count as rows but leave the minimum and maximum alone.
struct Summary {
    std::size_t count = 0; // records
    double first = 0;      // the first record's value (meaningless while count is 0)
    double min = std::numeric_limits<double>::infinity();
    double max = -std::numeric_limits<double>::infinity();
};

// The texts of one column in log order, one after another in a single buffer: an entry costs its
// bytes and its end offset, and no heap block of its own.
class TextColumn {
public:
    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    std::string_view operator[](std::size_t k) const {
        const std::size_t begin = k == 0 ? 0 : ends_[k - 1];
        return {bytes_.data() + begin, ends_[k] - begin};
    }
    // Room for `entries` texts of `bytes` in all, allocated at once.
    void reserve(std::size_t entries, std::size_t bytes) {
        ends_.reserve(entries);
        bytes_.reserve(bytes);
    }
    void push_back(std::string_view text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        ends_.push_back(bytes_.size());
    }
    // What the column holds on the heap: both buffers at their capacity.
    std::size_t heap_bytes() const {
        return bytes_.capacity() + ends_.capacity() * sizeof(std::size_t);
    }

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;
        Iterator() = default;
        Iterator(const TextColumn* column, std::size_t k) : column_(column), k_(k) {}
        std::string_view operator*() const { return (*column_)[k_]; }
        Iterator& operator++() {
            ++k_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++k_;
            return before;
        }
        bool operator==(const Iterator& other) const { return k_ == other.k_; }

    private:
        const TextColumn* column_ = nullptr;
        std::size_t k_ = 0;
    };
    Iterator begin() const { return {this, 0}; }
    Iterator end() const { return {this, size()}; }

private:
    std::vector<char> bytes_;
    std::vector<std::size_t> ends_; // end of each text in `bytes_`
};

// The decoded records of one wanted message, column by column, in log order. A label names one
// column of a description: when several fields share it, the first of them is the one read.
struct Table {
    std::map<std::string, std::vector<double>, std::less<>> values;
    std::map<std::string, TextColumn, std::less<>> text;
    std::map<std::string, Summary, std::less<>> summaries;
    std::size_t rows = 0;
};

struct LogData {
    std::map<std::uint8_t, Format> formats;           // by described type id
    std::map<std::string, Table, std::less<>> tables; // wanted names with a decoded record
    std::uint64_t messages = 0;      // FMT records (valid or not) plus complete described records
    std::uint64_t corrupt_bytes = 0; // bytes stepped over one at a time
    // What the tables take, as counted against the parse's limit: every entry of a column as it
    // is held (a number's 8 bytes; a text's own bytes and its end offset) plus a fixed amount for
    // each table and column.
    std::uint64_t decoded_bytes = 0;
};

using NameSet = std::set<std::string, std::less<>>;

// How a column of a wanted message is read.
enum class Decode : std::uint8_t {
    Skip,    // stepped over: nothing kept
    Column,  // every record's value, in `Table::values` or `Table::text`
    Summary, // a number column kept as its `Summary` only (text columns are stepped over)
};

// Which columns of a wanted message are decoded, and how: called once per label of a format
// description when the description is taken into use (a reader that needs columns together can
// look at the description's other fields). Empty: every column as a column.
using ColumnFilter = std::function<Decode(const Format& format, std::string_view label)>;

// Counted against the limit for each table and each column or summary a parse makes.
inline constexpr std::uint64_t table_overhead = 512;
inline constexpr std::uint64_t column_overhead = 192;
inline constexpr std::uint64_t no_decoded_limit = UINT64_MAX;

// Parses a whole log. Records of the names in `wanted` (exact, case-sensitive) are decoded, the
// columns as `keep` says only (a reader that needs a few columns of large messages leaves the rest
// undecoded and unallocated). A first pass over the framing counts what the tables will take;
// when that is more than `max_decoded_bytes`, the parse stops there and fails ("the wanted records
// decode to more than {} bytes") without having allocated the tables. Otherwise every column is
// allocated once at its final size. Fails for no other reason: garbage is stepped over and
// counted, and a truncated last record ends the pass.
Result<LogData> parse(std::span<const std::uint8_t> data, const NameSet& wanted,
                      const ColumnFilter& keep = {},
                      std::uint64_t max_decoded_bytes = no_decoded_limit);

// The text of a fixed-width, NUL-padded field: its bytes up to the first NUL among the first
// `width` (all of them when there is none), invalid UTF-8 replaced.
std::string cstr(std::span<const std::uint8_t> bytes, std::size_t width);

// Width in bytes of a format character; 0 for a character outside the format set.
std::size_t field_width(char c);
// Whether a format character's field is text (n, N, Z), not a number.
bool is_text_field(char c);
// Whether a format character's field gives a column: all but an array (a), which only takes its
// width.
bool gives_column(char c);

// Label of payload field `field` (counted over every format character): the matching label, or
// "f{}" with the field number when the description has too few labels.
std::string column_label(const Format& format, std::size_t field);

} // namespace dataflash
