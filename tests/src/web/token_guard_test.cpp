#include "web/token_guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace web_token_guard_test {

namespace {

using namespace std::chrono_literals;
using Clock = web::TokenGuard::Clock;
using web::HeldBy;
using web::Hold;

const Clock::time_point t0 = Clock::time_point{} + 1h;

std::optional<Hold> own(std::chrono::seconds wait) {
    return Hold{wait, HeldBy::Own};
}

TEST(TokenGuard, AnAddressIsHeldBackForTheRestOfItsWindowAfterTooManyWrongTokens) {
    web::TokenGuard guard({.failures = 3, .window = 60s});
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0));
    EXPECT_FALSE(guard.failed("10.0.0.5", t0));
    EXPECT_FALSE(guard.failed("10.0.0.5", t0 + 10s));
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0 + 10s)) << "two wrong tokens are allowed";
    EXPECT_EQ(guard.failed("10.0.0.5", t0 + 20s), HeldBy::Own) << "the third holds it back";

    // The wait runs from the first wrong token, rounded up to whole seconds.
    EXPECT_EQ(guard.held_for("10.0.0.5", t0 + 20s), own(40s));
    EXPECT_EQ(guard.held_for("10.0.0.5", t0 + 20s + 1ms), own(40s));
    EXPECT_EQ(guard.held_for("10.0.0.5", t0 + 59s + 999ms), own(1s));
    EXPECT_FALSE(guard.held_for("10.0.0.5", t0 + 60s)) << "the window has passed";
    EXPECT_FALSE(guard.held_for("10.0.0.6", t0 + 20s)) << "another address is not held back";

    // A new window opens with the next wrong token: the address again has its
    // tries.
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
    // At t0 + 70 s the three one-offs have ended: a new address takes their room
    // and the held one stays held.
    guard.failed("10.0.0.9", t0 + 70s);
    EXPECT_EQ(guard.tracked(), 2u);
    EXPECT_TRUE(guard.held_for("10.0.0.1", t0 + 70s));

    // With nothing ended, no address is dropped: the newcomers count together.
    for (int i = 20; i < 30; ++i)
        guard.failed(fmt::format("10.0.1.{}", i), t0 + 75s + std::chrono::seconds(i));
    EXPECT_EQ(guard.tracked(), 4u);
}

// A full table: an address held back stays held and one still counting keeps its count, windows
// that ended make room, and the addresses the table has no room for share one count, which holds
// back those that sent wrong tokens; the others only once the guard cannot remember them all, and
// the operator's own address never.
TEST(TokenGuard, AFullTableForgetsNoWrongToken) {
    struct Try {
        const char* address; // "A" is 10.0.0.1, "B" 10.0.0.2, ...; else as written
        int at;              // seconds after t0
    };
    struct Check {
        const char* address;
        int at;
        std::optional<Hold> held;
        bool alone; // counted on its own, not in the shared count
    };
    struct Case {
        const char* name;
        std::vector<Try> wrong;
        std::vector<Check> checks;
    };
    const std::optional<Hold> free;
    const auto shared = [](std::chrono::seconds wait) { return Hold{wait, HeldBy::Shared}; };
    const auto others = [](std::chrono::seconds wait) { return Hold{wait, HeldBy::Others}; };
    const Case cases[] = {
        {"a newcomer does not free an address held back",
         {{"A", 0}, {"A", 0}, {"A", 0}, {"B", 1}, {"C", 2}},
         {{"A", 2, own(58s), true}, {"B", 2, free, true}, {"C", 2, free, false}}},
        {"a newcomer does not wipe the count of an address still counting",
         {{"A", 0}, {"A", 1}, {"B", 2}, {"C", 3}, {"A", 4}},
         {{"A", 4, own(56s), true}, {"C", 4, free, false}}},
        {"a window that ended makes room",
         {{"A", 0}, {"B", 1}, {"C", 60}},
         {{"C", 60, free, true}, {"A", 60, free, false}, {"B", 60, free, true}}},
        {"the addresses the table has no room for share one count; one that sent none is served",
         {{"A", 0}, {"B", 0}, {"C", 1}, {"D", 2}, {"E", 3}},
         {{"C", 3, shared(58s), false},
          {"E", 3, shared(58s), false},
          {"F", 3, free, false},
          {"A", 3, free, true},
          {"B", 3, free, true}}},
        {"one that sent none is held back only after its own wrong token",
         {{"A", 0}, {"B", 0}, {"C", 1}, {"D", 2}, {"E", 3}, {"F", 4}},
         {{"F", 4, shared(57s), false}}},
        {"the shared count ends with its window",
         {{"A", 0}, {"B", 0}, {"C", 1}, {"D", 2}, {"E", 3}},
         {{"C", 61, free, false}, {"F", 61, free, false}}},
        {"a table full of addresses held back",
         {{"A", 0}, {"A", 0}, {"A", 0}, {"B", 0}, {"B", 0}, {"B", 0}, {"C", 1}, {"D", 1}, {"E", 1}},
         {{"A", 1, own(59s), true},
          {"B", 1, own(59s), true},
          {"E", 1, shared(60s), false},
          {"F", 1, free, false}}},
        {"more senders than the guard remembers: those it cannot tell apart are held back too",
         {{"A", 0}, {"B", 0}, {"C", 1}, {"D", 1}, {"E", 1}, {"F", 2}, {"G", 2}},
         {{"C", 2, shared(59s), false},
          {"G", 2, others(59s), false},
          {"H", 2, others(59s), false},
          {"A", 2, free, true},
          {"127.0.0.1", 2, free, false},
          {"::1", 2, free, false},
          {"H", 61, free, false}}},
        {"the operator's own address counts on its own, past the table's size",
         {{"A", 0},
          {"B", 0},
          {"C", 1},
          {"D", 1},
          {"E", 1},
          {"F", 1},
          {"G", 1},
          {"127.0.0.1", 2},
          {"127.0.0.1", 3},
          {"::1", 4}},
         {{"127.0.0.1", 4, free, true},
          {"::ffff:127.0.0.1", 4, free, true},
          {"::1", 4, free, true},
          {"H", 4, others(57s), false}}},
        {"and is held back by its own wrong tokens",
         {{"A", 0}, {"B", 0}, {"127.0.0.1", 1}, {"127.0.0.1", 2}, {"127.0.0.1", 3}},
         {{"127.0.0.1", 3, own(58s), true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        web::TokenGuard guard(
            {.failures = 3, .window = 60s, .addresses = 2, .shared_addresses = 4});
        const auto address = [](const char* name) {
            const std::string_view n = name;
            if (n.size() > 1) return std::string(n);
            return fmt::format("10.0.0.{}", n[0] - 'A' + 1);
        };
        for (const Try& t : c.wrong)
            guard.failed(address(t.address), t0 + std::chrono::seconds(t.at));
        for (const Check& check : c.checks) {
            SCOPED_TRACE(fmt::format("{} at {} s", check.address, check.at));
            EXPECT_EQ(guard.held_for(address(check.address), t0 + std::chrono::seconds(check.at)),
                      check.held);
            EXPECT_EQ(guard.tracks(address(check.address)), check.alone);
        }
        // The operator's own addresses (127.0.0.1, ::1) are kept beside the table.
        EXPECT_LE(guard.tracked(), 4u);
    }
}

// What a wrong token starts: the hold it begins, and whose.
TEST(TokenGuard, AWrongTokenTellsTheHoldItStarts) {
    web::TokenGuard guard({.failures = 2, .window = 60s, .addresses = 1, .shared_addresses = 2});
    EXPECT_EQ(guard.failed("10.0.0.1", t0), std::nullopt);
    EXPECT_EQ(guard.failed("10.0.0.1", t0), HeldBy::Own);
    EXPECT_EQ(guard.failed("10.0.0.2", t0), std::nullopt) << "the first in the shared count";
    EXPECT_EQ(guard.failed("10.0.0.3", t0), HeldBy::Shared) << "holds back the two senders";
    EXPECT_EQ(guard.failed("10.0.0.4", t0), HeldBy::Others) << "one it cannot remember";
    EXPECT_EQ(guard.failed("10.0.0.5", t0), std::nullopt) << "all are held back already";
}

// Ten thousand addresses, each guessing three times within one window, against a table of four
// that remembers sixteen more: the guesses that get an answer are those of the table's addresses,
// those of the shared count before it holds back, one of each address it remembers, and the one
// it could not remember.
TEST(TokenGuard, GuessingStaysBoundedHoweverManyAddressesGuess) {
    const web::TokenGuard::Limits limits{
        .failures = 3, .window = 60s, .addresses = 4, .shared_addresses = 16};
    web::TokenGuard guard(limits);
    std::size_t answered = 0;
    int tick = 0;
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 10'000; ++i) {
            const std::string address =
                fmt::format("10.{}.{}.{}", i / 65536, i / 256 % 256, i % 256);
            const auto now = t0 + std::chrono::milliseconds(tick++);
            if (guard.held_for(address, now)) continue; // refused before its token is looked at
            ++answered;
            guard.failed(address, now);
        }
    EXPECT_LE(answered,
              limits.addresses * limits.failures + limits.failures + limits.shared_addresses + 1);
    EXPECT_EQ(guard.tracked(), limits.addresses);
}

} // namespace

} // namespace web_token_guard_test
