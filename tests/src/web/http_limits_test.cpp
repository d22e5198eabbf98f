// The local HTTP server against peers that send slowly, hold connections or ask for slow tiles:
// the API keeps answering, and what a peer may take is bounded.
#include "eventually.hpp"
#include "loopback_socket.hpp"
#include "stub_server.hpp"
#include "temp_dir.hpp"
#include "tiles/fetch_curl.hpp"
#include "web/http_server.hpp"

#include <atomic>
#include <condition_variable>
#include <fmt/format.h>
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
    auto server = start(limits);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<LoopbackSocket>> held;
    for (int i = 0; i < 4; ++i)
        held.push_back(std::make_unique<LoopbackSocket>(server->port(), "127.0.0.2"));
    LoopbackSocket over(server->port(), "127.0.0.2");
    const std::string refused = over.read_to_close();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << refused;
    EXPECT_TRUE(refused.ends_with("\r\n\r\ntoo many connections from your address")) << refused;
    for (auto& s : held)
        EXPECT_TRUE(s->open_now());
    EXPECT_EQ(ping(server->port()), 200) << "another address is served";

    // A place freed is taken again (the server notices the close on its own time).
    held.pop_back();
    EXPECT_TRUE(test_support::eventually(
        [&] { return raw_ping(server->port(), "127.0.0.2").starts_with("HTTP/1.1 200 OK"); }));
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

} // namespace

} // namespace web_http_limits_test
