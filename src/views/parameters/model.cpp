// The pure rules of the Parameters tab: its view, groups, chips, the row list and the clipboard.
#include "params/param_file.hpp"
#include "util/log.hpp"
#include "util/text_case.hpp"
#include "util/text_format.hpp"
#include "util/text_parse.hpp"
#include "views/parameters/log.hpp"
#include "views/parameters/parameters.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>

namespace views::parameters {
namespace {

// Tests the byte range directly, so the result does not depend on the C locale.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_ascii(std::string_view s) {
    // Tests the top bit, which gives the same answer whether the platform's `char` is signed or
    // not.
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

} // namespace

// An open file wins over a connection and does not need one; the connection only decides between
// the other two views.
View choose_view(bool has_backend, bool has_file_session) {
    if (has_file_session) return View::File;
    return has_backend ? View::Vehicle : View::NoLink;
}

// The file view is tested first, so a vehicle download cannot turn the text for an empty file into
// a spinner.
std::optional<std::string_view> empty_list_text(View view, bool params_loading) {
    if (view == View::File) return no_params_in_file;
    if (params_loading) return std::nullopt;
    return click_fetch;
}

// The result is a view into `name`, so the caller's text must outlive it. For SERVO10_FUNCTION the
// head is SERVO10, and `end` steps back from 7 to 5, leaving SERVO. A name without '_' gives npos,
// which `substr` clamps to the whole name.
std::string_view group_key(std::string_view name) {
    std::string_view head = name.substr(0, name.find('_'));
    std::size_t end = head.size();
    while (end > 0 && is_digit(head[end - 1]))
        --end;
    if (end == 0) return head; // digits only (or empty): not shortened
    return head.substr(0, end);
}

std::vector<std::pair<std::string, std::size_t>> build_groups(const protocol::ParamTable& source) {
    // The keys point into the names held by `source`; they are copied to strings only when the
    // result is filled, so the table must not change in between.
    std::map<std::string_view, std::size_t> counts; // byte order, as the chips list them
    for (const auto& [name, param] : source)
        ++counts[group_key(name)];
    std::vector<std::pair<std::string, std::size_t>> groups;
    groups.reserve(counts.size());
    for (const auto& [group, count] : counts)
        groups.emplace_back(std::string(group), count);
    return groups;
}

void refresh_groups(ParametersUiState& ui, const protocol::ParamTable& source, bool downloading) {
    // A call skipped during a download leaves `groups_for_count` as it was, so the size still
    // differs on the first call afterwards and the rebuild happens then.
    if (ui.groups_for_count == source.size() || downloading) return;
    ui.groups = build_groups(source);
    ui.groups_for_count = source.size();
    // The level is checked first so that the strings are not built when nobody will read them.
    if (log()->should_log(spdlog::level::debug)) {
        std::vector<std::string> parts;
        parts.reserve(ui.groups.size());
        for (const auto& [group, count] : ui.groups)
            parts.push_back(fmt::format("\"{}({})\"", group, count));
        log()->debug("param groups: [{}]", fmt::join(parts, ", "));
    }
}

void click_all_chip(std::set<std::string>& selected) {
    selected.clear();
}

void click_pseudo_chip(std::set<std::string>& selected, std::string_view key) {
    const std::string k(key);
    if (selected.contains(k)) {
        selected.erase(k);
        return;
    }
    // Clearing first keeps a pseudo-group alone in the set. Clicking it a second time takes the
    // branch above, which leaves the set empty, and that means every parameter.
    selected.clear();
    selected.insert(k);
}

void click_group_chip(std::set<std::string>& selected, const std::string& group) {
    // Pseudo-groups must go before a group is added: `build_rows` gives them precedence, so a
    // group beside one of them would have no effect on the source rows.
    for (auto key : {chip_changed, chip_favourites, chip_nondefault})
        selected.erase(std::string(key));
    // `erase` returns how many keys it removed; 0 means the group was not selected, so the click
    // selects it.
    if (!selected.erase(group)) selected.insert(group);
}

ChipCounts chip_counts(const ParametersUiState& ui, const protocol::ParamTable& source) {
    ChipCounts c;
    c.all = source.size();
    c.starred = ui.favourites.size();
    c.changed = ui.edits.size() + ui.write_errors.size();
    for (const auto& [name, param] : source) {
        // A parameter without a default cannot be judged modified. One that has a default makes
        // the chip appear even when the count stays 0.
        if (!param.default_) continue;
        c.has_defaults = true;
        if (param.is_modified()) ++c.non_default;
    }
    // Edits and failures feed one set, so a group appears once however many of its names are
    // touched.
    for (const auto& [name, value] : ui.edits)
        c.dirty_groups.emplace(group_key(name));
    for (const auto& [name, text] : ui.write_errors)
        c.dirty_groups.emplace(group_key(name));
    return c;
}

std::string search_key(std::string_view search) {
    return text::to_upper(search);
}

// Only the name is folded here, so `upper_key` must come from `search_key`; a lower-case key would
// match no ASCII name.
bool name_matches(std::string_view name, std::string_view upper_key) {
    if (upper_key.empty()) return true;
    // Unicode upper-casing can change a text's length, so such names are compared through an
    // upper-cased copy instead of byte by byte.
    if (!is_ascii(name)) return text::to_upper(name).find(upper_key) != std::string::npos;
    // ASCII names (all real parameter names): compare in place, without building a copy.
    if (upper_key.size() > name.size()) return false;
    // The subtraction cannot wrap because longer keys have already returned. A 7-character name
    // and a 3-character key are tried at starts 0 to 4.
    const std::size_t last = name.size() - upper_key.size();
    for (std::size_t start = 0; start <= last; ++start) {
        std::size_t i = 0;
        while (i < upper_key.size() && ascii_upper(name[start + i]) == upper_key[i])
            ++i;
        if (i == upper_key.size()) return true;
    }
    return false;
}

std::vector<ParamRow> build_rows(const ParametersUiState& ui, const protocol::ParamTable& source) {
    const std::string key = search_key(ui.search);
    const auto& sel = ui.selected_groups;
    // These flags exclude one another in the order changed, non-default, favourites, so the result
    // is defined even if the set holds several pseudo-groups.
    const bool changed = sel.contains(std::string(chip_changed));
    const bool non_default = !changed && sel.contains(std::string(chip_nondefault));
    const bool favourites = !changed && !non_default && sel.contains(std::string(chip_favourites));
    const bool everything = sel.empty();

    auto included = [&](const std::string& name, const protocol::Parameter& param) {
        // A value that was sent but is still pending, or whose write failed, stays listed here
        // even when it is no longer among the edits.
        if (changed)
            return ui.edits.contains(name) || ui.pending_writes.contains(name) ||
                   ui.write_errors.contains(name);
        // A staged name counts even while the source still holds the default value.
        if (non_default) return param.is_modified() || ui.edits.contains(name);
        if (favourites) return ui.favourites.contains(name);
        if (everything) return true;
        // Heterogeneous lookup is not available on std::set<std::string>: a copy of the short
        // key is cheap next to the name test above.
        return sel.contains(std::string(group_key(name)));
    };

    std::vector<ParamRow> rows;
    // Only the unfiltered list is known to need one row per parameter; a filtered one may need far
    // fewer.
    if (everything && key.empty()) rows.reserve(source.size());
    for (const auto& [name, param] : source) {
        if (!name_matches(name, key) || !included(name, param)) continue;
        // The row carries the source's value even when an edit exists; `format_param_line` looks
        // up the staged one in `edits` later.
        rows.push_back({name, param.value, param.param_type, false});
    }

    // Staged names the source lacks, while something is selected.
    if (!everything) {
        // An index is kept instead of an iterator, since the `push_back` calls below may
        // reallocate the vector.
        const std::size_t first_missing = rows.size();
        for (const auto& [name, value] : ui.edits) {
            if (source.contains(name) || !name_matches(name, key)) continue;
            if (changed || sel.contains(std::string(group_key(name))))
                rows.push_back({name, value, param_type_real32, true});
        }
        // The source rows are already in name order (the map's); merge the few missing ones.
        const auto mid = rows.begin() + static_cast<std::ptrdiff_t>(first_missing);
        auto by_name = [](const ParamRow& a, const ParamRow& b) { return a.name < b.name; };
        // `inplace_merge` needs both halves sorted by the same comparison, so the tail is sorted
        // first. Source rows ACC and SERVO with a missing BRD end as ACC, BRD, SERVO.
        std::sort(mid, rows.end(), by_name);
        std::inplace_merge(rows.begin(), mid, rows.end(), by_name);
    }
    return rows;
}

namespace {

// `staged_name_in_view` with the search text already upper-cased.
bool staged_in_view(const ParametersUiState& ui, std::string_view upper_key,
                    std::string_view name) {
    // The search applies whatever is selected, so it is tested before the chips.
    if (!name_matches(name, upper_key)) return false;
    const auto& sel = ui.selected_groups;
    // The chips as `build_rows` reads them: a staged name is a changed row and a non-default one,
    // and a favourite only when starred.
    if (sel.empty() || sel.contains(std::string(chip_changed)) ||
        sel.contains(std::string(chip_nondefault)))
        return true;
    if (sel.contains(std::string(chip_favourites)))
        return ui.favourites.contains(std::string(name));
    return sel.contains(std::string(group_key(name)));
}

} // namespace

bool staged_name_in_view(const ParametersUiState& ui, std::string_view name) {
    return staged_in_view(ui, search_key(ui.search), name);
}

std::optional<std::string> changed_view_notice(const ParametersUiState& ui, std::size_t rows) {
    if (rows != 0) return std::nullopt;
    const auto& confirmed = ui.last_batch_confirmed;
    const std::string key = search_key(ui.search);
    // One confirmed name belonging to this view is enough, but the text counts the whole batch:
    // three confirmed with one in view reads "3 changes". An empty batch falls through to the
    // second notice.
    if (std::any_of(confirmed.begin(), confirmed.end(),
                    [&](const std::string& name) { return staged_in_view(ui, key, name); }))
        return fmt::format("{} written and confirmed — nothing left to review",
                           text::counted(confirmed.size(), "change", "changes"));
    const auto& sel = ui.selected_groups;
    // With a search text or another chip active, the filter itself may be why the table is empty,
    // so nothing is claimed about staged changes.
    if (ui.search.empty() && sel.size() == 1 && sel.contains(std::string(chip_changed)))
        return std::string("No staged changes — nothing to review");
    return std::nullopt;
}

void show_all(ParametersUiState& ui) {
    ui.search.clear();
    click_all_chip(ui.selected_groups);
}

std::optional<std::string> format_param_line(std::string_view name, float row_value,
                                             const ValueMap& edits) {
    // The staged value replaces the row's before formatting, so a copied line holds what the
    // operator sees as the pending edit.
    const auto staged = edits.find(std::string(name));
    return param_file::format_param_line(name, staged != edits.end() ? staged->second : row_value);
}

std::string copy_text(const std::vector<ParamRow>& rows, const ValueMap& edits) {
    std::string text;
    for (const auto& row : rows) {
        const auto line = format_param_line(row.name, row.value, edits);
        if (!line) continue;
        // The separator depends on the text so far, not on the row index, so skipped rows at the
        // start leave no leading line feed.
        if (!text.empty()) text += '\n';
        text += *line;
    }
    return text;
}

Outcomes paste_text(ParametersUiState& ui, const protocol::ParamTable& source,
                    const param_meta::ParamDefs& definitions, std::optional<std::string_view> text,
                    bool file_mode) {
    // An absent clipboard and an empty one get the same warning. Each refusal in this method
    // returns before `apply_loaded_params`, so a rejected paste leaves the staged edits untouched.
    if (!text || text->empty())
        return {views::Status{protocol::FeedbackLevel::Warn, "Clipboard is empty"}};
    // Checked as a parameter file is: a stray byte must not end up in a name.
    if (auto valid = text_parse::check_utf8(*text); !valid)
        return {views::Status{protocol::FeedbackLevel::Warn,
                              fmt::format("Paste refused: {}", valid.error())}};
    const ValueMap loaded = param_file::parse_param_text(*text);
    if (loaded.empty())
        return {
            views::Status{protocol::FeedbackLevel::Warn, "No valid NAME,VALUE lines in clipboard"}};
    const StageCount count = apply_loaded_params(ui, source, definitions, loaded);
    // `file_mode` changes only the wording of the missing count; the staging above is the same in
    // both modes.
    return {views::Status{protocol::FeedbackLevel::Ok,
                          fmt::format("{} params loaded from clipboard ({} {})", count.changed,
                                      count.missing, file_mode ? "not in file" : "missing on FC")}};
}

} // namespace views::parameters
