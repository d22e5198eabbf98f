// Frames that arrive again: the frames of the last seconds by their hash.
#include "mavlink/copies.hpp"

#include <string_view>

namespace mavlink {

namespace {

std::uint64_t hash_of(std::span<const std::uint8_t> bytes) {
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace

void FrameCopies::forget_before(Instant at) {
    // Arrivals are queued in time order, so the loop can stop at the first one still inside the
    // window; one exactly `copy_window` old is dropped.
    while (!arrivals_.empty() && at - arrivals_.front().first >= copy_window) {
        const auto [when, hash] = arrivals_.front();
        arrivals_.pop_front();
        // A frame that came again since is remembered from that later arrival.
        if (const auto it = seen_.find(hash); it != seen_.end() && it->second.at == when)
            seen_.erase(it);
    }
}

bool FrameCopies::copy(std::uint8_t sysid, std::uint8_t compid, std::uint8_t seq,
                       std::span<const std::uint8_t> bytes, Instant at) {
    // Must run before the lookup, which checks no upper age: an expired entry would still pass for
    // a copy.
    forget_before(at);
    const auto key = static_cast<std::uint16_t>(sysid << 8 | compid);
    const auto [sender, first] = senders_.try_emplace(key, Sender{seq, 0});
    if (!first && seq != sender->second.seq) ++sender->second.moves;
    sender->second.seq = seq;
    const std::uint64_t moves = sender->second.moves;

    const std::uint64_t hash = hash_of(bytes);
    const auto [it, fresh] = seen_.try_emplace(hash, Seen{at, moves});
    Seen& seen = it->second;
    // Numbers 5, 6, 5 leave moves at 0, 1, 2: the second 5, if its bytes match, finds 2 against
    // the stored 0 and is a copy even eight seconds later.
    const bool is_copy = !fresh && (moves != seen.moves || at - seen.at < repeat_after);
    // The same `at` goes into both containers, since `forget_before` erases an entry only when the
    // times match.
    seen = {at, moves};
    arrivals_.emplace_back(at, hash);
    return is_copy;
}

void FrameCopies::clear() {
    seen_.clear();
    arrivals_.clear();
    senders_.clear();
}

} // namespace mavlink
