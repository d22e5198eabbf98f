#pragma once
// Message and enumeration tables of the ArduPilot dialect (ardupilotmega with common, standard and
// minimal), generated at build time from the pinned mavlink-mappings package by tools/mavgen.
//
// Every message has its id, name, CRC extra, payload lengths without extensions (min_length, the
// MAVLink 1 payload) and with them (max_length), and its fields in wire order. Every enumeration
// has its entries with their full MAVLink names (MAV_TYPE_QUADROTOR); see tools/mavgen/gen.js for
// how the names are rebuilt. A field tied to an enumeration in the definitions links to it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mavlink {

enum class FieldType : std::uint8_t { U8, I8, U16, I16, U32, I32, U64, I64, F32, F64, Char };

// Bytes of one element of the type on the wire.
std::size_t type_size(FieldType type);

struct EnumEntry {
    const char* name; // full name, e.g. "MAV_TYPE_QUADROTOR"
    std::int64_t value;
};

struct EnumInfo {
    const char* name; // e.g. "MAV_TYPE"
    const EnumEntry* entry_data;
    std::uint16_t entry_count;

    std::span<const EnumEntry> entries() const { return {entry_data, entry_count}; }
};

struct FieldInfo {
    const char* name;      // e.g. "param_id"
    const char* type_text; // MAVLink type, arrays with their length: "uint8_t", "char[16]"
    const char* units;     // e.g. "rad/s"; empty when the definitions give none
    FieldType type;
    std::uint8_t offset;       // in the payload
    std::uint8_t array_length; // 0 for a single value
    bool extension;            // MAVLink 2 extension field (absent from MAVLink 1 payloads)
    std::int16_t enum_index;   // index into all_enums(), -1 when not tied to an enumeration

    std::size_t count() const { return array_length == 0 ? 1 : array_length; }
    std::size_t size() const { return type_size(type) * count(); }
    const EnumInfo* enumeration() const;
};

struct MessageInfo {
    std::uint32_t id;
    const char* name; // e.g. "HEARTBEAT"
    std::uint8_t crc_extra;
    std::uint8_t min_length; // payload bytes without extensions
    std::uint8_t max_length; // payload bytes with extensions
    std::uint8_t field_count;
    const FieldInfo* field_data;

    std::span<const FieldInfo> fields() const { return {field_data, field_count}; }
};

// The message with this id, or null. Constant time (dense index by id).
const MessageInfo* find_message(std::uint32_t id);
// The message with this name ("ATTITUDE"), or null.
const MessageInfo* find_message(std::string_view name);
// Every message, ordered by id.
std::span<const MessageInfo> all_messages();

// The enumeration with this name ("MAV_TYPE"), or null.
const EnumInfo* find_enum(std::string_view name);
// Every enumeration.
std::span<const EnumInfo> all_enums();

// Full name of the first entry with this value, or none.
std::optional<std::string_view> enum_entry_name(const EnumInfo& info, std::int64_t value);
std::optional<std::string_view> enum_entry_name(std::string_view enum_name, std::int64_t value);
// The entry's full name ("MAV_TYPE_TRICOPTER"), or the value in decimal when the enumeration has
// no entry for it.
std::string enum_entry_text(std::string_view enum_name, std::int64_t value);

} // namespace mavlink
