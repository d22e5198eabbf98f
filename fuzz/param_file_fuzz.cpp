// libFuzzer target for parameter text files (.param files, the clipboard, presets, `mav.parm`).
//
// The input is read as a parameter text, line by line and as a whole. Then the writer's contract
// is checked: every name the writer accepts is written and read back as the same name with its
// value to six decimals, names it refuses are left out, the written text is valid UTF-8 (a file
// that is not would be refused whole), and writing what was read back gives the same text. The
// session snapshot writer (`mav.parm`) is held to the same contract.
#include "fuzz_support.hpp"
#include "link/recording.hpp"
#include "params/param_file.hpp"
#include "util/text_parse.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace {

using fuzz::check;

// A value read back from its six-decimal text: NaN stays NaN, infinities stay, finite values
// move by at most the rounding to six decimals and the nearest float to that.
bool same_value(float written, float back) {
    if (std::isnan(written)) return std::isnan(back);
    if (std::isinf(written)) return back == written;
    const double error = std::fabs(static_cast<double>(back) - static_cast<double>(written));
    return error <= 5e-7 + std::fabs(static_cast<double>(written)) * 1.2e-7;
}

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    // Every line: name and comment are views into the line; a name never holds the comment mark.
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (const auto parsed = param_file::parse_param_line(line)) {
            check(inside(parsed->name, line) && inside(parsed->comment, line),
                  "views into the line");
            check(parsed->name.find('#') == std::string_view::npos, "no '#' in a name");
        }
    }

    const param_file::ValueMap first = param_file::parse_param_text(text);
    protocol::ParamTable table;
    for (const auto& [name, value] : first)
        table[name].value = value;

    const std::string written = param_file::param_file_text(table);
    check(text_parse::check_utf8(written).has_value(), "written text is UTF-8");
    const param_file::ValueMap back = param_file::parse_param_text(written);
    std::size_t writable = 0;
    for (const auto& [name, param] : table) {
        const auto found = back.find(name);
        if (!param_file::is_writable_name(name)) {
            check(!param_file::format_param_line(name, param.value).has_value(),
                  "refused names are not copied");
            continue;
        }
        ++writable;
        check(found != back.end(), "a written name reads back as itself");
        check(same_value(param.value, found->second), "a written value reads back");
        const auto line = param_file::format_param_line(name, param.value);
        check(line.has_value(), "a writable name is copied");
        const auto copied = param_file::parse_param_line(*line);
        check(copied && copied->name == name && same_value(param.value, copied->value),
              "a copied line reads back");
    }
    check(back.size() == writable, "nothing but the written names reads back");
    for (const auto& entry : back)
        check(table.count(entry.first) == 1 && param_file::is_writable_name(entry.first),
              "only writable names are written");

    protocol::ParamTable again;
    for (const auto& [name, value] : back)
        again[name].value = value;
    check(param_file::param_file_text(again) == written, "writing what was read back is stable");

    // The session snapshot (`mav.parm`, name padded to 16 columns, a blank, the value).
    const std::map<std::string, float> values(first.begin(), first.end());
    const std::string snapshot = recording::param_file_text(values);
    check(text_parse::check_utf8(snapshot).has_value(), "snapshot text is UTF-8");
    const param_file::ValueMap from_snapshot = param_file::parse_param_text(snapshot);
    std::size_t kept = 0;
    for (const auto& [name, value] : values) {
        if (!recording::is_snapshot_name(name)) continue;
        ++kept;
        const auto found = from_snapshot.find(name);
        check(found != from_snapshot.end(), "a snapshot name reads back as itself");
        check(same_value(value, found->second), "a snapshot value reads back");
    }
    check(from_snapshot.size() == kept, "nothing but the snapshot names reads back");
    return 0;
}
