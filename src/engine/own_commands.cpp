#include "engine/own_commands.hpp"

#include <algorithm>

namespace engine {

void OwnCommands::sent(std::uint16_t command, protocol::Instant now) {
    sent_.push_back({command, now});
    while (sent_.size() > own_commands_kept)
        sent_.pop_front();
}

bool OwnCommands::take_ack(std::uint16_t command, protocol::Instant now) {
    // Requests past the window are answered by no one any more.
    std::erase_if(sent_, [&](const Sent& s) { return now - s.at > own_ack_window; });
    const auto it = std::find_if(sent_.begin(), sent_.end(),
                                 [&](const Sent& s) { return s.command == command; });
    if (it == sent_.end()) return false;
    sent_.erase(it);
    return true;
}

} // namespace engine
