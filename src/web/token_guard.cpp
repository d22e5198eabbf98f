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

std::optional<std::chrono::seconds> TokenGuard::held_for(std::string_view address,
                                                         Clock::time_point now) const {
    const auto it = entries_.find(guard_key(address));
    if (it == entries_.end() || ended(it->second, now) || it->second.failures < limits_.failures)
        return std::nullopt;
    const auto left = it->second.opened + limits_.window - now;
    const auto whole = std::chrono::ceil<std::chrono::seconds>(left);
    return std::max(whole, std::chrono::seconds(1));
}

bool TokenGuard::failed(std::string_view address, Clock::time_point now) {
    std::string key = guard_key(address);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        make_room(now);
        it = entries_.emplace(std::move(key), Entry{now, 0}).first;
    } else if (ended(it->second, now)) {
        it->second = Entry{now, 0};
    }
    ++it->second.failures;
    return it->second.failures == limits_.failures;
}

void TokenGuard::make_room(Clock::time_point now) {
    if (entries_.size() < limits_.addresses) return;
    std::erase_if(entries_, [&](const auto& entry) { return ended(entry.second, now); });
    while (!entries_.empty() && entries_.size() >= limits_.addresses) {
        const auto oldest =
            std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                return a.second.opened < b.second.opened;
            });
        entries_.erase(oldest);
    }
}

} // namespace web
