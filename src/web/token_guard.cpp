#include "web/token_guard.hpp"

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

std::optional<std::chrono::seconds> TokenGuard::held_for(const Entry& e,
                                                         Clock::time_point now) const {
    if (ended(e, now) || e.failures < limits_.failures) return std::nullopt;
    const auto whole = std::chrono::ceil<std::chrono::seconds>(e.opened + limits_.window - now);
    return std::max(whole, std::chrono::seconds(1));
}

std::optional<std::chrono::seconds> TokenGuard::held_for(std::string_view address,
                                                         Clock::time_point now) const {
    if (const auto it = entries_.find(guard_key(address)); it != entries_.end())
        return held_for(it->second, now);
    if (shared_) return held_for(*shared_, now);
    return std::nullopt;
}

bool TokenGuard::tracks(std::string_view address) const {
    return entries_.contains(guard_key(address));
}

bool TokenGuard::failed(std::string_view address, Clock::time_point now) {
    std::string key = guard_key(address);
    if (const auto it = entries_.find(key); it != entries_.end()) return strike(it->second, now);
    if (!make_room(now)) {
        if (!shared_) shared_ = Entry{now, 0};
        return strike(*shared_, now);
    }
    return strike(entries_.emplace(std::move(key), Entry{now, 0}).first->second, now);
}

bool TokenGuard::strike(Entry& e, Clock::time_point now) {
    if (ended(e, now)) e = Entry{now, 0};
    return ++e.failures == limits_.failures;
}

bool TokenGuard::make_room(Clock::time_point now) {
    if (entries_.size() < limits_.addresses) return true;
    std::erase_if(entries_, [&](const auto& entry) { return ended(entry.second, now); });
    return entries_.size() < limits_.addresses;
}

} // namespace web
