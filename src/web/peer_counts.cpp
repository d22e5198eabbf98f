/*
 * Counts connections by peer address and, when a cap is met, picks the open connection that gives
 * way. The counts and the list of open connections are separate inputs: make_room and viewer_room
 * only read them and name a victim's id, so closing it is left to the caller. Only admit and
 * release change the counts, and each successful admit needs one release, or its place stays
 * taken. The functions at the end are plain arithmetic for an answer's pace and deadline and for
 * the connection cap.
 */
#include "web/peer_counts.hpp"

#include "web/station_names.hpp"

#include <algorithm>
#include <limits>

namespace web {

// Both tests look at the count before the newcomer is added: with per_peer at 32, an address
// holding 31 gets one more and an address holding 32 does not.
PeerCounts::Verdict PeerCounts::room_for(std::string_view peer) const {
    if (of(peer) >= limits_.per_peer) return Verdict::PeerFull;
    if (total_ >= limits_.total) return Verdict::ServerFull;
    return Verdict::Admit;
}

PeerCounts::Verdict PeerCounts::admit(std::string_view peer) {
    const Verdict v = room_for(peer);
    if (v != Verdict::Admit) return v;
    ++per_peer_[std::string(peer)];
    ++total_;
    return Verdict::Admit;
}

void PeerCounts::release(std::string_view peer) {
    const auto it = per_peer_.find(std::string(peer));
    // Returning before the decrement keeps total_ equal to the sum of the per-address counts. An
    // address that drops to zero is erased below, so the map holds only addresses with a
    // connection now.
    if (it == per_peer_.end()) return;
    --total_;
    if (--it->second == 0) per_peer_.erase(it);
}

std::size_t PeerCounts::of(std::string_view peer) const {
    const auto it = per_peer_.find(std::string(peer));
    return it == per_peer_.end() ? 0 : it->second;
}

namespace {

// A connection that has just come is given a moment to send its request before it counts as
// idle: it is closed only as one that moved nothing yet.
Stage stage_at(const OpenConnection& c, std::chrono::steady_clock::time_point now) {
    return c.stage == Stage::Idle && now - c.since < idle_grace ? Stage::Moving : c.stage;
}

} // namespace

bool closes_before(const OpenConnection& a, const OpenConnection& b,
                   std::chrono::steady_clock::time_point now) {
    // The stages compared are those after the grace: a connection idle for 400 ms ranks with the
    // moving ones, and with nothing moved its pace is 0.
    const Stage sa = stage_at(a, now);
    const Stage sb = stage_at(b, now);
    if (sa != sb) return sa < sb;
    if (sa == Stage::Moving) {
        const auto pace = [now](const OpenConnection& c) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - c.since).count();
            // Bytes per millisecond: 4096 bytes in 2000 ms is 2.048, so that connection goes
            // before one with 100 bytes in 10 ms, at 10. Counting at least 1 ms avoids a division
            // by zero for a stage just reached.
            return static_cast<double>(c.moved) /
                   static_cast<double>(std::max<std::int64_t>(ms, 1));
        };
        const double pa = pace(a);
        const double pb = pace(b);
        if (pa != pb) return pa < pb;
    }
    return a.since < b.since;
}

namespace {

// The first of `open` to close among those `take` accepts (none: nullptr).
template <class Take>
const OpenConnection* first_to_close(std::span<const OpenConnection> open, Take take,
                                     std::chrono::steady_clock::time_point now) {
    // One pass keeps the best so far. A later connection must come strictly before it to replace
    // it, so equals leave the one listed first.
    const OpenConnection* best = nullptr;
    for (const OpenConnection& c : open)
        if (c.stage != Stage::Kept && take(c) && (!best || closes_before(c, *best, now))) best = &c;
    return best;
}

} // namespace

Room make_room(std::string_view peer, const PeerCounts& counts,
               std::span<const OpenConnection> open, std::chrono::steady_clock::time_point now) {
    const auto replace = [](const OpenConnection* c, Room::Verdict otherwise) {
        return c ? Room{Room::Verdict::Replace, c->id} : Room{otherwise, 0};
    };
    switch (counts.room_for(peer)) {
    case PeerCounts::Verdict::Admit:
        return {};
    case PeerCounts::Verdict::PeerFull:
        return replace(first_to_close(
                           open, [peer](const OpenConnection& c) { return c.peer == peer; }, now),
                       Room::Verdict::PeerFull);
    case PeerCounts::Verdict::ServerFull:
        break;
    }
    // The filter lets through Done connections and those idle past their grace, whatever their
    // address, so a transfer under way is considered only when none of these is left.
    if (const auto* waiting = first_to_close(
            open, [now](const OpenConnection& c) { return stage_at(c, now) <= Stage::Idle; }, now))
        return replace(waiting, Room::Verdict::ServerFull);
    // The peer holding the most connections among those with one to close; on a tie another
    // peer's before the newcomer's own.
    const OpenConnection* crowd = nullptr;
    std::size_t most = 0;
    for (const OpenConnection& c : open) {
        if (c.stage == Stage::Kept || (crowd && c.peer == crowd->peer)) continue;
        const std::size_t held = counts.of(c.peer);
        // If the newcomer's address A and another address B both hold 5, B is chosen in either
        // list order: A seen first yields on the tie, and B seen first stays.
        if (!crowd || held > most || (held == most && crowd->peer == peer)) {
            crowd = &c;
            most = held;
        }
    }
    if (!crowd) return {Room::Verdict::ServerFull, 0};
    return replace(
        first_to_close(
            open, [crowd](const OpenConnection& c) { return c.peer == crowd->peer; }, now),
        Room::Verdict::ServerFull);
}

Room viewer_room(std::string_view peer, const PeerCounts& counts,
                 std::span<const OpenConnection> viewers) {
    switch (counts.room_for(peer)) {
    case PeerCounts::Verdict::Admit:
        return {};
    case PeerCounts::Verdict::PeerFull:
        return {Room::Verdict::PeerFull, 0};
    case PeerCounts::Verdict::ServerFull:
        break;
    }
    if (counts.of(peer) > 0) return {Room::Verdict::ServerFull, 0};
    const OpenConnection* newest = nullptr;
    std::size_t most = 0;
    for (const OpenConnection& v : viewers) {
        if (is_operator_address(v.peer)) continue;
        const std::size_t held = counts.of(v.peer);
        // The higher id counts as newer when two viewers began at the same instant, so the choice
        // does not hang on the list's order.
        const bool newer =
            newest && (v.since != newest->since ? v.since > newest->since : v.id > newest->id);
        // Age matters only between equal counts: with one address at 3 viewers and another at 2,
        // the newest of the 3 gives way even if one of the 2 came later.
        if (!newest || held > most || (held == most && newer)) {
            newest = &v;
            most = held;
        }
    }
    if (!newest) return {Room::Verdict::ServerFull, 0};
    return {Room::Verdict::Replace, newest->id};
}

bool kept_pace(std::uint64_t moved, std::optional<std::uint64_t> left, std::uint64_t min_bytes) {
    // With min_bytes at 4096 and 1000 bytes left, moving those 1000 is enough; with left unknown,
    // the full 4096 are asked for.
    return moved >= std::min(min_bytes, left.value_or(min_bytes));
}

bool answer_kept_pace(std::span<const PaceMark> marks, std::uint64_t moved,
                      std::uint64_t min_bytes) {
    if (marks.size() < answer_pace_windows) return true;
    // With 8 marks and 6 windows judged, this is marks[2]. At 4096 bytes a window the peer must
    // have taken 24576 bytes since then, or all that was left at that mark.
    const PaceMark& start = marks[marks.size() - answer_pace_windows];
    const std::uint64_t span = moved > start.moved ? moved - start.moved : 0;
    return kept_pace(span, start.left, min_bytes * answer_pace_windows);
}

std::chrono::milliseconds answer_deadline(std::chrono::milliseconds floor, std::uint64_t bytes,
                                          std::chrono::milliseconds window,
                                          std::uint64_t min_bytes) {
    if (min_bytes == 0 || window.count() <= 0) return floor; // no pace rule
    // Rounded up: 10,000,000 bytes at 4096 a window need 2442 windows, and 6 more make 2448, or
    // 12,240 s with windows of 5 s. An answer of 4096 bytes comes to 7 windows, 35 s, so a floor
    // of 60 s decides.
    const std::uint64_t windows =
        bytes / min_bytes + (bytes % min_bytes != 0) + answer_pace_windows;
    const auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const std::uint64_t span = static_cast<std::uint64_t>(window.count());
    // Dividing first finds an overflow before the multiplication can wrap; the cap is the largest
    // value the signed cast below can hold.
    const std::uint64_t ms = windows > most / span ? most : windows * span;
    return std::max(floor, std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

std::size_t connections_within(std::uint64_t open_file_limit, std::size_t wanted) {
    // A limit of 1024 leaves 768, so 384 connections. The comparison keeps the unsigned
    // subtraction from wrapping at 256 or below, where the share is 0 and the minimum of 8 takes
    // over. The wanted count is applied last, so it wins even below 8.
    const std::uint64_t left =
        open_file_limit > reserved_descriptors ? (open_file_limit - reserved_descriptors) / 2 : 0;
    const std::uint64_t share = std::max<std::uint64_t>(left, least_connections);
    return static_cast<std::size_t>(std::min<std::uint64_t>(share, wanted));
}

} // namespace web
