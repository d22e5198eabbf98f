// The sign-in request against a loopback stand-in of the cloud service.
#include "cloud/auth.hpp"
#include "cloud_stub_server.hpp"

#include <gtest/gtest.h>

namespace cloud_auth_test {

namespace {

using test_support::CloudReply;
using test_support::CloudRequest;
using test_support::CloudStubServer;

TEST(CloudAuth, SignsInAndCreates) {
    CloudStubServer stub([](const CloudRequest& r) {
        const bool known = r.body.find("old@example.com") != std::string::npos;
        // The reply also carries an `extra` array that the client has no use for; the sign-in must
        // succeed in spite of it.
        return CloudReply{200,
                          std::string(R"({"access_token":"tok-1","user_id":"u-9","created":)") +
                              (known ? "false" : "true") + R"(,"extra":[1]})"};
    });
    ASSERT_TRUE(stub.running());

    // Trailing slashes of the server URL are dropped, for the request and the client alike.
    auto created = cloud::auth::authenticate(stub.base() + "//", "new@example.com", "secret1");
    ASSERT_TRUE(created) << created.error();
    EXPECT_TRUE(created->created);
    // The reply holds no email, so the client's email has to come from the argument, while the
    // token and the user id come from the reply.
    EXPECT_EQ(created->client,
              (cloud::CloudClient{stub.base(), "u-9", "new@example.com", "tok-1"}));

    auto back = cloud::auth::authenticate(stub.base(), "old@example.com", "secret1");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->created);

    const auto seen = stub.requests();
    // Exactly one request per sign-in; this also guards the indexing below.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/v1/auth");
    EXPECT_EQ(seen[0].content_type, "application/json");
    // Compared as text, so the key order and the absence of spaces are pinned too.
    EXPECT_EQ(seen[0].body, R"({"email":"new@example.com","password":"secret1"})");
    EXPECT_EQ(seen[0].authorization, "");
    EXPECT_EQ(seen[0].user_agent, ""); // no user agent of our own
}

// A refused status gives the body as it stands, or the status line when the body is empty. A 200
// whose JSON breaks a rule gives "parse response: " and the field at fault.
TEST(CloudAuth, FailureTexts) {
    struct Case {
        const char* name;
        CloudReply reply;
        const char* error;
    };
    const Case cases[] = {
        {"refusal body verbatim", {401, "wrong password", "text/plain"}, "wrong password"},
        {"empty refusal", {401, ""}, "server returned HTTP 401 Unauthorized"},
        {"server fault", {503, ""}, "server returned HTTP 503 Service Unavailable"},
        {"no created flag",
         {200, R"({"access_token":"t","user_id":"u"})"},
         "parse response: missing field `created`"},
        {"created not a boolean",
         {200, R"({"access_token":"t","user_id":"u","created":1})"},
         "parse response: `created` is not a boolean"},
        {"token given twice",
         {200, R"({"access_token":"t","access_token":"t2","user_id":"u","created":true})"},
         "parse response: duplicate field `access_token`"},
        {"user id not text",
         {200, R"({"access_token":"t","user_id":7,"created":true})"},
         "parse response: `user_id` is not a string"},
    };
    CloudStubServer stub([](const CloudRequest&) { return CloudReply{}; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler holds `c` by reference, which is enough because the request finishes within
        // the same pass of the loop.
        stub.set_handler([&](const CloudRequest&) { return c.reply; });
        auto result = cloud::auth::authenticate(stub.base(), "op@example.com", "secret1");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    stub.set_handler([](const CloudRequest&) { return CloudReply{200, "not json"}; });
    auto bad_json = cloud::auth::authenticate(stub.base(), "op@example.com", "secret1");
    ASSERT_FALSE(bad_json);
    // Only the prefix is compared, which leaves the wording of the JSON syntax error open.
    EXPECT_TRUE(bad_json.error().starts_with("parse response: ")) << bad_json.error();
}

// Two prefixes tell apart failures that come without an HTTP answer: "network: " for a connection
// that fails, "http client: " for a server URL that is refused.
TEST(CloudAuth, NoAnswerAndUnsafeServers) {
    // A port that nobody listens on: the stub is gone by the time of the request.
    std::string closed;
    {
        CloudStubServer gone([](const CloudRequest&) { return CloudReply{}; });
        // The URL is copied out because it must outlive the stub, which ends with this block.
        closed = gone.base();
    }
    auto refused = cloud::auth::authenticate(closed, "op@example.com", "secret1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("network: ")) << refused.error();

    // The password never travels in the clear to another computer, nor to another scheme.
    for (const char* url : {"http://cloud.example.com", "ftp://127.0.0.1", "file:///tmp", "junk"}) {
        SCOPED_TRACE(url);
        auto result = cloud::auth::authenticate(url, "op@example.com", "secret1");
        ASSERT_FALSE(result);
        // The prefix matters: "network: " here would mean that a connection had been tried. The
        // ftp URL names loopback, so its scheme alone must be enough to refuse it.
        EXPECT_TRUE(result.error().starts_with("http client: ")) << result.error();
    }
}

} // namespace

} // namespace cloud_auth_test
