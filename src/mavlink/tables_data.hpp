#pragma once
// The generated table data (tables.cpp in the build folder). Only the codec's own sources include
// this; everyone else goes through tables.hpp.
#include "mavlink/tables.hpp"

#include <cstddef>
#include <cstdint>

namespace mavlink::detail {

extern const MessageInfo message_table[];
extern const std::size_t message_count;
extern const EnumInfo enum_table[];
extern const std::size_t enum_count;

// message_index[id] is the position of message id in message_table, or no_message.
inline constexpr std::uint16_t no_message = 0xFFFF;
extern const std::uint32_t max_message_id;
extern const std::uint16_t message_index[];

inline const MessageInfo* lookup_message(std::uint32_t id) {
    if (id > max_message_id) return nullptr;
    const std::uint16_t at = message_index[id];
    return at == no_message ? nullptr : &message_table[at];
}

} // namespace mavlink::detail
