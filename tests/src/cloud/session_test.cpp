// The stored token: the texts of the credential store's failures, on a store in memory, and the
// desktop's secret service where one is reachable.
#include "cloud/session.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace cloud_session_test {

namespace {

namespace session = cloud::session;

TEST(CloudToken, StoreLoadClear) {
    session::MemoryStore store;
    EXPECT_EQ(session::load_token(store, "op@example.com").value(), std::optional<std::string>());
    // Deleting a token that does not exist succeeds.
    EXPECT_TRUE(session::clear_token(store, "op@example.com"));
    ASSERT_TRUE(session::save_token(store, "op@example.com", "tok-1"));
    ASSERT_TRUE(session::save_token(store, "op@example.com", "tok-2")); // replaces
    ASSERT_TRUE(session::save_token(store, "other@example.com", "tok-3"));
    EXPECT_EQ(session::load_token(store, "op@example.com").value(),
              std::optional<std::string>("tok-2"));
    ASSERT_TRUE(session::clear_token(store, "op@example.com"));
    EXPECT_EQ(session::load_token(store, "op@example.com").value(), std::optional<std::string>());
    EXPECT_EQ(session::load_token(store, "other@example.com").value(),
              std::optional<std::string>("tok-3"));
}

TEST(CloudToken, FailureTexts) {
    session::MemoryStore store;
    EXPECT_EQ(session::load_token(store, "").error(), "keyring entry: empty account name");
    EXPECT_EQ(session::save_token(store, "", "t").error(), "keyring entry: empty account name");
    EXPECT_EQ(session::clear_token(store, "").error(), "keyring entry: empty account name");
    store.fail_with("the keyring is locked");
    EXPECT_EQ(session::load_token(store, "op@example.com").error(),
              "keyring get: the keyring is locked");
    EXPECT_EQ(session::save_token(store, "op@example.com", "t").error(),
              "keyring set: the keyring is locked");
    EXPECT_EQ(session::clear_token(store, "op@example.com").error(),
              "keyring delete: the keyring is locked");
}

// The program's store, on the session bus's secret service. Runs only where one answers (a
// desktop session, or dbus-run-session with an unlocked gnome-keyring-daemon).
TEST(CloudToken, SecretService) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "no D-Bus session bus";
    auto store = session::secret_service_store();
    const std::string account = "skarnvelde-test-" + std::to_string(::getpid()) + "@example.com";
    auto missing = session::load_token(*store, account);
    if (!missing) GTEST_SKIP() << "no secret service answers: " << missing.error();
    EXPECT_EQ(*missing, std::optional<std::string>());
    ASSERT_TRUE(session::save_token(*store, account, "tok-secret"));
    EXPECT_EQ(session::load_token(*store, account).value(),
              std::optional<std::string>("tok-secret"));
    ASSERT_TRUE(session::clear_token(*store, account));
    EXPECT_EQ(session::load_token(*store, account).value(), std::optional<std::string>());
    EXPECT_TRUE(session::clear_token(*store, account));
}

} // namespace

} // namespace cloud_session_test
