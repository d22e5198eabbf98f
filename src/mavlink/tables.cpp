/*
 * Answers lookups in the constant message and enumeration tables, handing out pointers and spans
 * into the tables themselves, so callers free nothing. An id goes through the dense index, while a
 * message name is found by binary search over table positions sorted by name on first use.
 * Enumerations are scanned in table order, and the text helpers build on that scan.
 */
#include "mavlink/tables.hpp"

#include "mavlink/tables_data.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace mavlink {

std::size_t type_size(FieldType type) {
    switch (type) {
    case FieldType::U8:
    case FieldType::I8:
    case FieldType::Char:
        return 1;
    case FieldType::U16:
    case FieldType::I16:
        return 2;
    case FieldType::U32:
    case FieldType::I32:
    case FieldType::F32:
        return 4;
    case FieldType::U64:
    case FieldType::I64:
    case FieldType::F64:
        return 8;
    }
    return 1;
}

const EnumInfo* FieldInfo::enumeration() const {
    // The sign is tested first, since -1 (no enumeration) would turn into a huge index in the
    // cast.
    if (enum_index < 0 || static_cast<std::size_t>(enum_index) >= detail::enum_count)
        return nullptr;
    return &detail::enum_table[enum_index];
}

const MessageInfo* find_message(std::uint32_t id) {
    return detail::lookup_message(id);
}

namespace {

// Positions of the messages sorted by name, built once.
const std::vector<std::uint16_t>& messages_by_name() {
    // A function-local static is initialised once even when several threads make the first call;
    // later calls only read it.
    static const std::vector<std::uint16_t> order = [] {
        std::vector<std::uint16_t> v(detail::message_count);
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<std::uint16_t>(i);
        std::sort(v.begin(), v.end(), [](std::uint16_t a, std::uint16_t b) {
            // strcmp and string_view both compare bytes as unsigned, so this order is the one the
            // binary search expects.
            return std::strcmp(detail::message_table[a].name, detail::message_table[b].name) < 0;
        });
        return v;
    }();
    return order;
}

} // namespace

const MessageInfo* find_message(std::string_view name) {
    const auto& order = messages_by_name();
    const auto it = std::lower_bound(
        order.begin(), order.end(), name, [](std::uint16_t at, std::string_view key) {
            return std::string_view(detail::message_table[at].name) < key;
        });
    // lower_bound gives the first name not less than the key, which for an absent name is its
    // neighbour or the end, so equality is still checked.
    if (it == order.end() || name != detail::message_table[*it].name) return nullptr;
    return &detail::message_table[*it];
}

std::span<const MessageInfo> all_messages() {
    return {detail::message_table, detail::message_count};
}

const EnumInfo* find_enum(std::string_view name) {
    for (const EnumInfo& e : all_enums()) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

std::span<const EnumInfo> all_enums() {
    return {detail::enum_table, detail::enum_count};
}

std::optional<std::string_view> enum_entry_name(const EnumInfo& info, std::int64_t value) {
    for (const EnumEntry& entry : info.entries()) {
        // Only an exact value matches, so a mask combining several entries has no name unless an
        // entry holds that very sum.
        if (entry.value == value) return std::string_view(entry.name);
    }
    return std::nullopt;
}

std::optional<std::string_view> enum_entry_name(std::string_view enum_name, std::int64_t value) {
    const EnumInfo* info = find_enum(enum_name);
    if (info == nullptr) return std::nullopt;
    return enum_entry_name(*info, value);
}

std::string enum_entry_text(std::string_view enum_name, std::int64_t value) {
    if (auto name = enum_entry_name(enum_name, value)) return std::string(*name);
    return std::to_string(value);
}

} // namespace mavlink
