// libFuzzer target for onboard logs (DataFlash ".bin" files picked by the operator).
//
// The input is read twice: as a whole log (any bytes: the parser must stay within the input and
// give self-consistent counters and tables, and the health report must come out whole), and as a
// script that assembles a well-formed log (descriptions that replace each other, every field kind,
// shared and missing labels, garbage between records), which must parse to exactly the records it
// was built from (a shared label read from its first field). The health report of the raw input
// must stay within its memory bound, and a limit below what its records decode to refuses it.
#include "dataflash_writer.hpp"
#include "fuzz_support.hpp"
#include "logs/dataflash.hpp"
#include "logs/log_health.hpp"
#include "util/text_parse.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using fuzz::check;

// The health report of an input holds at most this much memory at once besides the input: 32
// bytes for every byte of it, plus 256 KiB. (The most found: about 16 bytes a byte, for parameter
// records of four-character names and for mode records that change at every record; a kept
// number takes 8 bytes for a field of 1, every label a table and column of its own.)
constexpr std::size_t report_bytes_per_byte = 32;
constexpr std::size_t report_fixed_bytes = 256 * 1024;
using test_support::DataflashWriter;

bool is_utf8(std::string_view text) {
    return text_parse::check_utf8(text).has_value();
}

void check_report(const log_health::Report& report) {
    if (!report) {
        check(report.error() == log_health::not_a_log, "the only refusal is not_a_log");
        return;
    }
    static const char* const titles[] = {"Vibration",    "GPS",           "Battery",
                                         "Errors",       "Param changes", "Non-default params",
                                         "Flight modes", "Log integrity"};
    check(report->size() == log_health::finding_count, "eight findings");
    for (std::size_t k = 0; k < report->size(); ++k) {
        const auto& f = (*report)[k];
        check(f.title == titles[k], "findings in check order");
        check(!f.summary.empty() && is_utf8(f.summary) && is_utf8(f.advice), "texts are UTF-8");
    }
}

void parse_raw(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto& wanted = log_health::wanted_messages();
    const auto log = dataflash::parse(bytes, wanted).value();
    const auto counted = dataflash::parse(bytes, {}).value();

    check(counted.tables.empty(), "nothing decoded without wanted names");
    check(counted.messages == log.messages && counted.corrupt_bytes == log.corrupt_bytes &&
              counted.formats.size() == log.formats.size(),
          "decoding does not change the framing");
    check(log.corrupt_bytes <= size, "corrupt bytes within the input");
    check(log.messages * dataflash::header_length + log.corrupt_bytes <= size,
          "records and garbage within the input");
    for (const auto& [id, f] : log.formats) {
        std::size_t width = dataflash::header_length;
        for (char c : f.format)
            width += dataflash::field_width(c);
        check(f.type_id == id && !f.name.empty() && width == f.length, "formats are valid");
        check(is_utf8(f.name), "names are UTF-8");
        for (const auto& label : f.labels)
            check(!label.empty() && label.find(',') == std::string::npos, "labels are split");
    }
    for (const auto& [name, table] : log.tables) {
        check(wanted.contains(name), "only wanted tables");
        check(table.rows > 0 && table.rows <= log.messages, "tables hold decoded records");
        for (const auto& [label, values] : table.values)
            check(values.size() <= table.rows, "a label is read once a record");
        for (const auto& [label, texts] : table.text) {
            check(texts.size() <= table.rows, "a label is read once a record");
            for (const auto& t : texts)
                check(is_utf8(t), "texts are UTF-8");
        }
    }
    check(log_health::analyze(log).size() == log_health::finding_count, "eight findings");

    // The report's memory: what its parse counts, and in all what it allocates while it runs.
    std::size_t peak = 0;
    {
        const fuzz::AllocationMeter meter;
        check_report(log_health::analyze_bytes(bytes));
        peak = meter.peak();
    }
    check(peak <= report_bytes_per_byte * size + report_fixed_bytes,
          "the report allocates within its bound");
    std::size_t held = 0;
    const auto kept = [&] {
        const fuzz::AllocationMeter meter;
        auto parsed = dataflash::parse(bytes, wanted, log_health::reads_column);
        held = meter.held();
        return parsed;
    }();
    check(kept.has_value(), "no limit, no refusal");
    // What the parse counts is what its tables hold: beyond it only the format descriptions.
    check(held <= kept->decoded_bytes + report_fixed_bytes, "a parse holds what it counts");
    if (kept->decoded_bytes > 0) {
        const auto refused = log_health::analyze_bytes(bytes, kept->decoded_bytes - 1);
        check(!refused && refused.error().starts_with("file too large to analyse ("),
              "records past the limit are refused");
    }
}

// What the assembled log must parse to.
struct Model {
    struct Layout {
        std::string name;
        std::string chars;
        std::vector<std::string> labels;
    };
    std::map<std::uint8_t, Layout> layouts;
    std::map<std::string, std::map<std::string, std::vector<double>>> values;
    std::map<std::string, std::map<std::string, std::vector<std::string>>> texts;
    std::map<std::string, std::size_t> rows;
    std::uint64_t messages = 0;
    std::uint64_t corrupt = 0;
};

constexpr char kinds[] = "bBMhHcCiIeELfdqQnNZa";
constexpr std::uint8_t type_pool[] = {1, 2, 3, 64, 65, 200};
const char* const name_pool[] = {"VIBE", "GPS", "BAT", "PARM", "ERR", "MODE", "IMU", "Gps"};
const char* const label_pool[] = {"VibeX", "Clip0", "NSats",   "HDop",   "Status", "Volt", "Curr",
                                  "Name",  "Value", "Default", "Subsys", "ECode",  "Mode", "T"};

void add_format(FuzzedDataProvider& in, DataflashWriter& w, Model& m) {
    Model::Layout layout;
    layout.name = name_pool[in.ConsumeIntegralInRange<std::size_t>(0, std::size(name_pool) - 1)];
    std::size_t length = dataflash::header_length;
    const auto fields = in.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t k = 0; k < fields; ++k) {
        const char c = kinds[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kinds) - 2)];
        if (length + DataflashWriter::width(c) > 255) break;
        length += DataflashWriter::width(c);
        layout.chars.push_back(c);
    }
    // Labels with blanks around them and empty pieces between them, within 64 bytes.
    std::string text;
    const auto labels = in.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t k = 0; k < labels; ++k) {
        const std::string label =
            label_pool[in.ConsumeIntegralInRange<std::size_t>(0, std::size(label_pool) - 1)];
        const std::string piece =
            (in.ConsumeBool() ? ", " : ",") + label + (in.ConsumeBool() ? " " : "");
        const std::string empty = in.ConsumeBool() ? ", " : "";
        const std::size_t extra = (k == 0 ? piece.size() - 1 : piece.size()) + empty.size();
        if (text.size() + extra > 64) break;
        text += (k == 0 ? piece.substr(1) : piece) + empty;
        layout.labels.push_back(label);
    }
    const std::uint8_t type =
        type_pool[in.ConsumeIntegralInRange<std::size_t>(0, std::size(type_pool) - 1)];
    w.format(type, layout.name, layout.chars, text);
    m.layouts[type] = std::move(layout);
    ++m.messages;
}

void add_record(FuzzedDataProvider& in, DataflashWriter& w, Model& m, std::uint8_t type,
                const Model::Layout& layout, bool wanted) {
    std::vector<DataflashWriter::Value> values;
    std::set<std::string> labels_read; // a label names one column: its first field
    for (std::size_t j = 0; j < layout.chars.size(); ++j) {
        const char c = layout.chars[j];
        const std::string label =
            j < layout.labels.size() ? layout.labels[j] : "f" + std::to_string(j);
        const bool read = wanted && c != 'a' && labels_read.insert(label).second;
        double want = 0;
        bool numeric = true;
        switch (c) {
        case 'b':
            want = in.ConsumeIntegral<std::int8_t>();
            break;
        case 'B':
        case 'M':
            want = in.ConsumeIntegral<std::uint8_t>();
            break;
        case 'h':
            want = in.ConsumeIntegral<std::int16_t>();
            break;
        case 'H':
            want = in.ConsumeIntegral<std::uint16_t>();
            break;
        case 'i':
            want = in.ConsumeIntegral<std::int32_t>();
            break;
        case 'I':
            want = in.ConsumeIntegral<std::uint32_t>();
            break;
        case 'c':
        case 'C':
        case 'e':
        case 'E':
        case 'L': {
            const auto raw = c == 'c'   ? in.ConsumeIntegral<std::int16_t>()
                             : c == 'C' ? in.ConsumeIntegral<std::uint16_t>()
                             : c == 'E' ? std::int64_t{in.ConsumeIntegral<std::uint32_t>()}
                                        : std::int64_t{in.ConsumeIntegral<std::int32_t>()};
            const double scale = c == 'L' ? 1e7 : 100;
            want = static_cast<double>(raw) / scale;
            values.emplace_back(want); // the writer scales and rounds back to `raw`
            break;
        }
        case 'f':
            want = std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
            break;
        case 'd':
            want = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
            break;
        case 'q': {
            const auto v = in.ConsumeIntegral<std::int64_t>();
            values.emplace_back(v);
            want = static_cast<double>(v);
            break;
        }
        case 'Q': {
            const auto v = in.ConsumeIntegral<std::uint64_t>();
            values.emplace_back(v);
            want = static_cast<double>(v);
            break;
        }
        case 'a':
            values.emplace_back(0);
            numeric = false;
            break;
        default: { // text: any bytes but NUL, up to the field's width
            std::string text = in.ConsumeRandomLengthString(DataflashWriter::width(c));
            text = text.substr(0, text.find('\0'));
            if (read) m.texts[layout.name][label].push_back(text_parse::lossy_utf8(text));
            values.emplace_back(std::move(text));
            numeric = false;
        }
        }
        if (numeric && values.size() == j) values.emplace_back(want);
        if (numeric && read) m.values[layout.name][label].push_back(want);
    }
    w.record(type, values);
    ++m.messages;
    if (wanted) ++m.rows[layout.name];
}

bool same_number(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void build_and_parse(FuzzedDataProvider& in) {
    DataflashWriter w;
    Model m;
    const auto& wanted = log_health::wanted_messages();
    for (int steps = in.ConsumeIntegralInRange<int>(0, 64); steps > 0; --steps) {
        const int what = in.ConsumeIntegralInRange<int>(0, 9);
        if (what == 0 || m.layouts.empty()) {
            add_format(in, w, m);
        } else if (what == 1) {
            // Garbage that cannot open a record, always followed by a record below.
            const auto n = in.ConsumeIntegralInRange<std::size_t>(1, 8);
            for (std::size_t k = 0; k < n; ++k) {
                auto b = in.ConsumeIntegral<std::uint8_t>();
                if (b == dataflash::sync_0) b = 0;
                w.raw({b});
            }
            m.corrupt += n;
            add_format(in, w, m);
        } else {
            auto it = m.layouts.begin();
            std::advance(it, in.ConsumeIntegralInRange<std::size_t>(0, m.layouts.size() - 1));
            add_record(in, w, m, it->first, it->second, wanted.contains(it->second.name));
        }
    }

    const auto log = dataflash::parse(w.bytes(), wanted).value();
    check(log.messages == m.messages, "every record counted");
    check(log.corrupt_bytes == m.corrupt, "every garbage byte counted");
    check(log.formats.size() == m.layouts.size(), "every type described");
    check(log.tables.size() == m.rows.size(), "a table per wanted message with records");
    for (const auto& [name, rows] : m.rows) {
        const auto it = log.tables.find(name);
        check(it != log.tables.end() && it->second.rows == rows, "rows per table");
        const auto& table = it->second;
        const auto& want_values = m.values[name];
        const auto& want_texts = m.texts[name];
        check(table.values.size() == want_values.size(), "numeric columns");
        check(table.text.size() == want_texts.size(), "text columns");
        for (const auto& [label, want] : want_values) {
            const auto got = table.values.find(label);
            check(got != table.values.end() && got->second.size() == want.size(), "column length");
            for (std::size_t k = 0; k < want.size(); ++k)
                check(same_number(got->second[k], want[k]), "decoded as built");
        }
        for (const auto& [label, want] : want_texts) {
            const auto got = table.text.find(label);
            check(got != table.text.end() &&
                      std::vector<std::string>(got->second.begin(), got->second.end()) == want,
                  "texts as built");
        }
    }
    check_report(log_health::analyze_bytes(w.bytes()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parse_raw(data, size);
    FuzzedDataProvider in(data, size);
    build_and_parse(in);
    return 0;
}
