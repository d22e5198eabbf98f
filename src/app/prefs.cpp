/*
 * Turns `AppPrefs` into compact nested text and back. Each record type has one table of fields,
 * and each field names a codec, a small type with a static `write` and `read`, so both directions
 * share the same keys. Writing appends to the string inside a `Writer`. Reading parses the text
 * into a tree of `Value`s, then walks it by the tables; a value that does not fit throws
 * `DecodeError`, which collects the keys it passes on the way up and leaves `read_prefs` as an
 * error result. Two default values for preferences are defined here as well.
 */
#include "app/prefs.hpp"

#include "app/services/prefs_notation.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <system_error>

namespace app {

using prefs_notation::Value;

std::string default_fly_to_alt() {
    return "100";
}

// Takes the first of two fixed install paths that exists, else the bare command name.
std::string default_ffmpeg_path() {
    for (const char* candidate : {"/opt/homebrew/bin/ffmpeg", "/usr/local/bin/ffmpeg"}) {
        // With an error code, `exists` returns false instead of throwing when a path cannot be
        // examined, and the next candidate is tried.
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return "ffmpeg";
}

// =================================================================================================
// Writer

namespace {

// Appends to `out` and places the commas itself. `first_` is a stack with one flag per open
// bracket, so every open needs its close, and `key` or `item` has to precede each value inside a
// bracket. Calling either with no bracket open would read the back of an empty vector.
class Writer {
public:
    std::string out;

    void open_record() {
        out.push_back('(');
        first_.push_back(true);
    }
    void close_record() {
        out.push_back(')');
        first_.pop_back();
    }
    void key(std::string_view name) {
        separator();
        out += name;
        out.push_back(':');
    }
    // Items of lists and tuples.
    void open(char bracket) {
        out.push_back(bracket);
        first_.push_back(true);
    }
    // The character is not checked against the one that opened the level; the caller must pass the
    // matching bracket.
    void close(char bracket) {
        out.push_back(bracket);
        first_.pop_back();
    }
    void item() { separator(); }

    void text(std::string_view s) { out += prefs_notation::quote(s); }
    void boolean(bool b) { out += prefs_notation::bool_text(b); }
    void uint(std::uint64_t v) { out += fmt::format("{}", v); }
    void f32(float v) { out += prefs_notation::float_text(v); }
    void f64(double v) { out += prefs_notation::float_text(v); }
    // Written without quotes, so it has to be a bare name that reads back as an identifier.
    void word(std::string_view w) { out += w; }

    // Writes `None`, or the value wrapped as in `Some(7)`. The parentheses are appended directly
    // because a single value needs no comma flag; a value with brackets of its own pushes its own
    // level.
    template <class T, class F>
    void optional(const std::optional<T>& v, F&& write) {
        if (!v) {
            out += "None";
            return;
        }
        out += "Some(";
        write(*v);
        out.push_back(')');
    }

    template <class Seq, class F>
    void list(const Seq& seq, F&& write) {
        open('[');
        for (const auto& v : seq) {
            item();
            write(v);
        }
        close(']');
    }

private:
    // For `[1,2]`, `open` pushes true, the first item finds it and writes no comma but clears it,
    // and the second finds false and writes the comma ahead of itself.
    void separator() {
        if (!first_.back()) out.push_back(',');
        first_.back() = false;
    }
    std::vector<bool> first_;
};

// The name is looked up by the number of `kind`, so `axis_dest_names` must stay in the
// enumeration's order. Only `RcCh` carries a number: channel 5 gives `RcCh(5)`, and `read_axis`
// insists on the same split.
void write_axis(Writer& w, const input::AxisDest& d) {
    w.word(input::axis_dest_names[static_cast<std::size_t>(d.kind)]);
    if (d.kind == input::AxisDest::Kind::RcCh) {
        w.out.push_back('(');
        w.uint(d.channel);
        w.out.push_back(')');
    }
}

// Here the rule is reversed: every kind except `Off` carries its number, even when that is 0.
void write_button(Writer& w, const input::ButtonDest& d) {
    w.word(input::button_dest_names[static_cast<std::size_t>(d.kind)]);
    if (d.kind != input::ButtonDest::Kind::Off) {
        w.out.push_back('(');
        w.uint(d.value);
        w.out.push_back(')');
    }
}

// =================================================================================================
// Reader

// Thrown only inside this file and caught by read_prefs.
struct DecodeError {
    // Grows as the error passes outward, each enclosing record putting its type and key in front.
    std::string what;
};

// Being `[[noreturn]]` lets a function such as `read_bool` end in a call to it without a return
// value.
[[noreturn]] void bad(std::string what) {
    throw DecodeError{std::move(what)};
}

// `what` serves only as wording for the message; the test is on `kind` alone.
void expect_kind(const Value& v, Value::Kind kind, std::string_view what) {
    if (v.kind != kind)
        bad(fmt::format("expected {}, found {}", what, prefs_notation::kind_name(v.kind)));
}

// Reads a whole number and refuses what does not fit instead of wrapping it. For u8, `255` is
// read; `256` parses into the 64-bit `n` but exceeds the limit; `-1` is turned away by its sign.
template <class T>
T read_uint(const Value& v, std::string_view type) {
    if (v.kind != Value::Kind::Number)
        bad(fmt::format("expected {}, found {}", type, prefs_notation::kind_name(v.kind)));
    std::string_view s = v.text;
    // `from_chars` does not accept a leading plus.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!s.empty() && s.front() == '-')
        bad(fmt::format("invalid value: integer `{}`, expected {}", v.text, type));
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Good digits with something left over, as in `1.5`, mean a number of the wrong type. A whole
    // number too large for 64 bits sets `ec` instead and falls to the range check below.
    if (end != s.data() + s.size() && ec == std::errc())
        bad(fmt::format("expected {}, found the number `{}`", type, v.text));
    if (ec != std::errc() || n > std::numeric_limits<T>::max())
        bad(fmt::format("invalid value: integer `{}`, expected {}", v.text, type));
    return static_cast<T>(n);
}

// Infinity and NaN can come in two shapes: the unsigned words as identifiers, and `-inf` or `+inf`
// as number tokens, so both kinds are examined before the digits.
template <class F>
F read_float(const Value& v) {
    constexpr bool is_f32 = sizeof(F) == sizeof(float);
    if (v.kind == Value::Kind::Ident) {
        if (v.text == "inf") return std::numeric_limits<F>::infinity();
        if (v.text == "NaN") return std::numeric_limits<F>::quiet_NaN();
    }
    if (v.kind != Value::Kind::Number)
        bad(fmt::format("expected {}, found {}", is_f32 ? "f32" : "f64",
                        prefs_notation::kind_name(v.kind)));
    std::string_view s = v.text;
    if (s == "-inf") return -std::numeric_limits<F>::infinity();
    if (s == "+inf") return std::numeric_limits<F>::infinity();
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    F out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc::result_out_of_range) {
        // Beyond the type's range: infinite (or zero for tiny magnitudes), as a float parse does.
        const double d = std::strtod(std::string(s).c_str(), nullptr);
        // The text is parsed a second time because `from_chars` delivers no value on a range
        // error. For a double, `1e400` becomes infinity here. The copy into a `std::string`
        // supplies the terminating null that `strtod` needs and a `string_view` does not promise.
        return static_cast<F>(d);
    }
    // Characters left after the number are an error as well, not ignored.
    if (ec != std::errc() || end != s.data() + s.size())
        bad(fmt::format("invalid number `{}`", v.text));
    return out;
}

// Accepts just the two bare words, so `1` or a quoted "true" is an error.
bool read_bool(const Value& v) {
    if (v.kind == Value::Kind::Ident && v.text == "true") return true;
    if (v.kind == Value::Kind::Ident && v.text == "false") return false;
    bad(fmt::format("expected a boolean, found {}",
                    v.kind == Value::Kind::Ident ? fmt::format("`{}`", v.text)
                                                 : std::string(prefs_notation::kind_name(v.kind))));
}

std::string read_text(const Value& v) {
    expect_kind(v, Value::Kind::Text, "text");
    return v.text;
}

// `alias` is one extra accepted spelling, tried before the table. Left empty it is switched off,
// and the emptiness test keeps it from matching an empty name.
template <class E, std::size_t N>
E read_enum(const Value& v, const std::array<std::string_view, N>& names,
            std::string_view alias = {}, E alias_value = {}) {
    if (v.kind != Value::Kind::Ident)
        bad(fmt::format("expected an enumeration name, found {}",
                        prefs_notation::kind_name(v.kind)));
    if (!alias.empty() && v.text == alias) return alias_value;
    if (auto e = enum_from_name<E>(v.text, names)) return *e;
    bad(protocol::unknown_variant_error(v.text, names.data(), names.size()));
}

// Unnamed "(a,b,...)" with exactly `n` items.
const std::vector<Value>& read_tuple(const Value& v, std::size_t n) {
    // A name in front, as in `Some(1)`, is held in `text` and makes this a different value, even
    // with the right number of items.
    if (v.kind != Value::Kind::Tuple || !v.text.empty())
        bad(fmt::format("expected a tuple of {}, found {}", n, prefs_notation::kind_name(v.kind)));
    if (v.items.size() != n)
        bad(fmt::format("expected a tuple of {}, found {} values", n, v.items.size()));
    // Refers into `v`, so the result is good only as long as the tree is.
    return v.items;
}

// The wrapper is required: a bare `7` is an error, not a present value. A key that is missing
// altogether never gets here, since `Record::field` then keeps the default.
template <class T, class F>
std::optional<T> read_optional(const Value& v, F&& read) {
    if (v.kind == Value::Kind::Ident && v.text == "None") return std::nullopt;
    if (v.kind == Value::Kind::Tuple && v.text == "Some" && v.items.size() == 1)
        return read(v.items[0]);
    bad("expected None or Some(...)");
}

// The element type is whatever `read` returns; the call inside `decltype` is never run. The first
// bad item throws and the whole list is given up.
template <class F>
auto read_list(const Value& v, F&& read) {
    expect_kind(v, Value::Kind::List, "a list");
    std::vector<decltype(read(v))> out;
    out.reserve(v.items.size());
    for (const Value& item : v.items)
        out.push_back(read(item));
    return out;
}

// A variant with one number ("RcCh(2)") or without ("Off").
struct Variant {
    // Both members point into the `Value` they were read from and must not outlive it.
    std::string_view name;
    const Value* data = nullptr;
};
Variant read_variant(const Value& v) {
    if (v.kind == Value::Kind::Ident) return {v.text, nullptr};
    // `RcCh(2)` arrives as a tuple named `RcCh` with one item, whereas an unnamed `(2)` is
    // refused.
    if (v.kind == Value::Kind::Tuple && !v.text.empty() && v.items.size() == 1)
        return {v.text, &v.items[0]};
    bad(fmt::format("expected an enumeration value, found {}", prefs_notation::kind_name(v.kind)));
}

input::AxisDest read_axis(const Value& v) {
    const Variant var = read_variant(v);
    const auto kind = enum_from_name<input::AxisDest::Kind>(var.name, input::axis_dest_names);
    if (!kind)
        bad(protocol::unknown_variant_error(var.name, input::axis_dest_names.data(),
                                            input::axis_dest_names.size()));
    const bool carries = *kind == input::AxisDest::Kind::RcCh;
    // Catches both mismatches: a bare `RcCh` lacks its channel, and any other name followed by a
    // number has one too many.
    if (carries != (var.data != nullptr))
        bad(fmt::format("variant `{}` {} a number", var.name, carries ? "needs" : "takes no"));
    // The channel is limited here only by its type, 0 to 255.
    return {*kind, carries ? read_uint<std::uint8_t>(*var.data, "u8") : std::uint8_t{0}};
}

input::ButtonDest read_button(const Value& v) {
    const Variant var = read_variant(v);
    const auto kind = enum_from_name<input::ButtonDest::Kind>(var.name, input::button_dest_names);
    if (!kind)
        bad(protocol::unknown_variant_error(var.name, input::button_dest_names.data(),
                                            input::button_dest_names.size()));
    // Mirrors `write_button`: `Off(1)` and a bare name other than `Off` are both errors.
    const bool carries = *kind != input::ButtonDest::Kind::Off;
    if (carries != (var.data != nullptr))
        bad(fmt::format("variant `{}` {} a number", var.name, carries ? "needs" : "takes no"));
    return {*kind, carries ? read_uint<std::uint8_t>(*var.data, "u8") : std::uint8_t{0}};
}

// The fields of one record, by key; keys the record does not define are never asked for.
class Record {
public:
    // Empty parentheses count as a record without fields, since there is no key in them to tell a
    // struct from a tuple. The type name in front may be left out but must match when given. Only
    // a pointer to `v` is kept, so the value has to outlive the record.
    Record(const Value& v, std::string_view type) : type_(type) {
        const bool empty_parens = v.kind == Value::Kind::Tuple && v.items.empty();
        if (v.kind != Value::Kind::Struct && !empty_parens)
            bad(fmt::format("expected struct {}, found {}", type,
                            prefs_notation::kind_name(v.kind)));
        if (!v.text.empty() && v.text != type)
            bad(fmt::format("expected struct `{}`, found `{}`", type, v.text));
        value_ = &v;
    }

    // `keys` and `items` run in parallel, one key per value. The scan stops at the first match, so
    // that one would win over a repeated key.
    const Value* find(std::string_view key) const {
        for (std::size_t i = 0; i < value_->keys.size(); ++i)
            if (value_->keys[i] == key) return &value_->items[i];
        return nullptr;
    }

    // Reads a field: `read(value)` when present; a missing required field is an error, a missing
    // optional one leaves `field` at its default.
    template <class T, class F>
    void field(std::string_view key, T& out, F&& read, bool required = false) const {
        const Value* v = find(key);
        if (v == nullptr) {
            if (required) bad(fmt::format("missing field `{}` in {}", key, type_));
            return;
        }
        try {
            // Assigned only once `read` has returned, so a failing value leaves the field
            // untouched.
            out = read(*v);
        } catch (DecodeError& e) {
            // The error is caught by reference and rethrown as the same object, so each level adds
            // to it. A bad port in a saved row ends up as `AppPrefs.proxy_outputs:
            // ProxyOutputPref.port: ` followed by the cause.
            e.what = fmt::format("{}.{}: {}", type_, key, e.what);
            throw;
        }
    }
    template <class T, class F>
    void required(std::string_view key, T& out, F&& read) const {
        field(key, out, std::forward<F>(read), true);
    }

private:
    const Value* value_ = nullptr;
    std::string_view type_;
};

// =================================================================================================
// Codecs: how one kind of value is written and read (`write(Writer&, const T&)`,
// `read(const Value&) -> T`), and records as tables of fields over them. Each record's keys are
// listed once, in its field table; writing and reading both walk that table.

struct Text {
    static void write(Writer& w, const std::string& s) { w.text(s); }
    static std::string read(const Value& v) { return read_text(v); }
};

struct Bool {
    static void write(Writer& w, bool b) { w.boolean(b); }
    static bool read(const Value& v) { return read_bool(v); }
};

template <class T>
struct Uint {
    // Chosen by size for error messages only: two bytes give "u16". Anything other than one or two
    // bytes is called "u32", so `T` should be 1, 2 or 4 bytes wide.
    static constexpr std::string_view type = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "u16" : "u32";
    static void write(Writer& w, T v) { w.uint(v); }
    static T read(const Value& v) { return read_uint<T>(v, type); }
};

template <class F>
struct Float {
    static void write(Writer& w, F v) {
        if constexpr (sizeof(F) == sizeof(float))
            w.f32(v);
        else
            w.f64(v);
    }
    static F read(const Value& v) { return read_float<F>(v); }
};

// An enumeration written by its variant name.
template <class E, const auto& Names>
struct Enum {
    static void write(Writer& w, E e) { w.word(enum_name(e, Names)); }
    static E read(const Value& v) { return read_enum<E>(v, Names); }
};

// A name's position stands for the enumerator's value, so both arrays must follow the order of
// their enumerations. They are passed to `Enum` by reference as template arguments, which requires
// static storage.
inline constexpr std::array<std::string_view, 3> theme_names = {"Light", "Dark", "Red"};
inline constexpr std::array<std::string_view, 4> map_kind_names = {"Hybrid", "Satellite", "Map",
                                                                   "Terrain"};

// The active tab; the former name "Rc" reads as the RC input tab.
struct TabName {
    // Writes the current name, so a tab read through its former one is saved under the new one.
    static void write(Writer& w, Tab tab) { w.word(name(tab)); }
    static Tab read(const Value& v) { return read_enum<Tab>(v, tab_names, "Rc", Tab::Rcin); }
};

struct Axis {
    static void write(Writer& w, const input::AxisDest& d) { write_axis(w, d); }
    static input::AxisDest read(const Value& v) { return read_axis(v); }
};

struct Button {
    static void write(Writer& w, const input::ButtonDest& d) { write_button(w, d); }
    static input::ButtonDest read(const Value& v) { return read_button(v); }
};

// Takes its value type from what the inner codec's `read` returns, which lets codecs nest:
// `Optional<Uint<std::uint8_t>>` handles a `std::optional<std::uint8_t>` with no further
// declaration.
template <class C>
struct Optional {
    using T = decltype(C::read(std::declval<const Value&>()));
    static void write(Writer& w, const std::optional<T>& v) {
        w.optional(v, [&](const T& x) { C::write(w, x); });
    }
    static std::optional<T> read(const Value& v) { return read_optional<T>(v, C::read); }
};

template <class C>
struct List {
    using T = decltype(C::read(std::declval<const Value&>()));
    static void write(Writer& w, const std::vector<T>& items) {
        w.list(items, [&](const T& x) { C::write(w, x); });
    }
    static std::vector<T> read(const Value& v) { return read_list(v, C::read); }
};

// An unnamed tuple of `N` values of one kind: "(a,b,c)".
template <class C, std::size_t N>
struct Tuple {
    using T = decltype(C::read(std::declval<const Value&>()));
    static void write(Writer& w, const std::array<T, N>& items) {
        w.open('(');
        for (const T& x : items) {
            w.item();
            C::write(w, x);
        }
        w.close(')');
    }
    static std::array<T, N> read(const Value& v) {
        // The length is checked here, which keeps the indexing below within range; a shorter or
        // longer tuple is an error, not padded or cut.
        const auto& items = read_tuple(v, N);
        std::array<T, N> out{};
        for (std::size_t i = 0; i < N; ++i)
            out[i] = C::read(items[i]);
        return out;
    }
};

// An unnamed pair "(a,b)".
template <class A, class B>
struct Pair {
    using T = std::pair<decltype(A::read(std::declval<const Value&>())),
                        decltype(B::read(std::declval<const Value&>()))>;
    // As a gamepad code, 3 mapped to RC channel 5 comes out as `(3,RcCh(5))`: the inner value
    // writes its own parentheses without disturbing the comma flag of this level.
    static void write(Writer& w, const T& p) {
        w.open('(');
        w.item();
        A::write(w, p.first);
        w.item();
        B::write(w, p.second);
        w.close(')');
    }
    static T read(const Value& v) {
        const auto& items = read_tuple(v, 2);
        return T(A::read(items[0]), B::read(items[1]));
    }
};

// Gamepad codes: (code, destination) pairs.
using AxisCodesOf = List<Pair<Uint<std::uint32_t>, Axis>>;
using ButtonCodesOf = List<Pair<Uint<std::uint32_t>, Button>>;

enum class Need : std::uint8_t { Optional, Required };

// One field of a record: its key, whether a stored record must have it, and how it is written
// and read (through the codec it was made with).
template <class Rec>
struct Field {
    std::string_view key;
    Need need = Need::Optional;
    // Plain function pointers give every field of a record the same type, whatever its member
    // holds, so the table can be one constexpr array. `RecordOf` calls them without a null check;
    // entries made by `field` have both set.
    void (*write)(Writer&, const Rec&) = nullptr;
    void (*read)(const Record&, std::string_view key, bool required, Rec&) = nullptr;
};

// Finds the class a member pointer belongs to, so a table entry names its member just once:
// `&FavLocation::lat` yields `FavLocation`. The general form stays undefined, which turns any
// other argument into a compile error.
template <auto Member>
struct MemberOf;
template <class R, class T, T R::*Member>
struct MemberOf<Member> {
    using Owner = R;
};

template <class C, auto Member>
constexpr Field<typename MemberOf<Member>::Owner> field(std::string_view key,
                                                        Need need = Need::Optional) {
    using Rec = typename MemberOf<Member>::Owner;
    // The lambdas capture nothing, because the member and the codec are template arguments; that
    // is what allows them to convert to function pointers.
    return {key, need, [](Writer& w, const Rec& r) { C::write(w, r.*Member); },
            [](const Record& in, std::string_view k, bool required, Rec& r) {
                in.field(k, r.*Member, C::read, required);
            }};
}

// The field table of each record: `type` (its name in error messages) and `fields`, in the
// order they are written.
template <class Rec>
struct Layout;

// A record written as "(key:value,...)" in its table's order and read by its table's keys.
template <class Rec>
struct RecordOf {
    static void write(Writer& w, const Rec& r) {
        w.open_record();
        // Writes every field, including those at their defaults; `need` matters only when reading.
        for (const Field<Rec>& f : Layout<Rec>::fields) {
            w.key(f.key);
            f.write(w, r);
        }
        w.close_record();
    }
    static Rec read(const Value& v) {
        const Record in(v, Layout<Rec>::type);
        // Starts from the struct's own initialisers, which is what a missing optional field keeps:
        // an output row stored without `baud` gets `proxy::default_row_baud`.
        Rec r;
        // Fields are looked up by key, so their order in the text does not matter, only which
        // error is met first.
        for (const Field<Rec>& f : Layout<Rec>::fields)
            f.read(in, f.key, f.need == Need::Required, r);
        return r;
    }
};

// Only the throttle style may be absent; a preset without a name, mode or either map fails, and
// with it the whole read.
template <>
struct Layout<input::JoyPreset> {
    using J = input::JoyPreset;
    static constexpr std::string_view type = "JoyPreset";
    static constexpr Field<J> fields[] = {
        field<Text, &J::name>("name", Need::Required),
        field<Enum<input::JoystickMode, input::joystick_mode_names>, &J::mode>("mode",
                                                                               Need::Required),
        field<Enum<input::ThrottleStyle, input::throttle_style_names>, &J::throttle_style>(
            "throttle_style"),
        field<AxisCodesOf, &J::axis_map>("axis_map", Need::Required),
        field<ButtonCodesOf, &J::button_map>("button_map", Need::Required),
    };
};

template <>
struct Layout<FavLocation> {
    static constexpr std::string_view type = "FavLocation";
    static constexpr Field<FavLocation> fields[] = {
        field<Text, &FavLocation::name>("name", Need::Required),
        field<Float<double>, &FavLocation::lat>("lat", Need::Required),
        field<Float<double>, &FavLocation::lon>("lon", Need::Required),
    };
};

// `kind` is stored as free text, so an unknown word passes here and is not a decoding error. The
// four required fields match those marked so in the struct.
template <>
struct Layout<ProxyOutputPref> {
    using P = ProxyOutputPref;
    static constexpr std::string_view type = "ProxyOutputPref";
    static constexpr Field<P> fields[] = {
        field<Text, &P::kind>("kind", Need::Required),
        field<Text, &P::host>("host", Need::Required),
        field<Uint<std::uint16_t>, &P::port>("port", Need::Required),
        field<Bool, &P::enabled>("enabled", Need::Required),
        field<Text, &P::name>("name"),
        field<Bool, &P::bidirectional>("bidirectional"),
        field<Optional<Uint<std::uint16_t>>, &P::track_id>("track_id"),
        field<Optional<Uint<std::uint8_t>>, &P::sic>("sic"),
        field<Optional<Uint<std::uint8_t>>, &P::sac>("sac"),
        field<Bool, &P::ekf_aid>("ekf_aid"),
        field<Text, &P::token>("token"),
        field<Bool, &P::nmea_tcp>("nmea_tcp"),
        field<Text, &P::pair_code>("pair_code"),
        field<Text, &P::serial_port>("serial_port"),
        field<Uint<std::uint32_t>, &P::baud>("baud"),
        field<Uint<std::uint16_t>, &P::rate_hz>("rate_hz"),
    };
};

// The first seven fields are required, the rest optional. A new field should be optional too, or
// text saved before it existed would no longer read. The key strings are the stored format:
// renaming an optional one makes old values fall back to the default without an error.
template <>
struct Layout<AppPrefs> {
    using P = AppPrefs;
    static constexpr std::string_view type = "AppPrefs";
    // Array members fix the stored length: `stream_rates` needs exactly five numbers and
    // `show_feed` three booleans, and any other count fails the read.
    static constexpr Field<P> fields[] = {
        field<Text, &P::last_port>("last_port", Need::Required),
        field<Uint<std::uint32_t>, &P::baud>("baud", Need::Required),
        field<Enum<theme::Theme, theme_names>, &P::theme>("theme", Need::Required),
        field<Bool, &P::left_panel_open>("left_panel_open", Need::Required),
        field<Bool, &P::console_open>("console_open", Need::Required),
        field<TabName, &P::active_tab>("active_tab", Need::Required),
        field<Float<float>, &P::zoom>("zoom", Need::Required),
        field<Enum<ConnMode, conn_mode_names>, &P::conn_mode>("conn_mode"),
        field<Text, &P::net_addr>("net_addr"),
        field<Text, &P::remote_pair_code>("remote_pair_code"),
        field<Float<double>, &P::map_lat>("map_lat"),
        field<Float<double>, &P::map_lon>("map_lon"),
        field<Uint<std::uint8_t>, &P::map_zoom>("map_zoom"),
        field<Enum<tiles::MapKind, map_kind_names>, &P::map_kind>("map_kind"),
        field<Bool, &P::show_heading_line>("show_heading_line"),
        field<Bool, &P::show_mgrs>("show_mgrs"),
        field<Bool, &P::show_ucs>("show_ucs"),
        field<Tuple<Bool, 3>, &P::show_feed>("show_feed"),
        field<Float<double>, &P::last_fix_lat>("last_fix_lat"),
        field<Float<double>, &P::last_fix_lon>("last_fix_lon"),
        field<Text, &P::fly_to_alt>("fly_to_alt"),
        field<Enum<protocol::StreamPreset, protocol::stream_preset_names>, &P::stream_preset>(
            "stream_preset"),
        field<Tuple<Uint<std::uint16_t>, 5>, &P::stream_rates>("stream_rates"),
        field<Text, &P::skip_version>("skip_version"),
        field<Enum<input::JoystickMode, input::joystick_mode_names>, &P::joy_mode>("joy_mode"),
        field<Enum<input::ThrottleStyle, input::throttle_style_names>, &P::joy_throttle_style>(
            "joy_throttle_style"),
        field<Uint<std::uint8_t>, &P::joy_rate_hz>("joy_rate_hz"),
        field<Bool, &P::joy_wide>("joy_wide"),
        field<AxisCodesOf, &P::joy_axis_codes>("joy_axis_codes"),
        field<ButtonCodesOf, &P::joy_button_codes>("joy_button_codes"),
        field<List<RecordOf<input::JoyPreset>>, &P::joy_presets>("joy_presets"),
        field<Text, &P::ffmpeg_path>("ffmpeg_path"),
        field<List<RecordOf<ProxyOutputPref>>, &P::proxy_outputs>("proxy_outputs"),
        field<Bool, &P::proxy_running>("proxy_running"),
        field<Text, &P::ops_markers>("ops_markers"),
        field<Bool, &P::api_enabled>("api_enabled"),
        field<Uint<std::uint16_t>, &P::http_port>("http_port"),
        field<Uint<std::uint16_t>, &P::ws_port>("ws_port"),
        field<Bool, &P::api_lan>("api_lan"),
        field<Text, &P::api_token>("api_token"),
        field<List<Text>, &P::param_favourites>("param_favourites"),
        field<List<RecordOf<FavLocation>>, &P::map_favourites>("map_favourites"),
        field<Text, &P::range_markers>("range_markers"),
        field<List<Text>, &P::kml_layers>("kml_layers"),
    };
};

} // namespace

std::string encode_prefs(const AppPrefs& prefs) {
    Writer w;
    RecordOf<AppPrefs>::write(w, prefs);
    // A member of a local object is not moved on return by itself; without `std::move` the text
    // would be copied.
    return std::move(w.out);
}

Result<AppPrefs> read_prefs(std::string_view text) {
    auto tree = prefs_notation::parse(text);
    // Malformed text stops here with the parser's own message; the code below deals with
    // well-formed text whose values do not fit.
    if (!tree) return Unexpected(tree.error());
    try {
        // `tree` has to live through this call, since records and variants point into it. The
        // result owns its strings and keeps nothing of the tree.
        return RecordOf<AppPrefs>::read(*tree);
    } catch (const DecodeError& e) {
        // Only `DecodeError` becomes a result; other exceptions, such as a failed allocation, pass
        // through to the caller.
        return fail_text(e.what);
    }
}

// For callers that need no reason. A single bad field gives no preferences at all, not a partly
// filled set.
std::optional<AppPrefs> decode_prefs(std::string_view text) {
    auto prefs = read_prefs(text);
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

} // namespace app
