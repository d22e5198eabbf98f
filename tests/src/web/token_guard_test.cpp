#include "web/token_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace web_token_guard_test {

namespace {

using namespace std::chrono_literals;
using Clock = web::TokenGuard::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(TokenGuard, AnAddressIsHeldBackForTheRestOfItsWindowAfterTooManyWrongTokens) {
    web::TokenGuard guard({.failures = 3, .window = 60s});
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0));
    EXPECT_FALSE(guard.failed("10.0.0.5", t0));
    EXPECT_FALSE(guard.failed("10.0.0.5", t0 + 10s));
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0 + 10s)) << "two wrong tokens are allowed";
    EXPECT_TRUE(guard.failed("10.0.0.5", t0 + 20s)) << "the third holds the address back";

    // The wait runs from the first wrong token, rounded up to whole seconds.
    EXPECT_EQ(guard.held_for("10.0.0.5", t0 + 20s), 40s);
    EXPECT_EQ(guard.held_for("10.0.0.5", t0 + 20s + 1ms), 40s);
    EXPECT_EQ(guard.held_for("10.0.0.5", t0 + 59s + 999ms), 1s);
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0 + 60s)) << "the window has passed";
    EXPECT_FALSE(guard.held_for("10.0.0.6", t0 + 20s)) << "another address is not held back";

    // A new window opens with the next wrong token: the address again has its tries.
    EXPECT_FALSE(guard.failed("10.0.0.5", t0 + 61s));
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0 + 61s));
}

TEST(TokenGuard, WrongTokensSpreadOverWindowsNeverHold) {
    web::TokenGuard guard({.failures = 3, .window = 10s});
    for (int i = 0; i < 30; ++i) {
        EXPECT_FALSE(guard.failed("10.0.0.5", t0 + i * 5s)) << i;
        EXPECT_FALSE(guard.held_for("10.0.0.5", t0 + i * 5s)) << i;
    }
}

TEST(TokenGuard, IPv6AddressesCountByTheirNetwork) {
    const std::pair<std::string_view, std::string_view> keys[] = {
        {"192.168.1.5", "192.168.1.5"},
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
        {"::1", "::/64"},
        {"::ffff:10.0.0.7", "10.0.0.7"},
        {"?", "?"},
    };
    for (const auto& [address, key] : keys)
        EXPECT_EQ(web::guard_key(address), key) << address;

    // One computer with a /64 cannot rotate its way past the count.
    web::TokenGuard guard({.failures = 3, .window = 60s});
    guard.failed("2001:db8:1:2::1", t0);
    guard.failed("2001:db8:1:2::2", t0);
    EXPECT_TRUE(guard.failed("2001:db8:1:2::3", t0));
    EXPECT_TRUE(guard.held_for("2001:db8:1:2:ffff::9", t0));
    EXPECT_FALSE(guard.held_for("2001:db8:1:3::1", t0));
}

TEST(TokenGuard, TheTableStaysBoundedAndDropsEndedWindowsFirst) {
    web::TokenGuard guard({.failures = 2, .window = 60s, .addresses = 4});
    // A held address, then three one-off wrong tokens whose windows end first.
    guard.failed("10.0.0.1", t0 + 30s);
    ASSERT_TRUE(guard.failed("10.0.0.1", t0 + 30s));
    for (int i = 2; i <= 4; ++i)
        guard.failed(fmt::format("10.0.0.{}", i), t0 + std::chrono::seconds(i));
    EXPECT_EQ(guard.tracked(), 4u);
    // At t0 + 70 s the three one-offs have ended: a new address takes their room and the held
    // one stays held.
    guard.failed("10.0.0.9", t0 + 70s);
    EXPECT_EQ(guard.tracked(), 2u);
    EXPECT_TRUE(guard.held_for("10.0.0.1", t0 + 70s));

    // With nothing ended, the oldest window makes room.
    for (int i = 20; i < 30; ++i)
        guard.failed(fmt::format("10.0.1.{}", i), t0 + 75s + std::chrono::seconds(i));
    EXPECT_EQ(guard.tracked(), 4u);
}

} // namespace

} // namespace web_token_guard_test
