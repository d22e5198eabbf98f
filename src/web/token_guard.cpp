/*
 * Counts wrong tokens in fixed windows and tells who must wait. failed() records a wrong token and
 * held_for() only reads, both through guard_key, so the two must agree on the key. An address with
 * an entry in entries_ is judged by that alone; the others meet in shared_, whose count follows
 * the same window rule through strike and wait_left.
 */
#include "web/token_guard.hpp"

#include "web/station_names.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>

namespace web {

std::string guard_key(std::string_view address) {
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    if (ec || parsed.is_v4()) return std::string(address);
    const auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::optional<std::chrono::seconds> TokenGuard::wait_left(const Entry& e,
                                                          Clock::time_point now) const {
    if (ended(e, now) || e.failures < limits_.failures) return std::nullopt;
    // Rounded up, so that after waiting that long the window has ended: 47.3 seconds left reads
    // 48.
    const auto whole = std::chrono::ceil<std::chrono::seconds>(e.opened + limits_.window - now);
    return std::max(whole, std::chrono::seconds(1));
}

std::optional<Hold> TokenGuard::held_for(std::string_view address, Clock::time_point now) const {
    const std::string key = guard_key(address);
    if (const auto it = entries_.find(key); it != entries_.end()) {
        if (const auto wait = wait_left(it->second, now)) return Hold{*wait, HeldBy::Own};
        return std::nullopt;
    }
    // The address is tested as given, not by its key: "::1" has the key "::/64", which is no
    // operator address.
    if (!shared_ || is_operator_address(address)) return std::nullopt;
    const auto wait = wait_left(shared_->count, now);
    if (!wait) return std::nullopt;
    if (shared_->senders.contains(key)) return Hold{*wait, HeldBy::Shared};
    if (shared_->forgot) return Hold{*wait, HeldBy::Others};
    return std::nullopt; // it sent no wrong token in this window
}

bool TokenGuard::tracks(std::string_view address) const {
    return entries_.contains(guard_key(address));
}

std::optional<HeldBy> TokenGuard::failed(std::string_view address, Clock::time_point now) {
    std::string key = guard_key(address);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // The operator's address skips make_room and so gets an entry even in a full table.
        if (!is_operator_address(address) && !make_room(now))
            return failed_shared(std::move(key), now);
        it = entries_.emplace(std::move(key), Entry{now, 0}).first;
    }
    if (strike(it->second, now)) return HeldBy::Own;
    return std::nullopt;
}

std::optional<HeldBy> TokenGuard::failed_shared(std::string key, Clock::time_point now) {
    if (!shared_ || ended(shared_->count, now)) shared_ = Shared{Entry{now, 0}, {}, false};
    Shared& s = *shared_;
    // Read before this token is counted, so that Others is returned only by the token that starts
    // that hold.
    const bool held_all = s.forgot && wait_left(s.count, now);
    if (!s.senders.contains(key)) {
        if (s.senders.size() < limits_.shared_addresses)
            s.senders.insert(std::move(key));
        else
            s.forgot = true;
    }
    const bool holds = strike(s.count, now);
    // Tested before holds: when one token starts both, the wider hold is the one reported.
    if (!held_all && s.forgot && wait_left(s.count, now)) return HeldBy::Others;
    if (holds) return HeldBy::Shared;
    return std::nullopt;
}

bool TokenGuard::strike(Entry& e, Clock::time_point now) {
    if (ended(e, now)) e = Entry{now, 0};
    // Equality makes only the token that reaches the limit report a hold: with 10, the tenth does
    // and the eleventh does not.
    return ++e.failures == limits_.failures;
}

bool TokenGuard::make_room(Clock::time_point now) {
    if (entries_.size() < limits_.addresses) return true;
    std::erase_if(entries_, [&](const auto& entry) { return ended(entry.second, now); });
    return entries_.size() < limits_.addresses;
}

} // namespace web
