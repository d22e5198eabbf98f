// Reading a rename table from its JSON text.
#include "params/param_migrate.hpp"
#include "util/json_util.hpp"

namespace param_migrate {

// Never reports an error: text that does not parse, or whose root is not an object, gives an empty
// table. Each section is optional and read on its own, so a malformed one does not affect the
// other.
VersionTable parse_table(std::string_view json) {
    VersionTable table;
    auto doc = json_util::parse(json);
    if (!doc || !doc->is_object()) return table;
    if (const auto renames = doc->find("renames"); renames != doc->end() && renames->is_object()) {
        for (const auto& [old_name, rule] : renames->items()) {
            if (!rule.is_object()) continue;
            const auto new_name = rule.find("new_name");
            // The new name is the only required member; without it the rule is dropped. Any other
            // member that is absent or of the wrong type just keeps its default: scale 1, kind
            // Scale, unverified, no note.
            if (new_name == rule.end() || !new_name->is_string()) continue;
            RenameEntry entry;
            entry.new_name = new_name->get<std::string>();
            if (const auto scale = rule.find("scale"); scale != rule.end() && scale->is_number())
                entry.scale = scale->get<float>();
            if (const auto kind = rule.find("kind"); kind != rule.end() && kind->is_string()) {
                // An unknown kind is not refused and falls back to Scale.
                const auto& text = kind->get_ref<const std::string&>();
                if (text == "arming_check_to_skipchk")
                    entry.kind = RenameKind::ArmingCheckToSkipchk;
                else if (text == "invert_bool")
                    entry.kind = RenameKind::InvertBool;
            }
            if (const auto verified = rule.find("verified");
                verified != rule.end() && verified->is_boolean())
                entry.verified = verified->get<bool>();
            if (const auto note = rule.find("note"); note != rule.end() && note->is_string())
                entry.note = note->get<std::string>();
            table.renames.insert_or_assign(old_name, std::move(entry));
        }
    }
    if (const auto removed = doc->find("removed"); removed != doc->end() && removed->is_array()) {
        // Keeps the order and any repeats of the array; entries that are not strings are passed
        // over.
        for (const auto& name : *removed)
            if (name.is_string()) table.removed.push_back(name.get<std::string>());
    }
    return table;
}

} // namespace param_migrate
