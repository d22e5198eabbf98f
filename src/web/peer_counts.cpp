#include "web/peer_counts.hpp"

namespace web {

PeerCounts::Verdict PeerCounts::admit(std::string_view peer) {
    const std::string key(peer);
    const auto it = per_peer_.find(key);
    const std::size_t held = it == per_peer_.end() ? 0 : it->second;
    if (held >= limits_.per_peer) return Verdict::PeerFull;
    if (total_ >= limits_.total) return Verdict::ServerFull;
    ++per_peer_[key];
    ++total_;
    return Verdict::Admit;
}

void PeerCounts::release(std::string_view peer) {
    const auto it = per_peer_.find(std::string(peer));
    if (it == per_peer_.end()) return;
    --total_;
    if (--it->second == 0) per_peer_.erase(it);
}

std::size_t PeerCounts::of(std::string_view peer) const {
    const auto it = per_peer_.find(std::string(peer));
    return it == per_peer_.end() ? 0 : it->second;
}

} // namespace web
