/*
 * Starts real API servers on loopback ports and checks what a peer gets back: routing, token, Host
 * and Origin checks, body limits, tiles, viewer files, a failed event thread and binding. Most
 * tests go through ServerFixture, whose handler records the requests that reach it under a mutex,
 * so handled() tells whether a refusal came before the handlers. GET ping is answered by the
 * server itself and leaves no record there. Tests that need one peer address or raw bytes use
 * raw_get and with_token, which send from a chosen 127.x.x.x address, and read the answer with
 * status_of and expect_held. Tests that need a failure callback or a log interval start the server
 * themselves.
 */
#include "eventually.hpp"
#include "log_capture.hpp"
#include "loopback_socket.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch_curl.hpp"
#include "util/files.hpp"
#include "wake_signal.hpp"
#include "web/http_server.hpp"
#include "web/station_names.hpp"

#include <arpa/inet.h>
#include <cstdio>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <string>
#include <unistd.h>

namespace web_http_server_test {

namespace {

using test_support::eventually;
using test_support::TempDir;
using namespace std::chrono_literals;

// A server on a free loopback port with one handler that echoes what it was given.
struct ServerFixture {
    // Port 0 in the default bind lets the system pick a free port, so tests can run side by side;
    // client() asks the server which one it got. A failed start is reported as a test failure and
    // leaves `server` null.
    explicit ServerFixture(std::string token = "", std::optional<web::WebmapConfig> viewer = {},
                           web::TileSource tiles = {}, std::size_t max_tiles = 16,
                           std::string bind = "127.0.0.1:0",
                           std::vector<std::string> station_names = {},
                           web::TokenGuard::Limits token_guard = {}) {
        web::ApiServerOptions o;
        o.bind = std::move(bind);
        o.token_guard = token_guard;
        // Without extra names the option is left unset and the server uses its own default. The
        // lambda keeps its own copy of the vector, as the server may call it after this
        // constructor has returned.
        if (!station_names.empty())
            o.station_names = [station_names] {
                auto names = web::this_computer_names("127.0.0.1");
                names.insert(names.end(), station_names.begin(), station_names.end());
                return names;
            };
        o.token = std::move(token);
        o.viewer = std::move(viewer);
        o.tiles = std::move(tiles);
        o.max_tile_requests = max_tiles;
        // The handler captures `this`, so the fixture has to stay where it is while the server
        // lives. It records a request before deciding on it: a request it declines is counted by
        // handled() as well.
        o.handlers.push_back([this](const ApiRequest& r) -> std::optional<ApiResponse> {
            const std::lock_guard lock(mutex);
            requests.push_back(r);
            // The path arrives without its "/api/v1" prefix and without the query:
            // "/api/v1/echo?q=1" is "/echo" here. The answer is the body's size in decimal, "0"
            // for an empty body, so a test can see that the whole body came through.
            if (r.path.starts_with("/echo"))
                return ApiResponse{200, fmt::format("{}", r.body.size())};
            // No answer from the last handler makes the server reply 404 with "not found", which
            // the routing test relies on for POST ping and /api/v1x.
            return std::nullopt;
        });
        auto started = web::ApiServer::start(std::move(o));
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (started) server = std::move(*started);
    }
    httplib::Client client() const {
        // Port 1 stands in when the server did not start: the null pointer is not followed, and
        // the test goes on to fail on its missing response.
        httplib::Client c("127.0.0.1", server ? server->port() : 1);
        c.set_read_timeout(120, 0);
        return c;
    }
    // Takes the lock because the handler may be adding to the vector on the server's side at the
    // same moment. Tests that read `requests` directly must take it too.
    std::size_t handled() {
        const std::lock_guard lock(mutex);
        return requests.size();
    }

    std::mutex mutex;
    std::vector<ApiRequest> requests;
    // Declared last so that it is destroyed first: its handler uses `mutex` and `requests`, which
    // must still exist until the server has stopped.
    std::unique_ptr<web::ApiServer> server;
};

// The requests go out one after another on one client, so the order of the records is the order of
// the cases and they can be checked by index.
TEST(HttpServer, GatewayRoutesOverLoopback) {
    ServerFixture f;
    auto c = f.client();
    struct Case {
        std::string method;
        std::string target;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"GET", "/api/v1/ping?x=1", 200, R"({"ok":true,"v":1})"},
        {"POST", "/api/v1/ping", 404, R"({"error":"not found"})"},
        {"GET", "/api/v1x", 404, R"({"error":"not found"})"},
        {"PUT", "/api/v1/echo?q=1", 200, "0"},
        {"GET", "/index.html", 404,
         "No map viewer bundle (this build has no browser client: run tools/setup.sh, then "
         "configure and build again)"},
        {"GET", "/tiles/sat/21/0/0", 400, "bad tile path"},
    };
    for (const auto& k : cases) {
        httplib::Request req;
        req.method = k.method;
        req.path = k.target;
        const auto res = c.send(req);
        ASSERT_TRUE(res) << k.target;
        EXPECT_EQ(res->status, k.status) << k.method << " " << k.target;
        EXPECT_EQ(res->body, k.body) << k.method << " " << k.target;
    }
    const std::lock_guard lock(f.mutex);
    ASSERT_EQ(f.requests.size(), 3u); // POST ping, /api/v1x, the echo
    EXPECT_EQ(f.requests[0].method, ApiMethod::Post);
    EXPECT_EQ(f.requests[0].path, "/ping");
    // The path is whatever follows "/api/v1", cut without looking for a slash, so "/api/v1x"
    // reaches the handlers as "x" and matches none of them.
    EXPECT_EQ(f.requests[1].path, "x");
    EXPECT_EQ(f.requests[2].path, "/echo");
}

// The header's name is matched in any case, its value exactly: "S3CRET" is a wrong token. Two
// headers that differ only in the case of their names are the same field twice, which is refused
// with 400 although one of them holds the right token.
TEST(HttpServer, TokenHeaderInAnyCaseAndOnlyOnce) {
    ServerFixture f("s3cret");
    auto c = f.client();
    struct Case {
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {{}, 401},
        {{{"X-Overlay-Token", "s3cret"}}, 200},
        {{{"x-overlay-token", "s3cret"}}, 200},
        {{{"X-OVERLAY-TOKEN", "wrong"}, {"x-Overlay-token", "s3cret"}}, 400},
        {{{"X-Overlay-Token", "S3CRET"}}, 401},
        {{{"X-Other", "s3cret"}}, 401},
    };
    for (const auto& k : cases) {
        const auto res = c.Get("/api/v1/ping", k.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, k.status) << k.headers.size();
    }
    EXPECT_EQ(c.Get("/api/v1/ping")->body, R"({"error":"bad or missing X-Overlay-Token"})");
    EXPECT_EQ(f.handled(), 0u);
}

// One request on a connection of its own from `from`, with `headers` (each ending in CRLF):
// the whole answer.
std::string raw_get(std::uint16_t port, const char* from, std::string_view headers) {
    // The source address is what the token guard counts by, so each caller chooses it. The request
    // asks for "Connection: close" because read_to_close returns only once the server has ended
    // the connection.
    test_support::LoopbackSocket s(port, from);
    EXPECT_TRUE(s.connected());
    s.send(fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{}"
                       "\r\n",
                       headers));
    return s.read_to_close();
}

// Gives 0 when the text does not start with an HTTP/1.1 status line, such as an empty answer, so a
// comparison with a real status fails. Sixteen characters cover "HTTP/1.1 429" (twelve), and the
// copy gives sscanf the terminating null that a string_view lacks.
int status_of(std::string_view answer) {
    int status = 0;
    std::sscanf(std::string(answer.substr(0, 16)).c_str(), "HTTP/1.1 %d", &status);
    return status;
}

TEST(HttpServer, TokenGuessesAreOneARequestAndFewAnAddress) {
    const std::string token = "correct-horse-battery";
    ServerFixture f(token);
    const std::uint16_t port = f.server->port();
    const std::string right = fmt::format("X-Overlay-Token: {}\r\n", token);

    // 640 six-letter guesses in one request, the right token among them: refused whole.
    std::string many;
    // Each line is 24 bytes ("x-overlay-token:" is 16, "g00000" 6, CRLF 2), so the guesses come to
    // 15,360 bytes. The answer is then the one for repeated tokens and not the one for a head that
    // is too large.
    for (int i = 0; i < 640; ++i)
        many += fmt::format("x-overlay-token:g{:05}\r\n", i);
    many += right;
    const std::string crowded = raw_get(port, "127.0.0.1", many);
    EXPECT_EQ(status_of(crowded), 400) << crowded.substr(0, 200);
    EXPECT_NE(crowded.find(R"({"error":"more than one X-Overlay-Token header"})"),
              std::string::npos);

    // Ten wrong tokens from one address hold it back: even the right token waits, and is told
    // how long; another address is not held back.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(
            status_of(raw_get(port, "127.0.0.2", fmt::format("X-Overlay-Token: guess{}\r\n", i))),
            401)
            << i;
    // The address has used up its ten tries, so the token is not accepted even though it is right.
    // If it were, a held-back peer could go on guessing and learn from the answer when it had hit.
    const std::string held = raw_get(port, "127.0.0.2", right);
    EXPECT_EQ(status_of(held), 429) << held;
    int retry_after = 0;
    const auto at = held.find("Retry-After: ");
    ASSERT_NE(at, std::string::npos) << held;
    std::sscanf(held.c_str() + at, "Retry-After: %d", &retry_after);
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, 60);
    // The wait in the body must be the same number as in the header; it is built from the value
    // just read, so the two cannot drift apart unnoticed.
    EXPECT_NE(held.find(fmt::format("try again in {} s", retry_after)), std::string::npos);
    EXPECT_EQ(status_of(raw_get(port, "127.0.0.3", right)), 200);

    // Requests without a token guess nothing (any page can send them): they hold nobody back.
    for (int i = 0; i < 30; ++i)
        ASSERT_EQ(status_of(raw_get(port, "127.0.0.4", "")), 401) << i;
    EXPECT_EQ(status_of(raw_get(port, "127.0.0.4", right)), 200);
    EXPECT_EQ(f.handled(), 0u);
}

// The request with the token `token` from `from`: the whole answer.
std::string with_token(std::uint16_t port, const std::string& from, std::string_view token) {
    return raw_get(port, from.c_str(), fmt::format("X-Overlay-Token: {}\r\n", token));
}

// A 429 whose body says `why` and whose Retry-After is the wait it tells, at most `window`.
void expect_held(const std::string& answer, std::string_view why, std::chrono::seconds window) {
    // The ASSERT in here returns from this helper only; the calling test goes on after it.
    EXPECT_EQ(status_of(answer), 429) << answer;
    int retry_after = 0;
    const auto at = answer.find("Retry-After: ");
    ASSERT_NE(at, std::string::npos) << answer;
    std::sscanf(answer.c_str() + at, "Retry-After: %d", &retry_after);
    EXPECT_GE(retry_after, 1);
    EXPECT_LE(retry_after, window.count());
    // Doubled braces are fmt's way to write one brace, so the expected end is {"error":"too many
    // wrong tokens from ...: try again in 42 s"} for a Retry-After of 42. The body is the last
    // thing sent, which is why ends_with is enough to compare all of it.
    EXPECT_TRUE(answer.ends_with(fmt::format(R"({{"error":"too many wrong tokens from {}: try )"
                                             R"(again in {} s"}})",
                                             why, retry_after)))
        << answer;
}

// As tried from one computer with many addresses: 4,096 addresses send one wrong token each (the
// guard's whole table), then ten more new addresses (the shared count's ten). Those ten are held
// back, told that others' wrong tokens count with theirs; an address that sent none, the
// operator's tablet, and this computer's own are served with the right token, round after round.
// The guard's own limits, but a window longer than any machine takes for the test.
TEST(HttpServer, OthersWrongTokensHoldBackNoAddressThatSentNone) {
    const std::string token = "correct-horse-battery";
    // Only the window is set; the other limits keep their defaults, and the loops below read them
    // from here, so the test follows if a default changes.
    const web::TokenGuard::Limits limits{.window = std::chrono::hours(1)};
    ServerFixture f(token, std::nullopt, {}, 16, "127.0.0.1:0", {}, limits);
    const std::uint16_t port = f.server->port();
    // 127.1.0.1, 127.1.0.2, ... as the table's addresses; 127.{round + 2}.0.1, ... after them.
    const auto address = [](std::size_t i, int net) {
        return fmt::format("127.{}.{}.{}", net, i / 250, i % 250 + 1);
    };
    std::size_t refused = 0;
    // A wrong token from a new address must be answered 401, not 429, however many addresses came
    // before. The hits are summed and compared once, so a failure gives one message and not
    // thousands.
    for (std::size_t i = 0; i < limits.addresses; ++i)
        refused += status_of(with_token(port, address(i, 1), "guess")) == 401;
    ASSERT_EQ(refused, limits.addresses);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round + 1));
        const int net = round + 2;
        // Round one uses 127.2.0.x and round two 127.3.0.x, so in both rounds these are addresses
        // the guard has not seen. Each sends one wrong token and is told it was wrong; being held
        // back starts with its next request.
        for (std::size_t i = 0; i < limits.failures; ++i)
            ASSERT_EQ(status_of(with_token(port, address(i, net), "guess")), 401) << i;
        expect_held(with_token(port, address(0, net), token),
                    "your address and from others counted with it", limits.window);
        EXPECT_EQ(status_of(with_token(port, "127.0.0.1", token)), 200);
        EXPECT_EQ(status_of(with_token(port, address(round, 9), token)), 200) << "the tablet";
        // A new address's wrong token is answered as wrong, and then it is held back too.
        const std::string newcomer = address(100 + round, 9);
        EXPECT_EQ(status_of(with_token(port, newcomer, "guess")), 401);
        expect_held(with_token(port, newcomer, token),
                    "your address and from others counted with it", limits.window);
    }
    EXPECT_EQ(f.handled(), 0u);
}

// More addresses guess than the guard can remember: it cannot tell a new address from one that
// guessed, so a new address is refused too, told that the wrong tokens were others'; this
// computer's own address is served.
TEST(HttpServer, PastWhatTheGuardRemembersANewAddressIsToldTheTriesWereOthers) {
    const std::string token = "correct-horse-battery";
    // Small limits make the edge reachable with a few requests: the table counts two addresses on
    // their own, and three more are remembered under the shared count, which is full at three
    // failures.
    const web::TokenGuard::Limits limits{
        .failures = 3, .window = std::chrono::hours(1), .addresses = 2, .shared_addresses = 3};
    ServerFixture f(token, std::nullopt, {}, 16, "127.0.0.1:0", {}, limits);
    const std::uint16_t port = f.server->port();
    for (int i = 2; i <= 6; ++i) // two in the table, three remembered
        ASSERT_EQ(status_of(with_token(port, fmt::format("127.0.0.{}", i), "guess")), 401) << i;
    EXPECT_EQ(status_of(with_token(port, "127.0.0.20", token)), 200) << "it sent none";
    ASSERT_EQ(status_of(with_token(port, "127.0.0.7", "guess")), 401) << "not remembered";
    // The same address and token were served two steps earlier. The one guess from .7 in between
    // could not be remembered, so the guard can no longer say that .20 sent none, and the text
    // must not blame .20 for it.
    expect_held(with_token(port, "127.0.0.20", token),
                "other addresses, more than the station can tell apart from yours", limits.window);
    expect_held(with_token(port, "127.0.0.4", token),
                "your address and from others counted with it", limits.window);
    EXPECT_EQ(status_of(with_token(port, "127.0.0.1", token)), 200);
    // This address has a place in the table with one wrong token against a limit of three, so the
    // full shared count does not touch it.
    EXPECT_EQ(status_of(with_token(port, "127.0.0.2", token)), 200) << "counted on its own";
}

TEST(HttpServer, SharedBeyondThisComputerWithoutATokenOnlyReads) {
    struct Case {
        std::string bind;
        std::string token;
        int write_status;
    };
    const Case cases[] = {
        {"0.0.0.0:0", "", 401},
        {"0.0.0.0:0", "s3cret", 200},
        {"127.0.0.1:0", "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bind + " token " + c.token);
        ServerFixture f(c.token, std::nullopt, {}, 16, c.bind);
        auto client = f.client();
        const httplib::Headers token = {{"X-Overlay-Token", c.token}};
        const auto ping = client.Get("/api/v1/ping", token);
        ASSERT_TRUE(ping);
        EXPECT_EQ(ping->status, 200);
        const auto read = client.Get("/api/v1/echo", token);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200) << "reads still answer";
        for (const std::string method : {"PUT", "POST", "DELETE", "PATCH"}) {
            httplib::Request req;
            req.method = method;
            req.path = "/api/v1/echo/planted";
            req.headers = token;
            req.body = R"({"name":"PLANTED"})";
            const auto res = client.send(req);
            ASSERT_TRUE(res) << method;
            EXPECT_EQ(res->status, c.write_status) << method;
            if (c.write_status == 401)
                EXPECT_EQ(res->body,
                          fmt::format(R"({{"error":"{}"}})", web::writes_need_token_error));
        }
        // Ping is answered without the handler, so what counts is the echo read, plus the four
        // writes where they are allowed: 1 or 1 + 4.
        EXPECT_EQ(f.handled(), c.write_status == 401 ? 1u : 5u) << "no write reached a handler";
    }
}

TEST(HttpServer, OnlyTheStationsOwnNamesAreServed) {
    // A page that points its own name at this computer (DNS rebinding) sends that name as Host.
    ServerFixture f("", std::nullopt, {}, 16, "127.0.0.1:0", {"gcs.example"});
    const auto port = f.server->port();
    auto client = f.client();
    // The zeroed buffer and the size less one keep the name terminated even if gethostname fills
    // all the space it was given.
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {fmt::format("evil.example:{}", port), 403},
        {"evil.example", 403},
        {fmt::format("127.0.0.1.evil.example:{}", port), 403},
        {fmt::format("localhost:{}", port), 200},
        {fmt::format("127.0.0.1:{}", port), 200},
        {fmt::format("{}:{}", name, port), 200},
        {fmt::format("GCS.example:{}", port), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // httplib fills in Host only when the caller gives none, so this value goes out as written
        // while the connection still goes to 127.0.0.1.
        const httplib::Headers host = {{"Host", c.host}};
        const auto put =
            client.Put("/api/v1/echo/planted", host, R"({"name":"PLANTED"})", "application/json");
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, c.status);
        const auto page = client.Get("/", host);
        ASSERT_TRUE(page);
        // The refusal comes in two forms: JSON with an "error" field for the API and the bare text
        // for a page. An accepted name gets past the check and ends in 404, since the fixture has
        // no viewer.
        if (c.status == 403) {
            EXPECT_EQ(put->body, fmt::format(R"({{"error":"{}"}})", web::host_refused_text));
            EXPECT_EQ(page->status, 403);
            EXPECT_EQ(page->body, web::host_refused_text);
        } else {
            EXPECT_EQ(page->status, 404) << "no viewer in this server";
        }
    }
    EXPECT_EQ(f.handled(), 4u) << "only the writes to the station's names";
    // A request without a Host (no browser sends one) is served.
    test_support::LoopbackSocket plain(port);
    // HTTP/1.0 does not require a Host header, and its connection closes after the answer by
    // default, so read_to_close ends without a "Connection: close".
    plain.send("GET /api/v1/ping HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(plain.read_to_close().starts_with("HTTP/1.0 200 OK"));
}

// Scheme, host and port must all match: the right address with another port or with https is
// refused. "null" is what browsers send for a page without an origin of its own, and it is refused
// as well.
TEST(HttpServer, WritesOnlyFromTheStationsOwnPage) {
    ServerFixture f;
    const auto port = f.server->port();
    auto client = f.client();
    struct Case {
        std::string origin;
        int write_status;
    };
    const Case cases[] = {
        {"", 200}, // a native tool sends none
        {fmt::format("http://127.0.0.1:{}", port), 200},
        {fmt::format("http://localhost:{}", port), 200},
        {"http://evil.example", 403},
        {fmt::format("http://127.0.0.1:{}", port + 1), 403},
        {fmt::format("https://127.0.0.1:{}", port), 403},
        {"null", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        httplib::Headers headers;
        if (!c.origin.empty()) headers.emplace("Origin", c.origin);
        const auto put = client.Put("/api/v1/echo/planted", headers, R"({"name":"PLANTED"})",
                                    "application/json");
        ASSERT_TRUE(put);
        EXPECT_EQ(put->status, c.write_status);
        if (c.write_status == 403)
            EXPECT_EQ(put->body, fmt::format(R"({{"error":"{}"}})", web::foreign_origin_error));
        const auto read = client.Get("/api/v1/echo", headers);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200) << "a read is a read";
    }
    EXPECT_EQ(f.handled(), 3u + 7u);
}

TEST(HttpServer, BodiesUpToTheLimitWithOrWithoutALength) {
    ServerFixture f;
    auto c = f.client();
    const std::string fits(api::max_body_bytes, 'a');
    const std::string over(api::max_body_bytes + 1, 'a');
    const auto sized = [&](const std::string& body) {
        return c.Put("/api/v1/echo", body, "application/json");
    };
    // Without a length: the body goes in chunks.
    const auto chunked = [&](const std::string& body) {
        // httplib calls the provider again with a growing offset until done(). The body that fits
        // takes 16 calls of 65,536 bytes, the last at offset 983,040; the one over the limit needs
        // a 17th call for its single extra byte, so the server finds out only at the end.
        return c.Put(
            "/api/v1/echo",
            [&body](std::size_t offset, httplib::DataSink& sink) {
                sink.write(body.data() + offset,
                           std::min<std::size_t>(body.size() - offset, 65536));
                if (offset + 65536 >= body.size()) sink.done();
                return true;
            },
            "application/json");
    };
    // Both ways of sending must give the same answers: the limit is on the bytes received and
    // cannot depend on a declared length.
    for (const auto& send : {std::function(sized), std::function(chunked)}) {
        const auto ok = send(fits);
        ASSERT_TRUE(ok);
        EXPECT_EQ(ok->status, 200);
        EXPECT_EQ(ok->body, "1048576");
        const auto refused = send(over);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 413);
        EXPECT_EQ(refused->body, R"({"error":"body over 1048576 bytes"})");
        EXPECT_EQ(refused->get_header_value("Content-Type"), "application/json");
    }
    // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 is "(", not a continuation byte.
    const auto bad = c.Put("/api/v1/echo", "\xC3\x28", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
    EXPECT_EQ(bad->body, R"({"error":"body is not valid UTF-8"})");
    EXPECT_EQ(f.handled(), 2u); // only the two bodies that fit
}

TEST(HttpServer, TilesFromTheCacheOrUpstream) {
    TempDir cache;
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "terrain";
    const std::string jpeg = "\xFF\xD8\xFF jpeg tile";
    // A terrain tile in the cache: its file ends in ".jpg", its bytes are PNG.
    const auto cached =
        tiles::tile_cache_path(tiles::TileCoord{1, 2, 3, tiles::MapKind::Terrain}, cache.path());
    std::filesystem::create_directories(cached.parent_path());
    ASSERT_TRUE(files::write_atomic(cached, png, false));

    // Only tiles with x = 5 exist upstream. The cached terrain tile has x = 1, so asking upstream
    // for it would get a 500 and the test would notice.
    map_test::StubServer upstream([&](const std::string& path) -> map_test::StubReply {
        if (path.find("x=5") != std::string::npos) return {200, jpeg};
        return {500, ""};
    });
    web::TileSource tiles;
    tiles.endpoints = tiles::TileEndpoints::all_at(upstream.base());
    tiles.cache_root = cache.path();
    tiles.make_client = [] { return tiles::curl_http::make_client(); };
    ServerFixture f("", std::nullopt, tiles);
    auto c = f.client();

    // The URL gives zoom, x, y while TileCoord takes x, y, zoom: 3/1/2 is the tile {1, 2, 3} put
    // in the cache above. Its type must come from the bytes, as the file's name would say JPEG.
    const auto terrain = c.Get("/tiles/ter/3/1/2");
    ASSERT_TRUE(terrain);
    EXPECT_EQ(terrain->status, 200);
    EXPECT_EQ(terrain->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(terrain->body, png);

    const auto fetched = c.Get("/tiles/sat/4/5/6");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 200);
    EXPECT_EQ(fetched->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(fetched->body, jpeg);
    EXPECT_EQ(files::read_all(tiles::tile_cache_path(
                  tiles::TileCoord{5, 6, 4, tiles::MapKind::Satellite}, cache.path())),
              jpeg)
        << "a fetched tile is kept in the cache";

    // Upstream answers 500 for x = 7; the peer gets a plain 404, so the upstream's own status is
    // not passed on.
    const auto failed = c.Get("/tiles/map/4/7/6");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->status, 404);
    EXPECT_EQ(failed->body, "tile unavailable");
}

// With the tile server out of reach, any page can ask for tiles at will: the failures are
// counted with the other peer events, not written one by one.
TEST(HttpServer, FailedTileFetchesCostTheLogAFewLines) {
    auto capture = test_support::log_target("skarnvelde::http_api");
    // Drops the lines already captured, so that only those of this test are counted.
    capture.take();
    // A port that refuses connections: bound, never listening.
    const int closed = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zeroed, so its port is 0 and the system picks a free one, which getsockname
    // reads back. Keeping the socket open stops another program from taking the port and answering
    // on it.
    ASSERT_EQ(::bind(closed, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(closed, reinterpret_cast<sockaddr*>(&addr), &len);
    TempDir cache;
    web::ApiServerOptions o;
    o.bind = "127.0.0.1:0";
    o.tiles.endpoints =
        tiles::TileEndpoints::all_at(fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port)));
    o.tiles.cache_root = cache.path();
    o.tiles.make_client = [] { return tiles::curl_http::make_client(); };
    o.peer_log_interval = 3s;
    auto server = web::ApiServer::start(std::move(o));
    ASSERT_TRUE(server);
    httplib::Client c("127.0.0.1", (*server)->port());
    c.set_read_timeout(120, 0);
    constexpr int flood = 200;
    for (int i = 0; i < flood; ++i) {
        // A different x each time makes every request a tile of its own and so a failure of its
        // own.
        const auto res = c.Get(fmt::format("/tiles/sat/10/{}/7", i));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 404);
    }
    // Every failure is in the log, on its own line or in a count.
    std::vector<std::string> lines;
    // Adds up both forms of a failure: a line of its own counts as one, a summary as the number it
    // starts with. With 10 lines and a summary of 190 more, say, the total is 200. A failure that
    // is lost or counted twice makes the sum differ from `flood`.
    const auto accounted = [&] {
        long total = 0;
        for (const std::string& l : lines) {
            long n = 0;
            if (l.starts_with("tile proxy: ") && l.find(" failed: ") != std::string::npos)
                ++total;
            else if (l.find(" more failed tile fetches in the last ") != std::string::npos &&
                     std::sscanf(l.c_str(), "HTTP API: %ld more", &n) == 1)
                total += n;
        }
        return total;
    };
    // take() hands each line over once, so the lines are gathered across tries. The last summary
    // is written only when its interval ends, hence the waiting.
    ASSERT_TRUE(eventually([&] {
        for (std::string& l : capture.take())
            lines.push_back(std::move(l));
        return accounted() == flood;
    })) << accounted();
    EXPECT_LT(lines.size(), 60u) << "not a line per failure";
    ::close(closed);
}

TEST(HttpServer, TilesOverTheCapAreTurnedAwayWhileTheApiAnswers) {
    std::promise<void> arrived;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> calls{0};
    map_test::StubServer upstream([&](const std::string&) -> map_test::StubReply {
        // Only the first call is held. A second set_value on the same promise would throw, and the
        // tile asked for at the end must get its answer at once.
        if (calls.fetch_add(1) == 0) {
            arrived.set_value();
            released.wait();
        }
        return {200, "\xFF\xD8 tile"};
    });
    TempDir cache;
    web::TileSource tiles;
    tiles.endpoints = tiles::TileEndpoints::all_at(upstream.base());
    tiles.cache_root = cache.path();
    tiles.make_client = [] { return tiles::curl_http::make_client(); };
    ServerFixture f("", std::nullopt, tiles, 1);

    auto slow = std::async(std::launch::async, [&] { return f.client().Get("/tiles/1/0/0"); });
    // Waits until the first tile has reached the upstream, so that it surely holds the only slot
    // when the second is asked for. Without this the second could come first and the 503 would
    // depend on timing.
    arrived.get_future().wait();
    auto c = f.client();
    const auto busy = c.Get("/tiles/1/1/0");
    const auto ping = c.Get("/api/v1/ping");
    release.set_value(); // before any check can end the test with the upstream held
    ASSERT_TRUE(busy && ping);
    EXPECT_EQ(busy->status, 503);
    EXPECT_EQ(ping->status, 200) << "a held tile does not hold the gateway";
    const auto first = slow.get();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(c.Get("/tiles/1/1/0")->status, 200) << "the slot is free again";
}

TEST(HttpServer, ViewerFilesFromTheFolderWithTheScript) {
    TempDir tmp;
    ASSERT_TRUE(files::write_atomic(tmp / "index.html", "<html><head></head></html>", false));
    ServerFixture f("", web::WebmapConfig{tmp.path(), 8581});
    auto c = f.client();
    const auto page = c.Get("/?foo");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("location.hostname + ':8581'"), std::string::npos);
    EXPECT_EQ(c.Get("/index.html?foo")->body, page->body);
    // Only "/" and "/index.html" get the script with the port added. With the double slash the
    // same file is found but sent as it is on disk.
    EXPECT_EQ(c.Get("//index.html")->body, "<html><head></head></html>");
    EXPECT_EQ(c.Get("/nope.js")->status, 404);
}

// A handler that throws leaves the server without its event thread: the server says why, its
// port is free for the next server at once, and its connections are closed.
TEST(HttpServer, AFailedEventThreadFreesItsPortAndSaysWhy) {
    test_support::WakeSignal told;
    web::ApiServerOptions o;
    o.bind = "127.0.0.1:0";
    o.on_failure = told.callback();
    // Passes a copy, so the same options can start the second server further down.
    auto started = web::ApiServer::start(o);
    ASSERT_TRUE(started);
    std::unique_ptr<web::ApiServer> server = std::move(*started);
    const std::uint16_t port = server->port();
    test_support::LoopbackSocket open(port);
    ASSERT_TRUE(open.send("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(server->failure(), std::nullopt);

    server->run_on_event_thread([] { throw std::runtime_error("handler broke"); });
    // failure() is read only after the callback has come, since the throw happens on the event
    // thread and not in the call above. `told` is declared before the server and so outlives it.
    ASSERT_TRUE(told.wait_until(std::chrono::steady_clock::now() + 120s));
    EXPECT_EQ(server->failure(), "handler broke");
    EXPECT_TRUE(open.closed_within()) << "its connections are closed";

    // The failed server still exists at this point: binding its port again shows that the failure
    // itself released it, not the destructor.
    o.bind = fmt::format("127.0.0.1:{}", port);
    o.on_failure = {};
    auto again = web::ApiServer::start(o);
    ASSERT_TRUE(again) << again.error();
    server.reset(); // dropping the failed one leaves the new one serving
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(120, 0);
    const auto ping = c.Get("/api/v1/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200);
    EXPECT_EQ((*again)->failure(), std::nullopt);
}

TEST(HttpServer, BindFailuresAndAddresses) {
    ServerFixture first;
    ASSERT_TRUE(first.server);
    web::ApiServerOptions o;
    // The fixture still listens on this port, so the start must return an error. The second try
    // fails for another reason: its bind has no port.
    o.bind = fmt::format("127.0.0.1:{}", first.server->port());
    EXPECT_FALSE(web::ApiServer::start(o)) << "the port is taken";
    o.bind = "127.0.0.1";
    EXPECT_FALSE(web::ApiServer::start(o));

    const std::pair<std::string_view, std::optional<std::pair<std::string, std::uint16_t>>>
        binds[] = {
            {"127.0.0.1:8580", std::pair{std::string("127.0.0.1"), std::uint16_t{8580}}},
            {"[::1]:80", std::pair{std::string("::1"), std::uint16_t{80}}},
            {":0", std::pair{std::string(""), std::uint16_t{0}}},
            {"host:65536", std::nullopt},
            {"host:+80", std::nullopt},
            {"host", std::nullopt},
        };
    // Brackets around an IPv6 address are removed, as its own colons would hide the one before the
    // port. The port must be plain digits up to 65535: 65536 and "+80" give nothing, and so does a
    // host alone.
    for (const auto& [text, split] : binds)
        EXPECT_EQ(web::split_bind(text), split) << text;
    const std::pair<std::string_view, bool> hosts[] = {
        {"127.0.0.1", true}, {"127.8.9.10", true},   {"localhost", true}, {"::1", true},
        {"0.0.0.0", false},  {"192.168.1.5", false}, {"", false},         {"128.0.0.1", false},
    };
    for (const auto& [host, loopback] : hosts)
        EXPECT_EQ(web::is_loopback_host(host), loopback) << host;
}

} // namespace

} // namespace web_http_server_test
