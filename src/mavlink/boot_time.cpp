// Where each message keeps the time since its sender's boot, read from the message tables once.
#include "mavlink/boot_time.hpp"

#include "mavlink/tables.hpp"

#include <cstring>
#include <string_view>
#include <vector>

namespace mavlink {

namespace {

struct ClockField {
    std::uint8_t offset = 0;
    std::uint8_t size = 0; // 0: the message carries no boot time; 4: milliseconds; 8: microseconds
};

// By the message's place in the tables.
const std::vector<ClockField>& clock_fields() {
    static const std::vector<ClockField> fields = [] {
        std::vector<ClockField> out;
        for (const MessageInfo& info : all_messages()) {
            ClockField found;
            for (const FieldInfo& f : info.fields()) {
                const std::string_view name = f.name;
                if (f.array_length != 0 || f.extension) continue;
                if (name == "time_boot_ms" && f.type == FieldType::U32) {
                    found = {f.offset, 4};
                    break;
                }
                if (name == "time_usec" && f.type == FieldType::U64) found = {f.offset, 8};
            }
            out.push_back(found);
        }
        return out;
    }();
    return fields;
}

} // namespace

std::optional<std::uint64_t> boot_time_us(const Received& record) {
    const MessageInfo* info = find_message(record.header.msgid);
    if (info == nullptr) return std::nullopt;
    const ClockField field = clock_fields()[static_cast<std::size_t>(info - all_messages().data())];
    if (field.size == 0) return std::nullopt;
    // The payload may be trimmed of its trailing zeros: what is missing reads zero.
    const std::span<const std::uint8_t> payload = record.payload();
    std::uint8_t bytes[8] = {};
    if (payload.size() > field.offset)
        std::memcpy(bytes, payload.data() + field.offset,
                    std::min<std::size_t>(field.size, payload.size() - field.offset));
    std::uint64_t value = 0;
    for (int i = field.size - 1; i >= 0; --i)
        value = value << 8 | bytes[i];
    if (value == 0) return std::nullopt;
    if (field.size == 4) return value * 1000;
    if (value >= epoch_usec_from) return std::nullopt;
    return value;
}

} // namespace mavlink
