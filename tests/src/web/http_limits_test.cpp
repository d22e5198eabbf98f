// The local HTTP server against peers that send slowly, hold connections or ask for slow tiles:
// the API keeps answering, and what a peer may take is bounded.
#include "eventually.hpp"
#include "log_capture.hpp"
#include "loopback_socket.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch_curl.hpp"
#include "util/files.hpp"
#include "web/http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <thread>
#include <vector>

namespace web_http_limits_test {

namespace {

using namespace std::chrono_literals;
using test_support::LoopbackSocket;

std::unique_ptr<web::ApiServer> start(web::ConnectionLimits limits, web::TileSource tiles = {}) {
    web::ApiServerOptions o;
    o.bind = "127.0.0.1:0";
    o.limits = limits;
    o.tiles = std::move(tiles);
    auto started = web::ApiServer::start(std::move(o));
    EXPECT_TRUE(started) << (started ? "" : started.error());
    return started ? std::move(*started) : nullptr;
}

// The ping through a fresh client from 127.0.0.1; its read waits up to the safety deadline.
int ping(std::uint16_t port) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(30, 0);
    c.set_read_timeout(30, 0);
    const auto res = c.Get("/api/v1/ping");
    return res ? res->status : -1;
}

// The ping on a connection of its own that asks to be closed: the whole answer, once the server
// has closed it.
std::string raw_ping(std::uint16_t port, const char* from = "127.0.0.1") {
    LoopbackSocket s(port, from);
    s.send("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    return s.read_to_close();
}

// Peers that never finish a request: each gets one more byte of a header every 50 ms (faster
// than any per-read time-out) until stopped.
class Tricklers {
public:
    Tricklers(std::uint16_t port, int count, const std::vector<const char*>& from) {
        for (int i = 0; i < count; ++i) {
            sockets_.push_back(std::make_unique<LoopbackSocket>(port, from[i % from.size()]));
            EXPECT_TRUE(sockets_.back()->connected());
        }
        thread_ = std::thread([this] {
            const std::string header =
                "GET /api/v1/ping HTTP/1.1\r\nX-Slow: " + std::string(100'000, 'a'); // never ends
            std::size_t at = 0;
            std::unique_lock lock(mutex_);
            while (!stopped_ && at < header.size()) {
                for (auto& s : sockets_)
                    (void)s->send(header.substr(at, 1));
                ++at;
                woken_.wait_for(lock, 50ms);
            }
        });
    }
    ~Tricklers() { stop(); }
    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        woken_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    std::vector<std::unique_ptr<LoopbackSocket>>& sockets() { return sockets_; }

private:
    std::vector<std::unique_ptr<LoopbackSocket>> sockets_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopped_ = false;
    std::thread thread_;
};

TEST(HttpLimits, TricklingAndIdlePeersLeaveTheApiAnswering) {
    // Deadlines far off: every slow connection is still held while the ping is answered.
    web::ConnectionLimits limits;
    limits.request_head = 120s;
    auto server = start(limits);
    ASSERT_TRUE(server);
    Tricklers trickling(server->port(), 24, {"127.0.0.2", "127.0.0.3"});
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    for (int i = 0; i < 60; ++i) {
        idle.push_back(
            std::make_unique<LoopbackSocket>(server->port(), i % 2 ? "127.0.0.4" : "127.0.0.5"));
        ASSERT_TRUE(idle.back()->connected());
    }
    EXPECT_EQ(ping(server->port()), 200);
    int held = 0;
    for (auto& s : trickling.sockets())
        held += s->open_now();
    for (auto& s : idle)
        held += s->open_now();
    EXPECT_EQ(held, 84) << "answered while every slow peer was still connected";
    trickling.stop();
}

TEST(HttpLimits, ARequestHeadHasADeadlineWhateverItsPace) {
    web::ConnectionLimits limits;
    limits.request_head = 300ms;
    auto server = start(limits);
    ASSERT_TRUE(server);
    Tricklers trickling(server->port(), 2, {"127.0.0.2"});
    LoopbackSocket idle(server->port(), "127.0.0.3");
    // A keep-alive connection that was answered waits for its next request under the same rule.
    LoopbackSocket kept(server->port(), "127.0.0.4");
    ASSERT_TRUE(kept.send("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    for (auto& s : trickling.sockets())
        EXPECT_TRUE(s->closed_within()) << "closed although a byte came every 50 ms";
    EXPECT_TRUE(idle.closed_within());
    const std::string kept_reply = kept.read_to_close();
    EXPECT_TRUE(kept_reply.starts_with("HTTP/1.1 200 OK")) << kept_reply;
    EXPECT_TRUE(kept.closed_within());
    EXPECT_EQ(ping(server->port()), 200);
}

TEST(HttpLimits, OnePeerAddressHoldsAtMostItsCap) {
    web::ConnectionLimits limits;
    limits.per_peer = 4;
    limits.request_head = 120s;
    auto server = start(limits);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<LoopbackSocket>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<LoopbackSocket>(server->port(), "127.0.0.2"));
    // The fifth from that address takes the place of its own that waited longest.
    EXPECT_TRUE(raw_ping(server->port(), "127.0.0.2").starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(held[0]->closed_within());
    for (std::size_t i = 1; i < held.size(); ++i)
        EXPECT_TRUE(held[i]->open_now()) << i;
    EXPECT_EQ(ping(server->port()), 200) << "another address is served";
    for (std::size_t i = 1; i < held.size(); ++i)
        EXPECT_TRUE(held[i]->open_now()) << "another address takes no place of this one's";
}

TEST(HttpLimits, AFullServerGivesTheLongestWaitingPlaceToANewcomer) {
    web::ConnectionLimits limits;
    limits.total = 4;
    auto server = start(limits);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    idle.push_back(std::make_unique<LoopbackSocket>(server->port(), "127.0.0.2"));
    // Answered and closed by the server: the first idle connection, ahead of it, was taken in.
    EXPECT_TRUE(raw_ping(server->port()).starts_with("HTTP/1.1 200 OK"));
    for (const char* from : {"127.0.0.3", "127.0.0.4", "127.0.0.5"})
        idle.push_back(std::make_unique<LoopbackSocket>(server->port(), from));
    EXPECT_TRUE(raw_ping(server->port()).starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(idle[0]->closed_within()) << "the longest waiting connection made room";
    for (std::size_t i = 1; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->open_now()) << i;
}

TEST(HttpLimits, SlowTilesLeaveTheApiAnswering) {
    // An upstream tile server that holds every request until released.
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    bool released = false;
    map_test::StubServer upstream([&](const std::string&) -> map_test::StubReply {
        std::unique_lock lock(mutex);
        ++arrived;
        changed.notify_all();
        changed.wait_for(lock, 30s, [&] { return released; });
        return {200, "\xFF\xD8 tile"};
    });
    test_support::TempDir cache;
    web::TileSource tiles;
    tiles.endpoints = tiles::TileEndpoints::all_at(upstream.base());
    tiles.cache_root = cache.path();
    tiles.make_client = [] { return tiles::curl_http::make_client(); };
    auto server = start({}, tiles);
    ASSERT_TRUE(server);

    std::vector<std::future<int>> tile_requests;
    for (int i = 0; i < 12; ++i)
        tile_requests.push_back(std::async(std::launch::async, [&, i] {
            httplib::Client c("127.0.0.1", server->port());
            c.set_read_timeout(30, 0);
            const auto res = c.Get(fmt::format("/tiles/sat/3/{}/1", i).c_str());
            return res ? res->status : -1;
        }));
    {
        // The upstream serves eight at once: eight tiles are held there, the rest wait for it.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return arrived >= 8; }));
    }
    const int status = ping(server->port());
    {
        const std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    EXPECT_EQ(status, 200) << "answered while the tiles were held";
    for (auto& r : tile_requests)
        EXPECT_EQ(r.get(), 200);
}

// A request that holds the server in its body: the head asks for the interim answer, which
// tells the peer that the server reads the body now; then one byte of it.
std::unique_ptr<LoopbackSocket> in_body(std::uint16_t port, const char* from) {
    auto s = std::make_unique<LoopbackSocket>(port, from);
    EXPECT_TRUE(s->send("POST /api/v1/x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000000\r\n"
                        "Expect: 100-continue\r\n\r\n"));
    EXPECT_EQ(s->read_until("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_TRUE(s->send("b"));
    return s;
}

std::size_t closed_count(std::vector<std::unique_ptr<LoopbackSocket>>& sockets) {
    std::size_t closed = 0;
    for (auto& s : sockets)
        closed += !s->open_now();
    return closed;
}

const std::string chunked_head =
    "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(HttpLimits, ATrailerIsCountedWithTheHeadAndTheServerGoesOn) {
    auto server = start({});
    ASSERT_TRUE(server);
    // A viewer's keep-alive connection, answered once before and once after.
    LoopbackSocket kept(server->port());
    const std::string ping_request = "GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(kept.send(ping_request));
    EXPECT_TRUE(kept.read_until("{\"ok\":true,\"v\":1}").starts_with("HTTP/1.1 200 OK"));

    // One field longer than the parser's fields hold, then many fields that add up: no token and
    // no Host but the station's own are needed to get this far.
    std::string many;
    for (int i = 0; i < 500; ++i)
        many += fmt::format("X-{}: {}\r\n", i, std::string(60, 'v'));
    for (const std::string& trailer : {"X-T: " + std::string(70'000, 't') + "\r\n", many}) {
        LoopbackSocket attacker(server->port(), "127.0.0.2");
        ASSERT_TRUE(attacker.send(chunked_head + "0\r\n" + trailer + "\r\n"));
        const std::string refused = attacker.read_to_close();
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 431 Request Header Fields Too Large\r\n"))
            << refused.substr(0, 80);
    }
    // A short trailer is read with its body.
    LoopbackSocket fair(server->port(), "127.0.0.3");
    ASSERT_TRUE(fair.send("POST /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\nX-Sum: 2\r\n\r\n"));
    EXPECT_TRUE(fair.read_to_close().starts_with("HTTP/1.1 404 Not Found")) << "to the handlers";

    ASSERT_TRUE(kept.send(ping_request));
    EXPECT_TRUE(kept.read_until("{\"ok\":true,\"v\":1}").starts_with("HTTP/1.1 200 OK"));
    EXPECT_EQ(ping(server->port()), 200);
}

TEST(HttpLimits, AnExceptionInOneConnectionClosesOnlyThatOne) {
    web::ApiServerOptions o;
    o.bind = "127.0.0.1:0";
    o.handlers.push_back([](const ApiRequest& r) -> std::optional<ApiResponse> {
        if (r.path == "/boom") throw std::runtime_error("handler failed");
        return std::nullopt;
    });
    auto started = web::ApiServer::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = (*started)->port();
    LoopbackSocket kept(port);
    ASSERT_TRUE(kept.send("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(kept.read_until("}").starts_with("HTTP/1.1 200 OK"));
    for (int i = 0; i < 3; ++i) {
        LoopbackSocket boom(port, "127.0.0.2");
        ASSERT_TRUE(boom.send("GET /api/v1/boom HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        EXPECT_EQ(boom.read_to_close(), "") << "closed without an answer";
    }
    ASSERT_TRUE(kept.send("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(kept.read_until("}").starts_with("HTTP/1.1 200 OK")) << "the others go on";
    EXPECT_EQ(ping(port), 200);
}

TEST(HttpLimits, AddressesHoldingEveryPlaceCannotLockTheOperatorOut) {
    // Sixteen other addresses, each at its cap, every connection in a body that crawls (the pace
    // rule is far off here): the operator's pings from 127.0.0.1 each take the place of one.
    web::ConnectionLimits limits;
    limits.per_peer = 4;
    limits.total = 64;
    limits.request_body = 120s;
    limits.rate_window = 120s;
    auto server = start(limits);
    ASSERT_TRUE(server);
    std::vector<std::string> addresses;
    for (int i = 2; i <= 17; ++i)
        addresses.push_back(fmt::format("127.0.0.{}", i));
    std::vector<std::unique_ptr<LoopbackSocket>> crawling;
    std::vector<std::string> owner;
    for (int round = 0; round < 4; ++round)
        for (const std::string& from : addresses) {
            crawling.push_back(in_body(server->port(), from.c_str()));
            owner.push_back(from);
        }
    EXPECT_EQ(closed_count(crawling), 0u) << "the server holds all 64";
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(raw_ping(server->port()).starts_with("HTTP/1.1 200 OK")) << i;
        std::size_t closed = 0;
        ASSERT_TRUE(test_support::eventually([&] {
            closed = closed_count(crawling);
            return closed > 0;
        }));
        EXPECT_EQ(closed, 1u) << "one place for one ping";
        // The attackers take the place back.
        for (std::size_t k = 0; k < crawling.size(); ++k)
            if (!crawling[k]->open_now()) crawling[k] = in_body(server->port(), owner[k].c_str());
    }
}

TEST(HttpLimits, OneProgramOnThisComputerCannotLockTheOthersOut) {
    // A page in the operator's browser keeps 32 idle connections from 127.0.0.1 open.
    web::ConnectionLimits limits;
    limits.request_head = 120s;
    limits.request_body = 120s;
    limits.rate_window = 120s;
    auto server = start(limits);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<LoopbackSocket>> idle;
    for (int i = 0; i < 32; ++i)
        idle.push_back(std::make_unique<LoopbackSocket>(server->port()));
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(raw_ping(server->port()).starts_with("HTTP/1.1 200 OK")) << i;
    EXPECT_TRUE(test_support::eventually([&] { return closed_count(idle) == 1; }))
        << "the first ping took an idle one's place; the others found one free";
    idle.clear();
    // The same with every connection of the address busy in a body.
    std::vector<std::unique_ptr<LoopbackSocket>> busy;
    for (int i = 0; i < 32; ++i)
        busy.push_back(in_body(server->port(), "127.0.0.1"));
    EXPECT_TRUE(raw_ping(server->port()).starts_with("HTTP/1.1 200 OK"));
    EXPECT_TRUE(test_support::eventually([&] { return closed_count(busy) == 1; }));
}

TEST(HttpLimits, BodiesAndAnswersThatCrawlAreClosed) {
    auto capture = test_support::log_target("skarnvelde::http_api");
    capture.take();
    test_support::TempDir dist;
    const std::string big(16 << 20, 'w');
    ASSERT_TRUE(files::write_atomic(dist / "big.wasm", big, false));
    web::ApiServerOptions o;
    o.bind = "127.0.0.1:0";
    o.viewer = web::WebmapConfig{dist.path(), 8581};
    o.limits.rate_window = 300ms;
    o.limits.request_body = 120s;
    o.limits.answer_write = 120s;
    auto started = web::ApiServer::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = (*started)->port();

    // A byte of body every 50 ms: far under 4 KiB a window.
    auto crawling = in_body(port, "127.0.0.2");
    bool closed = false;
    for (int i = 0; i < 2000 && !closed; ++i) {
        crawling->send("b");
        closed = crawling->closed_within(50ms);
    }
    EXPECT_TRUE(closed);

    // An answer the peer does not take: closed once the kernel's buffers are full.
    LoopbackSocket taker(port, "127.0.0.4", 4096);
    ASSERT_TRUE(taker.send("GET /big.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(test_support::eventually([&] {
        for (const std::string& line : capture.take())
            if (line.starts_with("HTTP API: closed the connection from 127.0.0.4: its answer "))
                return true;
        return false;
    }));
    EXPECT_LT(taker.read_to_close().size(), big.size());
    EXPECT_EQ(ping(port), 200);
}

// A browser on a slow link takes the client's module at a steady pace: however long the answer
// takes, it is not closed while the peer keeps the pace rule's least pace (4 KiB a 5-s window),
// and one that takes less is. The station's limits in shorter time (a 1-s window for its 5 s, so
// that an answer is judged over 6 s, longer than a loaded machine holds a reader up; a 1-s answer
// deadline for its 60 s); the file, twice the send buffer the server asks for, and
// the readers' paces in the ratio of a reader at 8 KB/s of the 2.2-MB module (about ten times the
// least pace, so the file needs five times the deadline), and of one at a quarter of the least
// pace.
TEST(HttpLimits, AnAnswerTakenAtAnHonestPaceIsNotCutOff) {
    auto capture = test_support::log_target("skarnvelde::http_api");
    capture.take();
    test_support::TempDir dist;
    std::string module(512 * 1024, '\0');
    for (std::size_t i = 0; i < module.size(); ++i)
        module[i] = static_cast<char>(i * 131 % 251);
    ASSERT_TRUE(files::write_atomic(dist / "module.wasm", module, false));
    web::ApiServerOptions o;
    o.bind = "127.0.0.1:0";
    o.viewer = web::WebmapConfig{dist.path(), 8581};
    o.limits.rate_window = 1s;
    o.limits.answer_write = 1s;
    auto started = web::ApiServer::start(std::move(o));
    ASSERT_TRUE(started) << started.error();
    const std::uint16_t port = (*started)->port();
    const double least_pace = 4096 / 1.0; // bytes a second

    struct Case {
        const char* name;
        const char* from;
        double pace; // times the least pace
        bool whole;
    };
    const Case cases[] = {
        {"a browser at 8 KB/s of the module", "127.0.0.2", 8000.0 / (4096 / 5.0), true},
        {"a crawler at a quarter of the least pace", "127.0.0.3", 0.25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Small, so that what the peer has taken is close to what it has read.
        LoopbackSocket reader(port, c.from, 4096);
        ASSERT_TRUE(reader.send("GET /module.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n"));
        const std::string closed_line =
            fmt::format("HTTP API: closed the connection from {}: its answer moved ", c.from);
        bool closed = false;
        const auto closed_for_pace = [&] {
            for (const std::string& line : capture.take())
                closed = closed || line.starts_with(closed_line);
            return closed;
        };
        // The honest reader reads to the end; the crawler until the server has closed it.
        const std::string got = reader.read_at_rate(
            c.pace * least_pace, 120s, c.whole ? std::function<bool()>{} : closed_for_pace);
        closed_for_pace();
        EXPECT_EQ(closed, !c.whole);
        const std::size_t head = got.find("\r\n\r\n");
        ASSERT_NE(head, std::string::npos) << got.substr(0, 80);
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n"));
        EXPECT_EQ(got.compare(head + 4, std::string::npos, module) == 0, c.whole)
            << got.size() - head - 4 << " of " << module.size() << " bytes";
    }
    EXPECT_EQ(ping(port), 200);
}

} // namespace

} // namespace web_http_limits_test
