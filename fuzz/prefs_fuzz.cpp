// libFuzzer target for the struct-literal notation of the preferences file.
//
// The input is parsed as one value. A value tree that is accepted is written back with the
// notation's own tokens (records, tuples, lists, quoted text, numbers and names as read) and must
// parse to the same tree. The input's bytes as text must come back from `quote`, and its first
// bytes as a float or double from `float_text`.
#include "app/services/prefs_notation.hpp"
#include "fuzz_support.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using fuzz::check;
using prefs_notation::Value;
using Kind = Value::Kind;

void write(const Value& v, std::string& out) {
    switch (v.kind) {
    case Kind::Text:
        out += prefs_notation::quote(v.text);
        return;
    case Kind::Number:
    case Kind::Ident:
        out += v.text;
        return;
    case Kind::List:
        out += '[';
        break;
    case Kind::Struct:
    case Kind::Tuple:
        out += v.text;
        out += '(';
        break;
    }
    for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i > 0) out += ',';
        if (v.kind == Kind::Struct) {
            out += v.keys[i];
            out += ':';
        }
        write(v.items[i], out);
    }
    out += v.kind == Kind::List ? ']' : ')';
}

bool same(const Value& a, const Value& b) {
    if (a.kind != b.kind || a.text != b.text || a.keys != b.keys ||
        a.items.size() != b.items.size())
        return false;
    for (std::size_t i = 0; i < a.items.size(); ++i)
        if (!same(a.items[i], b.items[i])) return false;
    return true;
}

void check_tree(const Value& v) {
    check(v.kind == Kind::Struct ? v.keys.size() == v.items.size() : v.keys.empty(),
          "one key per record item");
    check(v.kind == Kind::Struct || v.kind == Kind::Tuple || v.kind == Kind::List ||
              v.items.empty(),
          "only containers hold items");
    for (const auto& item : v.items)
        check_tree(item);
}

// A float written by `float_text` reads back as the same value.
template <class F>
void check_float(F value) {
    const std::string text = prefs_notation::float_text(value);
    const auto parsed = prefs_notation::parse(text);
    check(parsed.has_value(), "a float's text parses");
    if (std::isnan(value)) {
        check(parsed->kind == Kind::Ident && parsed->text == "NaN", "NaN is written as NaN");
        return;
    }
    if (std::isinf(value) && value > 0) {
        check(parsed->kind == Kind::Ident && parsed->text == "inf", "inf is written as inf");
        return;
    }
    check(parsed->kind == Kind::Number && parsed->text == text, "a float is one number token");
    check(text.find('.') != std::string::npos || std::isinf(value), "a float keeps its point");
    if (std::isinf(value)) return;
    F back = 0;
    if constexpr (sizeof(F) == sizeof(float)) {
        back = std::strtof(text.c_str(), nullptr);
    } else {
        back = std::strtod(text.c_str(), nullptr);
    }
    check(back == value && std::signbit(back) == std::signbit(value), "a float reads back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    if (const auto tree = prefs_notation::parse(text)) {
        check_tree(*tree);
        std::string written;
        write(*tree, written);
        const auto back = prefs_notation::parse(written);
        if (!back)
            std::fprintf(stderr, "written: %s\nerror: %s\n", written.c_str(), back.error().c_str());
        check(back.has_value(), "a written tree parses");
        check(same(*tree, *back), "a written tree reads back the same");
    }

    const auto quoted = prefs_notation::parse(prefs_notation::quote(text));
    check(quoted && quoted->kind == Kind::Text && quoted->text == text, "quoted text reads back");

    if (size >= sizeof(float)) {
        float f = 0;
        std::memcpy(&f, data, sizeof f);
        check_float(f);
    }
    if (size >= sizeof(double)) {
        double d = 0;
        std::memcpy(&d, data, sizeof d);
        check_float(d);
    }
    return 0;
}
