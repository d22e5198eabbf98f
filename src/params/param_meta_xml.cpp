// Reading an `apm.pdef.xml` text into the definitions map.
#include "params/param_meta.hpp"
#include "util/text_parse.hpp"

#include <algorithm>
#include <pugixml.hpp>
#include <set>

namespace param_meta {
namespace {

// Strips a namespace prefix, so "x:param" and "param" both give "param". The result is a view into
// the node's own name and lasts no longer than the document.
std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    const auto colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Accepts "true" in any letter case with white space around it. Other spellings such as "1" or
// "yes" count as false.
bool is_true(std::string_view text) {
    const auto t = text_parse::trim(text);
    if (t.size() != 4) return false;
    std::string lower(t);
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "true";
}

// "0:Off, 1 : On" pairs; pieces without ':' or with a code that does not parse are skipped.
template <class Code, class Parse>
void append_pairs(std::string_view text, Parse parse,
                  std::vector<std::pair<Code, std::string>>& out) {
    // The first colon splits a piece, so "1:Ratio 1:2" keeps the label "Ratio 1:2". A comma always
    // ends a piece: "0:A,B" yields only (0, "A"), since "B" has no colon.
    while (true) {
        const auto comma = text.find(',');
        const auto piece = text.substr(0, comma);
        if (const auto colon = piece.find(':'); colon != std::string_view::npos) {
            if (auto code = parse(text_parse::trim(piece.substr(0, colon))))
                out.emplace_back(*code, std::string(text_parse::trim(piece.substr(colon + 1))));
        }
        // This must come before the cut below: npos + 1 wraps to 0, which would remove nothing and
        // loop forever on the last piece.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
}

// Drops later entries whose code was already seen and keeps the order of the rest. The set is
// captured by reference, so it remembers codes across calls of the predicate.
template <class Code>
void keep_first_of_each(std::vector<std::pair<Code, std::string>>& list) {
    std::set<Code> seen;
    std::erase_if(list, [&](const auto& entry) { return !seen.insert(entry.first).second; });
}

// Accepts exactly two numbers parted by white space: "0 100" gives (0, 100), while "0 - 100" has
// three pieces and "0-100" has one, so both give none.
std::optional<std::pair<float, float>> parse_range(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (true) {
        // Also removes the separator that the previous round left at the front.
        text = text_parse::trim(text);
        if (text.empty()) break;
        const auto ws = text_parse::find_whitespace(text);
        pieces.push_back(ws ? text.substr(0, ws->offset) : text);
        if (!ws) break;
        text.remove_prefix(ws->offset);
    }
    if (pieces.size() != 2) return std::nullopt;
    const auto lo = text_parse::f32(pieces[0]);
    const auto hi = text_parse::f32(pieces[1]);
    if (!lo || !hi) return std::nullopt;
    return std::pair{*lo, *hi};
}

std::optional<std::pair<std::string, ParamMeta>> read_param(const pugi::xml_node& param) {
    std::string_view full = param.attribute("name").value();
    const auto colon = full.rfind(':');
    const auto key = colon == std::string_view::npos ? full : full.substr(colon + 1);
    // A missing name attribute reads as an empty string in pugixml, so it ends here too, as does a
    // name that stops at its colon.
    if (key.empty()) return std::nullopt;

    ParamMeta meta;
    meta.human_name = param.attribute("humanName").value();
    meta.documentation = param.attribute("documentation").value();
    bool read_only_mark = false;

    for (const auto& child : param.children()) {
        // Text and comments between the elements are children as well and carry no metadata.
        if (child.type() != pugi::node_element) continue;
        const std::string_view tag = child.name();
        // Values can come from this element or from a "Values" field. Both append to one list;
        // bitmasks work the same way.
        if (tag == "values") {
            for (const auto& v : child.children("value")) {
                if (auto code = text_parse::i32(v.attribute("code").value()))
                    meta.values.emplace_back(*code, v.text().get());
            }
        } else if (tag == "bitmask") {
            for (const auto& b : child.children("bit")) {
                if (auto bit = text_parse::u8(b.attribute("code").value()))
                    meta.bitmask.emplace_back(*bit, b.text().get());
            }
        } else if (tag == "field") {
            const auto name_attr = child.attribute("name");
            if (!name_attr) continue;
            const std::string_view field = name_attr.value();
            const std::string_view text = child.text().get();
            if (field == "Units") {
                meta.units = text;
            } else if (field == "Range") {
                // An unreadable range leaves an earlier one in place, whereas an unreadable
                // increment below overwrites what was there.
                if (auto range = parse_range(text)) meta.range = range;
            } else if (field == "Increment") {
                meta.increment = text_parse::f32(text);
            } else if (field == "Values") {
                append_pairs<std::int32_t>(text, text_parse::i32, meta.values);
            } else if (field == "Bitmask") {
                append_pairs<std::uint8_t>(text, text_parse::u8, meta.bitmask);
            } else if (field == "ReadOnly") {
                read_only_mark = is_true(text);
            } else if (field == "RebootRequired") {
                meta.reboot_required = is_true(text);
            }
        }
    }
    // Runs after all children are read, because duplicates can come from two different sources.
    // The entry met first in the document wins.
    keep_first_of_each(meta.values);
    keep_first_of_each(meta.bitmask);
    // A ReadOnly field can add the mark but not lift it: "false" in the text does not override
    // is_readonly.
    meta.read_only = read_only_mark || is_readonly(key, nullptr);
    // The key is still a view into the document, so it is copied to outlive it.
    return std::pair{std::string(key), std::move(meta)};
}

} // namespace

// Loads the text, refuses a doctype, then collects param elements at any depth. Errors come back
// as a failed result; a well-formed text without params gives an empty map.
Result<ParamDefs> parse_xml(std::string_view xml) {
    pugi::xml_document doc;
    // The doctype is kept as a node only so that it can be refused below. A text made only of
    // white space stays the element's text, as it is in the file.
    constexpr unsigned options =
        pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;
    const auto result = doc.load_buffer(xml.data(), xml.size(), options, pugi::encoding_utf8);
    if (!result)
        return fail("XML parse error: {} at offset {}", result.description(), result.offset);
    // Runs before the walk, so no definitions are taken from a text that is refused.
    for (const auto& node : doc.children()) {
        if (node.type() == pugi::node_doctype)
            return fail("XML parse error: document type declarations are not allowed");
    }

    ParamDefs defs;
    struct Walker : pugi::xml_tree_walker {
        ParamDefs* defs;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && local_name(node) == "param") {
                // A later param with the same key replaces the earlier entry whole. Keys have lost
                // their prefix, so "A:X" and "B:X" collide.
                if (auto entry = read_param(node)) (*defs)[entry->first] = std::move(entry->second);
            }
            // Returning false would stop the traversal, so a param that was skipped must still
            // return true.
            return true;
        }
    } walker;
    // The walker's pointer has no initial value and must be set before traverse.
    walker.defs = &defs;
    doc.traverse(walker);
    return defs;
}

} // namespace param_meta
