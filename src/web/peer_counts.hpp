#pragma once
// The connections a server holds, counted by peer address: at most `per_peer` from one address
// and `total` in all. When a new connection finds no room, `make_room` picks the open connection
// it replaces: a peer can then crowd out only its own connections, and the slowest of the peer
// holding the most, never lock a newcomer of another address out. The WebSocket viewers' places
// are counted the same way, and `viewer_room` picks the viewer that gives way to a newcomer.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace web {

class PeerCounts {
public:
    struct Limits {
        std::size_t per_peer = 32;
        std::size_t total = 512;
    };
    enum class Verdict { Admit, PeerFull, ServerFull };

    explicit PeerCounts(Limits limits) : limits_(limits) {}

    // Counts one more connection from `peer` when both caps allow it; the peer's cap is checked
    // first.
    Verdict admit(std::string_view peer);
    // What `admit` would answer, counting nothing.
    Verdict room_for(std::string_view peer) const;
    // One connection from `peer` ended (nothing when none was counted).
    void release(std::string_view peer);

    std::size_t of(std::string_view peer) const;
    std::size_t total() const { return total_; }
    const Limits& limits() const { return limits_; }

private:
    Limits limits_;
    std::unordered_map<std::string, std::size_t> per_peer_;
    std::size_t total_ = 0;
};

// Where an open connection stands, in the order in which connections are closed to make room.
enum class Stage : std::uint8_t {
    Done,    // answered; what the peer still sends is read and dropped before the close
    Idle,    // waiting for a request of which nothing has come yet (new, or kept alive)
    Moving,  // a request's head or body coming in, or an answer going out
    Handled, // the station is making its answer (a tile being fetched)
    Kept,    // never closed for another connection (a WebSocket viewer: viewer_room)
};

// What a server tells of one open connection when a new one finds no room.
struct OpenConnection {
    std::uint64_t id = 0;
    std::string_view peer;
    Stage stage = Stage::Idle;
    std::chrono::steady_clock::time_point since{}; // when it reached its stage
    std::uint64_t moved = 0;                       // bytes moved since then
};

// How long a new connection may wait for its request before it counts as Idle (until then it
// counts as Moving with nothing moved, so that a peer's flood of new connections does not close
// the operator's own as it arrives).
inline constexpr std::chrono::seconds idle_grace{1};

// Whether `a` is closed before `b` to make room at `now`: the earlier stage first; among Idle,
// Handled and Done the one there longest; among Moving the slowest (bytes moved per second in
// its stage), then the one there longest.
bool closes_before(const OpenConnection& a, const OpenConnection& b,
                   std::chrono::steady_clock::time_point now);

// How a new connection from `peer` gets in.
struct Room {
    enum class Verdict {
        Admit,      // there is room
        Replace,    // once `victim` is closed
        PeerFull,   // the peer's connections are all kept: refused
        ServerFull, // every connection is kept: refused
    };
    Verdict verdict = Verdict::Admit;
    std::uint64_t victim = 0;
    bool operator==(const Room&) const = default;
};

// The room for a new connection from `peer`, given the counts and the open connections (only
// needed when there is no room). A peer at its cap replaces the first of its own connections to
// close (closes_before); with the server full, the first Done or Idle connection of any peer is
// replaced, else the first to close of the peer holding the most connections (another peer's
// before the newcomer's own on a tie).
Room make_room(std::string_view peer, const PeerCounts& counts,
               std::span<const OpenConnection> open, std::chrono::steady_clock::time_point now);

// The room for a new viewer from `peer` among the viewer places (`counts`), given the viewers
// that hold them (`viewers`, each `since` it became one). Past its address's cap it is refused
// (PeerFull). With every place taken, a viewer from an address that holds none is served all the
// same: the newest viewer among the addresses holding the most gives way to it, never one of the
// operator's own address (is_operator_address); one from an address that holds places already is
// refused (ServerFull), as it is when no viewer may give way.
Room viewer_room(std::string_view peer, const PeerCounts& counts,
                 std::span<const OpenConnection> viewers);

// The open connection that gives way to a newcomer (none: there is room, or it is refused) and
// how many `counts` held, for a server's list of `open` connections (each tells `closed()` and
// `id()`): `choose` picks it (a Room) among the states that `state_of` tells of them (none: the
// connection may not give way), read under `counts_mutex`.
template <class Connection>
struct Replacement {
    std::shared_ptr<Connection> victim;
    std::size_t open = 0;
};
template <class Connection, class StateOf, class Choose>
Replacement<Connection> replacement_among(const std::vector<std::weak_ptr<Connection>>& open,
                                          StateOf state_of, std::mutex& counts_mutex,
                                          const PeerCounts& counts, Choose choose) {
    std::vector<std::shared_ptr<Connection>> alive;
    std::vector<OpenConnection> states;
    for (const auto& weak : open)
        if (auto c = weak.lock(); c && !c->closed())
            if (const std::optional<OpenConnection> state = state_of(*c)) {
                states.push_back(*state);
                alive.push_back(std::move(c));
            }
    Replacement<Connection> out;
    Room room;
    {
        const std::lock_guard lock(counts_mutex);
        room = choose(std::span<const OpenConnection>(states));
        out.open = counts.total();
    }
    if (room.verdict != Room::Verdict::Replace) return out;
    for (auto& c : alive)
        if (c->id() == room.victim) out.victim = std::move(c);
    return out;
}
// The open connection a newcomer from `peer` replaces (make_room), each connection telling its
// `state()`.
template <class Connection>
Replacement<Connection> replacement_for(std::string_view peer,
                                        const std::vector<std::weak_ptr<Connection>>& open,
                                        std::mutex& counts_mutex, const PeerCounts& counts,
                                        std::chrono::steady_clock::time_point now) {
    return replacement_among(
        open, [](const Connection& c) { return std::optional<OpenConnection>(c.state()); },
        counts_mutex, counts,
        [&](std::span<const OpenConnection> states) {
            return make_room(peer, counts, states, now);
        });
}

// The wait a peer refused for want of room is asked to keep before it tries again
// ("Retry-After").
inline constexpr std::chrono::seconds refused_retry_after{5};

// Whether a request's body or an answer kept pace over one window: it moved at least `min_bytes`,
// or all it still had at the window's start (`left`, when known) when that was less. What an
// answer moved is what the peer took (acknowledged), not what was handed to the system for it.
bool kept_pace(std::uint64_t moved, std::optional<std::uint64_t> left, std::uint64_t min_bytes);

// An answer's pace is judged over its last `answer_pace_windows` windows together, at the same
// least pace: a reader on this computer that reads slowly from a large receive buffer keeps its
// window shut until much of the buffer is free (64 KiB on loopback), and the system's probes find
// it open again only seconds later, so a single window may see none of its bytes taken. A peer
// that takes nothing is closed once that many windows have passed without the pace.
inline constexpr std::size_t answer_pace_windows = 6;
// Where the answer stood as a window began: what had moved, and what was left to move.
struct PaceMark {
    std::uint64_t moved = 0;
    std::optional<std::uint64_t> left;
};
// Whether an answer keeps the pace at `moved` (what has moved now), given where it stood as each of
// its windows began (`marks`, oldest first, the last the window ending now): true until
// `answer_pace_windows` windows have passed, then as `kept_pace` judges the last that many.
bool answer_kept_pace(std::span<const PaceMark> marks, std::uint64_t moved,
                      std::uint64_t min_bytes);

// How long an answer of `bytes` may take to be taken: `floor`, or, when that is shorter, the time
// it needs at the least pace the pace rule allows (`min_bytes` a `window`), with the windows the
// pace is judged over more for what is already on its way. So an answer that keeps the pace is
// never cut off by its deadline, and one that does not is closed by the pace rule.
std::chrono::milliseconds answer_deadline(std::chrono::milliseconds floor, std::uint64_t bytes,
                                          std::chrono::milliseconds window,
                                          std::uint64_t min_bytes);

// The most connections one of the station's two web servers holds under an open-file limit of
// `open_file_limit`: half of what is left beside `reserved_descriptors`, at most `wanted`, at
// least `least_connections`.
inline constexpr std::size_t reserved_descriptors = 256;
inline constexpr std::size_t least_connections = 8;
std::size_t connections_within(std::uint64_t open_file_limit, std::size_t wanted);

} // namespace web
