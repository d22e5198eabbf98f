// The cloud account through the whole window: the sign-in window opened from the Logs tab, a
// sign-in against a loopback stand-in of the cloud service, the flight list in the Logs tab and
// the upload of a recorded session, with this build's cloud service and a credential store in
// memory.
#include "app/services/cloud_service.hpp"
#include "cloud/session.hpp"
#include "cloud_stub_server.hpp"
#include "link/recording.hpp"
#include "util/files.hpp"
#include "whole_window.hpp"

#include <gtest/gtest.h>

namespace app_cloud_window_test {

namespace {

namespace fs = std::filesystem;
using test_support::CloudReply;
using test_support::CloudRequest;

CloudReply answer(const CloudRequest& r) {
    if (r.path == "/api/v1/auth") {
        if (r.body.find("\"password\":\"wrong-one\"") != std::string::npos)
            return {401, "invalid password", "text/plain"};
        return {200, R"({"access_token":"tok-9","user_id":"u-9","created":true})"};
    }
    if (r.path == "/api/v1/flights" && r.method == "GET") {
        if (r.authorization != "Bearer tok-9") return {401, ""};
        return {200, R"([{"id":"fl-0","uploaded_at":"2025-03-01T10:00:00Z",)"
                     R"("uploaded_by":"Ridge crew","firmware_version":"ArduCopter 4.5.7",)"
                     R"("duration_seconds":754,"size_bytes":1048576}])"};
    }
    if (r.path == "/api/v1/flights") return {201, R"({"flight_id":"fl-1"})"};
    return {404, ""};
}

class CloudWindow : public app_test::WholeWindow {
protected:
    CloudWindow()
        : app_test::WholeWindow(
              [](app_test::AppFixture& f) { f.services.cloud = app::standard_cloud(); }) {
        cloud::session::use_store(keyring);
        a.shell.active_tab = app::Tab::Logs;
    }
    ~CloudWindow() override { cloud::session::use_store(nullptr); }

    void fill(const std::string& password, const std::string& confirm) {
        a.cloud.login.form.api_url = stub.base() + "/";
        a.cloud.login.form.email = " op@example.com ";
        a.cloud.login.form.password = password;
        a.cloud.login.form.confirm = confirm;
    }
    std::optional<std::string> stored_token() {
        return cloud::session::load_token(*keyring, "op@example.com").value_or(std::nullopt);
    }

    test_support::CloudStubServer stub{answer};
    std::shared_ptr<cloud::session::MemoryStore> keyring =
        std::make_shared<cloud::session::MemoryStore>();
};

TEST_F(CloudWindow, SignInListAndUpload) {
    ASSERT_TRUE(stub.running());
    const fs::path session_dir = recording::session_base_dir() / "skarnvelde_2025-03-01_100000z";
    fs::create_directories(session_dir);
    ASSERT_TRUE(files::write_atomic(session_dir / "session.json",
                                    R"({"start":"2025-03-01T09:00:00Z","vehicle":"Quadrotor"})"));
    ASSERT_TRUE(files::write_atomic(session_dir / "mav.parm", "ARMING_CHECK     1\n"));
    frames(3);
    ASSERT_EQ(a.logs.log_sessions.size(), 1u);

    click("Cloud login…");
    frames(1);
    EXPECT_TRUE(drew("Sign in / Create account")) << f.ui.text();
    EXPECT_TRUE(drew("First time using this email? An account will be created automatically."));
    EXPECT_EQ(a.cloud.login.form.api_url, cloud::default_api_url);

    // A refused submit shows its reason and sends nothing.
    fill("secret1", "secret2");
    click("Continue");
    EXPECT_TRUE(drew("Passwords do not match"));
    EXPECT_TRUE(stub.requests().empty());

    // The server's refusal, verbatim; the window stays with its fields.
    fill("wrong-one", "wrong-one");
    frames(1); // the window takes its new size (the error line) one frame late
    click("Continue");
    ASSERT_TRUE(wait_for([&] { return drew("invalid password"); })) << f.ui.text();
    EXPECT_TRUE(a.cloud.login.is_open);
    EXPECT_FALSE(a.cloud.client);

    fill("secret1", "secret1");
    frames(1);
    click("Continue");
    ASSERT_TRUE(wait_for([&] { return a.cloud.client.has_value(); }));
    EXPECT_FALSE(a.cloud.login.is_open);
    EXPECT_EQ(a.cloud.login.form.password, "");
    EXPECT_EQ(a.console.status.text, "New account created for op@example.com");
    EXPECT_EQ(a.cloud.client->api_url, stub.base()); // trailing slash dropped
    EXPECT_EQ(a.cloud.client->email, "op@example.com");
    const auto saved = cloud::CloudSettings::load();
    EXPECT_EQ(saved.api_url, stub.base() + "/"); // as submitted, trimmed
    EXPECT_EQ(saved.last_email, "op@example.com");
    EXPECT_EQ(saved.last_user_id, "u-9");
    ASSERT_TRUE(wait_for([&] { return stored_token() == "tok-9"; }));

    // The flight list arrives and shows in the Logs tab.
    ASSERT_TRUE(wait_for([&] { return !a.cloud.flights_loading && a.cloud.flights.size() == 1; }));
    frames(2);
    EXPECT_TRUE(drew("Cloud: op@example.com")) << f.ui.text();
    click("Cloud flights (1)");
    frames(1);
    EXPECT_TRUE(drew("Ridge crew")) << f.ui.text();
    EXPECT_TRUE(drew("ArduCopter 4.5.7"));
    EXPECT_TRUE(drew("12:34"));

    // The listed session goes up and turns into "✓ Uploaded".
    click_last("Upload");
    ASSERT_TRUE(wait_for([&] { return drew("✓ Uploaded"); })) << f.ui.text();
    EXPECT_EQ(a.console.status.text, "Uploaded: skarnvelde_2025-03-01_100000z");
    std::size_t uploads = 0;
    for (const auto& r : stub.requests())
        if (r.method == "POST" && r.path == "/api/v1/flights") {
            ++uploads;
            EXPECT_EQ(r.parts.size(), 2u);
        }
    EXPECT_EQ(uploads, 1u);

    // Sign-out forgets the token and the user id, keeps the server and the e-mail.
    click("Logout");
    ASSERT_TRUE(wait_for([&] { return !stored_token(); }));
    EXPECT_FALSE(a.cloud.client);
    EXPECT_EQ(cloud::CloudSettings::load().last_user_id, "");
    EXPECT_EQ(cloud::CloudSettings::load().last_email, "op@example.com");
}

} // namespace

namespace {

// The shell's side of a sign-in over the fake cloud service: what is saved, said and fetched.
class SignInCompletion : public app_test::WholeWindow {
protected:
    SignInCompletion() { a.shell.active_tab = app::Tab::Logs; }

    // Opens the window, submits, and answers the started attempt with `result`.
    void sign_in(Result<cloud::SignedIn> result) {
        a.process_logs_outcome(views::logs::CloudLogin{});
        a.cloud.login.form.api_url = " http://127.0.0.1:9/ ";
        a.cloud.login.form.email = "op@example.com";
        a.cloud.login.form.password = a.cloud.login.form.confirm = "secret1";
        frames(2);
        click("Continue");
        ASSERT_TRUE(has("cloud.sign_in http://127.0.0.1:9/ op@example.com")) << f.ui.text();
        EXPECT_TRUE(drew("Working…"));
        f.cloud->reply.send(std::move(result));
        frames(1);
        window_in_result_frame = drew("Sign in / Create account");
        frames(1);
    }
    bool has(std::string_view line) const {
        return std::find(f.journal->begin(), f.journal->end(), line) != f.journal->end();
    }

    bool window_in_result_frame = false; // the window was drawn in the frame the result came
};

TEST_F(SignInCompletion, ExistingAccountWithAStoreThatFails) {
    a.cloud.client = app::CloudClient{"https://old", "u-0", "old@example.com", "old-token"};
    a.cloud.flights_error = "from before";
    f.cloud->save_token_error = "keyring set: locked";
    sign_in(cloud::SignedIn{{"http://127.0.0.1:9", "u-5", "op@example.com", "tok-5"}, false});
    EXPECT_FALSE(window_in_result_frame); // closed before it was drawn again
    EXPECT_EQ(a.console.status.text, "Welcome back, op@example.com");
    EXPECT_EQ(a.console.status.level, protocol::FeedbackLevel::Ok);
    // The sign-in holds for this run although the token could not be kept.
    ASSERT_TRUE(a.cloud.client);
    EXPECT_EQ(a.cloud.client->token, "tok-5");
    EXPECT_TRUE(a.cloud.flights_loading);
    EXPECT_FALSE(a.cloud.flights_error);
    EXPECT_TRUE(has("cloud.save_token op@example.com tok-5"));
    EXPECT_TRUE(has("cloud.fetch_flights tok-5"));
    ASSERT_TRUE(f.cloud->saved);
    EXPECT_EQ(f.cloud->saved->api_url, "http://127.0.0.1:9/");
    EXPECT_EQ(f.cloud->saved->last_email, "op@example.com");
    EXPECT_EQ(f.cloud->saved->last_user_id, "u-5");
    const auto records = app_test::app_records().take();
    EXPECT_NE(
        std::find(records.begin(), records.end(),
                  std::pair{spdlog::level::warn,
                            std::string("could not persist cloud token: keyring set: locked")}),
        records.end());
    // No record carries the password.
    for (const auto& [level, text] : records)
        EXPECT_EQ(text.find("secret1"), std::string::npos) << text;
    for (const auto& line : *f.journal)
        EXPECT_EQ(line.find("secret1"), std::string::npos) << line;
}

TEST_F(SignInCompletion, FailureStaysInTheWindow) {
    sign_in(fail("server returned HTTP 401 Unauthorized"));
    EXPECT_TRUE(window_in_result_frame);
    EXPECT_TRUE(a.cloud.login.is_open);
    EXPECT_TRUE(drew("server returned HTTP 401 Unauthorized")) << f.ui.text();
    EXPECT_FALSE(a.cloud.client);
    EXPECT_FALSE(f.cloud->saved);
    EXPECT_FALSE(has("cloud.fetch_flights tok-5"));
}

} // namespace

} // namespace app_cloud_window_test
