#pragma once
// Wrong API tokens counted per address. After `failures` wrong tokens from one address within
// `window` (counted from the first of them), every API request from that address is refused
// (429, with the wait as "Retry-After") until the window ends; then it may try again. Nothing
// sleeps: a guesser gets at most `failures` tries a window, and an operator who mistyped is kept
// out for at most one window.
//
// IPv4 addresses count one by one, IPv6 ones by their /64 network (one computer commonly holds a
// whole /64), IPv4-mapped IPv6 ones as IPv4. The table holds at most `addresses` of them, and no
// wrong token is forgotten to make room: a new address takes the room of those whose window has
// ended (their slate is clean), never of one held back or still counting. When there is no such
// room, the newcomer's wrong tokens count together with those of every other address the table
// has no room for, in one shared count under the same rule: once it reaches `failures`, every
// address the table does not hold is held back until that count's window ends. So guessing stays
// bounded however many addresses guess, and the addresses the table holds (the operator's among
// them) keep their own counts. One thread only.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace web {

struct TokenGuardLimits {
    std::size_t failures = 10;
    std::chrono::seconds window{60};
    std::size_t addresses = 4096;
};

class TokenGuard {
public:
    using Clock = std::chrono::steady_clock;
    using Limits = TokenGuardLimits;

    explicit TokenGuard(Limits limits = {}) : limits_(limits) {}

    // While `address` is held back at `now` (by its own count, or by the shared one when the
    // table does not hold it): the wait left, in whole seconds rounded up.
    std::optional<std::chrono::seconds> held_for(std::string_view address,
                                                 Clock::time_point now) const;
    // One wrong token from `address` at `now`; true when it is the one that holds the address
    // back (with the shared count: every address the table does not hold).
    bool failed(std::string_view address, Clock::time_point now);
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
    bool ended(const Entry& e, Clock::time_point now) const {
        return now - e.opened >= limits_.window;
    }
    std::optional<std::chrono::seconds> held_for(const Entry& e, Clock::time_point now) const;
    // One wrong token counted in `e`; true when it holds back.
    bool strike(Entry& e, Clock::time_point now);
    // Whether the table has room for one more address (after dropping the ended windows).
    bool make_room(Clock::time_point now);

    Limits limits_;
    std::unordered_map<std::string, Entry> entries_; // by guard_key
    std::optional<Entry> shared_;                    // the addresses the table has no room for
};

// The key an address counts under: an IPv4 address as written, an IPv6 address as its /64
// network ("2001:db8:1:2::/64"), an IPv4-mapped one as the IPv4 address; any other text as it is.
std::string guard_key(std::string_view address);

} // namespace web
