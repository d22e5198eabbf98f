// The sign-in window's decisions, without a window: the checks of a submit, the attempt on its
// one-shot reply, and what the frame step does with the result.
#include "cloud/login_dialog.hpp"

#include <gtest/gtest.h>

namespace cloud_login_dialog_test {

namespace {

TEST(LoginDialog, SubmitChecks) {
    struct Case {
        const char* name;
        const char* api_url;
        const char* email;
        const char* password;
        const char* confirm;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"accepted", "http://127.0.0.1:8080", "op@example.com", "secret", "secret", std::nullopt},
        {"empty URL", "", "op@example.com", "secret", "secret", "API URL is required"},
        {"URL of white space", " \t\xe2\x80\x83 ", "op@example.com", "secret", "secret",
         "API URL is required"},
        {"no at sign", "https://c", "op.example.com", "secret", "secret", "Email looks invalid"},
        {"URL checked first", "", "op.example.com", "", "", "API URL is required"},
        {"5 bytes", "https://c", "op@example.com", "12345", "12345",
         "Password must be at least 6 characters"},
        {"three two-byte characters", "https://c", "op@example.com", "\xc3\xa9\xc3\xa9\xc3\xa9",
         "\xc3\xa9\xc3\xa9\xc3\xa9", std::nullopt},
        {"differ in case", "https://c", "op@example.com", "Secret", "secret",
         "Passwords do not match"},
        {"spaces around the e-mail", "https://c", "  op@example.com ", "secret", "secret",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cloud::check_sign_in(c.api_url, c.email, c.password, c.confirm), c.error);
    }
}

// A window whose buttons the test presses; the started attempts keep their replies for the test
// to answer.
struct Driver {
    struct Started {
        std::string api_url, email, password;
        cloud::SignInReply reply;
    };
    cloud::LoginDialog dialog;
    std::vector<Started> started;
    int wakes = 0;

    // "Continue".
    bool submit() {
        return dialog.submit(
            [this](std::string url, std::string email, std::string password,
                   cloud::SignInReply reply) {
                started.push_back(
                    {std::move(url), std::move(email), std::move(password), std::move(reply)});
            },
            [this] { ++wakes; });
    }
    void fill(const char* password, const char* confirm) {
        dialog.form.password = password;
        dialog.form.confirm = confirm;
    }
};

const cloud::SignedIn signed_in{{"http://127.0.0.1:9", "u-1", "op@example.com", "tok"}, true};

TEST(LoginDialog, OpenFillsFromTheSettings) {
    Driver d;
    EXPECT_FALSE(d.dialog.take_result()); // closed: nothing to take

    d.dialog.form.password = "left over";
    d.dialog.error = "old";
    d.dialog.open({" ", "op@example.com", ""});
    EXPECT_TRUE(d.dialog.is_open);
    EXPECT_EQ(d.dialog.form.api_url, cloud::default_api_url); // white space counts as empty
    EXPECT_EQ(d.dialog.form.email, "op@example.com");
    EXPECT_EQ(d.dialog.form.password, "");
    EXPECT_FALSE(d.dialog.error);

    d.dialog.open({"http://127.0.0.1:9//", "", ""});
    EXPECT_EQ(d.dialog.form.api_url, "http://127.0.0.1:9//"); // kept as stored
    EXPECT_EQ(d.dialog.form.email, "");
}

TEST(LoginDialog, RefusedSubmitStartsNothing) {
    Driver d;
    d.dialog.open({"https://c", "op@example.com", ""});
    d.fill("secret", "Secret");
    EXPECT_FALSE(d.submit());
    EXPECT_FALSE(d.dialog.take_result());
    EXPECT_EQ(d.dialog.error, "Passwords do not match");
    EXPECT_TRUE(d.started.empty());
    EXPECT_FALSE(d.dialog.busy);
    EXPECT_EQ(d.dialog.form.password, "secret"); // the fields keep what was typed
}

TEST(LoginDialog, SuccessfulAttempt) {
    Driver d;
    d.dialog.open({"  http://127.0.0.1:9 ", "", ""});
    d.dialog.form.email = " op@example.com  ";
    d.fill("secret", "secret");
    d.dialog.error = "from before";
    EXPECT_TRUE(d.submit());
    ASSERT_EQ(d.started.size(), 1u);
    EXPECT_EQ(d.started[0].api_url, "http://127.0.0.1:9");
    EXPECT_EQ(d.started[0].email, "op@example.com");
    EXPECT_EQ(d.started[0].password, "secret");
    EXPECT_TRUE(d.dialog.busy);
    EXPECT_FALSE(d.dialog.error);
    EXPECT_EQ(d.dialog.form.api_url, "http://127.0.0.1:9"); // the field shows the trimmed URL

    // Busy: nothing to take yet, and a second press starts nothing.
    EXPECT_FALSE(d.dialog.take_result());
    EXPECT_FALSE(d.submit());
    EXPECT_EQ(d.started.size(), 1u);

    d.started[0].reply.send(signed_in);
    EXPECT_EQ(d.wakes, 1);
    auto done = d.dialog.take_result();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, signed_in);
    EXPECT_FALSE(d.dialog.is_open);
    EXPECT_FALSE(d.dialog.busy);
    EXPECT_EQ(d.dialog.form.password, "");
    EXPECT_EQ(d.dialog.form.confirm, "");
    EXPECT_FALSE(d.dialog.take_result()); // returned exactly once
}

TEST(LoginDialog, FailedAndVanishedAttempts) {
    Driver d;
    d.dialog.open({"https://c", "op@example.com", ""});
    d.fill("secret", "secret");
    d.submit();
    d.started.back().reply.send(fail("server returned HTTP 401 Unauthorized"));
    EXPECT_FALSE(d.dialog.take_result());
    EXPECT_TRUE(d.dialog.is_open);
    EXPECT_FALSE(d.dialog.busy);
    EXPECT_EQ(d.dialog.error, "server returned HTTP 401 Unauthorized");
    EXPECT_EQ(d.dialog.form.password, "secret");

    // The thread ended without a result.
    d.submit();
    ASSERT_EQ(d.started.size(), 2u);
    d.started.pop_back(); // drops the reply unsent
    EXPECT_FALSE(d.dialog.take_result());
    EXPECT_EQ(d.dialog.error, "auth thread vanished");
    EXPECT_FALSE(d.dialog.busy);
}

TEST(LoginDialog, ClosingABusyWindowDiscardsItsAttempt) {
    Driver d;
    d.dialog.open({"https://c", "op@example.com", ""});
    d.fill("secret", "secret");
    d.submit();
    d.dialog.close();
    EXPECT_FALSE(d.dialog.is_open);

    // The attempt completes while closed: nothing is taken up.
    d.started[0].reply.send(signed_in);
    EXPECT_FALSE(d.dialog.take_result());
    d.dialog.open({"https://c", "op@example.com", ""});
    EXPECT_FALSE(d.dialog.busy);
    EXPECT_FALSE(d.dialog.take_result()); // the earlier result is lost
    EXPECT_TRUE(d.dialog.is_open);
    EXPECT_FALSE(d.dialog.error);
}

} // namespace

} // namespace cloud_login_dialog_test
