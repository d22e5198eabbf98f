#pragma once
// Assembles DataFlash (.bin) logs for the tests, the fuzz seeds and the log benchmark: FMT records,
// data records encoded from plain values by their format characters, and raw bytes for damage.
// It encodes with tables of its own rather than the parser's, so tests compare the parser against
// an independent reading of the format.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// Type ids the standard layouts below use (any id but 128 would do).
namespace df_type {
inline constexpr std::uint8_t fmt = 128;
inline constexpr std::uint8_t parm = 64;
inline constexpr std::uint8_t gps = 65;
inline constexpr std::uint8_t bat = 66;
inline constexpr std::uint8_t vibe = 67;
inline constexpr std::uint8_t err = 68;
inline constexpr std::uint8_t mode = 69;
} // namespace df_type

class DataflashWriter {
public:
    // One field value: a number (scaled and rounded for the integer kinds) or a text.
    struct Value {
        Value(double v) : number(v) {}
        template <std::integral T>
        Value(T v)
            : number(static_cast<double>(v)), integer(static_cast<std::int64_t>(v)),
              is_integer(true) {}
        Value(const char* s) : text(s), is_text(true) {}
        Value(std::string s) : text(std::move(s)), is_text(true) {}
        double number = 0;
        std::int64_t integer = 0;
        bool is_integer = false;
        std::string text;
        bool is_text = false;
    };

    static std::size_t width(char c) {
        switch (c) {
        case 'b':
        case 'B':
        case 'M':
            return 1;
        case 'h':
        case 'H':
        case 'c':
        case 'C':
            return 2;
        case 'i':
        case 'I':
        case 'e':
        case 'E':
        case 'L':
        case 'f':
        case 'n':
            return 4;
        case 'd':
        case 'q':
        case 'Q':
            return 8;
        case 'N':
            return 16;
        case 'Z':
        case 'a':
            return 64;
        default:
            return 0;
        }
    }

    static std::size_t record_length(std::string_view format) {
        std::size_t n = 3;
        for (char c : format)
            n += width(c);
        return n;
    }

    // A FMT record whose length follows from the format characters; records of `type` written
    // afterwards use this layout.
    DataflashWriter& format(std::uint8_t type, std::string_view name, std::string_view chars,
                            std::string_view labels) {
        return format_raw(type, static_cast<std::uint8_t>(record_length(chars)), name, chars,
                          labels);
    }

    // A FMT record with any stated length (for descriptions the parser must refuse).
    DataflashWriter& format_raw(std::uint8_t type, std::uint8_t length, std::string_view name,
                                std::string_view chars, std::string_view labels) {
        if (name.size() > 4 || chars.size() > 16 || labels.size() > 64) {
            std::fprintf(stderr, "DataflashWriter: FMT text longer than its field\n");
            std::abort();
        }
        header(df_type::fmt);
        bytes_.push_back(type);
        bytes_.push_back(length);
        padded(name, 4);
        padded(chars, 16);
        padded(labels, 64);
        layouts_[type] = std::string(chars);
        return *this;
    }

    // A data record of `type` with one value per format character (`a` fields take any value).
    DataflashWriter& record(std::uint8_t type, std::span<const Value> values) {
        const auto it = layouts_.find(type);
        if (it == layouts_.end() || it->second.size() != values.size()) {
            std::fprintf(stderr, "DataflashWriter: record of type %u does not match its format\n",
                         type);
            std::abort();
        }
        header(type);
        for (std::size_t k = 0; k < values.size(); ++k)
            field(it->second[k], values[k]);
        return *this;
    }
    DataflashWriter& record(std::uint8_t type, std::initializer_list<Value> values) {
        return record(type, std::span<const Value>(values.begin(), values.size()));
    }

    DataflashWriter& raw(std::initializer_list<std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    DataflashWriter& raw(std::span<const std::uint8_t> data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }

    // The FMT self-description and the ArduPilot layouts of the six messages the health report
    // reads, under the df_type ids.
    DataflashWriter& standard_formats() {
        format(df_type::fmt, "FMT", "BBnNZ", "Type,Length,Name,Format,Columns");
        format(df_type::parm, "PARM", "QNff", "TimeUS,Name,Value,Default");
        format(df_type::gps, "GPS", "QBBIHBcLLeffffB",
               "TimeUS,I,Status,GMS,GWk,NSats,HDop,Lat,Lng,Alt,Spd,GCrs,VZ,Yaw,U");
        format(df_type::bat, "BAT", "QBfffffcfBBB",
               "TimeUS,Inst,Volt,VoltR,Curr,CurrTot,EnrgTot,Temp,Res,RemPct,H,SH");
        format(df_type::vibe, "VIBE", "QBfffI", "TimeUS,IMU,VibeX,VibeY,VibeZ,Clip");
        format(df_type::err, "ERR", "QBB", "TimeUS,Subsys,ECode");
        format(df_type::mode, "MODE", "QMBB", "TimeUS,Mode,ModeNum,Rsn");
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    void header(std::uint8_t type) {
        bytes_.push_back(0xA3);
        bytes_.push_back(0x95);
        bytes_.push_back(type);
    }

    void padded(std::string_view text, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            bytes_.push_back(k < text.size() ? static_cast<std::uint8_t>(text[k]) : 0);
    }

    void little(std::uint64_t v, std::size_t n) {
        for (std::size_t k = 0; k < n; ++k)
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }

    static std::int64_t scaled(const Value& v, double scale) {
        if (v.is_integer && scale == 1) return v.integer;
        return static_cast<std::int64_t>(std::llround(v.number * scale));
    }

    void field(char c, const Value& v) {
        switch (c) {
        case 'b':
        case 'B':
        case 'M':
            little(static_cast<std::uint64_t>(scaled(v, 1)), 1);
            break;
        case 'h':
        case 'H':
            little(static_cast<std::uint64_t>(scaled(v, 1)), 2);
            break;
        case 'c':
        case 'C':
            little(static_cast<std::uint64_t>(scaled(v, 100)), 2);
            break;
        case 'i':
        case 'I':
            little(static_cast<std::uint64_t>(scaled(v, 1)), 4);
            break;
        case 'e':
        case 'E':
            little(static_cast<std::uint64_t>(scaled(v, 100)), 4);
            break;
        case 'L':
            little(static_cast<std::uint64_t>(scaled(v, 1e7)), 4);
            break;
        case 'q':
        case 'Q':
            little(static_cast<std::uint64_t>(scaled(v, 1)), 8);
            break;
        case 'f': {
            const auto f = static_cast<float>(v.number);
            std::uint32_t u = 0;
            std::memcpy(&u, &f, 4);
            little(u, 4);
            break;
        }
        case 'd': {
            std::uint64_t u = 0;
            std::memcpy(&u, &v.number, 8);
            little(u, 8);
            break;
        }
        case 'n':
        case 'N':
        case 'Z':
            padded(v.text, width(c));
            break;
        default:
            padded({}, width(c));
            break; // 'a' and unknown characters: zeros
        }
    }

    std::vector<std::uint8_t> bytes_;
    std::map<std::uint8_t, std::string> layouts_;
};

// A valid log that is hostile to a reader that stores what it decodes: one VIBE description of
// twelve one-byte fields, all labelled "Clip", then `records` records of it (15 bytes each; 20
// million of them make 300 MB).
inline std::vector<std::uint8_t> clip_flood_log(std::size_t records) {
    DataflashWriter w;
    w.format(df_type::vibe, "VIBE", "bbbbbbbbbbbb",
             "Clip,Clip,Clip,Clip,Clip,Clip,Clip,Clip,Clip,Clip,Clip,Clip");
    for (std::size_t k = 0; k < records; ++k)
        w.record(df_type::vibe, {static_cast<int>(k % 7), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    return w.take();
}

// A hostile log of parameter records, each of another 16-character name: `with_values` describes
// PARM as a name and a value (both of use to the report), otherwise as a name alone.
inline std::vector<std::uint8_t> parm_flood_log(std::size_t records, bool with_values) {
    DataflashWriter w;
    if (with_values)
        w.format(df_type::parm, "PARM", "Nf", "Name,Value");
    else
        w.format(df_type::parm, "PARM", "N", "Name");
    char name[32];
    for (std::size_t k = 0; k < records; ++k) {
        std::snprintf(name, sizeof name, "P%015zu", k);
        if (with_values)
            w.record(df_type::parm, {std::string(name), static_cast<double>(k % 100)});
        else
            w.record(df_type::parm, {std::string(name)});
    }
    return w.take();
}

} // namespace test_support
