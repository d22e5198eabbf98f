#pragma once
// The JSON syntax layer behind the overlay readers (internal to overlay_json.cpp and its tests).
//
// Overlay bodies come from other programs, and their authors see our refusal texts, so the reader
// keeps one message vocabulary and reports where it stopped: " at line {} column {}", the column
// being the number of bytes read on that line when the fault was found. Faults found while
// reading a value carry the position at once; faults about a value already read (a wrong type, a
// missing field) are positioned where the enclosing container ends, as `fix_position` does.
//
// Arrays and objects may nest at most 127 deep; the 128th level is refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace overlay_api::json_reader {

inline constexpr int max_depth = 128;

// A value read without a target type (the members of an item are held like this until the item's
// kind is known). Map keys and values are kept in order, duplicates included.
struct Content {
    enum class Type : std::uint8_t { Null, Bool, U64, I64, F64, String, Seq, Map };
    Type type = Type::Null;
    bool b = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
    std::string s;
    std::vector<Content> elems;    // Seq elements, or Map values
    std::vector<std::string> keys; // Map keys, parallel to elems
};

inline constexpr std::string_view eof_while_parsing_value = "EOF while parsing a value";
inline constexpr std::string_view number_out_of_range = "number out of range";

// Whether a number converts to a finite 32-bit float: its magnitude is below the midpoint between
// the largest float and 2^128 (2^128 - 2^103), from which the conversion rounds to an infinity.
// An infinity would be written as null and could not be read back, so such a number is refused
// where a 32-bit field reads it, like any other number out of range.
inline bool fits_f32(double value) {
    return value < 0x1.ffffffp127 && value > -0x1.ffffffp127;
}

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"abc\"",
// "sequence", "map": how a found value is named in type errors.
std::string describe(const Content& value);

// The text in double quotes with quotes, backslashes and control characters escaped (as the
// type-error messages show a refused string).
std::string debug_quote(std::string_view text);

// Message forms shared by the syntax layer and the typed readers.
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t found, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, const std::string_view* names, std::size_t n);

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    enum class Next { Element, End, Fail };

    // Skips white space and returns the next byte without consuming it.
    std::optional<unsigned char> peek_ws();
    void eat() { ++i_; }
    std::size_t index() const { return i_; }

    // Faults. Each returns false so callers can `return fault(...)`.
    bool error_here(std::string_view message);   // position: bytes consumed so far
    bool error_peeked(std::string_view message); // position: including the peeked byte
    bool custom(std::string message);            // no position yet
    void fix_position();                         // a custom fault takes the current position
    bool failed() const { return fault_.has_value(); }
    // The fault text with its position suffix (when it has one).
    std::string message() const;

    // Reads any value into `out` (the next byte must not be white space-only input).
    bool parse_any(Content& out);
    // Reads a string whose opening quote has been consumed.
    bool parse_str(std::string& out);
    // Refuses the value ahead as not being `expected`, consuming it when it is a scalar.
    bool peek_invalid_type(std::string_view expected);

    // Typed reads of the value ahead (white space skipped first).
    bool read_string(std::string& out);
    bool read_f32(float& out);
    // A string naming one of `names`; an unknown name is refused with the variant list.
    bool read_identifier(const std::string_view* names, std::size_t n, std::size_t& index,
                         std::string_view expected);

    // Container protocol: `enter` before consuming '[' or '{', `leave` after the contents.
    bool enter();
    void leave() { ++depth_left_; }
    Next seq_next(bool& first);
    Next map_next_key(bool& first, std::string& key);
    bool object_colon();
    // Closes a container after its contents were visited (ok = the visit succeeded). A failed
    // visit keeps its own fault, positioned after the closing step.
    bool finish_seq(bool ok);
    bool finish_map(bool ok);
    // Only white space may follow the top-level value.
    bool end();

private:
    Next element_start(bool& first, unsigned char close, std::string_view eof_container,
                       std::string_view expected_comma_or_end, unsigned char& next);
    bool end_seq();
    bool end_map();
    // Closes a container with `end_container`, keeping the fault of a failed visit.
    bool finish(bool ok, bool (Reader::*end_container)());
    bool parse_ident(std::string_view rest);
    bool parse_number(bool positive, std::size_t start, Content& out);
    bool parse_escape(std::string& out);
    bool decode_hex(std::uint32_t& out);

    struct Fault {
        std::string message;
        std::optional<std::size_t> at; // byte index at which the position is counted
    };

    std::string_view s_;
    std::size_t i_ = 0;
    int depth_left_ = max_depth;
    std::optional<Fault> fault_;
};

} // namespace overlay_api::json_reader
