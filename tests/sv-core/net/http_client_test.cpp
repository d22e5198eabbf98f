// The HTTP client against a loopback stub: requests as built, the address policy, redirects, the
// answer cap, the time-out and the abort flag.
#include "cloud_stub_server.hpp"
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace core_net_http_client_test {

namespace {

using namespace std::chrono_literals;
using http_client::Failure;
using test_support::CloudReply;
using test_support::CloudRequest;
using test_support::CloudStubServer;

// Reports a failed construction with its own text and hands back null. EXPECT is used because
// gtest's ASSERT macros return without a value, which a function returning a pointer cannot do.
// The error is streamed, and so read, only when the check fails.
std::unique_ptr<http_client::Client> client(const http_client::Options& options = {}) {
    auto made = http_client::make_client(options);
    EXPECT_TRUE(made) << made.error();
    return made ? std::move(*made) : nullptr;
}

http_client::Request get(std::string url) {
    http_client::Request request;
    request.url = std::move(url);
    return request;
}

// A GET of "/sized" whose body goes nowhere.
http_client::Request request_with_sink(const std::string& base) {
    http_client::Request request = get(base + "/sized");
    request.sink = [](std::string_view, std::optional<std::uint64_t>) { return true; };
    return request;
}

TEST(HttpClient, RequestsArriveAsBuiltOnOneConnection) {
    CloudStubServer stub([](const CloudRequest& r) { return CloudReply{201, "seen " + r.path}; });
    ASSERT_TRUE(stub.running());
    struct Case {
        const char* name;
        http_client::Request request;
        CloudRequest want; // method, path, authorization, content type (of a form: its start), body
    };
    http_client::Request json{
        .post = true, .url = stub.base() + "/json", .bearer = "tok", .json_body = R"({"a":1})"};
    http_client::Request empty_post{.post = true, .url = stub.base() + "/empty"};
    http_client::Request form{.post = true, .url = stub.base() + "/form"};
    form.form = {{"metadata", "{}"}, {"archive", "zip bytes", "session.zip", "application/zip"}};
    // The query is not part of the path the stub reports: /list?x=1 is expected back as /list, in
    // the record and in the echoed body.
    http_client::Request bearer_get = get(stub.base() + "/list?x=1");
    bearer_get.bearer = "tok-2";
    // One client for all: what one request set on the connection must not leak into the next
    // (a GET after a POST carries no body, an empty POST no earlier body).
    const Case cases[] = {
        {"JSON post",
         json,
         {"POST", "/json", "Bearer tok", "application/json", "", "", R"({"a":1})"}},
        {"get after a post", get(stub.base() + "/plain"), {"GET", "/plain", "", "", "", "", ""}},
        {"multipart", form, {"POST", "/form", "", "multipart/form-data", "", "", ""}},
        {"empty post after a form",
         empty_post,
         {"POST", "/empty", "", "application/x-www-form-urlencoded", "", "", ""}},
        {"bearer get", bearer_get, {"GET", "/list", "Bearer tok-2", "", "", "", ""}},
    };
    const auto http = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stub keeps all requests since the start, so the count before the send is what shows
        // that this send made exactly one.
        const std::size_t before = stub.requests().size();
        auto answer = http->send(c.request);
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(answer->status, 201);
        EXPECT_EQ(answer->body, "seen " + c.want.path);
        // A copy of the record, held in a named local because got refers into it.
        const auto seen = stub.requests();
        ASSERT_EQ(seen.size(), before + 1);
        const CloudRequest& got = seen.back();
        EXPECT_EQ(got.method, c.want.method);
        EXPECT_EQ(got.path, c.want.path);
        EXPECT_EQ(got.authorization, c.want.authorization);
        // A multipart content type goes on with a boundary that the client picks, so for a form
        // only its start can be compared; the parts are checked after the loop.
        if (c.request.form.empty()) {
            EXPECT_EQ(got.content_type, c.want.content_type);
            EXPECT_EQ(got.body, c.want.body);
        } else {
            EXPECT_TRUE(got.content_type.starts_with(c.want.content_type)) << got.content_type;
        }
        EXPECT_EQ(got.user_agent, "");      // none unless asked for
        EXPECT_EQ(got.accept_encoding, ""); // nothing asked to be compressed unless asked for
    }
    // Index 2 is the multipart row of the table. Each row makes one request, so moving rows about
    // moves this index too.
    const auto parts = stub.requests()[2].parts;
    ASSERT_EQ(parts.size(), 2u);
    const auto archive = parts[0].name == "archive" ? parts[0] : parts[1];
    EXPECT_EQ(archive.filename, "session.zip");
    EXPECT_EQ(archive.content_type, "application/zip");
    EXPECT_EQ(archive.content, "zip bytes");
}

TEST(HttpClient, UserAgentAndCompressionWhenAsked) {
    CloudStubServer stub([](const CloudRequest&) { return CloudReply{200, "x"}; });
    http_client::Options options;
    options.user_agent = "skarnvelde/test";
    options.decompress = true;
    ASSERT_TRUE(client(options)->send(get(stub.base() + "/")));
    const auto seen = stub.requests().at(0);
    EXPECT_EQ(seen.user_agent, "skarnvelde/test");
    EXPECT_NE(seen.accept_encoding, "");
}

TEST(HttpClient, PlainHttpGoesOnlyWhereTheOptionsLetIt) {
    CloudStubServer stub([](const CloudRequest&) { return CloudReply{200, "ok"}; });
    using enum http_client::PlainHttp;
    // Takes the port with its colon, as ":40001" from a base ending in that, so that it can be put
    // behind another host name or scheme.
    const std::string port = stub.base().substr(stub.base().rfind(':'));
    struct Case {
        http_client::PlainHttp policy;
        std::string url;
        std::optional<Failure::Stage> failure; // none: answered
    };
    const Case cases[] = {
        {ThisComputer, stub.base() + "/a", std::nullopt},
        {ThisComputer, "http://localhost" + port + "/a", std::nullopt},
        {ThisComputer, "http://example.invalid/a", Failure::Stage::Client},
        {ThisComputer, "http://127.0.0.1@example.invalid/a", Failure::Stage::Client},
        {ThisComputer, "junk", Failure::Stage::Client},
        {Anywhere, stub.base() + "/a", std::nullopt},
        {Anywhere, "ftp://127.0.0.1" + port + "/a", Failure::Stage::Network}, // http(s) only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        http_client::Options options;
        options.plain_http = c.policy;
        auto answer = client(options)->send(get(c.url));
        if (!c.failure) {
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_EQ(answer->body, "ok");
            continue;
        }
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().stage, *c.failure);
        if (*c.failure == Failure::Stage::Client) {
            EXPECT_EQ(answer.error().text, http_client::plain_http_refusal(c.url));
        }
    }
    EXPECT_EQ(stub.requests().size(), 3u); // the refused never went out
}

TEST(HttpClient, RedirectsAreFollowedOnlyAsFarAsAllowed) {
    // /0 -> /1 -> /2, which answers.
    CloudStubServer stub([](const CloudRequest& r) {
        // The digit after the slash is the hop, so "/0" gives 0 and redirects to "/1". One
        // character is read, which limits the chain to single digits.
        const int hop = r.path[1] - '0';
        if (hop == 2) return CloudReply{200, "arrived"};
        return CloudReply{302, "", "text/plain", "/" + std::to_string(hop + 1)};
    });
    struct Case {
        long max_redirects;
        std::optional<long> status; // none: the transfer fails
        std::size_t requests;
    };
    // With 0 the redirect is not followed and the 302 itself is the answer. With 1 the client goes
    // from /0 to /1, meets a second redirect and fails after two requests. With 2 it arrives after
    // three, and a limit of 5 changes nothing because the chain has ended.
    const Case cases[] = {{0, 302, 1}, {1, std::nullopt, 2}, {2, 200, 3}, {5, 200, 3}};
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_redirects);
        http_client::Options options;
        options.max_redirects = c.max_redirects;
        auto answer = client(options)->send(get(stub.base() + "/0"));
        if (c.status) {
            ASSERT_TRUE(answer) << answer.error().text;
            EXPECT_EQ(answer->status, *c.status);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().stage, Failure::Stage::Network);
        }
        // The stub outlives the cases and its record grows, so each case counts from where the
        // last one stopped.
        EXPECT_EQ(stub.requests().size() - seen, c.requests);
        seen = stub.requests().size();
    }
}

TEST(HttpClient, AnswersPastTheCapFail) {
    CloudStubServer stub([](const CloudRequest& r) {
        return CloudReply{200, std::string(std::stoul(r.path.substr(1)), 'x'), "text/plain"};
    });
    http_client::Options options;
    options.max_answer_bytes = 1000;
    const auto http = client(options);
    // The cap is inclusive: exactly 1000 bytes are an answer, one more byte turns the whole
    // transfer into a failure.
    auto at_cap = http->send(get(stub.base() + "/1000"));
    ASSERT_TRUE(at_cap) << at_cap.error().text;
    EXPECT_EQ(at_cap->body.size(), 1000u);
    auto past = http->send(get(stub.base() + "/1001"));
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().stage, Failure::Stage::Network);
    EXPECT_EQ(past.error().text, "response body exceeds 1000 bytes");
}

TEST(HttpClient, ASinkTakesTheBodyOfASuccessOnly) {
    const std::string big(200000, 'z');
    CloudStubServer stub([&big](const CloudRequest& r) {
        if (r.path == "/missing") return CloudReply{404, "no such file", "text/plain"};
        // The last argument asks for a chunked answer. Such an answer declares no length up front,
        // so the sink must see nullopt there instead of 200000.
        return CloudReply{200, big, "application/zip", "", r.path == "/chunked"};
    });
    struct Case {
        const char* path;
        long status;
        std::optional<std::uint64_t> declared; // as the sink saw it
        std::string sunk;
        std::string body;
    };
    // A 404 goes round the sink: its text lands in the answer's body as without a sink, and
    // declared keeps its initial nullopt.
    const Case cases[] = {
        {"/sized", 200, big.size(), big, ""},
        {"/chunked", 200, std::nullopt, big, ""},
        {"/missing", 404, std::nullopt, "", "no such file"},
    };
    // Above the 200000 bytes of the body, since the cap counts what goes to a sink too, as the
    // last check here shows.
    const auto http = client({.max_answer_bytes = 300000});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string sunk;
        std::optional<std::uint64_t> declared;
        int calls = 0;
        http_client::Request request = get(stub.base() + c.path);
        request.sink = [&](std::string_view chunk, std::optional<std::uint64_t> length) {
            sunk.append(chunk);
            declared = length;
            ++calls;
            return true;
        };
        auto answer = http->send(request);
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.body);
        EXPECT_EQ(sunk, c.sunk);
        EXPECT_EQ(declared, c.declared);
        if (!c.sunk.empty()) EXPECT_GT(calls, 1); // chunk by chunk, not the whole at the end
    }
    http_client::Request refused = get(stub.base() + "/sized");
    // False from the sink ends the transfer, and the failure names the receiver as the cause.
    refused.sink = [](std::string_view, std::optional<std::uint64_t>) { return false; };
    auto stopped = http->send(refused);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().text, "stopped by the receiver");
    auto capped = client({.max_answer_bytes = 1000})->send(request_with_sink(stub.base()));
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().text, "response body exceeds 1000 bytes");
}

// A loopback port that accepts connections (the kernel's backlog) and never answers.
class SilentServer {
public:
    // Binds to port 0, so the kernel picks a free port, and listens without calling accept. The
    // kernel still completes the connection, so a client connects, sends its request and then
    // waits for an answer that does not come.
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // getsockname reads back the port that was chosen. On a failed step port_ stays 0, which
        // listening() reports, so a test must ask it before using base().
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    bool listening() const { return port_ != 0; }

private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(HttpClient, ASilentServerEndsInTheTimeOutOrTheAbort) {
    SilentServer silent;
    ASSERT_TRUE(silent.listening());
    http_client::Options options;
    // Much longer than the request's 200 ms, so a request whose own time-out were ignored would
    // hold the test for 10 s.
    options.timeout = 10s;
    const auto http = client(options);

    http_client::Request request = get(silent.base() + "/");
    request.timeout = 200ms; // the request's own, instead of the client's
    auto timed_out = http->send(request);
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().stage, Failure::Stage::Network);

    // Set before the send starts, so the abort does not depend on timing. The server never
    // answers, so without the flag this request would run to the client's 10 s.
    const std::atomic<bool> abort{true};
    auto aborted = http->send(get(silent.base() + "/"), &abort);
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().stage, Failure::Stage::Network);
    EXPECT_EQ(aborted.error().text, "Callback aborted");
}

TEST(HttpClient, FailuresReadWithTheirStage) {
    // Each stage has its own prefix, followed by a colon and the text unchanged.
    const std::pair<Failure, const char*> cases[] = {
        {{Failure::Stage::Client, "cannot create a transfer handle"},
         "http client: cannot create a transfer handle"},
        {{Failure::Stage::Mime, "out of memory"}, "mime: out of memory"},
        {{Failure::Stage::Network, "Couldn't connect to server"},
         "network: Couldn't connect to server"},
    };
    for (const auto& [failure, text] : cases)
        EXPECT_EQ(http_client::describe(failure), text);
}

} // namespace

} // namespace core_net_http_client_test
