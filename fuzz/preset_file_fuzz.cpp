// libFuzzer target for preset files (a parameter text whose comments may start with a mask tag;
// also the clipboard text pasted into a preset and imported parameter files).
//
// The input is read as a preset file. Then the reader's and writer's contract is checked: every
// name appears once, a masked row's word lies inside its mask and its float is the word's nearest
// (the word kept beside it only where the float loses it), a written line reads back as its row (a
// masked row's word exactly), the written text is UTF-8, and writing what was read back settles
// after one more round (values move to six decimals). Mask tags and name cleaning are checked on
// the input as well.
#include "fuzz_support.hpp"
#include "params/param_bits.hpp"
#include "params/param_file.hpp"
#include "params/presets.hpp"
#include "util/text_parse.hpp"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using fuzz::check;

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() || (part.data() >= whole.data() &&
                            part.data() + part.size() <= whole.data() + whole.size());
}

void check_rows(const std::vector<param_presets::PresetRow>& rows) {
    std::set<std::string> names;
    for (const auto& row : rows) {
        check(names.insert(row.name).second, "each name once");
        if (!row.mask) {
            check(!row.exact_bits, "a row without mask is its float");
            continue;
        }
        const std::uint32_t word = param_presets::row_bits(row);
        check((word & ~*row.mask) == 0, "a masked word lies inside its mask");
        check(row.value == param_bits::bits_to_value_truncated(word),
              "a masked value is its word's float");
        check((param_bits::value_to_bits(row.value) & ~word) == 0,
              "a masked value's float holds no bit its word lacks");
        check(row.exact_bits.has_value() == (param_bits::value_to_bits(row.value) != word),
              "the word is kept only where its float loses it");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);

    // The mask tag of the whole input taken as a comment.
    const param_presets::MaskTag tag = param_presets::split_mask_tag(text);
    check(inside(tag.rest, text), "the rest is a part of the comment");
    if (!tag.mask) check(tag.rest == text, "no mask keeps the whole comment");

    // Name cleaning: a cleaned name stays clean and never leaves the folder.
    const std::string name = param_presets::sanitize_preset_name(text);
    check(param_presets::sanitize_preset_name(name) == name, "a cleaned name stays as it is");
    check(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
          "no separator in a cleaned name");
    if (!name.empty()) {
        const auto path = param_presets::preset_path("presets", name);
        check(path.has_value() && path->parent_path() == "presets", "the file stays in the folder");
    }

    const auto rows = param_presets::rows_from_text(text);
    check_rows(rows);
    for (const auto& row : rows) {
        if (!param_file::is_writable_name(row.name)) continue;
        const auto back = param_presets::rows_from_text(param_presets::preset_line(row));
        check(back.size() == 1 && back[0].name == row.name && back[0].mask == row.mask,
              "a written line reads back as its row");
        if (row.mask)
            check(back[0].value == row.value && back[0].exact_bits == row.exact_bits,
                  "a masked row's word reads back exactly");
    }

    const std::string written = param_presets::preset_text(rows);
    check(text_parse::check_utf8(written).has_value(), "written text is UTF-8");
    const auto again = param_presets::rows_from_text(written);
    check_rows(again);
    const std::string settled = param_presets::preset_text(again);
    check(param_presets::preset_text(param_presets::rows_from_text(settled)) == settled,
          "writing what was read back settles");
    return 0;
}
