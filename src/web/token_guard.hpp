#pragma once
// Wrong API tokens counted per address. After `failures` wrong tokens from one address within
// `window` (counted from the first of them), every API request from that address is refused
// (429, with the wait as "Retry-After") until the window ends; then it may try again. Nothing
// sleeps: a guesser gets at most `failures` tries a window, and an operator who mistyped is kept
// out for at most one window.
//
// IPv4 addresses count one by one, IPv6 ones by their /64 network (one computer commonly holds a
// whole /64), IPv4-mapped IPv6 ones as IPv4. The table holds at most `addresses` of them, and
// always the operator's own address (is_operator_address), which so counts only its own wrong
// tokens. No wrong token is forgotten to make room: a new address takes the room of those whose
// window has ended (their slate is clean), never of one held back or still counting. When there
// is no such room, the newcomer's wrong tokens count together with those of every other address
// the table has no room for, in one shared count under the same rule, and the guard remembers
// which addresses sent them (at most `shared_addresses`). Once that count reaches `failures`,
// those addresses are held back until its window ends; an address that sent none is not (its
// first wrong token is answered as wrong, and then it is held back too), so the right token from
// a new address is served. Only past `shared_addresses` senders in one window can the guard no
// longer tell an address that sent none from one it had no room to remember: then every address
// it neither counts nor remembers is held back too, but the operator's own, and told that the
// wrong tokens were others'. So guessing stays bounded however many addresses guess, and the
// addresses the table holds keep their own counts. One thread only.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace web {

struct TokenGuardLimits {
    std::size_t failures = 10;
    std::chrono::seconds window{60};
    std::size_t addresses = 4096;
    // The senders the shared count remembers in one window: every address of a /16 network.
    std::size_t shared_addresses = 65536;
};

// Whose wrong tokens hold an address back.
enum class HeldBy : std::uint8_t {
    Own,    // its own: the table counts it
    Shared, // its own and others' in the shared count
    Others, // others' in the shared count, from more addresses than the guard remembers
};

struct Hold {
    std::chrono::seconds wait{0}; // left, in whole seconds rounded up
    HeldBy by = HeldBy::Own;
    bool operator==(const Hold&) const = default;
};

class TokenGuard {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = TokenGuardLimits;

    explicit TokenGuard(Limits limits = {}) : limits_(limits) {}

    // Whether `address` is held back at `now`, how long and why.
    std::optional<Hold> held_for(std::string_view address, Clock::time_point now) const;
    // One wrong token from `address` at `now`. The hold it starts, if any: `Own` for the
    // address, `Shared` for the senders the shared count remembers, `Others` for every address
    // the guard neither counts nor remembers.
    std::optional<HeldBy> failed(std::string_view address, Clock::time_point now);
    // Whether `address` counts on its own (the table holds it), else in the shared count.
    bool tracks(std::string_view address) const;

    const Limits& limits() const { return limits_; }
    // Addresses (or IPv6 networks) with a window open or ended but not yet dropped.
    std::size_t tracked() const { return entries_.size(); }

private:
    struct Entry {
        Clock::time_point opened;
        std::size_t failures = 0;
    };
    // The addresses the table has no room for.
    struct Shared {
        Entry count;
        std::unordered_set<std::string> senders; // by guard_key, at most shared_addresses
        bool forgot = false; // a sender past shared_addresses was not remembered
    };
    bool ended(const Entry& e, Clock::time_point now) const {
        return now - e.opened >= limits_.window;
    }
    // While `e` holds back: the wait left.
    std::optional<std::chrono::seconds> wait_left(const Entry& e, Clock::time_point now) const;
    // One wrong token counted in `e`; true when it holds back.
    bool strike(Entry& e, Clock::time_point now);
    // Whether the table has room for one more address (after dropping the ended windows).
    bool make_room(Clock::time_point now);
    // One wrong token from `key`, an address the table has no room for.
    std::optional<HeldBy> failed_shared(std::string key, Clock::time_point now);

    Limits limits_;
    std::unordered_map<std::string, Entry> entries_; // by guard_key
    std::optional<Shared> shared_;
};

// The key an address counts under: an IPv4 address as written, an IPv6 address as its /64
// network ("2001:db8:1:2::/64"), an IPv4-mapped one as the IPv4 address; any other text as it is.
std::string guard_key(std::string_view address);

} // namespace web
